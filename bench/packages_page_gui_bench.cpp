// The packages page on its own Xvfb: filling the view from a scan's hand-back
// and refiltering it per keystroke, for this machine's package list and for a
// thousand rows that each carry their own icon. The baseline is a bare GTK
// list view given the same rows: a list store shown directly, without the
// filter and sort models, icons or column fitting.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/gobj.h"
#include "core/i18n.h"
#include "core/packages/packages.h"
#include "gui/app.h"
#include "gui/app_icons.h"
#include "gui/pages/packages_page.h"
#include "gui_bench_support.h"
#include "icon_fixture.h"
#include "test_support.h"

namespace {

// The packages page of the window.
pages::PackagesPage::Testing packages_of(App& app) {
    return pages::PackagesPage::Testing(*app.page<pages::PackagesPage>());
}

App* g_app = nullptr;
std::vector<PackageInfo> g_machine;
std::vector<PackageInfo> g_iconic;
std::unique_ptr<testing_support::TempDir> g_files;

// Runs the main loop until `widget`'s window has been painted and everything
// queued at a higher priority than a low idle is done: the view's row
// validation, layout and drawing. (The header's animation keeps timers going,
// so "no events pending" never comes.)
void drain(GtkWidget* widget) {
    bool painted = false, settled = false;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
    gulong handler = g_signal_connect_swapped(clock, "after-paint",
                                              G_CALLBACK(+[](bool* flag) { *flag = true; }), &painted);
    gtk_widget_queue_draw(widget);
    while (!painted) gtk_main_iteration();
    g_signal_handler_disconnect(clock, handler);
    g_idle_add_full(
        G_PRIORITY_LOW, +[](gpointer p) { return *static_cast<bool*>(p) = true, G_SOURCE_REMOVE; }, &settled,
        nullptr);
    while (!settled) gtk_main_iteration();
}

void drain() {
    drain(packages_of(*g_app).view());
}

// The frame clock's layout and paint phases of the last frame.
struct Phases {
    gint64 begin = 0, laid_out = 0, painted = 0;
    double layout_ms = 0, paint_ms = 0;
} g_phases;

void watch_phases(GtkWidget* widget) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
    g_signal_connect(clock, "before-paint",
                     G_CALLBACK(+[](GdkFrameClock*, gpointer) { g_phases.begin = g_get_monotonic_time(); }),
                     nullptr);
    g_signal_connect(
        clock, "layout",
        G_CALLBACK(+[](GdkFrameClock*, gpointer) { g_phases.laid_out = g_get_monotonic_time(); }), nullptr);
    g_signal_connect(clock, "paint", G_CALLBACK(+[](GdkFrameClock*, gpointer) {
                         gint64 now = g_get_monotonic_time();
                         g_phases.layout_ms += (g_phases.laid_out - g_phases.begin) / 1000.0;
                         g_phases.paint_ms += (now - g_phases.laid_out) / 1000.0;
                     }),
                     nullptr);
}

// Half the icons come from the icon theme, half from files.
std::vector<PackageInfo> thousand_with_icons(const std::string& dir) {
    std::vector<std::string> icons = icon_fixture::theme_icon_names(500);
    while (icons.size() < 1000) {
        std::string file = dir + "/icon" + std::to_string(icons.size()) + ".png";
        icon_fixture::write_png(file, 48);
        icons.push_back(file);
    }
    std::vector<PackageInfo> list;
    for (std::size_t i = 0; i < icons.size(); ++i) {
        PackageInfo p{};
        p.id = p.name = "package-" + std::to_string(i);
        p.summary = i % 7 ? "a library of some sort" : "Terminal emulator number " + std::to_string(i);
        p.version = "1.2." + std::to_string(i);
        p.size = static_cast<std::int64_t>(i) * 4096;
        p.installed = std::time(nullptr) - static_cast<std::time_t>(i) * 3600;
        p.is_app = true;
        p.user_installed_known = true;
        p.icon_name = icons[i];
        list.push_back(p);
    }
    return list;
}

const std::vector<PackageInfo>& data_set(int which) {
    return which == 0 ? g_machine : g_iconic;
}

void show_everything() {
    gtk_combo_box_set_active(GTK_COMBO_BOX(packages_of(*g_app).show()), static_cast<int>(PkgShow::All));
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(packages_of(*g_app).only_manual()), FALSE);
    gtk_entry_set_text(GTK_ENTRY(packages_of(*g_app).search()), "");
    g_signal_emit_by_name(packages_of(*g_app).search(), "search-changed");
}

void forget_icons() {
    g_signal_emit_by_name(gtk_icon_theme_get_default(), "changed");
}

// What the scan's second worker does before the hand-back: decode the images.
void decode_icons(const std::vector<PackageInfo>& list) {
    std::vector<std::string> names;
    for (const auto& p : list) names.push_back(p.icon_name);
    auto decoded = app_icons::decode(app_icons::files_to_decode(names), nullptr);
    app_icons::keep(decoded);
}

// From the hand-back to the filled, fitted and drawn view. With `decoded`, the
// images were decoded before, as by a scan; without, the refill loads them.
void page_fill(benchmark::State& state, bool decoded) {
    const auto& list = data_set(static_cast<int>(state.range(0)));
    show_everything();
    for (auto _ : state) {
        forget_icons();
        if (decoded) decode_icons(list);
        packages_of(*g_app).packages() = list;
        auto t0 = std::chrono::steady_clock::now();
        packages_of(*g_app).refill();
        packages_of(*g_app).update_footer();
        drain();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["rows"] = static_cast<double>(list.size());
}

void BM_PageFill(benchmark::State& state) {
    page_fill(state, true);
}
BENCHMARK(BM_PageFill)->Arg(0)->Arg(1)->ArgNames({"iconic"})->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_PageFillLoadingIcons(benchmark::State& state) {
    page_fill(state, false);
}
BENCHMARK(BM_PageFillLoadingIcons)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"iconic"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The ui thread's share before the hand-back: names to files.
void BM_IconLookup(benchmark::State& state) {
    const auto& list = data_set(static_cast<int>(state.range(0)));
    std::vector<std::string> names;
    for (const auto& p : list) names.push_back(p.icon_name);
    forget_icons();
    for (auto _ : state) benchmark::DoNotOptimize(app_icons::files_to_decode(names).size());
}
BENCHMARK(BM_IconLookup)->Arg(0)->Arg(1)->ArgNames({"iconic"})->Unit(benchmark::kMillisecond);

// The worker's share, off the ui thread: looking up and decoding every image.
void BM_IconDecode(benchmark::State& state) {
    const auto& list = data_set(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        forget_icons();
        decode_icons(list);
    }
}
BENCHMARK(BM_IconDecode)->Arg(0)->Arg(1)->ArgNames({"iconic"})->Unit(benchmark::kMillisecond);

// One keystroke: the text changes and the filter runs (counter "refilter_ms"),
// then the footer and the view are drawn (the time).
void BM_PageKeystroke(benchmark::State& state) {
    packages_of(*g_app).packages() = data_set(static_cast<int>(state.range(0)));
    show_everything();
    packages_of(*g_app).refill();
    drain();
    const char* keys[] = {"t", "te", "ter", "term", "termi", "term", "ter", "te", "t", ""};
    std::size_t k = 0;
    double refilter_ms = 0;
    g_phases.layout_ms = g_phases.paint_ms = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        gtk_entry_set_text(GTK_ENTRY(packages_of(*g_app).search()), keys[k++ % std::size(keys)]);
        g_signal_emit_by_name(packages_of(*g_app).search(), "search-changed");
        refilter_ms +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        drain();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["refilter_ms"] = refilter_ms / static_cast<double>(state.iterations());
    state.counters["layout_ms"] = g_phases.layout_ms / static_cast<double>(state.iterations());
    state.counters["paint_ms"] = g_phases.paint_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PageKeystroke)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"iconic"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// Drawing the view once more, unchanged: the floor under a keystroke.
void BM_PageRedraw(benchmark::State& state) {
    packages_of(*g_app).packages() = data_set(static_cast<int>(state.range(0)));
    show_everything();
    packages_of(*g_app).refill();
    drain();
    for (auto _ : state) drain();
}
BENCHMARK(BM_PageRedraw)->Arg(0)->Arg(1)->ArgNames({"iconic"})->Unit(benchmark::kMillisecond);

// The baseline: the same rows' texts in a bare list store shown by a plain view.
void BM_BareListFill(benchmark::State& state) {
    const auto& list = data_set(static_cast<int>(state.range(0)));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 600);
    GtkListStore* store = gtk_list_store_new(4, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
    GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    g_object_unref(store);
    for (int c = 0; c < 4; ++c)
        gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(view), -1, "", gtk_cell_renderer_text_new(),
                                                    "text", c, nullptr);
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(scroll), view);
    gtk_container_add(GTK_CONTAINER(window), scroll);
    gtk_widget_show_all(window);
    drain(view);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        gtk_list_store_clear(store);
        for (const auto& p : list)
            gtk_list_store_insert_with_values(store, nullptr, -1, 0, p.name.c_str(), 1, p.version.c_str(), 2,
                                              fmt::bytes(p.size).c_str(), 3, p.summary.c_str(), -1);
        drain(view);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    gtk_widget_destroy(window);
}
BENCHMARK(BM_BareListFill)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"iconic"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench_support::GuiSession session;
    if (!session.ok()) return 1;
    g_files = std::make_unique<testing_support::TempDir>();
    g_machine = packages::list_all(nullptr);
    g_iconic = thousand_with_icons(g_files->path());
    std::fprintf(stderr, "this machine: %zu packages\n", g_machine.size());
    App app;
    g_app = &app;
    app.build_window();
    gtk_widget_show_all(app.m_window);
    watch_phases(app.m_window);
    gtk_stack_set_visible_child_name(GTK_STACK(app.m_stack), "packages");
    while (gtk_events_pending()) gtk_main_iteration();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::exit(0);  // App stays alive: detached threads may still read it
}
