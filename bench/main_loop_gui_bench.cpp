// The window's main loop while the clean-up scan and the package scan run: the
// real window on its own Xvfb, a generated home large enough for a scan of
// several seconds (ORCHARD_BENCH_FILES files, 400,000 by default) and a package
// database of 1,500 packages. While the scan runs, a driver switches pages,
// types into and clears the packages page's search field and scrolls the lists;
// a timer at high priority records every gap between two turns of the main
// loop. Printed per round: the longest gap while the scan runs, by what was done
// just before it, and the longest gap from the scan's hand-back until the tree
// is filled and drawn; then the same page switches on the idle window.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/catalog.h"
#include "core/deletion_guard.h"
#include "core/environment.h"
#include "core/i18n.h"
#include "core/leftovers.h"
#include "core/paths.h"
#include "gui/app.h"
#include "gui/gap_probe.h"
#include "gui/pages/clean_page.h"
#include "gui/pages/packages_page.h"
#include "test_support.h"

namespace {

// The packages page of the window.
pages::PackagesPage::Testing packages_of(App& app) {
    return pages::PackagesPage::Testing(*app.page<pages::PackagesPage>());
}

// Set in main() before the benchmarks run; the helpers here use it without a check.
App* g_app = nullptr;

pages::CleanPage::Testing clean_of() {
    return pages::CleanPage::Testing(*g_app->page<pages::CleanPage>());
}

std::string g_home, g_sysroot;
std::size_t g_files = 0;

// A size of 0 leaves an empty file. One write of at most 8,192 bytes is enough, as fill() asks for
// less than 6,000.
void write_small(const std::string& path, std::size_t n) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    static const std::string block(8192, 'o');
    if (n > 0 && write(fd, block.data(), std::min(n, block.size())) < 0) perror("write");
    close(fd);
    ++g_files;
}

// `count` files below `base`, a hundred to a folder.
void fill(const std::string& base, std::size_t count, unsigned seed) {
    // `done` runs on across folders: a count of 250 gives 100 files in d0, 100 in d1 and 50 in d2.
    // A count of 0 makes no folder at all.
    for (std::size_t done = 0, d = 0; done < count; ++d) {
        std::string dir = base + "/d" + std::to_string(d);
        testing_support::make_dirs(dir);
        // The size depends on seed and file number only, so every run gets the same tree: seed 3,
        // file 2 gives (23757 + 262) % 6000 = 19 bytes.
        for (int f = 0; f < 100 && done < count; ++f, ++done)
            write_small(dir + "/f" + std::to_string(f), (seed * 7919u + done * 131u) % 6000);
    }
}

// Folders left behind by programs that are gone: old enough to be offered.
void age(const std::string& path) {
    testing_support::run({"find", path, "-exec", "touch", "-h", "-d",
                          "@" + std::to_string(std::time(nullptr) - 400 * 86400), "{}", "+"});
}

// Shares out `files`: a tenth thumbnails, six tenths caches, a fifth trash, a tenth leftovers.
// 400,000 gives 40,000, then 120 in each of 2,000 caches, 80,000, and 80 in each of 500 leftovers.
// Divisions round down, so below 5,000 files no leftover folder is made.
void build_home(std::size_t files) {
    const std::size_t caches = 2000, leftovers = 500;
    fill(g_home + "/.cache/thumbnails/normal", files / 10, 1);
    for (std::size_t a = 0; a < caches; ++a)
        fill(g_home + "/.cache/app" + std::to_string(a), files * 6 / 10 / caches, static_cast<unsigned>(a));
    fill(g_home + "/.local/share/Trash/files", files / 5, 3);
    for (std::size_t c = 0; c < leftovers; ++c)
        fill(g_home + "/.config/oldtool" + std::to_string(c), files / 10 / leftovers,
             static_cast<unsigned>(c));
    // One pass over the whole folder, after the last file is written, because adding files renews
    // folder times.
    age(g_home + "/.config");
    std::string status;
    // The values follow from the number: package-20 gets version 1.3-0 and size 40 + 260 = 300.
    // Every ninth entry, 167 in all, is a "terminal tool", the only ones to contain the "term"
    // that act() types.
    for (int i = 0; i < 1500; ++i) {
        std::string name = "package-" + std::to_string(i);
        status += "Package: " + name +
                  "\nStatus: install ok installed\nPriority: optional\nArchitecture: amd64\n" +
                  "Version: 1." + std::to_string(i % 17) + "-" + std::to_string(i % 5) +
                  "\nInstalled-Size: " + std::to_string(40 + i * 13 % 90000) +
                  "\nDescription: " + (i % 9 ? "library for some purpose number " : "terminal tool number ") +
                  std::to_string(i) + "\n\n";
    }
    testing_support::write_file(g_sysroot + "/var/lib/dpkg/status", status);
    testing_support::make_dirs(g_sysroot + "/snap");
    // The root is switched before the caches are dropped, and the catalog is read only after that,
    // so the rows come from the generated system.
    paths_testing::set_system_root(g_sysroot);
    catalog::invalidate();
    leftovers_testing::reset_cache();
    deletion_guard_testing::reset_cache();
    // Only the rows of user scope are handed on, so the scan stays within the generated home.
    std::vector<CategoryDef> rows;
    for (const auto& d : catalog::all())
        if (d.scope == Scope::User) rows.push_back(d);
    clean_model_testing::set_rows(rows);
}

// ----- the driver: one action every kActionMs while the loop runs -----

constexpr int kActionMs = 90;
// The values index Round's arrays and kKindNames, so a new kind goes before KindCount and needs
// its name at the same place. The script in act() uses the first three; on_gap() assigns the fills
// itself.
enum Kind { Switch, Key, Scroll, Fill, PackageFill, Other, KindCount };
const char* const kKindNames[] = {"page switch", "keystroke",         "scroll",
                                  "tree fill",   "package list fill", "other"};

// What one round measured, all in microseconds of the monotonic clock. In the three time stamps 0
// means "not reached yet", which on_gap() relies on.
struct Round {
    gint64 longest[KindCount] = {};
    int count[KindCount] = {};
    gint64 scan_longest = 0;
    gint64 scan_started = 0, scan_ended = 0, filled = 0;
};

// The state of one round, a local of the benchmark's loop body. The driver's timer and on_gap()
// both reach it by pointer, so both must be stopped before it goes out of scope.
struct Driver {
    Round round;
    Kind last_action = Other;
    gint64 last_action_at = 0;
    int step = 0;
    bool scanning_phase = true;  // false: the idle window after the scan
    // Compared as an address only: a different store means the package list has been filled anew.
    GtkListStore* seen_pkg_store = nullptr;
    // Gaps that end before this moment still count as the tree fill.
    gint64 fill_window_end = 0;
};
Driver* g_driver = nullptr;

// With ORCHARD_BENCH_TRACE set, every gap over 25 ms is printed with what it
// belongs to and the last frame's layout and paint times.
bool g_trace = false;
// g_frame is the frame in progress; it is copied to g_last_frame when its paint is reached, so
// on_gap() doesn't see one half done.
struct Frame {
    gint64 begin = 0, laid_out = 0, painted = 0;
} g_frame, g_last_frame;

// Time spent drawing one widget, summed over a frame. A widget's time includes its children, so
// the figures overlap and must not be added up.
struct DrawTime {
    const char* name;
    gint64 began = 0, total = 0;
};
// watch_frames() connects these by index, so order matters.
DrawTime g_draws[] = {{"clean tree"}, {"package list"}, {"pages"}, {"window"}};

// Brackets the widget's own drawing: a handler connected normally runs before the default one, one
// connected "after" runs behind it. Both return FALSE, as TRUE would end the signal and leave the
// widget undrawn.
void time_draws(GtkWidget* widget, DrawTime* d) {
    g_signal_connect(widget, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer p) -> gboolean {
                         static_cast<DrawTime*>(p)->began = g_get_monotonic_time();
                         return FALSE;
                     }),
                     d);
    g_signal_connect_after(widget, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer p) -> gboolean {
                               auto* t = static_cast<DrawTime*>(p);
                               t->total += g_get_monotonic_time() - t->began;
                               return FALSE;
                           }),
                           d);
}

// The packages page's refilter, from the search field's change to the end of its handlers.
gint64 g_refilter_began = 0, g_refilter_us = 0;

void time_refilter(GtkWidget* search) {
    // An emission hook runs ahead of the handlers connected to the signal, so the clock starts
    // before the page's own handler. It fires for any search entry; returning TRUE keeps it
    // installed.
    g_signal_add_emission_hook(
        g_signal_lookup("search-changed", GTK_TYPE_SEARCH_ENTRY), 0,
        +[](GSignalInvocationHint*, guint, const GValue*, gpointer) -> gboolean {
            g_refilter_began = g_get_monotonic_time();
            return TRUE;
        },
        nullptr, nullptr);
    // Connected after the page's handlers, so it stops the clock when they are done.
    g_signal_connect_after(search, "search-changed", G_CALLBACK(+[](GtkSearchEntry*, gpointer) {
                               g_refilter_us = g_get_monotonic_time() - g_refilter_began;
                           }),
                           nullptr);
}

void watch_frames(GtkWidget* window) {
    time_refilter(packages_of(*g_app).search());
    time_draws(clean_of().view(), &g_draws[0]);
    time_draws(packages_of(*g_app).view(), &g_draws[1]);
    time_draws(g_app->m_stack, &g_draws[2]);
    time_draws(window, &g_draws[3]);
    // A widget has a frame clock only once it is realized, so main() shows the window before
    // calling this.
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
    // Starts a new frame. Clearing laid_out matters: a frame without a layout phase leaves it at
    // 0, and on_gap() then prints no frame times.
    g_signal_connect(clock, "before-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer) {
                         g_frame = {};
                         g_frame.begin = g_get_monotonic_time();
                         for (auto& d : g_draws) d.total = 0;
                     }),
                     nullptr);
    g_signal_connect(clock, "layout",
                     G_CALLBACK(+[](GdkFrameClock*, gpointer) { g_frame.laid_out = g_get_monotonic_time(); }),
                     nullptr);
    g_signal_connect(clock, "paint", G_CALLBACK(+[](GdkFrameClock*, gpointer) {
                         g_frame.painted = g_get_monotonic_time();
                         g_last_frame = g_frame;
                     }),
                     nullptr);
}

GtkWidget* g_pkg_search() {
    return packages_of(*g_app).search();
}

// Moves the list by `rows` of 24 pixels and goes back to the top once it would pass the end. With
// a height of 1000, a page of 600 and 12 rows, 100 becomes 388, but 200 would become 488, above
// 400, so it becomes 0.
void scroll(GtkWidget* view, int rows) {
    GtkWidget* scrolled = gtk_widget_get_parent(view);
    // The view has to sit directly in its scrolled window; otherwise nothing is moved.
    if (!GTK_IS_SCROLLED_WINDOW(scrolled)) return;
    GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
    double v = gtk_adjustment_get_value(adj) + rows * 24.0;
    double top = gtk_adjustment_get_upper(adj) - gtk_adjustment_get_page_size(adj);
    gtk_adjustment_set_value(adj, v > top ? 0 : v);
}

// Queues a press and a release for the search field as GDK events, so typing takes the same way
// through GTK as a real key. They are handled in a later turn of the loop, not in this call.
void key(guint keyval) {
    GtkWidget* entry = g_pkg_search();
    // Focus is taken only when needed: taking it again can select the text already typed, and the
    // next letter would replace it.
    if (!gtk_widget_has_focus(entry)) gtk_widget_grab_focus(entry);
    GdkWindow* window = gtk_widget_get_window(g_app->m_window);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // gdk_event_free releases the event's window, so the event needs a reference of its own.
        event->key.window = GDK_WINDOW(g_object_ref(window));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = keyval;
        GdkKeymapKey* keys = nullptr;
        gint n = 0;
        // Looks up a key code that yields this key in the current keymap; without one the field
        // stays 0.
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval,
                                              &keys, &n) &&
            n > 0)
            event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        g_free(keys);
        gdk_event_set_device(event,
                             gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
        // The queue takes a copy, so this event is freed here.
        gdk_event_put(event);
        gdk_event_free(event);
    }
}

// The script, one action a tick: visit every list page, type "term" and take it
// back, scroll both long lists.
void act(Driver& d) {
    // Called by the driver's timer. Page names must be set for Switch and Scroll steps; Key steps
    // leave them null and use keyval.
    GtkStack* stack = GTK_STACK(g_app->m_stack);
    struct Step {
        Kind kind;
        const char* page;
        guint keyval;
    };
    static const Step kScript[] = {
        {Switch, "packages", 0},
        {Key, nullptr, GDK_KEY_t},
        {Key, nullptr, GDK_KEY_e},
        {Key, nullptr, GDK_KEY_r},
        {Key, nullptr, GDK_KEY_m},
        {Scroll, "packages", 0},
        {Key, nullptr, GDK_KEY_BackSpace},
        {Key, nullptr, GDK_KEY_BackSpace},
        {Key, nullptr, GDK_KEY_BackSpace},
        {Key, nullptr, GDK_KEY_BackSpace},
        {Scroll, "packages", 0},
        {Switch, "cron", 0},
        {Switch, "autostart", 0},
        {Switch, "clean", 0},
        {Scroll, "clean", 0},
        {Scroll, "clean", 0},
    };
    // Starts again after the last of the 16 steps, so one pass takes 16 * 90 = 1,440 ms if the
    // loop keeps up.
    const Step& s = kScript[d.step++ % std::size(kScript)];
    // Noted before the action is carried out, so that a gap caused by it is put down to it.
    d.last_action = s.kind;
    d.last_action_at = g_get_monotonic_time();
    if (s.kind == Switch) gtk_stack_set_visible_child_name(stack, s.page);
    if (s.kind == Key) key(s.keyval);
    if (s.kind == Scroll)
        scroll(std::string(s.page) == "clean" ? clean_of().view() : packages_of(*g_app).view(), 12);
}

// Every turn of the probe's timer: what the gap that just ended belongs to.
void on_gap(const gap_probe::Gap& gap, void*) {
    Driver& d = *g_driver;
    Round& r = d.round;
    gint64 now = gap.end_us;
    // An action answers for gaps that end less than 150 ms after it: one made at 1,000 ms owns a
    // gap ending at 1,120 ms, while one ending at 1,160 ms is "other" unless a newer action came
    // in between.
    Kind kind = now - d.last_action_at < 150000 ? d.last_action : Other;
    if (packages_of(*g_app).store() != d.seen_pkg_store) {
        d.seen_pkg_store = packages_of(*g_app).store();
        kind = PackageFill;
    }
    // True from the end of the scan's worker until the page has taken over the results and filled
    // its tree.
    bool filling = !clean_of().scan_running() && r.scan_started && !r.filled;
    // The first turn at which the page is neither scanning nor has a fill pending marks the tree
    // as filled.
    if (filling && !clean_of().scanning() && !clean_of().fill_pending()) {
        r.filled = now;
        d.fill_window_end = now + 150000;  // the frame that draws the filled tree
    }
    // A package list fill keeps its own kind even when it falls into the tree's fill.
    if (filling || (r.filled && now < d.fill_window_end)) kind = kind == PackageFill ? kind : Fill;
    // Taken at the first turn that finds the worker done, so the scan's time is only as exact as
    // the probe's turns.
    if (!r.scan_ended && !clean_of().scan_running() && r.scan_started) r.scan_ended = now;
    if (d.scanning_phase) {
        // A gap in which the package list was filled is left out of the scan's longest gap; it
        // still appears under its own kind.
        if (clean_of().scan_running() && kind != PackageFill)
            r.scan_longest = std::max(r.scan_longest, gap.us);
    }
    r.longest[kind] = std::max(r.longest[kind], gap.us);
    ++r.count[kind];
    if (g_trace && gap.us > 25000) {
        const Frame& f = g_last_frame;
        // now - gap.us is when the gap began. A gap of 40 ms ending at 500 ms began at 460 ms, so
        // a paint at 470 ms belongs to it and one at 450 ms does not.
        bool inside = f.laid_out && f.painted > now - gap.us;
        std::printf("  gap %.1f ms at %+.0f ms, %s%s", gap.us / 1000.0, (now - r.scan_started) / 1000.0,
                    kKindNames[kind], clean_of().scan_running() ? " (scanning)" : "");
        if (inside) {
            std::printf(", frame: layout %.1f ms, paint %.1f ms", (f.laid_out - f.begin) / 1000.0,
                        (f.painted - f.laid_out) / 1000.0);
            for (const auto& d : g_draws) std::printf(" %s %.1f", d.name, d.total / 1000.0);
        }
        // Shown only if the last refilter began within this gap.
        if (g_refilter_began > now - gap.us) std::printf(", refilter %.1f ms", g_refilter_us / 1000.0);
        std::printf("\n");
    }
}

// Each turn waits for something to do, and `done` is tested only between turns; a running timer
// keeps it being asked.
void pump_until(const std::function<bool()>& done) {
    while (!done()) gtk_main_iteration();
}

// Keeps the loop turning for at least `ms` milliseconds; a long turn at the end makes it longer.
void pump_ms(int ms) {
    gint64 end = g_get_monotonic_time() + ms * 1000;
    pump_until([end] { return g_get_monotonic_time() >= end; });
}

// Returns the timer's id. The caller must remove the timer while `d` still exists.
guint start_driver(Driver& d) {
    return g_timeout_add(
        kActionMs,
        +[](gpointer p) -> gboolean {
            act(*static_cast<Driver*>(p));
            return G_SOURCE_CONTINUE;
        },
        &d);
}

double ms(gint64 us) {
    return static_cast<double>(us) / 1000.0;
}

void print_round(const char* title, const Round& r) {
    std::printf("%s: scan %.0f ms, longest gap while scanning %.1f ms", title,
                ms(r.scan_ended - r.scan_started), ms(r.scan_longest));
    // Kinds that had no gap in this round are left out.
    for (int k = 0; k < KindCount; ++k)
        if (r.count[k]) std::printf("; %s %.1f ms", kKindNames[k], ms(r.longest[k]));
    std::printf("\n");
}

// One round: a rescan (at the first, also the package scan of the start-up),
// with the driver acting all through it until the tree is filled.
void BM_ScanWithPageSwitchesAndTyping(benchmark::State& state) {
    int round = 0;
    Round worst;
    for (auto _ : state) {
        Driver d;
        g_driver = &d;
        // Starts from the present store, so the first gap isn't taken for a package list fill.
        d.seen_pkg_store = packages_of(*g_app).store();
        gtk_stack_set_visible_child_name(GTK_STACK(g_app->m_stack), "clean");
        // Lets the switch to the page be drawn before the probe starts, so it isn't counted.
        pump_ms(200);
        gap_probe::listen(0, on_gap, nullptr);
        gap_probe::start();
        // Set before reload(), because on_gap() takes 0 here to mean that no scan has begun.
        d.round.scan_started = g_get_monotonic_time();
        g_app->page<pages::CleanPage>()->reload();
        if (round == 0) packages_of(*g_app).scan();
        guint driver = start_driver(d);
        // Runs on past the fill until its 150 ms window has ended, so the frame that draws the new
        // tree is measured too.
        pump_until([&] { return d.round.filled && g_get_monotonic_time() > d.fill_window_end; });
        // The timer and the listener both lead to `d`, which ends with this pass, so both are
        // taken away first.
        g_source_remove(driver);
        gap_probe::stop();
        gap_probe::listen(0, nullptr, nullptr);
        const Round& r = d.round;
        print_round(round == 0 ? "start-up round" : "rescan round", r);
        // The time reported is the scan's alone, in seconds, without the waiting before it or the
        // fill after it.
        state.SetIterationTime(ms(r.scan_ended - r.scan_started) / 1000.0);
        // The counters show the worst of all rounds; the printed lines show each round by itself.
        worst.scan_longest = std::max(worst.scan_longest, r.scan_longest);
        for (int k = 0; k < KindCount; ++k) worst.longest[k] = std::max(worst.longest[k], r.longest[k]);
        ++round;
    }
    state.counters["longest_gap_scanning_ms"] = ms(worst.scan_longest);
    state.counters["switch_ms"] = ms(worst.longest[Switch]);
    state.counters["key_ms"] = ms(worst.longest[Key]);
    state.counters["scroll_ms"] = ms(worst.longest[Scroll]);
    state.counters["fill_ms"] = ms(worst.longest[Fill]);
    state.counters["files"] = static_cast<double>(g_files);
}
// Three passes: the first with the package scan, then two rescans.
BENCHMARK(BM_ScanWithPageSwitchesAndTyping)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same script on the idle window, the filled tree and list in place.
void BM_IdlePageSwitchesAndTyping(benchmark::State& state) {
    for (auto _ : state) {
        Driver d;
        g_driver = &d;
        d.scanning_phase = false;
        d.seen_pkg_store = packages_of(*g_app).store();
        // Marks the tree as filled already. As fill_window_end stays 0, no gap here is counted as
        // a tree fill.
        d.round.filled = 1;
        gap_probe::listen(0, on_gap, nullptr);
        gap_probe::start();
        guint driver = start_driver(d);
        // 32 actions of 90 ms, 2,880 ms in all, are two passes through the 16 steps.
        pump_ms(kActionMs * 32);
        g_source_remove(driver);
        gap_probe::stop();
        gap_probe::listen(0, nullptr, nullptr);
        std::printf("idle round: page switch %.1f ms; keystroke %.1f ms; scroll %.1f ms; other %.1f ms\n",
                    ms(d.round.longest[Switch]), ms(d.round.longest[Key]), ms(d.round.longest[Scroll]),
                    ms(d.round.longest[Other]));
        // This is just the fixed length of the round; the counters hold the result, and the last
        // pass sets them.
        state.SetIterationTime(kActionMs * 32 / 1000.0);
        state.counters["switch_ms"] = ms(d.round.longest[Switch]);
        state.counters["key_ms"] = ms(d.round.longest[Key]);
    }
}
BENCHMARK(BM_IdlePageSwitchesAndTyping)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    char tmpl[] = "/tmp/orchard-loopbench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string root = tmpl;
    g_home = root + "/home";
    g_sysroot = root + "/sysroot";
    for (const char* dir : {"/home/.config", "/home/.local/share", "/run"})
        testing_support::make_dirs(root + dir);
    chmod((root + "/run").c_str(), 0700);
    // All of this is set before GTK starts and before the window is built, since GLib and GTK read
    // such variables early and keep some of them.
    setenv("HOME", g_home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_home + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (g_home + "/.cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    // No socket is made at this path, so the window stays off the user's session bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + root + "/no-bus").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("GDK_BACKEND", "x11", 1);
    std::size_t files = 400000;
    // Text that isn't a number reads as 0 and gives a home without files.
    if (const char* n = std::getenv("ORCHARD_BENCH_FILES")) files = std::strtoul(n, nullptr, 10);
    auto t0 = std::chrono::steady_clock::now();
    build_home(files);
    std::fprintf(stderr, "generated home: %zu files in %.1f s\n", g_files,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    int status = 0;
    {
        // The display lives only in this block, so it is closed before the folders are removed.
        testing_support::VirtualDisplay display;
        if (display.ok() && gtk_init_check(nullptr, nullptr)) {
            I18n::instance().set_language("en");
            g_app = new App;  // left alive: detached package threads may still read it
            g_app->build_window();
            gtk_window_resize(GTK_WINDOW(g_app->m_window), 1200, 850);
            gtk_widget_show_all(g_app->m_window);
            g_trace = std::getenv("ORCHARD_BENCH_TRACE") != nullptr;
            // Needs the shown window for its frame clock, and both pages for their views.
            watch_frames(g_app->m_window);
            // Time for the first layout and drawing, so they don't fall into the first round.
            pump_ms(500);
            benchmark::RunSpecifiedBenchmarks();
            // Asks the running work to stop; the loop below then waits for the scan's worker,
            // which reads the tree that is removed further down.
            g_app->cancel_all();
            while (clean_of().scan_running()) g_usleep(1000);
        } else {
            std::fprintf(stderr, "no display: Xvfb and GTK are needed\n");
            status = 1;
        }
    }
    benchmark::Shutdown();
    paths_testing::set_system_root("");
    testing_support::remove_tree(root);
    // Ends without static destructors or exit handlers, which could take objects away from package
    // threads that are still running.
    std::_Exit(status);
}
