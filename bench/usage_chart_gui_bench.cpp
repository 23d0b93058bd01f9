// The disk-use chart on its own Xvfb over a generated home of 100,000 files
// (--files=N for another size) in 10,000 folders: from Reload to the first
// picture with pieces in it, to the finished walk drawn, and the longest gap
// between two turns of the main loop meanwhile (a timer at high priority). The
// first round walks a tree just written (its metadata still cached); the chart
// is redrawn only when the tree changed since it last looked.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/i18n.h"
#include "gui/gap_probe.h"
#include "gui/usage_chart.h"
#include "gui_bench_support.h"
#include "test_support.h"
#include "tree_gen.h"

namespace {

std::string g_tree;
UsageChart* g_chart = nullptr;
gint64 g_first_picture = 0;

void BM_ReloadToFinishedChart(benchmark::State& state) {
    double first_sum = 0, longest = 0, total_sum = 0;
    for (auto _ : state) {
        g_first_picture = 0;
        gap_probe::start(2);
        gap_probe::reset();
        gint64 start = g_get_monotonic_time();
        g_chart->reload();
        while (!g_chart->walk_finished() || g_first_picture == 0) g_main_context_iteration(nullptr, TRUE);
        // The last snapshot is taken at the next poll, which may have come already.
        while (!g_chart->shows_finished_walk()) g_main_context_iteration(nullptr, TRUE);
        while (gtk_events_pending()) gtk_main_iteration();
        gint64 end = g_get_monotonic_time();
        gap_probe::Gap gap = gap_probe::longest();
        gap_probe::stop();
        double first_ms = (g_first_picture - start) / 1000.0, total_ms = (end - start) / 1000.0;
        first_sum += first_ms;
        total_sum += total_ms;
        longest = std::max(longest, gap.us / 1000.0);
        state.SetIterationTime(total_ms / 1000.0);
    }
    double n = static_cast<double>(state.iterations());
    state.counters["first_picture_ms"] = first_sum / n;
    state.counters["finished_ms"] = total_sum / n;
    state.counters["longest_gap_ms"] = longest;
    state.counters["pieces"] = static_cast<double>(g_chart->layout().pieces.size());
}
BENCHMARK(BM_ReloadToFinishedChart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    int files = 100000;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--files=", 8) == 0) files = std::max(1, std::atoi(argv[i] + 8));
    benchmark::Initialize(&argc, argv);
    bench_support::GuiSession session;
    if (!session.ok()) return 1;
    testing_support::TempDir dir;
    g_tree = dir.path() + "/home";
    mkdir(g_tree.c_str(), 0755);
    tree_gen::Options o;
    o.seed = 11;
    o.files = files;
    o.folders = files / 10;
    o.max_file_bytes = 12000;
    o.fifos = false;
    o.unreadable = false;
    tree_gen::generate(g_tree, o);
    std::fprintf(stderr, "tree: %d files in %d folders\n", o.files, o.folders);

    UsageChart chart;
    g_chart = &chart;
    chart.set_roots({g_tree});
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 700);
    gtk_container_add(GTK_CONTAINER(window), chart.build());
    g_signal_connect_after(chart.area(), "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) {
                               if (g_first_picture == 0 && !g_chart->layout().pieces.empty())
                                   g_first_picture = g_get_monotonic_time();
                               return FALSE;
                           }),
                           nullptr);
    gtk_widget_show_all(window);
    while (gtk_events_pending()) gtk_main_iteration();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    chart.cancel();
    gtk_widget_destroy(window);
    return 0;
}
