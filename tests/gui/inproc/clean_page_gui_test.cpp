// The clean-up page in a real window on a private display: what the scan of a
// fixture home and fixture system folders shows, ticking, and the clean-up
// from the button to the rescan, with a stand-in pkexec.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

#include "clean_fixture.h"
#include "core/catalog.h"
#include "core/elevate.h"
#include "core/environment.h"
#include "core/format.h"
#include "core/gobj.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "core/paths.h"
#include "core/scanner.h"
#include "core/settings.h"
#include "display_fixture.h"
#include "gui/app.h"
#include "gui/header.h"
#include "gui/labels.h"
#include "gui/pages/clean_page.h"
#include "gui/usage_chart.h"
#include "gui/widgets.h"
#include "stand_in_shell.h"

namespace {

using clean_fixture::Fixture;
using gui_testing::pump_until;
using testing_support::exists;

// Registered during static initialisation, so the display environment is in place before the tests
// run. GoogleTest takes ownership of the pointer, which is why nothing deletes it; the variable
// exists only to hold the call's result.
[[maybe_unused]] auto* const kDisplay =
    ::testing::AddGlobalTestEnvironment(new gui_testing::DisplayEnvironment);

using gui_testing::screenshot;

// Makes a new accessor at each call and dereferences the page pointer without a check, so the app
// must already hold its clean-up page.
pages::CleanPage::Testing clean_of(App& app) {
    return pages::CleanPage::Testing(*app.page<pages::CleanPage>());
}
using Seen = gui_testing::SeenDialog;

// The shared driver answering every dialog on screen once; `seen` lists them as answered.
class DialogDriver : public gui_testing::DialogDriver {
  public:
    using Answer = std::function<int(GtkDialog*, const Seen&)>;
    // The answer is a dialog response id, or 0 for "not yet", in which case the driver comes back
    // to the same dialog at a later 20 ms tick. The base is built first, so answered() can already
    // be bound to `seen`.
    explicit DialogDriver(Answer answer)
        : gui_testing::DialogDriver(
              [answer = std::move(answer)](Seen& s, int) { return answer(GTK_DIALOG(s.widget), s); },
              {.interval_ms = 20, .every_dialog = true}),
          seen(answered()) {}
    // Refers to the base's own list, so it grows while dialogs are answered and dies with the
    // driver. Callers that need the entries longer copy them out first.
    const std::vector<Seen>& seen;
};

// The progress dialog is answered once it shows its result.
int close_when_done(GtkDialog* d, const Seen& s, const char* shot) {
    GtkWidget* close = gtk_dialog_get_widget_for_response(d, GTK_RESPONSE_CLOSE);
    // Three things must hold before the wait begins: the dialog has a close button, the button is
    // visible, and the text contains "freed". Until then 0 leaves the dialog open to be asked
    // about again.
    if (!close || !gtk_widget_get_visible(close) || !s.has("freed")) return 0;
    // Give the result view a moment to be painted before it is photographed and closed.
    gint64 now = g_get_monotonic_time();
    // The time the result was first seen is kept on the dialog itself, so each dialog has its own
    // wait and no static state carries over from one test to the next.
    auto* since = static_cast<gint64*>(g_object_get_data(G_OBJECT(d), "result-since"));
    if (!since) {
        // The first sighting only stores the time. The destroy function frees the allocated value
        // together with the dialog, so the early returns need no cleanup.
        g_object_set_data_full(
            G_OBJECT(d), "result-since", new gint64(now),
            +[](gpointer p) { delete static_cast<gint64*>(p); });
        return 0;
    }
    // Monotonic time counts microseconds, so 300000 is 0.3 s, or about fifteen polls at the 20 ms
    // interval.
    if (now - *since < 300000) return 0;
    if (shot) screenshot(shot);
    return GTK_RESPONSE_CLOSE;
}

// A copy of one tree row that owns its strings, so it stays usable after the store is refilled.
// `group` indexes groups() and `item` indexes that group's items; the tests use them to get from a
// sorted row back to the model.
struct Row {
    bool selected, sensitive, is_category, inconsistent;
    int group, item;
    std::int64_t size;
    std::string name, size_text, date, color, lock, path;
};

// Reads the columns into a Row. gtk_tree_model_get writes through untyped pointers, so a gboolean,
// which is as wide as an int, must land in a local and not directly in a bool member, where it
// would overwrite its neighbours.
Row read(GtkTreeModel* m, GtkTreeIter* it) {
    Row r{};
    gboolean sel, sens, cat, partly;
    gint64 size;
    gchar *name, *size_text, *date, *color, *lock, *path;
    // Pairs of column and target, closed by -1. The compiler cannot check these variadic
    // arguments, so each target must match its column's type, and a new column needs its own
    // correctly typed local.
    gtk_tree_model_get(m, it, C_SELECTED, &sel, C_SENSITIVE, &sens, C_IS_CATEGORY, &cat, C_INCONSISTENT,
                       &partly, C_GROUP, &r.group, C_ITEM, &r.item, C_SIZE, &size, C_NAME, &name, C_SIZE_TEXT,
                       &size_text, C_DATE, &date, C_SAFETY_COLOR, &color, C_LOCK, &lock, C_PATH, &path, -1);
    r.selected = sel;
    r.sensitive = sens;
    r.is_category = cat;
    r.inconsistent = partly;
    r.size = size;
    // Strings come back as allocated copies that the caller must free. A null one becomes "", so
    // the tests can compare with "" for a missing lock or path; g_free accepts null.
    for (auto [dst, src] : {std::pair{&r.name, name},
                            {&r.size_text, size_text},
                            {&r.date, date},
                            {&r.color, color},
                            {&r.lock, lock},
                            {&r.path, path}}) {
        *dst = src ? src : "";
        g_free(src);
    }
    return r;
}

// GoogleTest builds a new object for each test, so each starts with its own App. The usual order
// is: prepare a Fixture, call open(), find rows by the end of their path, tick them, then read the
// tree, footer or dialogs back.
class CleanPageTest : public ::testing::Test {
  protected:
    // Settings, language and the root check are shared by the whole process, so they are set
    // before each test. The tests compare English texts, and pretending not to be root makes
    // system items take the pkexec route even when the suite runs as root.
    void SetUp() override {
        REQUIRE_DISPLAY();
        SettingsStore::instance().reset_for_testing();
        I18n::instance().set_language("en");
        elevate_testing::pretend_not_root(true);
    }
    // First waits for the running scan by sleeping, without turning the main loop. Only then is
    // the window destroyed, and the last pump lets what the destruction queued be handled while
    // m_app still exists.
    void TearDown() override {
        while (clean_of(m_app).scan_running()) g_usleep(1000);
        // The timer goes before the window, so it cannot fire on destroyed widgets. The window is
        // null in tests that never built one, for example when the page sits in a window of its
        // own.
        m_app.m_fit_timer.reset();
        if (m_app.m_window) gtk_widget_destroy(m_app.m_window);
        elevate_testing::pretend_not_root(false);
        gui_testing::pump_for(10);
    }

    // The fixture's rows are set before the window is built, so that no scan sees the real
    // catalog. Tests that need other rows build the window themselves and do not call this,
    // because use_rows() would replace theirs.
    void open(const Fixture& fx) {
        fx.use_rows();
        m_app.build_window();
        gtk_widget_show_all(m_app.m_window);
        scan();
    }
    // reload() only starts the scan; the main loop must turn for the result to reach the tree,
    // with a limit of 30 s. The further 50 ms give the new rows time to be laid out. A failed
    // ASSERT here leaves only this helper, not the calling test.
    void scan() {
        m_app.page<pages::CleanPage>()->reload();
        ASSERT_TRUE(pump_until([&] { return !clean_of(m_app).scanning(); }, 30000));
        gui_testing::pump_for(50);
    }
    // Asks the page anew each time, because a scan can put a different model into the view. A
    // model pointer kept across a scan may be the old one.
    GtkTreeModel* model() { return GTK_TREE_MODEL(clean_of(m_app).store()); }

    // The path string of the row whose C_PATH ends in `suffix`.
    std::string row_path(const std::string& suffix, bool category = false) {
        std::string found;
        // The callback is a lambda without captures, since it has to convert to a plain C function
        // pointer. What it needs therefore travels through this struct and the gpointer argument.
        struct Finder {
            const std::string* suffix;
            std::string* found;
            bool category;
        } finder{&suffix, &found, category};
        gtk_tree_model_foreach(
            model(),
            +[](GtkTreeModel* m, GtkTreePath* p, GtkTreeIter* it, gpointer data) -> gboolean {
                auto* f = static_cast<Finder*>(data);
                Row r = read(m, it);
                // The length is compared first because sizes are unsigned: for a path shorter than
                // the suffix the subtraction would wrap to a huge offset. The category flag keeps
                // a category row apart from an item row whose path ends the same way.
                if (r.is_category == f->category && r.path.size() >= f->suffix->size() &&
                    r.path.compare(r.path.size() - f->suffix->size(), std::string::npos, *f->suffix) == 0) {
                    GChars s(gtk_tree_path_to_string(p));
                    *f->found = s.get();
                    // TRUE ends the walk, so the first match in tree order wins. A suffix that
                    // fits several rows has to be made longer to reach a later one.
                    return TRUE;
                }
                return FALSE;
            },
            &finder);
        // Empty when no row matched, which the tests also use as proof that an item has left the
        // tree.
        return found;
    }
    // A path string such as "1:0" means the first child of the second top-level row. It names a
    // position and not an item, so it must be looked up again after a scan or refill that may move
    // rows.
    Row row(const std::string& path_string) {
        GtkTreeIter it;
        EXPECT_TRUE(gtk_tree_model_get_iter_from_string(model(), &it, path_string.c_str())) << path_string;
        return read(model(), &it);
    }
    // Flips the row and does not set it, so a second call unticks it. If the row is highlighted
    // together with others, the page applies the change to all highlighted rows.
    void tick(const std::string& suffix) {
        std::string p = row_path(suffix);
        ASSERT_FALSE(p.empty()) << suffix;
        clean_of(m_app).toggled(p.data());
    }
    std::string footer() { return gtk_label_get_text(GTK_LABEL(clean_of(m_app).footer())); }
    // A press of the first button in the middle of a cell (x_share: where across the cell).
    // `pixels` more to the right.
    gboolean press(const std::string& path_string, GtkTreeViewColumn* col, double x_share, int pixels = 0) {
        GtkTreePath* p = gtk_tree_path_new_from_string(path_string.c_str());
        GdkRectangle cell;
        // The rectangle depends on the row being displayed, so items inside a category can only be
        // pressed after the category has been expanded and the view laid out.
        gtk_tree_view_get_cell_area(GTK_TREE_VIEW(clean_of(m_app).view()), p, col, &cell);
        gtk_tree_path_free(p);
        // The event is zeroed, given just the fields set here and handed straight to the page's
        // handler without passing through GTK's event delivery. The result is the handler's own
        // answer: TRUE when it took the press.
        GdkEventButton ev{};
        ev.type = GDK_BUTTON_PRESS;
        ev.button = 1;
        // With x_share 0.5 the press falls in the middle of the cell; with 0 and pixels 100 it
        // falls 100 px right of the cell's left edge.
        ev.x = cell.x + cell.width * x_share + pixels;
        ev.y = cell.y + cell.height / 2.0;
        return clean_of(m_app).button_press(&ev);
    }

    App m_app;
};

// Walks the categories and, inside each, its items. Rows are sorted by size while the groups are
// not assumed to be, so each row is matched to the model through its stored indexes and never by
// its position.
TEST_F(CleanPageTest, ShowsEveryCategoryAndItemSortedWithSizesDatesAndColours) {
    Fixture fx;
    open(fx);
    ASSERT_EQ(clean_of(m_app).groups().size(), 9u);
    std::int64_t total = 0;
    std::set<std::string> shown_categories;
    GtkTreeIter cat;
    // Starting at the largest value lets the first row pass. After that each size may equal the
    // one before but not exceed it, which is what descending order with ties means.
    std::int64_t previous = INT64_MAX;
    for (bool more = gtk_tree_model_get_iter_first(model(), &cat); more;
         more = gtk_tree_model_iter_next(model(), &cat)) {
        Row c = read(model(), &cat);
        ASSERT_TRUE(c.is_category);
        const CleanGroup& g = clean_of(m_app).groups()[static_cast<std::size_t>(c.group)];
        SCOPED_TRACE(g.def.id);
        shown_categories.insert(g.def.id);
        EXPECT_LE(c.size, previous);
        previous = c.size;
        EXPECT_EQ(c.size, g.total_bytes);
        EXPECT_EQ(c.size_text, fmt::bytes(g.total_bytes));
        EXPECT_EQ(c.name, tr(g.def.title.c_str()));
        EXPECT_EQ(c.color, catalog::safety_color(g.def.safety));
        EXPECT_EQ(c.lock, g.def.scope == Scope::System ? "changes-prevent-symbolic" : "");
        EXPECT_TRUE(c.sensitive);
        total += g.total_bytes;
        // With as many children as items, and each child checked below against the item its index
        // names, an item dropped during the fill shows up here.
        ASSERT_EQ(gtk_tree_model_iter_n_children(model(), &cat), static_cast<int>(g.items.size()));
        GtkTreeIter child;
        std::int64_t prev_item = INT64_MAX;
        for (bool m = gtk_tree_model_iter_children(model(), &child, &cat); m;
             m = gtk_tree_model_iter_next(model(), &child)) {
            Row r = read(model(), &child);
            const CleanItem& it = g.items[static_cast<std::size_t>(r.item)];
            EXPECT_LE(r.size, prev_item);
            prev_item = r.size;
            EXPECT_EQ(r.path, it.path);
            // Items are measured again from disk with du_bytes, independently of the scan. The
            // journal is compared with a fixture constant instead, because its clean-up shrinks it
            // with a command and does not remove the path.
            EXPECT_EQ(r.size,
                      g.def.id == "logs.journal" ? Fixture::kJournalAbove : clean_fixture::du_bytes(it.path));
            EXPECT_EQ(r.size_text, fmt::bytes(it.bytes));
            EXPECT_EQ(r.date, fmt::relative(it.modified));
            EXPECT_EQ(r.color, c.color);
        }
    }
    EXPECT_EQ(shown_categories, (std::set<std::string>{"user.thumbnails", "user.cache", "user.trash",
                                                       "leftover.snap", "leftover.flatpak", "leftover.config",
                                                       "logs.rotated", "logs.crash", "logs.journal"}));
    // The same sum must turn up in the footer, the app's statistics and the header card, so a
    // figure passed on too early or only in part is caught at one of them.
    EXPECT_EQ(footer(), fmt::bytes(total) + " can be cleaned up");
    EXPECT_EQ(m_app.m_stats.cleanable, total);
    EXPECT_EQ(m_app.m_stats.categories, 9);
    EXPECT_TRUE(m_app.m_stats.scan_done);
    EXPECT_EQ(header_card(m_app.m_stats, HeaderCardKind::Cleanable).big, fmt::bytes_short(total));
    EXPECT_FALSE(gtk_widget_get_sensitive(clean_of(m_app).clean_button()));
    EXPECT_FALSE(gtk_widget_get_visible(clean_of(m_app).progress()));
    gtk_tree_view_expand_all(GTK_TREE_VIEW(clean_of(m_app).view()));
    gui_testing::pump_for(200);
    screenshot("clean-page-before.png");

    // Expanded categories stay expanded over a rescan; the others stay collapsed.
    gtk_tree_view_collapse_all(GTK_TREE_VIEW(clean_of(m_app).view()));
    GtkTreePath* cache = gtk_tree_path_new_from_string(row_path("/.cache", true).c_str());
    gtk_tree_view_expand_row(GTK_TREE_VIEW(clean_of(m_app).view()), cache, FALSE);
    gtk_tree_path_free(cache);
    testing_support::remove_tree(fx.h(".local/share/Trash"));  // a row above it goes away
    // With the Trash row gone, the rows below it move up by one. An expansion remembered by
    // position would now open the wrong category, so this checks that it is remembered by
    // category.
    scan();
    for (bool more = gtk_tree_model_get_iter_first(model(), &cat); more;
         more = gtk_tree_model_iter_next(model(), &cat)) {
        GtkTreePath* p = gtk_tree_model_get_path(model(), &cat);
        Row c = read(model(), &cat);
        // Compares both ways: the cache category must be open and each other one closed.
        EXPECT_EQ(gtk_tree_view_row_expanded(GTK_TREE_VIEW(clean_of(m_app).view()), p),
                  clean_of(m_app).groups()[static_cast<std::size_t>(c.group)].def.id == "user.cache")
            << c.name;
        gtk_tree_path_free(p);
    }
}

TEST_F(CleanPageTest, SelectSafeCategoryTicksAndHighlightedRowsTogether) {
    Fixture fx;
    // Declares ~/.cache/mid as the user's music folder, which turns that item into a protected
    // one. The caches are reset afterwards so that the scan works with this file and not with
    // folders remembered from before.
    testing_support::write_file(fx.h(".config/user-dirs.dirs"), "XDG_MUSIC_DIR=\"$HOME/.cache/mid\"\n");
    Fixture::reset_caches();
    open(fx);
    // Ticked by hand first to show that select_safe() replaces the choice and does not add to it:
    // big is missing from the list expected below.
    tick("/.cache/big");
    clean_of(m_app).select_safe();
    std::vector<std::string> ticked;
    for (const auto& g : clean_of(m_app).groups())
        for (const auto& it : g.items)
            if (it.selected) ticked.push_back(g.def.id + ":" + it.name);
    EXPECT_EQ(ticked, (std::vector<std::string>{"user.thumbnails:thumbnails", "logs.rotated:syslog.1",
                                                "logs.rotated:history.log.2.gz"}));
    EXPECT_TRUE(row(row_path("/.cache/thumbnails")).selected);
    EXPECT_TRUE(gtk_widget_get_sensitive(clean_of(m_app).clean_button()));

    // A category ticks its sensitive children only; the protected one stays as it was.
    std::string cache = row_path("/.cache", true);
    clean_of(m_app).toggled(cache.data());
    EXPECT_TRUE(row(cache).selected);
    EXPECT_TRUE(row(row_path("/.cache/big")).selected);
    EXPECT_TRUE(row(row_path("/.cache/small")).selected);
    Row mid = row(row_path("/.cache/mid"));
    EXPECT_FALSE(mid.sensitive);
    EXPECT_FALSE(mid.selected);
    // Calls the handler directly on a row that cannot be ticked, so the refusal has to come from
    // the page itself and not from GTK disabling the check box.
    clean_of(m_app).toggled(row_path("/.cache/mid").data());
    EXPECT_FALSE(row(row_path("/.cache/mid")).selected);

    // Three highlighted rows: a click on one check box sets all three.
    clean_of(m_app).select_safe();
    // Rows inside a collapsed category cannot be highlighted, so everything is opened before the
    // selection is made.
    gtk_tree_view_expand_all(GTK_TREE_VIEW(clean_of(m_app).view()));
    gui_testing::pump_for(100);
    GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(clean_of(m_app).view()));
    const std::string three[] = {row_path("/.cache/big"), row_path("/.cache/small"), row_path("/Trash")};
    for (const auto& p : three) {
        GtkTreePath* tp = gtk_tree_path_new_from_string(p.c_str());
        gtk_tree_selection_select_path(sel, tp);
        gtk_tree_path_free(tp);
    }
    // The first press ticks all three and the second unticks them. The handler has to return TRUE,
    // since GTK's own handling of the press would reduce the highlight to the clicked row; the
    // count of 3 checks that it stays.
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        EXPECT_TRUE(press(three[1], clean_of(m_app).check_column(), 0.5));
        for (const auto& p : three) EXPECT_EQ(row(p).selected, on) << p;
        EXPECT_EQ(gtk_tree_selection_count_selected_rows(sel), 3);
    }
    // The toggled signal on a highlighted row does the same.
    clean_of(m_app).toggled(const_cast<char*>(three[0].c_str()));
    for (const auto& p : three) EXPECT_TRUE(row(p).selected) << p;
    EXPECT_NE(footer().find("selected in "), std::string::npos);

    // The lock of a system category offers the restart; the name before it and the path after it
    // do not. The lock follows the category's icon (16 px and 3 px on each side) and its name
    // (285 px); its own 16 px have 4 px on each side.
    std::string logs = row_path("/log", true);
    gtk_tree_selection_unselect_all(sel);
    // Counts the log lines a click on the lock leaves behind. The log belongs to the process and
    // may hold lines from earlier tests, so only the difference from `before` means anything.
    auto restarts = [] {
        int n = 0;
        for (const auto& e : Log::instance().recent())
            if (e.text.find("Klick auf das Schloss (Aufraeum-Liste)") != std::string::npos) ++n;
        return n;
    };
    int before = restarts();
    DialogDriver close_any(
        [](GtkDialog*, const Seen&) { return GTK_RESPONSE_CLOSE; });  // the restart's answer
    // The sum is 311, with 22 being the icon's 16 px plus 3 px on each side. The lock covers 311
    // to 326, so the presses at 311, 319 and 326 hit its first, a middle and its last pixel, while
    // 100 falls on the name and 339 on the path.
    constexpr int kLockStart = 22 + 285 + 4;
    EXPECT_FALSE(press(logs, clean_of(m_app).entry_column(), 0, 100));
    EXPECT_FALSE(press(logs, clean_of(m_app).entry_column(), 0, kLockStart + 16 + 12));
    EXPECT_EQ(restarts(), before);
    for (int x : {kLockStart, kLockStart + 8, kLockStart + 15})
        EXPECT_TRUE(press(logs, clean_of(m_app).entry_column(), 0, x)) << x;
    EXPECT_EQ(restarts(), before + 3);
}

// Ticks the named rows, presses Clean up and answers every dialog; returns what was seen.
std::vector<Seen> clean_up(App& app, const std::function<int(GtkDialog*, const Seen&)>& answer) {
    // The driver must exist before clean_selected() runs, because that call opens its dialogs and
    // comes back only once they are answered. The list is copied on return, before the driver goes
    // away.
    DialogDriver driver(answer);
    clean_of(app).clean_selected();
    return driver.seen;
}

// Waits for the progress dialog's result, accepts confirmations and closes anything else. An
// unexpected dialog therefore does not hang the test but shows up as an extra entry in the list of
// seen dialogs.
int accept_all(GtkDialog* d, const Seen& s, const char* shot) {
    if (s.title == "Cleaning up") return close_when_done(d, s, shot);
    if (s.has("Delete permanently") || s.has("entries?") || s.has("this entry?")) return GTK_RESPONSE_ACCEPT;
    return GTK_RESPONSE_CLOSE;
}

TEST_F(CleanPageTest, CleanUpEndToEndDeletesReportsAndRescans) {
    Fixture fx;
    open(fx);
    for (const char* s : {"/.cache/big", "/.cache/small", "/.local/share/Trash", "/log/syslog.1",
                          "/crash/app.crash", "/journal"})
        tick(s);
    // Five of the six ticked items make up the expected sum; the journal is left out because it is
    // vacuumed by a command and not deleted by its path. The sum is taken before .cache/small is
    // removed, and that item's bytes still count as freed.
    std::int64_t expected = 0;
    for (const auto& g : clean_of(m_app).groups())
        for (const auto& it : g.items)
            if (it.selected && g.def.id != "logs.journal") expected += it.bytes;
    // Vanished between the scan and the clean-up: counted as deleted.
    testing_support::remove_tree(fx.h(".cache/small"));
    gui_testing::pump_for(100);
    screenshot("clean-page-ticked.png");

    std::vector<Seen> seen =
        clean_up(m_app, [](GtkDialog* d, const Seen& s) { return accept_all(d, s, "clean-result.png"); });
    // One confirmation and one progress dialog that turns into the result. A third entry would
    // mean a warning or question that does not belong in a successful run.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].has("Delete 6 entries?"));
    EXPECT_TRUE(seen[0].has("It cannot be undone"));
    EXPECT_TRUE(seen[0].has("• " + fx.h(".cache/big")));
    EXPECT_TRUE(seen[1].has(fmt::bytes(expected) + " freed"));
    EXPECT_FALSE(seen[1].has("Not everything could be removed"));

    for (const char* rel : {".cache/big", ".cache/small", ".local/share/Trash"})
        EXPECT_FALSE(exists(fx.h(rel))) << rel;
    EXPECT_FALSE(exists(fx.sys("log/syslog.1")));
    EXPECT_FALSE(exists(fx.sys("crash/app.crash")));
    EXPECT_TRUE(exists(fx.h(".cache/mid")));
    EXPECT_TRUE(exists(fx.sys("crash/bundle")));
    // Both system files go into a single rm call, so the user is asked once for them, and the
    // journal command follows on its own. None of the home items may appear here, as they are
    // deleted without pkexec.
    EXPECT_EQ(fx.pkexec_calls(),
              (std::vector<std::string>{"rm -f " + fx.sys("log/syslog.1") + " " + fx.sys("crash/app.crash"),
                                        "journalctl --vacuum-size=200M"}));
    // The page scans again: the deleted items are gone, nothing is ticked.
    EXPECT_TRUE(clean_of(m_app).scanning());
    // Until this scan is done the tree can still hold the old rows, so the checks for missing rows
    // only mean something after the wait.
    ASSERT_TRUE(pump_until([&] { return !clean_of(m_app).scanning(); }, 30000));
    EXPECT_TRUE(row_path("/.cache/big").empty());
    EXPECT_FALSE(row_path("/.cache/mid").empty());
    EXPECT_TRUE(row_path("/log/syslog.1").empty());
    // This wording appears only while nothing is ticked; with a choice made, the footer speaks of
    // what is selected.
    EXPECT_NE(footer().find("can be cleaned up"), std::string::npos);
    gtk_tree_view_expand_all(GTK_TREE_VIEW(clean_of(m_app).view()));
    gui_testing::pump_for(200);
    screenshot("clean-page-after.png");
}

TEST_F(CleanPageTest, RefusedAuthorisationDeletesUserItemsAndSaysNotEverythingWent) {
    Fixture fx(true, 126);
    open(fx);
    tick("/.cache/big");
    tick("/log/syslog.1");
    std::vector<Seen> seen =
        clean_up(m_app, [](GtkDialog* d, const Seen& s) { return accept_all(d, s, nullptr); });
    // The result says not everything went; no warning claims the system cannot ask.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[1].has("Not everything could be removed"));
    EXPECT_FALSE(seen[1].has(tr("limit.no_pkexec")));
    EXPECT_FALSE(exists(fx.h(".cache/big")));
    EXPECT_TRUE(exists(fx.sys("log/syslog.1")));
    // One refused call and no second attempt: the page does not ask again for the same items.
    EXPECT_EQ(fx.pkexec_calls().size(), 1u);
    // The clean-up starts a rescan even after a partial failure. It is waited for here while the
    // fixture's folders still exist.
    ASSERT_TRUE(pump_until([&] { return !clean_of(m_app).scanning(); }, 30000));
}

TEST_F(CleanPageTest, WithoutAdministratorRouteOnlyTheTerminalCommandIsShown) {
    Fixture fx;
    // The apostrophe in the file name puts the shell quoting of the offered command to the test.
    testing_support::write_file(fx.sys("log/it's.1"), "x");
    // Taken away before the scan, so the system rows are already insensitive when the tree is
    // first filled.
    fx.without_pkexec();
    open(fx);
    EXPECT_FALSE(row(row_path("/log", true)).sensitive);
    tick("/log/syslog.1");  // insensitive: nothing happens
    EXPECT_FALSE(row(row_path("/log/syslog.1")).selected);
    tick("/.cache/big");
    // These rows refuse ticks, so the model is changed directly through the reference groups()
    // returns. That leaves system items chosen with no way to delete them as administrator.
    for (auto& g : clean_of(m_app).groups())
        if (g.def.id == "logs.rotated" || g.def.id == "logs.crash" || g.def.id == "logs.journal")
            for (auto& it : g.items) it.selected = true;  // as if ticked before the route went away

    // Copy puts every offered command on the clipboard, each on a line with sudo.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "before", -1);
    // The dialog is visited twice. The first time it is marked, sent the copy response and left
    // open by the 0; the mark makes the second visit close it. The cast gives both returns the
    // type int, which the lambda's deduced return type needs.
    std::vector<Seen> seen = clean_up(m_app, [](GtkDialog* d, const Seen&) {
        if (g_object_get_data(G_OBJECT(d), "copied")) return static_cast<int>(GTK_RESPONSE_CLOSE);
        g_object_set_data(G_OBJECT(d), "copied", GINT_TO_POINTER(1));
        gtk_dialog_response(d, GTK_RESPONSE_APPLY);
        return 0;
    });
    // The terminal hint is the only dialog: no confirmation comes first and no result follows,
    // because nothing gets deleted.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, "This needs a terminal");
    // System folders (the crash bundle) go recursively, never onto another file system, and the
    // category command is offered with them.
    EXPECT_TRUE(seen[0].has("sudo rm -r -f --one-file-system "));
    EXPECT_TRUE(seen[0].has("'" + fx.sys("log/syslog.1") + "'"));
    // Inside single quotes a shell cannot escape an apostrophe, so the quote is closed, an escaped
    // one is added and the quote is opened again: it's.1 becomes it'\''s.1.
    EXPECT_TRUE(seen[0].has("'" + fx.sys("log/it") + "'\\''s.1'"));
    EXPECT_TRUE(seen[0].has("'" + fx.sys("crash/bundle") + "'"));
    EXPECT_TRUE(seen[0].has("\nsudo journalctl --vacuum-size=200M"));
    GChars copied(gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)));
    ASSERT_TRUE(copied);
    EXPECT_TRUE(std::string(copied.get()).starts_with("sudo rm -r -f --one-file-system ")) << copied.get();
    EXPECT_NE(std::string(copied.get()).find("\nsudo journalctl --vacuum-size=200M"), std::string::npos);
    // The home item was ticked and could have been deleted without help, yet it stays: the
    // terminal hint ends the whole clean-up, which is also why no rescan is running.
    EXPECT_TRUE(exists(fx.h(".cache/big")));
    EXPECT_TRUE(exists(fx.sys("log/syslog.1")));
    EXPECT_FALSE(clean_of(m_app).scanning());
}

// The page needs no more than its shell and the figures it was made with: in a window of its own
// it scans, tells the shell's status line and the figures, and hands the lock click to the shell.
TEST_F(CleanPageTest, ThePageTellsItsShellAndItsFiguresAndNeedsNoMore) {
    Fixture fx;
    fx.use_rows();
    StandInShell shell;
    std::vector<pages::CleanPage::Figures> told;
    // The shell and the `told` list are declared before the page because the page refers to both;
    // locals are destroyed in reverse order, so they outlive it.
    pages::CleanPage page(shell, [&](const pages::CleanPage::Figures& f) { told.push_back(f); });
    pages::CleanPage::Testing t(page);
    shell.top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(shell.top), 1000, 700);
    gtk_container_add(GTK_CONTAINER(shell.top), page.build());
    gtk_widget_show_all(shell.top);
    page.start();
    // The status is set while start() runs and not on a later turn of the main loop, so it can be
    // checked without pumping.
    EXPECT_EQ(shell.statuses, std::vector<std::string>{"clean:status.scanning"});
    ASSERT_TRUE(pump_until([&] { return !t.scanning(); }, 30000));
    gui_testing::pump_for(50);
    std::int64_t total = 0;
    for (const auto& g : t.groups()) total += g.total_bytes;
    // The figures are reported once for the finished scan and not category by category.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_GT(total, 0);
    EXPECT_EQ(told[0].cleanable, total);
    EXPECT_EQ(told[0].categories, static_cast<int>(t.groups().size()));
    // The end of the scan sends an empty text, which clears the status line.
    EXPECT_EQ(shell.statuses, (std::vector<std::string>{"clean:status.scanning", "clean:"}));

    // The lock of a system category (after its icon and name, as above).
    GtkTreeModel* model = GTK_TREE_MODEL(t.store());
    GtkTreeIter it;
    std::string system_row;
    // Stops at the first category whose lock column is filled; which system category that is does
    // not matter here.
    for (bool more = gtk_tree_model_get_iter_first(model, &it); more && system_row.empty();
         more = gtk_tree_model_iter_next(model, &it))
        if (!read(model, &it).lock.empty())
            system_row = GChars(gtk_tree_model_get_string_from_iter(model, &it)).get();
    ASSERT_FALSE(system_row.empty());
    GtkTreePath* p = gtk_tree_path_new_from_string(system_row.c_str());
    GdkRectangle cell;
    gtk_tree_view_get_cell_area(GTK_TREE_VIEW(t.view()), p, t.entry_column(), &cell);
    gtk_tree_path_free(p);
    GdkEventButton ev{};
    ev.type = GDK_BUTTON_PRESS;
    ev.button = 1;
    // 22 + 285 + 4 + 8 is 319, eight pixels into the 16 px lock.
    ev.x = cell.x + 22 + 285 + 4 + 8;
    ev.y = cell.y + cell.height / 2.0;
    EXPECT_TRUE(t.button_press(&ev));
    EXPECT_EQ(shell.locks, std::vector<std::string>{"Aufraeum-Liste"});
    // The window takes the page's widgets with it, so the page is told right afterwards to drop
    // its pointers, before its own destructor runs.
    gtk_widget_destroy(shell.top);
    page.forget_widgets();
}

// Only ticks choose: a highlighted row never does, Space ticks the highlighted rows, and a
// category's check box shows whether all, some or none of its sensitive items are ticked.
TEST_F(CleanPageTest, OnlyTicksChooseAndCategoryBoxesFollowTheirItems) {
    Fixture fx;
    testing_support::write_file(fx.h(".config/user-dirs.dirs"), "XDG_MUSIC_DIR=\"$HOME/.cache/mid\"\n");
    Fixture::reset_caches();
    open(fx);
    // Nothing ticked, nothing highlighted: nothing happens.
    int before = static_cast<int>(Log::instance().recent().size());
    EXPECT_TRUE(clean_up(m_app, [](GtkDialog*, const Seen&) { return GTK_RESPONSE_CANCEL; }).empty());
    EXPECT_GT(static_cast<int>(Log::instance().recent().size()), before);

    // A highlighted category with nothing ticked chooses nothing.
    GtkTreeView* view = GTK_TREE_VIEW(clean_of(m_app).view());
    GtkTreeSelection* sel = gtk_tree_view_get_selection(view);
    std::string cache = row_path("/.cache", true);
    GtkTreePath* cache_path = gtk_tree_path_new_from_string(cache.c_str());
    gtk_tree_selection_select_path(sel, cache_path);
    gtk_tree_path_free(cache_path);
    EXPECT_FALSE(gtk_widget_get_sensitive(clean_of(m_app).clean_button()));
    EXPECT_TRUE(clean_up(m_app, [](GtkDialog*, const Seen&) { return GTK_RESPONSE_ACCEPT; }).empty());
    EXPECT_TRUE(exists(fx.h(".cache/big")));
    EXPECT_TRUE(exists(fx.h(".cache/small")));

    auto box = [&](const std::string& p) {
        Row r = row(p);
        return std::pair{r.selected, r.inconsistent};
    };
    using Box = std::pair<bool, bool>;
    // The pairs are (selected, inconsistent). A partly ticked category counts as not selected, so
    // the next click on it ticks the rest and does not clear it.
    const Box empty{false, false}, partly{false, true}, full{true, false};
    EXPECT_EQ(box(cache), empty);
    // One sensitive item of two: partly; both: ticked (the protected one does not count).
    tick("/.cache/big");
    EXPECT_EQ(box(cache), partly);
    EXPECT_TRUE(gtk_widget_get_sensitive(clean_of(m_app).clean_button()));
    tick("/.cache/small");
    EXPECT_EQ(box(cache), full);
    tick("/.cache/big");
    EXPECT_EQ(box(cache), partly);
    // Ticking the partly ticked category ticks all its sensitive items.
    clean_of(m_app).toggled(cache.data());
    EXPECT_EQ(box(cache), full);
    EXPECT_TRUE(row(row_path("/.cache/big")).selected);
    EXPECT_FALSE(row(row_path("/.cache/mid")).selected);
    // The state comes back after a refill (select safe rebuilds the tree).
    tick("/.cache/small");
    // The ticks live in the items and not in the tree rows. A refill builds new rows, so the
    // category's state has to be worked out again from its items; its path is looked up again for
    // the same reason.
    clean_of(m_app).refill();
    EXPECT_EQ(box(row_path("/.cache", true)), partly);

    // Space over the highlighted rows ticks them all, then unticks them all.
    gtk_tree_view_expand_all(view);
    gui_testing::pump_for(100);
    gtk_tree_selection_unselect_all(sel);
    const std::string two[] = {row_path("/.cache/small"), row_path("/Trash")};
    for (const auto& p : two) {
        GtkTreePath* tp = gtk_tree_path_new_from_string(p.c_str());
        gtk_tree_selection_select_path(sel, tp);
        gtk_tree_path_free(tp);
    }
    gtk_widget_grab_focus(clean_of(m_app).view());
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        // Built by hand and passed straight to the page's handler. Both rows start unticked, so
        // the first press ticks them and the second unticks them, while the highlight stays on
        // both.
        GdkEventKey key{};
        key.type = GDK_KEY_PRESS;
        key.keyval = GDK_KEY_space;
        EXPECT_TRUE(clean_of(m_app).key_press(&key));
        for (const auto& p : two) EXPECT_EQ(row(p).selected, on) << p;
        EXPECT_EQ(gtk_tree_selection_count_selected_rows(sel), 2);
    }

    // The clean-up takes the ticked items only: big (still ticked from the category), not the
    // protected one, not the highlighted ones.
    ASSERT_TRUE(row(row_path("/.cache/big")).selected);
    std::vector<Seen> seen =
        clean_up(m_app, [](GtkDialog* d, const Seen& s) { return accept_all(d, s, nullptr); });
    ASSERT_EQ(seen.size(), 2u);
    // A single item gets the singular wording, which also proves that only one of the cache items
    // was chosen.
    EXPECT_TRUE(seen[0].has("Delete this entry?"));
    EXPECT_FALSE(seen[1].has("Not everything could be removed"));
    EXPECT_TRUE(exists(fx.h(".cache/mid")));
    EXPECT_FALSE(exists(fx.h(".cache/big")));
    EXPECT_TRUE(exists(fx.h(".cache/small")));
    EXPECT_TRUE(exists(fx.h(".local/share/Trash")));
    ASSERT_TRUE(pump_until([&] { return !clean_of(m_app).scanning(); }, 30000));
}

// The result names every path that stayed, each with its reason.
// An item whose measuring did not finish says its size is unknown, explains why in its
// tooltip and adds nothing to the figures.
TEST_F(CleanPageTest, ItemWithoutAMeasuredSizeSaysSo) {
    Fixture fx;
    // The file lies four folders below the item, deeper than the limit of 3 set next, so the scan
    // cannot reach it and the item's measuring stays unfinished.
    clean_fixture::write_bytes(fx.h(".cache/deep/a/b/c/d/blob"), 300000);
    scanner_testing::set_max_depth(3);
    open(fx);
    // The limit is shared by the whole process. It is put back as soon as the scan is over, so
    // that later tests measure in full.
    scanner_testing::set_max_depth(0);
    Row deep = row(row_path("/.cache/deep"));
    EXPECT_EQ(deep.size_text, "unknown");
    EXPECT_EQ(deep.size, 0);
    GtkTreeIter it;
    ASSERT_TRUE(gtk_tree_model_get_iter_from_string(model(), &it, row_path("/.cache/deep").c_str()));
    // The tooltip column is not part of Row, so it is read on its own. The returned string is an
    // allocated copy, which `owned` frees.
    gchar* detail = nullptr;
    gtk_tree_model_get(model(), &it, C_DETAIL, &detail, -1);
    GChars owned(detail);
    EXPECT_NE(std::string(detail).find("Measuring did not finish"), std::string::npos) << detail;
    std::int64_t total = 0;
    for (const auto& g : clean_of(m_app).groups()) total += g.total_bytes;
    EXPECT_EQ(footer(), fmt::bytes(total) + " can be cleaned up");
    tick("/.cache/deep");
    // The item can still be ticked and counts as one entry, but contributes 0 bytes to the
    // selected sum.
    EXPECT_EQ(footer(), fmt::bytes(0) + " selected in 1 entry");
    gtk_tree_view_expand_all(GTK_TREE_VIEW(clean_of(m_app).view()));
    gui_testing::pump_for(200);
    screenshot("clean-page-size-unknown.png");
}

// The file the theme gives for an icon at 16 px, "" when it has none.
std::string icon_file(GtkIconTheme* theme, GIcon* icon) {
    // The lookup returns a new reference, released by GObj. The file name belongs to that object,
    // so it is copied into the returned string before the object goes.
    GObj<GtkIconInfo> info(gtk_icon_theme_lookup_by_gicon(theme, icon, 16, GtkIconLookupFlags(0)));
    const char* file = info ? gtk_icon_info_get_filename(info.get()) : nullptr;
    return file ? file : "";
}

// Written out by hand, so a new Glyph value has to be added here to be covered by the two icon
// tests.
constexpr Glyph kAllGlyphs[] = {Glyph::Doc,    Glyph::Journal, Glyph::Box,    Glyph::Package, Glyph::Kernel,
                                Glyph::Crash,  Glyph::Trash,   Glyph::Image,  Glyph::Snap,    Glyph::Flatpak,
                                Glyph::Folder, Glyph::Ghost,   Glyph::Pencil, Glyph::Clock};

// Every category row's icon is one the installed theme has under its first name, never
// the missing-image icon; the page shows exactly those icons.
TEST_F(CleanPageTest, EveryCategoryIconIsInTheInstalledTheme) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    for (Glyph g : kAllGlyphs) {
        const std::string& first = catalog::glyph_icon_names(g).front();
        SCOPED_TRACE(first);
        EXPECT_TRUE(gtk_icon_theme_has_icon(theme, first.c_str()));
        GObj<GIcon> icon(labels::themed_icon(catalog::glyph_icon_names(g)));
        std::string file = icon_file(theme, icon.get());
        // The slash and the dot pin the whole file name. A search for "folder" alone would also
        // accept "folder-symbolic.svg", and with it a fallback that this test must reject.
        EXPECT_NE(file.find("/" + first + "."), std::string::npos) << file;
    }
    Fixture fx;
    open(fx);
    int categories = 0;
    GtkTreeIter cat;
    for (bool more = gtk_tree_model_get_iter_first(model(), &cat); more;
         more = gtk_tree_model_iter_next(model(), &cat), ++categories) {
        GIcon* shown = nullptr;
        int group = -1;
        // Reading an object column returns a new reference, so the icon is handed to GObj, which
        // releases it even when an ASSERT leaves the test early.
        gtk_tree_model_get(model(), &cat, C_ICON, &shown, C_GROUP, &group, -1);
        GObj<GIcon> owned(shown);
        ASSERT_TRUE(shown);
        const CategoryDef& def = clean_of(m_app).groups()[static_cast<std::size_t>(group)].def;
        SCOPED_TRACE(def.id);
        std::string file = icon_file(theme, shown);
        EXPECT_NE(file.find("/" + catalog::glyph_icon_names(def.glyph).front() + "."), std::string::npos)
            << file;
        EXPECT_EQ(file.find("image-missing"), std::string::npos);
    }
    EXPECT_EQ(categories, 9);
}

// A theme that has none of the names (nothing on its search path but GTK's own icons) still
// shows an icon for every category; an unknown name falls back to the next of its chain.
TEST_F(CleanPageTest, CategoryIconsFallBackInAThemeWithoutThem) {
    GObj<GtkIconTheme> bare(gtk_icon_theme_new());
    gtk_icon_theme_set_custom_theme(bare.get(), "orchard-no-such-theme");
    // An empty search path hides the icon themes installed on the machine, so the outcome does not
    // depend on what the test host has.
    gtk_icon_theme_set_search_path(bare.get(), nullptr, 0);
    for (Glyph g : kAllGlyphs) {
        SCOPED_TRACE(catalog::glyph_icon_names(g).front());
        GObj<GIcon> icon(labels::themed_icon(catalog::glyph_icon_names(g)));
        std::string file = icon_file(bare.get(), icon.get());
        EXPECT_FALSE(file.empty());
        EXPECT_EQ(file.find("image-missing"), std::string::npos) << file;
    }
    // One chain, two outcomes: the default theme has no file for the first name and gives the
    // second, while the bare theme lacks that one too and gives the third.
    GObj<GIcon> unknown(labels::themed_icon({"orchard-no-such-icon-symbolic", "folder-symbolic", "folder"}));
    EXPECT_NE(icon_file(gtk_icon_theme_get_default(), unknown.get()).find("/folder-symbolic."),
              std::string::npos);
    EXPECT_NE(icon_file(bare.get(), unknown.get()).find("/folder."), std::string::npos);
    // When the whole chain is unknown the lookup yields no file at all, not a placeholder icon.
    GObj<GIcon> nothing(labels::themed_icon({"orchard-no-such-icon"}));
    EXPECT_EQ(icon_file(bare.get(), nothing.get()), "");
}

TEST_F(CleanPageTest, ResultListsEveryFailedPathWithItsReason) {
    Fixture fx(true, 126);
    open(fx);
    tick("/.cache/big");
    tick("/log/syslog.1");
    tick("/crash/app.crash");
    // Both system items stay: the authorisation is refused.
    std::vector<Seen> seen = clean_up(
        m_app, [](GtkDialog* d, const Seen& s) { return accept_all(d, s, "clean-result-failed.png"); });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[1].has("Not everything could be removed"));
    for (const char* rel : {"log/syslog.1", "crash/app.crash"})
        EXPECT_TRUE(seen[1].has(fx.sys(rel) + "  ·  " + tr("clean.not_authorized"))) << rel;
    // Only what stayed is listed; the cache item was deleted despite the refusal and must not
    // appear among the failures.
    EXPECT_FALSE(seen[1].has(fx.h(".cache/big")));
    EXPECT_FALSE(exists(fx.h(".cache/big")));
    ASSERT_TRUE(pump_until([&] { return !clean_of(m_app).scanning(); }, 30000));
}

// Categories the catalog left out because their folders could not be read are named in the notice.
TEST_F(CleanPageTest, NoticeNamesTheCategoriesThatCouldNotBeRead) {
    Fixture fx;
    // The second list holds the left-out categories as id, title key and reason key. The window is
    // then built by hand, since open() would call use_rows() and replace this list.
    clean_model_testing::set_rows(fx.rows(), {{"user.thumbnails", "cat.thumbnails", "limit.no_read_access"},
                                              {"logs.crash", "cat.crash_reports", "limit.snap_no_hostfs"}});
    m_app.build_window();
    gtk_widget_show_all(m_app.m_window);
    scan();
    ASSERT_TRUE(gtk_widget_get_visible(clean_of(m_app).notice()));
    std::string text = gtk_label_get_text(GTK_LABEL(clean_of(m_app).notice_label()));
    EXPECT_EQ(text, std::string("\u2022 ") + tr("cat.thumbnails") + "  ·  " + tr("limit.no_read_access") +
                        "\n\u2022 " + tr("cat.crash_reports") + "  ·  " + tr("limit.snap_no_hostfs"));
    // Nothing to copy here: no Copy button.
    GList* children = gtk_container_get_children(GTK_CONTAINER(clean_of(m_app).notice()));
    // The Copy button is the notice's last child. Freeing the list releases only its links; the
    // widgets still belong to the container.
    GtkWidget* copy = GTK_WIDGET(g_list_last(children)->data);
    g_list_free(children);
    EXPECT_FALSE(gtk_widget_get_visible(copy));
    gui_testing::pump_for(200);
    screenshot("clean-page-skipped-notice.png");
    // A scan that could read everything hides it again.
    clean_model_testing::set_rows(fx.rows());
    scan();
    EXPECT_FALSE(gtk_widget_get_visible(clean_of(m_app).notice()));
}

TEST_F(CleanPageTest, ConfirmationListsEightPathsAndTheRest) {
    Fixture fx;
    open(fx);
    // Items made by hand with nothing but a path are enough for the dialog. The pointers lead into
    // this vector, so it must not grow after they have been collected.
    std::vector<CleanItem> items(9);
    std::vector<const CleanItem*> ptrs;
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i].path = "/p/" + std::to_string(i);
        ptrs.push_back(&items[i]);
    }
    Seen s;
    {
        // The inner scope ends this driver before the next one starts, so two drivers never
        // compete for a dialog. The seen entry is copied out because the list goes with its
        // driver.
        DialogDriver driver([](GtkDialog*, const Seen&) { return GTK_RESPONSE_CANCEL; });
        EXPECT_FALSE(clean_of(m_app).confirm_delete(ptrs, 2048));
        ASSERT_EQ(driver.seen.size(), 1u);
        s = driver.seen[0];
    }
    EXPECT_TRUE(s.has("Delete 9 entries?"));
    EXPECT_TRUE(s.has("This frees " + fmt::bytes(2048) + "."));
    EXPECT_TRUE(s.has("• /p/7"));
    // Nine items and a limit of eight: /p/0 to /p/7 are listed, /p/8 is not, and the remainder of
    // one gets its own wording.
    EXPECT_FALSE(s.has("• /p/8"));
    EXPECT_TRUE(s.has("… and one more"));
    DialogDriver one([](GtkDialog*, const Seen&) { return GTK_RESPONSE_ACCEPT; });
    EXPECT_TRUE(clean_of(m_app).confirm_delete({ptrs[0]}, 1));
    ASSERT_EQ(one.seen.size(), 1u);
    EXPECT_TRUE(one.seen[0].has("Delete this entry?"));
}

TEST_F(CleanPageTest, ReloadWhileScanningDoesNothing) {
    Fixture fx;
    fx.use_rows();
    m_app.build_window();
    gtk_widget_show_all(m_app.m_window);
    m_app.page<pages::CleanPage>()->reload();
    // The generation tells one scan from the next. If it is unchanged after the second reload(),
    // no new scan was begun and the first one is still the one whose result counts.
    unsigned scan = clean_of(m_app).scan_generation();
    m_app.page<pages::CleanPage>()->reload();
    EXPECT_EQ(clean_of(m_app).scan_generation(), scan);
    EXPECT_TRUE(gtk_widget_get_visible(clean_of(m_app).progress()));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(m_app.m_status)), "Looking through your system…");
    ASSERT_TRUE(pump_until([&] { return !clean_of(m_app).scanning(); }, 30000));
    EXPECT_FALSE(gtk_widget_get_visible(clean_of(m_app).progress()));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(m_app.m_status)), "");
}

TEST_F(CleanPageTest, NothingFoundInASnapWithoutAccessShowsTheNotice) {
    Fixture fx;
    // The guards set the variables for this test and restore them at its end. The caches are reset
    // afterwards, so that what was remembered about the environment is worked out again as inside
    // a snap.
    testing_support::EnvGuard snap("SNAP", "/snap/orchardsweeper/1");
    testing_support::EnvGuard snap_name("SNAP_NAME", "orchardsweeper");
    Fixture::reset_caches();
    // An empty catalog gives a scan that finds nothing. open() is not used because it would put
    // the fixture's rows back.
    clean_model_testing::set_rows(std::vector<CategoryDef>{});
    m_app.build_window();
    gtk_widget_show_all(m_app.m_window);
    scan();
    EXPECT_EQ(footer(), fmt::bytes(0) + " can be cleaned up");
    EXPECT_FALSE(gtk_widget_get_sensitive(clean_of(m_app).clean_button()));
    ASSERT_TRUE(gtk_widget_get_visible(clean_of(m_app).notice()));
    std::string command = env::snap_connect_command();
    // The notice shows the reason and the command, while the Copy button checked below puts the
    // command alone on the clipboard, ready to paste.
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(clean_of(m_app).notice_label())),
              std::string(tr("limit.snap_no_hostfs")) + "\n\n" + command);
    gui_testing::pump_for(200);
    screenshot("clean-page-notice.png");
    GList* children = gtk_container_get_children(GTK_CONTAINER(clean_of(m_app).notice()));
    GtkWidget* copy = GTK_WIDGET(g_list_last(children)->data);
    g_list_free(children);
    ASSERT_TRUE(GTK_IS_BUTTON(copy));
    gtk_button_clicked(GTK_BUTTON(copy));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(m_app.m_status)), "Command copied.");
    GChars copied(gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)));
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied.get(), command);
}

// Run by the clean-up benchmark on its generated home: the longest gap of a
// 10 ms heartbeat on the window's main loop while the page scans.
// Every row of the tree with all its columns, in order, and which rows are open.
std::vector<std::string> tree_snapshot(GtkTreeView* view) {
    std::vector<std::string> rows;
    // The callback gets a single pointer, so the view, needed to ask which rows are open, and the
    // output list are passed as a pair.
    std::pair<GtkTreeView*, std::vector<std::string>*> where{view, &rows};
    gtk_tree_model_foreach(
        gtk_tree_view_get_model(view),
        +[](GtkTreeModel* model, GtkTreePath* path, GtkTreeIter* it, gpointer data) -> gboolean {
            auto* out = static_cast<std::pair<GtkTreeView*, std::vector<std::string>*>*>(data);
            Row r = read(model, it);
            GChars where(gtk_tree_path_to_string(path));
            // The string begins with the row's position and carries each field of Row plus the
            // open state. Comparing two snapshots thus checks order, content, ticks and expansion
            // at once, and a failure prints readable rows.
            out->second->push_back(std::string(where.get()) + " " + r.name + " | " + r.path + " | " +
                                   r.size_text + " " + std::to_string(r.size) + " | " + r.date + " | " +
                                   r.color + " | " + r.lock + " | g" + std::to_string(r.group) + " i" +
                                   std::to_string(r.item) + (r.selected ? " ticked" : "") +
                                   (r.inconsistent ? " partly" : "") + (r.sensitive ? "" : " insensitive") +
                                   (r.is_category ? " category" : "") +
                                   (gtk_tree_view_row_expanded(out->first, path) ? " open" : ""));
            return FALSE;
        },
        &where);
    return rows;
}

// A large scan result reaches the tree a slice at a time: the main loop turns
// many times between the scan's hand-back and the filled tree, and the page
// shows the previous rows until the new ones are complete. The filled tree is
// the one a fill in one go builds from the same groups: same rows in the same
// order, sizes, ticks and boxes, rows that cannot be ticked, open categories.
TEST_F(CleanPageTest, LargeScanResultFillsTheTreeInSlicesLikeAFillInOneGo) {
    Fixture fx;
    constexpr int kFolders = 1200;
    // Sizes repeat after 700 folders: app5 and app705 both get 165 bytes. Such ties show whether
    // the sliced fill orders equal rows the same way as a fill in one go.
    for (int i = 0; i < kFolders; ++i)
        clean_fixture::write_bytes(fx.h(".cache/app" + std::to_string(i) + "/data"),
                                   static_cast<std::size_t>(100 + (i % 700) * 13));
    std::string error;
    ASSERT_TRUE(keep_list::add(fx.h(".cache/app7/data"), error)) << error;  // app7 holds a kept path
    open(fx);
    GtkTreeView* view = GTK_TREE_VIEW(clean_of(m_app).view());
    std::string caches = row_path("/.cache", true);
    ASSERT_FALSE(caches.empty());
    GtkTreePath* open_path = gtk_tree_path_new_from_string(caches.c_str());
    gtk_tree_view_expand_row(view, open_path, FALSE);
    gtk_tree_path_free(open_path);
    tick("/.cache/app12");
    tick("/.cache/app13");

    // Kept only to be compared with the view's model later: while the new tree is being filled,
    // the view must still show this one.
    GtkTreeModel* before = gtk_tree_view_get_model(view);
    m_app.page<pages::CleanPage>()->reload();
    // The scan's own work is over at this point, but the page still counts as scanning until the
    // tree is filled. The slices are watched in between.
    ASSERT_TRUE(pump_until([&] { return !clean_of(m_app).scan_running(); }, 60000));
    // Which turns of the main loop put rows into a tree model.
    struct Inserts {
        // The loop below advances `turn` and the hook notes the current value, so `turns` ends up
        // with the distinct main loop turns in which rows were inserted.
        int turn = 0;
        std::set<int> turns;
    } inserts;
    // The new model is not known to the test while it is being filled, so no handler can be
    // connected to it. An emission hook sees row-inserted from whichever tree model sends it;
    // returning TRUE keeps the hook installed.
    guint inserted = g_signal_lookup("row-inserted", GTK_TYPE_TREE_MODEL);
    gulong hook = g_signal_add_emission_hook(
        inserted, 0,
        +[](GSignalInvocationHint*, guint, const GValue*, gpointer p) -> gboolean {
            auto* i = static_cast<Inserts*>(p);
            i->turns.insert(i->turn);
            return TRUE;
        },
        &inserts, nullptr);
    bool old_rows_shown = true;
    while (clean_of(m_app).scanning() && inserts.turn < 100000) {
        ++inserts.turn;
        g_main_context_iteration(nullptr, TRUE);
        // Asked only while the page is still scanning, because the turn that finishes the fill is
        // the one allowed to change the view's model.
        if (clean_of(m_app).scanning() && gtk_tree_view_get_model(view) != before) old_rows_shown = false;
    }
    // Removed before the refill below, whose insertions would otherwise be counted, and before
    // `inserts` goes out of scope.
    g_signal_remove_emission_hook(inserted, hook);
    EXPECT_FALSE(clean_of(m_app).scanning());
    EXPECT_GE(inserts.turns.size(), 3u) << "the tree was filled in one go";
    EXPECT_TRUE(old_rows_shown);
    gui_testing::pump_for(50);

    std::vector<std::string> sliced = tree_snapshot(view);
    ASSERT_GT(sliced.size(), static_cast<std::size_t>(kFolders));
    EXPECT_FALSE(row(row_path("/.cache/app7")).sensitive);
    EXPECT_NE(std::find_if(sliced.begin(), sliced.end(),
                           [](const std::string& r) {
                               return r.find("/.cache |") != std::string::npos &&
                                      r.find(" category open") != std::string::npos;
                           }),
              sliced.end())
        << "the open category closed";
    // Builds the tree from the same groups in one go, which makes it the reference the sliced
    // result has to match row by row.
    clean_of(m_app).refill();
    EXPECT_EQ(tree_snapshot(view), sliced);

    // Ticks after the fill: the category box follows the model's judgement.
    tick("/.cache/app20");
    tick("/.cache/app7");  // cannot be ticked: nothing changes
    std::string box = row_path("/.cache", true);
    Row category = row(box);
    auto expected =
        clean_model::category_tick(clean_of(m_app).groups()[static_cast<std::size_t>(category.group)]);
    EXPECT_EQ(category.selected, expected == clean_model::Tick::All);
    EXPECT_EQ(category.inconsistent, expected == clean_model::Tick::Partly);
    // Fixes the expected value itself, so the two comparisons above cannot pass merely because
    // neither side noticed the tick.
    EXPECT_EQ(expected, clean_model::Tick::Partly);
    std::vector<std::string> ticked = tree_snapshot(view);
    clean_of(m_app).refill();
    EXPECT_EQ(tree_snapshot(view), ticked);
}

TEST_F(CleanPageTest, HeartbeatWhileScanningTheBenchmarkHome) {
    const char* home = std::getenv("ORCHARD_BENCH_HOME");
    if (!home || !*home) GTEST_SKIP() << "run by the clean-up benchmark only";
    testing_support::EnvGuard home_env("HOME", std::string(home));
    testing_support::EnvGuard config_env("XDG_CONFIG_HOME", std::string(home) + "/.config");
    testing_support::EnvGuard data_env("XDG_DATA_HOME", std::string(home) + "/.local/share");
    testing_support::EnvGuard cache_env("XDG_CACHE_HOME", std::string(home) + "/.cache");
    if (const char* root = std::getenv("ORCHARD_BENCH_SYSROOT")) paths_testing::set_system_root(root);
    Fixture::reset_caches();
    std::vector<CategoryDef> rows;
    // Keeps only the categories in the user's own folders, so the benchmark measures the generated
    // home and not the machine's system folders.
    for (const auto& d : catalog::all())
        if (d.scope == Scope::User) rows.push_back(d);
    clean_model_testing::set_rows(rows);
    m_app.build_window();
    gtk_widget_show_all(m_app.m_window);
    // Lets the window finish its first drawing, so that work does not count as a gap of the scan.
    gui_testing::pump_for(300);
    struct Beat {
        gint64 last = 0, longest = 0, longest_at = 0;
    } beat;
    // Set before the timer starts; from the initial 0 the first beat would record the whole
    // monotonic clock as the longest gap.
    beat.last = g_get_monotonic_time();
    guint timer = g_timeout_add(
        10,
        +[](gpointer p) -> gboolean {
            auto* b = static_cast<Beat*>(p);
            gint64 now = g_get_monotonic_time();
            // The gap runs from beat to beat and includes the 10 ms interval, so about 10 ms is
            // the floor. A beat at 5,000 µs followed by one at 65,000 µs counts as 60 ms.
            if (now - b->last > b->longest) {
                b->longest = now - b->last;
                b->longest_at = now;
            }
            b->last = now;
            return G_SOURCE_CONTINUE;
        },
        &beat);
    gint64 start = g_get_monotonic_time();
    m_app.page<pages::CleanPage>()->reload();
    ASSERT_TRUE(pump_until([&] { return !clean_of(m_app).scanning(); }, 120000));
    gint64 scanned = g_get_monotonic_time();
    gui_testing::pump_for(100);  // the refill's redraw
    // The timer holds a pointer to the local `beat`, so it has to be gone before the function
    // ends.
    g_source_remove(timer);
    std::printf(
        "window heartbeat (10 ms) during a %.0f ms scan with its refill: longest gap %.1f ms, "
        "ending %.0f ms after the start\n",
        (scanned - start) / 1000.0, beat.longest / 1000.0, (beat.longest_at - start) / 1000.0);
    // The system root is shared by the process, so it is set back for the tests that follow.
    paths_testing::set_system_root("");
}

}  // namespace

namespace {

// The chart's first-ring piece of the shown folder's subfolder `name`, -1 when there is none.
int chart_piece(UsageChart& chart, const std::string& name) {
    const auto& l = chart.layout();
    // A piece refers to its entry by index into the snapshot's items, so layout and snapshot must
    // belong together. Requiring ring 1 keeps out deeper folders of the same name.
    for (std::size_t i = 0; i < l.pieces.size(); ++i)
        if (l.pieces[i].kind == ring_layout::Kind::Folder && l.pieces[i].ring == 1 &&
            chart.snapshot().items[l.pieces[i].item].name == name)
            return static_cast<int>(i);
    return -1;
}

void click_chart_piece(UsageChart& chart, const std::string& name) {
    int p = chart_piece(chart, name);
    ASSERT_GE(p, 0) << name;
    double cx, cy, dx, dy;
    chart.centre(cx, cy);
    // The point is an offset from the chart's centre, so adding the centre gives widget
    // coordinates that lie inside the piece.
    ring_layout::label_point(chart.layout(), chart.layout().pieces[p], dx, dy);
    GdkEvent* e = gdk_event_new(GDK_BUTTON_PRESS);
    // gdk_event_free drops a reference to the event's window, so the event is given one of its
    // own. Without it the widget would lose its window's reference.
    e->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(chart.area())));
    e->button.x = cx + dx;
    e->button.y = cy + dy;
    e->button.button = 1;
    e->button.device = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    // Unlike press(), this sends the event through the widget's signals, so the chart's connected
    // handlers are tested too.
    gtk_widget_event(chart.area(), e);
    gdk_event_free(e);
    gui_testing::pump_for(20);
}

}  // namespace

TEST_F(CleanPageTest, TheChartTakesTheListsPlaceAndAClickOnACleanUpFolderSelectsItsRow) {
    Fixture fx;
    open(fx);
    pages::CleanPage::Testing t = clean_of(m_app);
    UsageChart& chart = t.chart();
    EXPECT_FALSE(chart.walk_finished());  // nothing walked while the chart was not shown
    gtk_stack_set_visible_child_name(GTK_STACK(t.views()), "chart");
    // The walk begins once the chart is shown and needs the main loop to finish. Pieces are looked
    // up only after that and after refresh(), since the layout would otherwise lack the folders.
    ASSERT_TRUE(pump_until([&] { return chart.walk_finished(); }, 20000));
    chart.refresh();
    gui_testing::pump_for(100);
    EXPECT_EQ(chart.shown_path(), fx.home.home());
    click_chart_piece(chart, ".cache");
    EXPECT_EQ(chart.shown_path(), fx.h(".cache"));
    GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(t.view()));
    EXPECT_EQ(gtk_tree_selection_count_selected_rows(sel), 0);  // ~/.cache is no item of its own
    screenshot("clean-page-chart.png");

    click_chart_piece(chart, "big");
    std::string big = row_path("/.cache/big");
    ASSERT_FALSE(big.empty());
    GtkTreePath* p = gtk_tree_path_new_from_string(big.c_str());
    // A click in the chart must reach the list although the list is hidden behind the chart: the
    // matching row gets highlighted, and the count of 1 shows that nothing else did.
    EXPECT_TRUE(gtk_tree_selection_path_is_selected(sel, p));
    gtk_tree_path_free(p);
    EXPECT_EQ(gtk_tree_selection_count_selected_rows(sel), 1);
    EXPECT_FALSE(row(big).selected);  // selected, not ticked

    // Reload walks the chart's folders anew, where it was.
    testing_support::write_file(fx.h(".cache/big/more"), std::string(3000000, 'm'));
    std::int64_t before = chart.snapshot().items[0].bytes;
    // The page's reload also restarts the chart's walk, which may end later than the scan, hence
    // the separate wait.
    scan();
    ASSERT_TRUE(pump_until([&] { return chart.walk_finished(); }, 20000));
    chart.refresh();
    EXPECT_EQ(chart.shown_path(), fx.h(".cache/big"));
    // The new file adds 3,000,000 bytes. Asking for more than 2,000,000 proves that the folder was
    // measured again without relying on an exact size on disk.
    EXPECT_GT(chart.snapshot().items[0].bytes, before + 2000000);
}
