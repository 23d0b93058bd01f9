// The disk-use chart in a window on a private display, over a fixture tree:
// descending by click, Enter and the side list, going up by the back button,
// Backspace and the middle, the hover text of odd names, the keyboard between
// pieces, what assistive technology reads, and the selection asked for when a
// clean-up folder is clicked.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/i18n.h"
#include "core/strutil.h"
#include "display_fixture.h"
#include "gui/usage_chart.h"
#include "test_support.h"

namespace {

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment and deletes it.
[[maybe_unused]] auto* const kDisplay =
    ::testing::AddGlobalTestEnvironment(new gui_testing::DisplayEnvironment);

using gui_testing::pump_until;

// root/ with big/inner, .cache (a clean-up item), docs, a name with markup and one
// that is not UTF-8.
struct Tree {
    // Real directories with real data on disk, so the chart's walk has something to measure. In
    // KiB, big holds 600 of its own plus 900 in inner, 1500 together, which makes it the largest
    // child, ahead of .cache with 700.
    std::string root;
    // The tags are never closed, so this text would fail to parse if it were taken for markup.
    const std::string markup = "<b>bold & <i>co";
    // The single byte e9 at the end starts a UTF-8 sequence that never continues. The file system
    // accepts such a name, but it cannot be shown as it is.
    const std::string bad = std::string("caf\xe9");
    Tree() {
        // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/orchard-usage-XXXXXX";
        root = mkdtemp(tmpl);
        put("big", 600);
        put("big/inner", 900);
        put(".cache", 700);
        put("docs", 300);
        put(markup, 400);
        put(bad, 350);
    }
    ~Tree() { testing_support::remove_tree(root); }
    void put(const std::string& rel, int kib) {
        // Each folder gets one file called data of `kib` * 1024 bytes, so 700 becomes 716800
        // bytes. The bytes are really written, so the file has no holes.
        testing_support::make_dirs(root + "/" + rel);
        testing_support::write_file(root + "/" + rel + "/data",
                                    std::string(static_cast<std::size_t>(kib) * 1024, 'x'));
    }
};

// Shows one chart over its own tree and drives it with made-up events. The tree is declared first,
// so it exists before the chart is given its root and is removed after the chart is gone. The
// selection callback keeps `this`, so an object must stay where it was made.
struct Window {
    Tree tree;
    UsageChart chart;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    std::vector<std::string> asked;
    explicit Window(bool with_groups = false) {
        chart.set_roots({tree.root});
        chart.on_select_item([this](const std::string& p) { asked.push_back(p); });
        gtk_window_set_default_size(GTK_WINDOW(window), 1000, 640);
        gtk_container_add(GTK_CONTAINER(window), chart.build());
        gtk_widget_show_all(window);
        if (with_groups) {
            // Marks .cache as a clean-up item. The path must match the one on disk, and the size
            // repeats the 700 KiB that the tree writes there.
            CleanGroup g;
            g.def.id = "user_cache";
            g.def.title = "cat.user_cache";
            CleanItem it;
            it.path = tree.root + "/.cache";
            it.name = ".cache";
            it.bytes = 700 * 1024;
            g.items.push_back(it);
            g.total_bytes = it.bytes;
            chart.set_groups({g});
        }
        chart.reload();
        // Both conditions matter: the walk supplies the sizes, and the pieces need a real area to
        // lie in. A widget that has not been laid out yet reports a width of 1.
        EXPECT_TRUE(pump_until(
            [&] { return chart.walk_finished() && gtk_widget_get_allocated_width(chart.area()) > 1; },
            10000));
        chart.refresh();
        gui_testing::pump_for(100);
    }
    ~Window() { gtk_widget_destroy(window); }

    // The first-ring piece of a subfolder of the shown one, -1 when there is none.
    int piece(const std::string& name) const {
        // The index refers to the layout of this moment. Descending, going up or reloading
        // replaces the layout, so look the piece up again afterwards. The name comes from the
        // snapshot, through the piece's item index.
        const auto& l = chart.layout();
        for (std::size_t i = 0; i < l.pieces.size(); ++i)
            if (l.pieces[i].kind == ring_layout::Kind::Folder && l.pieces[i].ring == 1 &&
                chart.snapshot().items[l.pieces[i].item].name == name)
                return static_cast<int>(i);
        return -1;
    }
    void point_of(int p, double& x, double& y) const {
        double cx, cy, dx, dy;
        // label_point gives an offset from the middle of the rings, while events need widget
        // coordinates. With the middle at (300, 320) and an offset of (50, -20) the point is (350,
        // 300).
        chart.centre(cx, cy);
        ring_layout::label_point(chart.layout(), chart.layout().pieces[p], dx, dy);
        x = cx + dx;
        y = cy + dy;
    }
    void click(double x, double y) {
        GdkEvent* e = gdk_event_new(GDK_BUTTON_PRESS);
        // gdk_event_free releases the window held by the event, so the event needs a reference of
        // its own; without it the area's window would lose one with every click.
        e->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(chart.area())));
        e->button.x = x;
        e->button.y = y;
        e->button.button = 1;
        e->button.device = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
        // Delivers the event directly to the widget and not through the X server, so the handlers
        // have run when it returns. The short pumping afterwards lets the follow-up work happen.
        gtk_widget_event(chart.area(), e);
        gdk_event_free(e);
        gui_testing::pump_for(20);
    }
    void click_piece(const std::string& name) {
        int p = piece(name);
        // A fatal assertion in a helper leaves only the helper; the calling test goes on and fails
        // at its next check.
        ASSERT_GE(p, 0) << name;
        double x, y;
        point_of(p, x, y);
        click(x, y);
    }
    void key(guint keyval) {
        // The event starts zeroed, so no modifier key counts as held.
        GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
        e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(chart.area())));
        e->key.keyval = keyval;
        gtk_widget_event(chart.area(), e);
        gdk_event_free(e);
        gui_testing::pump_for(20);
    }
    std::vector<std::string> crumbs() const {
        // Children that are not buttons are passed over, so the result holds just the folder names
        // from the root to the shown one.
        std::vector<std::string> out;
        GList* kids = gtk_container_get_children(GTK_CONTAINER(chart.crumbs()));
        for (GList* k = kids; k; k = k->next)
            if (GTK_IS_BUTTON(k->data)) out.push_back(gtk_button_get_label(GTK_BUTTON(k->data)));
        g_list_free(kids);
        return out;
    }
    std::vector<std::string> list_names() const {
        std::vector<std::string> out;
        GList* rows = gtk_container_get_children(GTK_CONTAINER(chart.list()));
        // Reads the accessible names, which is what a screen reader would announce, and not the
        // labels in the row.
        for (GList* r = rows; r; r = r->next)
            out.push_back(atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(r->data))));
        g_list_free(rows);
        return out;
    }
};

TEST(UsageChart, ClickDescendsAndTheBackButtonAndTheMiddleGoUp) {
    REQUIRE_DISPLAY();
    I18n::instance().set_language("en");
    Window w;
    ASSERT_GE(w.piece("big"), 0);
    // At the root there is nowhere to go up to. After the first descent the button has to become
    // usable.
    EXPECT_FALSE(gtk_widget_get_sensitive(w.chart.back_button()));
    w.click_piece("big");
    EXPECT_EQ(w.chart.shown_path(), w.tree.root + "/big");
    EXPECT_EQ(w.crumbs(), (std::vector<std::string>{w.tree.root, "big"}));
    EXPECT_TRUE(gtk_widget_get_sensitive(w.chart.back_button()));
    w.click_piece("inner");
    EXPECT_EQ(w.chart.shown_path(), w.tree.root + "/big/inner");
    gtk_button_clicked(GTK_BUTTON(w.chart.back_button()));
    gui_testing::pump_for(20);
    EXPECT_EQ(w.chart.shown_path(), w.tree.root + "/big");
    // Clicking the middle goes up one level, just like the back button, here from big to the root.
    double cx, cy;
    w.chart.centre(cx, cy);
    w.click(cx, cy);
    EXPECT_EQ(w.chart.shown_path(), w.tree.root);
    EXPECT_EQ(w.crumbs(), (std::vector<std::string>{w.tree.root}));
    gui_testing::screenshot(w.window, "usage-chart-inproc.png");
}

TEST(UsageChart, HoverTextIsThePathAndSizeOfOddNamesAsPlainText) {
    REQUIRE_DISPLAY();
    I18n::instance().set_language("en");
    Window w;
    struct Case {
        std::string name, shown;
    };
    // Pairs of the name on disk and the text to be shown. Markup stays literal, and the invalid
    // byte turns into the replacement character, ef bf bd in UTF-8.
    const Case cases[] = {{w.tree.markup, w.tree.markup}, {w.tree.bad, "caf\xef\xbf\xbd"}, {"docs", "docs"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        int p = w.piece(c.name);
        ASSERT_GE(p, 0);
        double x, y;
        w.point_of(p, x, y);
        std::string text = w.chart.text_at(x, y);
        EXPECT_TRUE(su::is_valid_utf8(text));
        std::string size = fmt::bytes(w.chart.layout().pieces[p].bytes);
        EXPECT_EQ(text, w.tree.root + "/" + c.shown + "\n" + size);
    }
    double cx, cy;
    w.chart.centre(cx, cy);
    // The middle stands for the shown folder itself; item 0 of the snapshot is the root with the
    // total. The point (1, 1) lies in the corner, outside the rings, and has no text.
    EXPECT_EQ(w.chart.text_at(cx, cy), w.tree.root + "\n" + fmt::bytes(w.chart.snapshot().items[0].bytes));
    EXPECT_EQ(w.chart.text_at(1, 1), "");
}

TEST(UsageChart, ArrowsMoveBetweenPiecesEnterDescendsBackspaceGoesUp) {
    REQUIRE_DISPLAY();
    I18n::instance().set_language("en");
    Window w;
    gtk_widget_grab_focus(w.chart.area());
    // With nothing focused yet, the first arrow only lands on piece 0; movement starts with the
    // second.
    w.key(GDK_KEY_Right);
    ASSERT_EQ(w.chart.focused_piece(), 0);
    const auto& l = w.chart.layout();
    // The expected neighbour comes from the layout's own step function, so the test does not
    // depend on the number or order of the pieces.
    std::size_t next = ring_layout::step(l, 0, ring_layout::Step::Next);
    w.key(GDK_KEY_Right);
    EXPECT_EQ(w.chart.focused_piece(), static_cast<int>(next));
    w.key(GDK_KEY_Left);
    EXPECT_EQ(w.chart.focused_piece(), 0);
    // The biggest folder comes first: "big" with its inner folder.
    EXPECT_EQ(w.chart.snapshot().items[l.pieces[0].item].name, "big");
    w.key(GDK_KEY_Return);
    EXPECT_EQ(w.chart.shown_path(), w.tree.root + "/big");
    w.key(GDK_KEY_BackSpace);
    EXPECT_EQ(w.chart.shown_path(), w.tree.root);
    // Back up, the folder it came from has the keyboard's attention.
    ASSERT_GE(w.chart.focused_piece(), 0);
    EXPECT_EQ(w.chart.focused_piece(), w.piece("big"));
}

TEST(UsageChart, AssistiveTechnologyReadsTheChartsNameAndTheShownFoldersAsAList) {
    REQUIRE_DISPLAY();
    I18n::instance().set_language("en");
    Window w;
    EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(w.chart.area())), tr("usage.chart"));
    std::vector<std::string> names = w.list_names();
    const auto& l = w.chart.layout();
    // The expected rows are built from the first ring in layout order, as "name, size", so the
    // list has to follow the same order as the chart.
    std::vector<std::string> want;
    for (const auto& p : l.pieces)
        if (p.ring == 1 && p.kind == ring_layout::Kind::Folder)
            want.push_back(w.chart.snapshot().items[p.item].name == w.tree.bad
                               ? "caf\xef\xbf\xbd, " + fmt::bytes(p.bytes)
                               : w.chart.snapshot().items[p.item].name + ", " + fmt::bytes(p.bytes));
    // The folders, then the folder's own blocks as one more row.
    ASSERT_EQ(names.size(), want.size() + 1);
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(names[i], want[i]);
    // A row of the list descends as the piece does.
    GList* rows = gtk_container_get_children(GTK_CONTAINER(w.chart.list()));
    // The first row is big, the largest folder.
    g_signal_emit_by_name(rows->data, "activate");
    g_list_free(rows);
    gui_testing::pump_for(20);
    EXPECT_EQ(w.chart.shown_path(), w.tree.root + "/big");
    EXPECT_EQ(w.list_names().size(), 2u);  // inner and big's own files
}

TEST(UsageChart, ACleanUpFolderAsksForItsRowAndTheLegendSaysWhatCanBeFreed) {
    REQUIRE_DISPLAY();
    I18n::instance().set_language("en");
    Window w(true);
    // A folder that is not a clean-up item is simply entered, without asking for a selection.
    w.click_piece("docs");
    EXPECT_TRUE(w.asked.empty());
    gtk_button_clicked(GTK_BUTTON(w.chart.back_button()));
    gui_testing::pump_for(20);
    int p = w.piece(".cache");
    ASSERT_GE(p, 0);
    double x, y;
    w.point_of(p, x, y);
    std::string hover = w.chart.text_at(x, y);
    EXPECT_NE(hover.find(tr("cat.user_cache")), std::string::npos) << hover;
    // .cache is the only marked folder, so its size alone is what the legend may call cleanable,
    // set against the total of item 0.
    std::int64_t cache = w.chart.layout().pieces[p].bytes;
    std::int64_t total = w.chart.snapshot().items[0].bytes;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w.chart.legend()));
    std::string head = gtk_label_get_text(GTK_LABEL(kids->data));
    g_list_free(kids);
    EXPECT_EQ(head, trf("usage.cleanable", fmt::bytes(cache).c_str(), fmt::bytes(total).c_str()));
    gui_testing::screenshot(w.window, "usage-chart-inproc-marked.png");
    // Nothing has changed the layout since the hover, so the same point still hits .cache. The
    // exact comparison shows that it is asked for once, by its full path.
    w.click(x, y);
    EXPECT_EQ(w.asked, (std::vector<std::string>{w.tree.root + "/.cache"}));
}

TEST(UsageChart, AFinishedWalkIsNotRedrawnAgainUntilReload) {
    REQUIRE_DISPLAY();
    Window w;
    // The counter is compared with itself after a pause: an idle chart with a finished walk must
    // not keep drawing.
    std::uint64_t before = w.chart.redraws();
    gui_testing::pump_for(500);
    EXPECT_EQ(w.chart.redraws(), before);
    // 2000 KiB is more than the 1500 of big, so after the reload the new folder must become the
    // first piece.
    w.tree.put("new", 2000);
    w.chart.reload();
    ASSERT_TRUE(pump_until([&] { return w.chart.walk_finished(); }, 10000));
    gui_testing::pump_for(300);
    EXPECT_GT(w.chart.redraws(), before);
    EXPECT_GE(w.piece("new"), 0);
    EXPECT_EQ(w.chart.snapshot().items[w.chart.layout().pieces[0].item].name, "new");
}

}  // namespace

namespace {

TEST(UsageChart, RightToLeftMirrorsTheBreadcrumbsAndTheRings) {
    REQUIRE_DISPLAY();
    I18n::instance().set_language("ar");
    // The default direction is process-wide and applies to widgets that set none of their own. It
    // is set before the window is built, and the inner block destroys the window before the
    // direction is put back.
    gtk_widget_set_default_direction(GTK_TEXT_DIR_RTL);
    {
        Window w;
        EXPECT_TRUE(w.chart.layout().options.mirrored);
        w.click_piece("big");
        gui_testing::pump_for(50);
        GList* kids = gtk_container_get_children(GTK_CONTAINER(w.chart.crumbs()));
        GtkWidget* root = GTK_WIDGET(kids->data);
        GtkWidget* last = GTK_WIDGET(g_list_last(kids)->data);
        // Frees only the list; the two buttons belong to the crumbs and stay valid.
        g_list_free(kids);
        GtkAllocation a, b;
        gtk_widget_get_allocation(root, &a);
        gtk_widget_get_allocation(last, &b);
        EXPECT_GT(a.x, b.x);  // the root on the right, the shown folder to its left
        EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(w.chart.area())), "مخطط استخدام القرص");
        gui_testing::screenshot(w.window, "usage-chart-inproc-ar.png");
    }
    gtk_widget_set_default_direction(GTK_TEXT_DIR_LTR);
    I18n::instance().set_language("en");
}

}  // namespace

namespace {

// A language change builds the window anew, and the old one may go after the new one is made.
TEST(UsageChart, WidgetsOfAnEarlierBuildGoingLeaveTheNewOnesInUse) {
    REQUIRE_DISPLAY();
    I18n::instance().set_language("en");
    // On the heap, so that the chart can be destroyed in the middle of the test, while the second
    // window is still open.
    auto w = std::make_unique<Window>();
    GtkWidget* second = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(second), 1000, 640);
    // The same chart builds a second set of widgets while the first set is still alive in the old
    // window.
    gtk_container_add(GTK_CONTAINER(second), w->chart.build());
    gtk_widget_show_all(second);
    GtkWidget* area = w->chart.area();
    // The old widgets go only now, after the new ones were built. Their going must not clear the
    // chart's pointers to the new ones, which the comparison of the area checks.
    gtk_widget_destroy(w->window);
    // The fixture's destructor destroys whatever `window` holds, so it needs a live widget here.
    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);  // for the fixture's own end
    EXPECT_EQ(w->chart.area(), area);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_allocated_width(area) > 1; }, 5000));
    w->chart.refresh();
    gui_testing::pump_for(50);
    w->click_piece("big");
    EXPECT_EQ(w->chart.shown_path(), w->tree.root + "/big");
    EXPECT_EQ(w->crumbs().size(), 2u);
    w.reset();  // the chart goes before its window: its widgets go with it
    GList* kids = gtk_container_get_children(GTK_CONTAINER(second));
    // An empty container returns a null list, which g_list_free accepts.
    EXPECT_EQ(kids, nullptr);
    g_list_free(kids);
    gtk_widget_destroy(second);
}

}  // namespace
