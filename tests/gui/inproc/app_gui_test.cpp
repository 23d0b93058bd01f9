// The main window and the shared GUI services, built in this process on a
// private Xvfb display.
#include "gui/app.h"
#include "gui/pages/clean_page.h"
#include "gui/pages/packages_page.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "core/cron.h"
#include "core/elevate.h"
#include "core/environment.h"
#include "core/gobj.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/window_manager.h"
#include "display_fixture.h"
#include "gui/columns.h"
#include "gui/dialogs/permissions.h"
#include "gui/labels.h"
#include "gui/pages/autostart_page.h"
#include "gui/pages/cron_page.h"
#include "gui/pages/page.h"
#include "gui/pages/updates_page.h"
#include "gui/scroll_back.h"
#include "gui/widgets.h"
#include "test_support.h"

namespace {

// The packages page of the window.
pages::PackagesPage::Testing packages_of(App& app) {
    // The returned object works on the page itself and keeps no copy: data set through one such
    // object is seen through the next. The page pointer is dereferenced unchecked, so the page has
    // to be in the app's list.
    return pages::PackagesPage::Testing(*app.page<pages::PackagesPage>());
}

using gui_testing::pump_for;
using gui_testing::pump_until;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::write_file;

// The variable exists for its initialiser, which registers the display environment before the
// tests start. GoogleTest owns the object from then on, so nothing here deletes it.
[[maybe_unused]] auto* const kDisplay =
    ::testing::AddGlobalTestEnvironment(new gui_testing::DisplayEnvironment);

// Labels keep their mnemonic underscores, and a separator is listed as "-". The separator test has
// to come first, because a separator is a menu item as well and would otherwise be listed by its
// label.
std::vector<std::string> menu_labels(GtkWidget* menu_shell) {
    std::vector<std::string> labels;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu_shell));
    for (GList* c = children; c; c = c->next) {
        if (GTK_IS_SEPARATOR_MENU_ITEM(c->data)) {
            labels.push_back("-");
        } else if (GTK_IS_MENU_ITEM(c->data)) {
            const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(c->data));
            labels.push_back(label ? label : "");
        }
    }
    g_list_free(children);
    return labels;
}

// The menu bar is the first child of the window's box.
GtkWidget* menubar_of(GtkWidget* window) {
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    GtkWidget* bar = GTK_WIDGET(children->data);
    // This frees the list cells alone; the bar still belongs to the box, so the returned pointer
    // is borrowed.
    g_list_free(children);
    return bar;
}

// The index counts separators too: in the View menu the separator sits at 3, so the theme item is
// 4 and the language item 5. An item without a submenu gives null.
GtkWidget* submenu(GtkWidget* shell, std::size_t index) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    GtkWidget* item = GTK_WIDGET(g_list_nth_data(children, static_cast<guint>(index)));
    g_list_free(children);
    return gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
}

std::vector<std::string> page_names(GtkWidget* stack) {
    std::vector<std::string> names;
    GList* children = gtk_container_get_children(GTK_CONTAINER(stack));
    for (GList* c = children; c; c = c->next) {
        gchar* name = nullptr;
        // Reading a child property hands back a fresh copy of the string, hence the g_free once it
        // is stored.
        gtk_container_child_get(GTK_CONTAINER(stack), GTK_WIDGET(c->data), "name", &name, nullptr);
        names.push_back(name ? name : "");
        g_free(name);
    }
    g_list_free(children);
    return names;
}

pages::AutostartPage::Testing autostart_of(App& app) {
    return pages::AutostartPage::Testing(*app.page<pages::AutostartPage>());
}

pages::CronPage::Testing cron_of(App& app) {
    return pages::CronPage::Testing(*app.page<pages::CronPage>());
}

pages::UpdatesPage::Testing updates_of(App& app) {
    return pages::UpdatesPage::Testing(*app.page<pages::UpdatesPage>());
}

// Searching backwards from position 0 can match at the very start alone, so this is a prefix test.
// The log is shared by the whole process, so callers compare the count before and after a step and
// do not expect a fixed number.
int count_log_lines(const char* prefix) {
    int n = 0;
    for (const auto& e : Log::instance().recent())
        if (e.text.rfind(prefix, 0) == 0) ++n;
    return n;
}

// Each test gets a fresh App, but settings, stored geometry, language and the cached environment
// answers live in process-wide objects. SetUp brings these to a known state, so a test can stage
// its own environment and then build the window.
class AppWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        SettingsStore::instance().reset_for_testing();
        // Without the two files, neither saved settings nor a saved layout from an earlier test
        // decides how the window comes up. Some tests also take the reappearance of a file as
        // proof that it was written.
        std::remove(SettingsStore::instance().path().c_str());
        std::remove(WindowManager::instance().path().c_str());
        I18n::instance().set_language("en");
        elevate_testing::pretend_not_root(false);
        env_testing::reset_cache();
        paths_testing::reset_cached_flags();
    }
    void TearDown() override {
        // The timer is stopped first, so that no refit fires in the pumping below, when the window
        // is already gone.
        m_app.m_fit_timer.reset();
        // A test may have destroyed its window already; the pointer is expected to be null then,
        // so the window is not destroyed twice.
        if (m_app.m_window) gtk_widget_destroy(m_app.m_window);
        elevate_testing::pretend_not_root(false);
        env_testing::reset_cache();
        paths_testing::reset_cached_flags();
        // Lets work queued by the destruction run while m_app still exists.
        pump_for(10);
    }
    App m_app;
};

TEST_F(AppWindowTest, TitleAndRestartItemFollowRootAndAvailability) {
    testing_support::TempDir bin;
    write_file(bin / "pkexec", "#!/bin/sh\nexit 0\n");
    chmod((bin / "pkexec").c_str(), 0755);
    write_file(bin / "cookie", "x");
    // With a pkexec in PATH and a cookie file set, the two cases below differ just in whether the
    // app takes itself for root.
    EnvGuard path("PATH", bin.path() + ":/usr/bin:/bin");
    EnvGuard cookie("XAUTHORITY", bin / "cookie");

    struct Case {
        bool pretend_user;
        bool restart_item;
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        // The administrator title needs a real root user, so this case is left out when the tests
        // run as an ordinary one.
        if (!c.pretend_user && !testing_support::is_root()) continue;
        SCOPED_TRACE(c.pretend_user);
        elevate_testing::pretend_not_root(c.pretend_user);
        m_app.build_window();
        std::string title = gtk_window_get_title(GTK_WINDOW(m_app.m_window));
        std::string expected =
            c.pretend_user ? "OrchardSweeper" : "OrchardSweeper (running as administrator)";
        EXPECT_EQ(title, expected);
        std::vector<std::string> file = menu_labels(submenu(menubar_of(m_app.m_window), 0));
        std::vector<std::string> want = {"_Rescan", "-", "_Quit"};
        // The restart item brings a separator of its own, so the menu grows by two entries, not
        // one.
        if (c.restart_item) want = {"_Rescan", "-", "Restart as _administrator…", "-", "_Quit"};
        EXPECT_EQ(file, want);
        gtk_widget_destroy(m_app.m_window);
    }
}

TEST_F(AppWindowTest, MenusAndPagesInOrder) {
    m_app.build_window();
    GtkWidget* bar = menubar_of(m_app.m_window);
    EXPECT_EQ(menu_labels(bar), (std::vector<std::string>{"_File", "_View", "_Help"}));
    EXPECT_EQ(menu_labels(submenu(bar, 1)),
              (std::vector<std::string>{"_Expand all", "C_ollapse all", "_Keep list…", "-", "_Theme",
                                        "_Language"}));
    EXPECT_EQ(menu_labels(submenu(bar, 2)),
              (std::vector<std::string>{"_Permissions…", "_Keyboard shortcuts", "_About"}));
    EXPECT_EQ(page_names(m_app.m_stack),
              (std::vector<std::string>{"clean", "packages", "cron", "autostart", "updates"}));
    EXPECT_EQ(gtk_stack_get_transition_type(GTK_STACK(m_app.m_stack)), GTK_STACK_TRANSITION_TYPE_NONE);
    ASSERT_TRUE(m_app.m_status);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(m_app.m_status)), "");
    EXPECT_EQ(gtk_label_get_max_width_chars(GTK_LABEL(m_app.m_status)), 72);
    EXPECT_TRUE(gtk_style_context_has_class(gtk_widget_get_style_context(m_app.m_status), "dim-text"));

    GtkWidget* themes = submenu(submenu(bar, 1), 4);
    EXPECT_EQ(menu_labels(themes), (std::vector<std::string>{"Follow system", "Light", "Dark"}));
}

// The grid has two rows on top, the automatic choice in row 0 and a separator in row 1. The
// languages follow below in columns of eleven.
TEST_F(AppWindowTest, LanguageMenuIsAGridOfElevenRows) {
    m_app.build_window();
    GtkWidget* languages = submenu(submenu(menubar_of(m_app.m_window), 1), 5);
    GList* children = gtk_container_get_children(GTK_CONTAINER(languages));
    std::size_t count = I18n::instance().available().size();
    // The two extra children are the automatic entry and the separator.
    ASSERT_EQ(g_list_length(children), count + 2);
    std::size_t i = 0;
    for (GList* c = children; c; c = c->next) {
        guint left = 0, top = 0;
        gtk_container_child_get(GTK_CONTAINER(languages), GTK_WIDGET(c->data), "left-attach", &left,
                                "top-attach", &top, nullptr);
        const char* code = static_cast<const char*>(g_object_get_data(G_OBJECT(c->data), "code"));
        if (GTK_IS_SEPARATOR_MENU_ITEM(c->data)) {
            EXPECT_EQ(top, 1u);
        } else if (code && std::strcmp(code, "auto") == 0) {
            EXPECT_EQ(top, 0u);
            EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(c->data)));
        } else {
            // Index 12, for example, belongs in column 12 / 11 = 1 and row 12 % 11 + 2 = 3. The
            // two entries on top do not advance i, so it stays in step with available().
            EXPECT_EQ(left, i / 11) << code;
            EXPECT_EQ(top, i % 11 + 2) << code;
            EXPECT_EQ(code, I18n::instance().available()[i].code);
            ++i;
        }
    }
    g_list_free(children);
    EXPECT_EQ(i, count);
}

TEST_F(AppWindowTest, SnapAndFlatpakHaveThreePages) {
    testing_support::TempDir root;
    struct Case {
        const char* name;
        bool snap;
    };
    for (const Case c : {Case{"snap", true}, Case{"flatpak", false}}) {
        SCOPED_TRACE(c.name);
        // Being optional, the guards are filled in the snap round alone, and they end with the
        // round, so the flatpak case does not inherit the snap variables.
        std::optional<EnvGuard> snap, snap_name;
        if (c.snap) {
            snap.emplace("SNAP", "/snap/orchardsweeper/1");
            snap_name.emplace("SNAP_NAME", "orchardsweeper");
        } else {
            write_file(root / ".flatpak-info", "[Application]\nname=org.orchardsweeper\n");
            paths_testing::set_system_root(root.path());
        }
        // The reset has to come after the sandbox is staged and before build_window, which picks
        // the pages by these answers.
        env_testing::reset_cache();
        paths_testing::reset_cached_flags();
        m_app.build_window();
        EXPECT_EQ(page_names(m_app.m_stack), (std::vector<std::string>{"clean", "packages", "updates"}));
        // The page objects exist although the stack has no place for them. Reloading and refilling
        // them without widgets must do no harm, and getting through these four calls is the whole
        // check.
        m_app.page<pages::CronPage>()->reload();
        m_app.page<pages::AutostartPage>()->reload();
        cron_of(m_app).refill();
        autostart_of(m_app).refill();
        gtk_widget_destroy(m_app.m_window);
        paths_testing::set_system_root("");
    }
}

TEST_F(AppWindowTest, GeometryDefaultsAndStoredSize) {
    struct Case {
        const char* file;  // null: no geometry.json
        int width, height;
        bool centred;
    };
    // Width and height are judged separately: 799 falls back to 1100 while the 750 next to it
    // stays, and 800 is still accepted. Sizes beyond the 1600 by 1000 screen are cut to it. A y
    // without an x does not make a position, so that window is centred.
    const Case cases[] = {
        {nullptr, 1100, 720, true},
        {"{\n  \"width\": 1300,\n  \"height\": 800,\n  \"maximized\": false\n}\n", 1300, 800, true},
        {"{\n  \"width\": 799,\n  \"height\": 750,\n  \"y\": 40,\n  \"maximized\": false\n}\n", 1100, 750,
         true},
        {"{\n  \"width\": 800,\n  \"height\": 560,\n  \"maximized\": false\n}\n", 800, 560, true},
        {"{\n  \"width\": 2400,\n  \"height\": 1400,\n  \"maximized\": false\n}\n", 1600, 1000, true},
        {"{\n  \"width\": 1200,\n  \"height\": 760,\n  \"x\": 30,\n  \"y\": 40,\n  \"maximized\": false\n}\n",
         1200, 760, false},
        // Written by older versions while maximised: the screen's size is no size to restore to.
        {"{\n  \"width\": 1600,\n  \"height\": 1000,\n  \"x\": 0,\n  \"y\": 0,\n  \"maximized\": true\n}\n",
         1100, 720, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "no file");
        if (c.file)
            write_file(WindowManager::instance().path(), c.file);
        else
            std::remove(WindowManager::instance().path().c_str());
        m_app.build_window();
        GtkWindow* w = GTK_WINDOW(m_app.m_window);
        int width = 0, height = 0;
        gtk_window_get_default_size(w, &width, &height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        GtkWindowPosition position;
        g_object_get(w, "window-position", &position, nullptr);
        EXPECT_EQ(position == GTK_WIN_POS_CENTER, c.centred);
        gtk_widget_show_all(m_app.m_window);
        // The window has a real position once it is mapped; the short pumping after this lets the
        // placement settle before it is read.
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(m_app.m_window); }, 15000));
        pump_for(50);
        int x = 0, y = 0;
        gtk_window_get_position(w, &x, &y);
        if (c.centred) {
            // On the 1600 by 1000 screen the default size gives x = (1600 - 1100) / 2 = 250 and y
            // = (1000 - 720) / 2 = 140.
            EXPECT_EQ(x, (1600 - c.width) / 2);
            EXPECT_EQ(y, (1000 - c.height) / 2);
        } else {
            EXPECT_EQ(x, 30);
            EXPECT_EQ(y, 40);
        }
        gtk_widget_destroy(m_app.m_window);
    }
}

TEST_F(AppWindowTest, RememberGeometryWritesTheLayout) {
    write_file(
        WindowManager::instance().path(),
        "{\n  \"width\": 1200,\n  \"height\": 760,\n  \"x\": 30,\n  \"y\": 40,\n  \"maximized\": false\n}\n");
    m_app.build_window();
    gtk_widget_show_all(m_app.m_window);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(m_app.m_window); }, 15000));
    pump_for(50);
    // With the file gone, whatever is read below must come from remember_geometry. It is expected
    // to match the starting text exactly, so loading and saving a layout does not shift it.
    std::remove(WindowManager::instance().path().c_str());
    m_app.remember_geometry();
    EXPECT_EQ(
        read_file(WindowManager::instance().path()).value_or(""),
        "{\n  \"width\": 1200,\n  \"height\": 760,\n  \"x\": 30,\n  \"y\": 40,\n  \"maximized\": false\n}\n");
}

// A tree view with one fitted text column, to see when the columns are fitted.
GtkWidget* fitted_view(const char* text) {
    GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
    GtkTreeIter it;
    gtk_list_store_append(store, &it);
    gtk_list_store_set(store, &it, 0, text, -1);
    GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    // The view holds its own reference to the model, so the local one can go.
    g_object_unref(store);
    GtkTreeViewColumn* col =
        gtk_tree_view_column_new_with_attributes("Name", gtk_cell_renderer_text_new(), "text", 0, nullptr);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view), col);
    // Registers the column for fitting. A column that is neither registered nor expanding keeps
    // its sizing mode, and the tests that use this view could then not see a refit.
    columns::remember_text_column(col, 0);
    return view;
}

GtkTreeViewColumn* first_column(GtkWidget* view) {
    return gtk_tree_view_get_column(GTK_TREE_VIEW(view), 0);
}

// The handler is called directly with invented sizes, so the real window does not change and the
// widths are exact. The column's sizing mode tells whether a refit has happened, because fitting
// turns it to FIXED.
TEST_F(AppWindowTest, ResizeRefitsOnlyAfterSixtyPixelsAndAPause) {
    m_app.build_window();
    GtkWidget* view = fitted_view("a fairly long package name");
    gtk_container_add(GTK_CONTAINER(gtk_stack_get_child_by_name(GTK_STACK(m_app.m_stack), "clean")), view);
    // Makes the page fit this view, whose single column and text are known.
    pages::CleanPage::Testing(*m_app.page<pages::CleanPage>()).set_view(view);
    gtk_widget_show_all(m_app.m_window);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(m_app.m_window); }, 15000));
    // Showing the window starts a refit of its own. It has to be over first, or its timer would be
    // mistaken for one started below.
    ASSERT_TRUE(pump_until([&] { return m_app.m_fit_timer.id() == 0; }, 10000))
        << "the first allocation's refit";
    // The first refit left the column FIXED; putting it back makes the next refit visible.
    gtk_tree_view_column_set_sizing(first_column(view), GTK_TREE_VIEW_COLUMN_GROW_ONLY);

    int base = m_app.m_last_fit_width;
    GdkRectangle small{0, 0, base + 59, 720};
    App::on_window_size_allocate(m_app.m_window, &small, &m_app);
    EXPECT_EQ(m_app.m_fit_timer.id(), 0u) << "59 px must not refit";

    GdkRectangle wide{0, 0, base + 60, 720};
    App::on_window_size_allocate(m_app.m_window, &wide, &m_app);
    guint first_timer = m_app.m_fit_timer.id();
    EXPECT_NE(first_timer, 0u);
    // This is 140 px past the previous width and 200 past the base, so it is over the limit
    // whichever of the two it is measured from.
    GdkRectangle wider{0, 0, base + 200, 720};
    App::on_window_size_allocate(m_app.m_window, &wider, &m_app);
    auto last_change = std::chrono::steady_clock::now();
    EXPECT_NE(m_app.m_fit_timer.id(), first_timer) << "a new change restarts the timer";
    // The width is recorded when the change is accepted, not when the columns are fitted, since
    // the refit is still waiting here.
    EXPECT_EQ(m_app.m_last_fit_width, base + 200);
    EXPECT_EQ(gtk_tree_view_column_get_sizing(first_column(view)), GTK_TREE_VIEW_COLUMN_GROW_ONLY);

    ASSERT_TRUE(pump_until([&] { return m_app.m_fit_timer.id() == 0; }, 10000));
    // The clock was read after the timer was set, so the measured span is slightly shorter than
    // the real wait. It counts from the last change, which shows that the pause began anew.
    EXPECT_GE(std::chrono::steady_clock::now() - last_change, std::chrono::milliseconds(250));
    EXPECT_EQ(gtk_tree_view_column_get_sizing(first_column(view)), GTK_TREE_VIEW_COLUMN_FIXED);
}

// A window that goes with its refit still waiting takes the timer with it: the timer would
// reach the gone App (an AddressSanitizer build reports that read).
TEST_F(AppWindowTest, AnAppThatGoesTakesItsRefitTimerAlong) {
    // An App apart from the fixture's, because this one has to be destroyed in the middle of the
    // test.
    auto app = std::make_unique<App>();
    app->build_window();
    GdkRectangle wide{0, 0, 1000, 720};
    App::on_window_size_allocate(app->m_window, &wide, app.get());
    ASSERT_NE(app->m_fit_timer.id(), 0u);
    // The id is copied now because the App holding it is gone when it is looked up.
    guint timer = app->m_fit_timer.id();
    gtk_widget_destroy(app->m_window);
    app.reset();
    EXPECT_EQ(g_main_context_find_source_by_id(nullptr, timer), nullptr) << "the timer outlived its window";
    // Runs the main loop past the refit pause, so that a leftover timer would fire within this
    // test.
    pump_for(400);
}

TEST_F(AppWindowTest, SwitchingPagesRefitsTheirColumns) {
    m_app.build_window();
    GtkWidget* view = fitted_view("crontab line");
    gtk_container_add(GTK_CONTAINER(gtk_stack_get_child_by_name(GTK_STACK(m_app.m_stack), "cron")), view);
    cron_of(m_app).set_view(view);
    gtk_widget_show_all(m_app.m_window);
    EXPECT_NE(gtk_tree_view_column_get_sizing(first_column(view)), GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_stack_set_visible_child_name(GTK_STACK(m_app.m_stack), "cron");
    // Nothing is pumped between the switch and this check, so the fit has to happen within the
    // page change itself.
    EXPECT_EQ(gtk_tree_view_column_get_sizing(first_column(view)), GTK_TREE_VIEW_COLUMN_FIXED);
}

// "auto" is the setting in force after SetUp, so neither call may rebuild the window. An unchanged
// pointer alone would be weak proof, since a new window could get the old address; the count of
// build messages settles it.
TEST_F(AppWindowTest, SameLanguageOrThemeChangesNothing) {
    m_app.build_window();
    GtkWidget* window = m_app.m_window;
    int builds = count_log_lines("Fenster wird aufgebaut");
    m_app.set_language("auto");
    m_app.set_theme("auto");
    EXPECT_EQ(m_app.m_window, window);
    EXPECT_EQ(count_log_lines("Fenster wird aufgebaut"), builds);
    // SetUp removed this file, so its existence would mean that something saved the settings.
    EXPECT_FALSE(testing_support::exists(SettingsStore::instance().path())) << "settings were rewritten";
}

TEST_F(AppWindowTest, ThemeChangeIsStoredAndApplied) {
    m_app.build_window();
    m_app.set_theme("dark");
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    EXPECT_TRUE(dark);
    EXPECT_NE(read_file(SettingsStore::instance().path()).value_or("").find("\"theme\": \"dark\""),
              std::string::npos);
    // Going back to light tests the other direction and also clears the dark preference, which
    // lives in GTK settings shared by the whole process.
    m_app.set_theme("light");
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    EXPECT_FALSE(dark);
}

// The pages are filled by hand, the language change replaces their widgets, and the same data is
// then looked for again. For most lists the size is enough, so they hold default-made elements.
TEST_F(AppWindowTest, LanguageChangeRebuildsAndKeepsData) {
    m_app.build_window();
    gtk_widget_show_all(m_app.m_window);
    updates_of(m_app).checked() = true;
    updates_of(m_app).answered() = true;
    updates_of(m_app).error() = "updates.err_offline";
    // One job and one comment: both must survive as entries, but the rebuilt list is expected to
    // show a single row, for the job.
    cron_of(m_app).entries() = {cron::parse_line("0 3 * * * /usr/bin/backup"), cron::parse_line("# note")};
    pages::CleanPage::Testing(*m_app.page<pages::CleanPage>()).groups().resize(4);
    packages_of(m_app).packages().resize(3);
    updates_of(m_app).updates().resize(2);
    autostart_of(m_app).entries().resize(1);
    int builds = count_log_lines("Fenster wird aufgebaut");

    m_app.set_language("de");
    EXPECT_EQ(count_log_lines("Fenster wird aufgebaut"), builds + 1);
    EXPECT_TRUE(updates_of(m_app).checked());
    EXPECT_TRUE(updates_of(m_app).answered());
    EXPECT_EQ(updates_of(m_app).error(), "updates.err_offline");
    EXPECT_EQ(cron_of(m_app).entries().size(), 2u);
    EXPECT_EQ(pages::CleanPage::Testing(*m_app.page<pages::CleanPage>()).groups().size(), 4u);
    EXPECT_EQ(packages_of(m_app).packages().size(), 3u);
    EXPECT_EQ(updates_of(m_app).updates().size(), 2u);
    EXPECT_EQ(autostart_of(m_app).entries().size(), 1u);
    if (GtkListStore* cron_store = cron_of(m_app).store()) {
        EXPECT_EQ(gtk_tree_model_iter_n_children(GTK_TREE_MODEL(cron_store), nullptr), 1)
            << "the kept crontab is shown again";
    }
    EXPECT_TRUE(gtk_widget_get_visible(m_app.m_window));
    GtkWidget* clean = gtk_stack_get_child_by_name(GTK_STACK(m_app.m_stack), "clean");
    gchar* title = nullptr;
    gtk_container_child_get(GTK_CONTAINER(m_app.m_stack), clean, "title", &title, nullptr);
    // tr runs after the change and so gives the new language's title, which the rebuilt page has
    // to carry.
    EXPECT_STREQ(title, tr("page.clean"));
    EXPECT_EQ(I18n::instance().language(), "de");
    g_free(title);
    EXPECT_NE(read_file(SettingsStore::instance().path()).value_or("").find("\"language\": \"de\""),
              std::string::npos);
    EXPECT_TRUE(testing_support::exists(WindowManager::instance().path())) << "geometry not remembered";
}

// A page of its own, added to the window's list the way a new page would be: what the window
// asks of it, in order.
class RecordingPage final : public pages::Page {
  public:
    RecordingPage(std::vector<std::string>& log, bool wanted) : m_log(log), m_wanted(wanted) {}
    const char* name() const override { return m_wanted ? "recording" : "unwanted"; }
    const char* title_key() const override { return "page.updates"; }
    // Tells whether the page belongs in this window; the test adds one page of each sort to
    // compare what the window asks of them.
    bool wanted() const override { return m_wanted; }
    GtkWidget* build() override {
        m_log.push_back("build");
        m_entry = gtk_entry_new();
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_box_pack_start(GTK_BOX(box), m_entry, FALSE, FALSE, 0);
        return box;
    }
    void forget_widgets() override {
        m_log.push_back("forget");
        // Drops the pointer without destroying the entry, which belongs to the box and goes with
        // it. From here until the next build the page has no widgets.
        m_entry = nullptr;
    }
    void start() override { m_log.push_back("start"); }
    void reload() override { m_log.push_back("reload"); }
    void shown() override { m_log.push_back("shown"); }
    void fit_columns() override { m_log.push_back("fit"); }
    bool delete_key(GtkWidget* focus) override {
        // The null check matters: without a focus and before a build both pointers are null, and
        // comparing them alone would claim the key.
        bool mine = focus && focus == m_entry;
        m_log.push_back(mine ? "delete" : "delete elsewhere");
        return mine;
    }
    void keep_place() override {
        // Reading the text here shows that the old widgets still exist when the window asks the
        // page to keep its place.
        m_log.push_back(m_entry ? "keep " + std::string(gtk_entry_get_text(GTK_ENTRY(m_entry))) : "keep");
    }
    void rebuilt() override { m_log.push_back(m_entry ? "rebuilt" : "rebuilt without widgets"); }
    void cancel() override { m_log.push_back("cancel"); }
    bool busy() const override { return false; }
    GtkWidget* entry() const { return m_entry; }

  private:
    std::vector<std::string>& m_log;
    bool m_wanted;
    GtkWidget* m_entry = nullptr;
};

// Calls the key handler directly with a zeroed event, so no modifier is held. The result tells
// whether the key was taken.
gboolean press(App& app, guint key) {
    GdkEventKey event{};
    event.type = GDK_KEY_PRESS;
    event.keyval = key;
    return App::on_window_key(app.m_window, &event, &app);
}

TEST_F(AppWindowTest, APageOfTheListIsBuiltShownReloadedAndRebuiltByTheWindow) {
    std::vector<std::string> log, unwanted;
    // The pages have to be in the list before build_window, which goes through it to fill the
    // stack.
    m_app.m_pages.push_back(std::make_unique<RecordingPage>(log, true));
    m_app.m_pages.push_back(std::make_unique<RecordingPage>(unwanted, false));
    auto* page = m_app.page<RecordingPage>();
    ASSERT_EQ(page, m_app.page_named("recording"));

    m_app.build_window();
    gtk_widget_show_all(m_app.m_window);
    EXPECT_EQ(page_names(m_app.m_stack),
              (std::vector<std::string>{"clean", "packages", "cron", "autostart", "updates", "recording"}));
    // The page is told to forget its widgets even before the first build, so forget_widgets has to
    // cope with having none.
    EXPECT_EQ(log, (std::vector<std::string>{"forget", "build"}));
    GtkStack* stack = GTK_STACK(m_app.m_stack);
    gchar* title = nullptr;
    gtk_container_child_get(GTK_CONTAINER(stack), gtk_stack_get_child_by_name(stack, "recording"), "title",
                            &title, nullptr);
    EXPECT_STREQ(title, "Updates");
    g_free(title);

    log.clear();
    gtk_stack_set_visible_child_name(stack, "recording");
    // shown comes before fit, so a page can fill its list first and have the columns measured with
    // that content.
    EXPECT_EQ(log, (std::vector<std::string>{"shown", "fit"}));
    log.clear();
    m_app.reload_visible_page();
    EXPECT_EQ(log, (std::vector<std::string>{"reload"}));

    // Delete goes to the pages in turn; the one with the focus takes it.
    log.clear();
    gtk_window_set_focus(GTK_WINDOW(m_app.m_window), page->entry());
    EXPECT_TRUE(press(m_app, GDK_KEY_Delete));
    EXPECT_EQ(log, (std::vector<std::string>{"delete"}));
    log.clear();
    gtk_window_set_focus(GTK_WINDOW(m_app.m_window), nullptr);
    // The keypad's Delete goes the same way as the main one. No page has the focus, so the handler
    // reports the key as not taken.
    EXPECT_FALSE(press(m_app, GDK_KEY_KP_Delete));
    EXPECT_EQ(log, (std::vector<std::string>{"delete elsewhere"}));
    // Ctrl+F finds the page's first text field.
    GdkEventKey find{};
    find.type = GDK_KEY_PRESS;
    find.keyval = GDK_KEY_f;
    find.state = GDK_CONTROL_MASK;
    EXPECT_TRUE(App::on_window_key(m_app.m_window, &find, &m_app));
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(m_app.m_window)), page->entry());

    // A language change: the place is kept while the old widgets are there, the page shows again.
    gtk_entry_set_text(GTK_ENTRY(page->entry()), "typed");
    log.clear();
    m_app.set_language("de");
    // The order carries the typed text over: keep runs while the old entry exists, forget drops
    // it, build makes the new one, and rebuilt can then put things back. Being shown and fitted
    // follows because this page was the visible one.
    EXPECT_EQ(log, (std::vector<std::string>{"keep typed", "forget", "build", "rebuilt", "shown", "fit"}));
    EXPECT_STREQ(gtk_stack_get_visible_child_name(GTK_STACK(m_app.m_stack)), "recording");
    log.clear();
    m_app.fit_visible_columns("recording");
    EXPECT_EQ(log, (std::vector<std::string>{"fit"}));
    log.clear();
    m_app.cancel_all();
    EXPECT_EQ(log, (std::vector<std::string>{"cancel"}));

    // A page that does not belong here is never built or shown, and still stops at the end.
    EXPECT_EQ(unwanted, (std::vector<std::string>{"forget", "forget", "cancel"}));
    EXPECT_EQ(m_app.page_named("nowhere"), nullptr);
}

TEST_F(AppWindowTest, ClosingTheWindowRemembersAndQuits) {
    m_app.build_window();
    gtk_widget_show_all(m_app.m_window);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(m_app.m_window); }, 15000));
    // The idle callback waits until gtk_main is running, so that the close handler has a main loop
    // to quit.
    g_idle_add(
        +[](gpointer w) -> gboolean {
            GdkEvent* ev = gdk_event_new(GDK_DELETE);
            // gdk_event_free drops a reference to the event's window, so one is taken here to
            // balance it.
            ev->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(w))));
            gtk_main_do_event(ev);
            gdk_event_free(ev);
            return G_SOURCE_REMOVE;
        },
        m_app.m_window);
    gtk_main();  // returns once the close handler quits
    EXPECT_EQ(m_app.m_window, nullptr) << "the window should be gone";
    // With no stored layout the window opened at its default width of 1100, and closing it has to
    // save that.
    EXPECT_NE(read_file(WindowManager::instance().path()).value_or("").find("\"width\": 1100"),
              std::string::npos);
}

// Builds a scrolled list of n rows "row 0" .. in a shown window; returns the view.
GtkWidget* list_window(int n, GtkWidget** window_out) {
    GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
    for (int i = 0; i < n; ++i) {
        GtkTreeIter it;
        gtk_list_store_append(store, &it);
        std::string text = "row " + std::to_string(i);
        gtk_list_store_set(store, &it, 0, text.c_str(), -1);
    }
    GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    g_object_unref(store);
    gtk_tree_view_append_column(
        GTK_TREE_VIEW(view),
        gtk_tree_view_column_new_with_attributes("Name", gtk_cell_renderer_text_new(), "text", 0, nullptr));
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(scroller), view);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Small enough that 200 rows do not fit, so reaching a distant row takes real scrolling.
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
    gtk_container_add(GTK_CONTAINER(window), scroller);
    gtk_widget_show_all(window);
    *window_out = window;
    return view;
}

bool logged(const std::string& text) {
    for (const auto& e : Log::instance().recent())
        if (e.text == text) return true;
    return false;
}

// The anchor text wins over the row number: "row 150" is found although row 3 was given. A text
// that is not there falls back to the number, with 999 cut to 199, the last of 200 rows, and an
// empty anchor uses the number as it is.
TEST_F(AppWindowTest, ScrollBackFindsAnchorOrClampedRow) {
    struct Case {
        const char* anchor;
        int row;
        const char* line;
    };
    const Case cases[] = {
        {"row 150", 3, "Liste: Stelle 150 steht"},
        {"gone", 999, "Liste: Stelle 199 steht"},
        {"", 120, "Liste: Stelle 120 steht"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.anchor);
        // Cleared in each round, or the wait below would end at once on the previous round's line.
        Log::instance().clear();
        GtkWidget* window = nullptr;
        GtkWidget* view = list_window(200, &window);
        scroll_back::to_row(GTK_TREE_VIEW(view), c.row, c.anchor, 0);
        // The result shows up later in the main loop, so the wait is for a log line starting with
        // "Liste:", whether it reports success or failure.
        bool done = pump_until(
            [&] {
                for (const auto& e : Log::instance().recent())
                    if (e.text.rfind("Liste:", 0) == 0) return true;
                return false;
            },
            10000);
        ASSERT_TRUE(done);
        std::string line = Log::instance().recent().back().text;
        // A prefix comparison, so the log line may say more after the part that matters.
        EXPECT_EQ(line.rfind(c.line, 0), 0u) << line;
        gtk_widget_destroy(window);
    }
}

TEST_F(AppWindowTest, ScrollBackStopsAtOnceOnEmptyListButWarnsWhenUnreachable) {
    Log::instance().clear();
    GtkWidget* window = nullptr;
    GtkWidget* empty = list_window(0, &window);
    scroll_back::to_row(GTK_TREE_VIEW(empty), 5, "x", 0);
    // A view that is never shown has no visible range, so the target is never reached.
    GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
    GtkTreeIter it;
    gtk_list_store_append(store, &it);
    // The view is not put into a container, so the test takes over the floating reference itself
    // and gives it back at the end.
    GtkWidget* hidden = g_object_ref_sink(gtk_tree_view_new_with_model(GTK_TREE_MODEL(store)));
    g_object_unref(store);
    scroll_back::to_row(GTK_TREE_VIEW(hidden), 0, "", 0);
    ASSERT_TRUE(
        pump_until([] { return logged("Liste: Stelle nicht erreicht (Anker '', Zeile 0 von 1)"); }, 10000));
    // The empty list was asked first, so by the time the hidden view's warning is there, one for
    // the empty list should have appeared as well. Its absence shows that the attempt ended at
    // once.
    EXPECT_FALSE(logged("Liste: Stelle nicht erreicht (Anker 'x', Zeile 5 von 0)"));
    for (const auto& e : Log::instance().recent()) EXPECT_EQ(e.text.find("Anker 'x'"), std::string::npos);
    gtk_widget_destroy(window);
    g_object_unref(hidden);
}

// Looks through the toplevel windows and returns the last visible dialog, or null. The pointer is
// borrowed, as the window list holds no references for the caller.
GtkWidget* find_dialog() {
    GtkWidget* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t; t = t->next)
        if (GTK_IS_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data)))
            found = GTK_WIDGET(t->data);
    g_list_free(tops);
    return found;
}

std::string clipboard_text() {
    // Waiting for the clipboard runs the main loop, so timers can fire during this call. No text
    // and an empty text both come back as "".
    GChars text(gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)));
    return text ? text.get() : "";
}

// Carries results out of the timer callback, which cannot capture because it is passed as a plain
// function pointer. The test checks them once the dialog call has returned.
struct DialogScript {
    int copies_seen = 0;
    bool still_open_after_copies = false;
    std::string clipboard;
    std::string command_markup;
};

TEST_F(AppWindowTest, CopyKeepsTheTerminalDialogOpen) {
    m_app.build_window();
    DialogScript script;
    // Set up before the dialog opens, because the call that shows it blocks until it is closed;
    // the callback runs in the dialog's own loop. Three ticks press Copy, and the fourth reads the
    // clipboard and closes the dialog.
    g_timeout_add(
        100,
        +[](gpointer p) -> gboolean {
            auto* s = static_cast<DialogScript*>(p);
            GtkWidget* dialog = find_dialog();
            if (!dialog) return G_SOURCE_CONTINUE;
            if (s->copies_seen < 3) {
                gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_APPLY);
                ++s->copies_seen;
                return G_SOURCE_CONTINUE;
            }
            s->still_open_after_copies = gtk_widget_get_visible(dialog);
            s->clipboard = clipboard_text();
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
            return G_SOURCE_REMOVE;
        },
        &script);
    m_app.show_privileged_command("journalctl --vacuum-size=50M && echo <ok>", nullptr);
    EXPECT_EQ(script.copies_seen, 3);
    EXPECT_TRUE(script.still_open_after_copies);
    // The text arrives with sudo in front and with & and < as typed, not in the escaped form that
    // markup would need.
    EXPECT_EQ(script.clipboard, "sudo journalctl --vacuum-size=50M && echo <ok>");
    EXPECT_EQ(find_dialog(), nullptr);
}

// With nothing to run, the terminal dialog offers no Copy, and the command field copies nothing.
TEST_F(AppWindowTest, CopyNeverCopiesAnEmptyCommand) {
    m_app.build_window();
    // Known content, so an accidental copy of an empty string would show as a changed clipboard.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "kept", -1);
    // Starts as true, so the test fails if the callback does not get to look at the dialog.
    bool had_copy = true;
    g_timeout_add(
        50,
        +[](gpointer p) -> gboolean {
            GtkWidget* dialog = find_dialog();
            if (!dialog) return G_SOURCE_CONTINUE;
            *static_cast<bool*>(p) =
                gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_APPLY);
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
            return G_SOURCE_REMOVE;
        },
        &had_copy);
    m_app.show_privileged_commands({"", ""}, nullptr);
    EXPECT_FALSE(had_copy);
    EXPECT_EQ(clipboard_text(), "kept");

    GtkWidget* entry = g_object_ref_sink(gtk_entry_new());
    GtkWidget* status = g_object_ref_sink(gtk_label_new(""));
    // The handler finds the label to report to through this data entry.
    g_object_set_data(G_OBJECT(entry), "status", status);
    dialogs_testing::command_field_copied(GTK_ENTRY(entry), GTK_ENTRY_ICON_SECONDARY);
    EXPECT_EQ(clipboard_text(), "kept");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(status)), "");
    g_object_unref(entry);
    g_object_unref(status);
}

TEST_F(AppWindowTest, MessageShowsTitleAndBody) {
    std::string seen_title, seen_body;
    // The callback receives a single pointer, so the two strings are bundled. They outlive it
    // because message returns after the dialog is closed.
    struct Seen {
        std::string* title;
        std::string* body;
    } seen{&seen_title, &seen_body};
    g_timeout_add(
        50,
        +[](gpointer p) -> gboolean {
            auto* s = static_cast<Seen*>(p);
            GtkWidget* dialog = find_dialog();
            if (!dialog) return G_SOURCE_CONTINUE;
            gchar *text = nullptr, *secondary = nullptr;
            // g_object_get returns copies of both texts, which are freed below; the primary text
            // is the title and the secondary one the body.
            g_object_get(dialog, "text", &text, "secondary-text", &secondary, nullptr);
            *s->title = text ? text : "";
            *s->body = secondary ? secondary : "";
            g_free(text);
            g_free(secondary);
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
            return G_SOURCE_REMOVE;
        },
        &seen);
    widgets::message(nullptr, GTK_MESSAGE_ERROR, "Could not remove", "permission denied");
    EXPECT_EQ(seen_title, "Could not remove");
    EXPECT_EQ(seen_body, "permission denied");
}

TEST_F(AppWindowTest, CommandFieldCopiesAndTellsTheStatusLabel) {
    GtkWidget* entry = g_object_ref_sink(gtk_entry_new());
    gtk_entry_set_text(GTK_ENTRY(entry), "sudo snap connect orchardsweeper:log-observe");
    // The starting icon has to be set by the test, since it is the one expected back after the
    // copy mark has been shown.
    gtk_entry_set_icon_from_icon_name(GTK_ENTRY(entry), GTK_ENTRY_ICON_SECONDARY, "edit-copy-symbolic");
    GtkWidget* status = g_object_ref_sink(gtk_label_new(""));
    g_object_set_data(G_OBJECT(entry), "status", status);

    dialogs_testing::command_field_copied(GTK_ENTRY(entry), GTK_ENTRY_ICON_PRIMARY);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(status)), "") << "the primary icon does nothing";

    dialogs_testing::command_field_copied(GTK_ENTRY(entry), GTK_ENTRY_ICON_SECONDARY);
    EXPECT_EQ(clipboard_text(), "sudo snap connect orchardsweeper:log-observe");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(status)), "Command copied.");
    EXPECT_STREQ(gtk_entry_get_icon_name(GTK_ENTRY(entry), GTK_ENTRY_ICON_SECONDARY),
                 "object-select-symbolic");
    // A timer puts the icon back, so the main loop has to run, with a limit well above the
    // expected two seconds.
    ASSERT_TRUE(pump_until(
        [&] {
            return std::strcmp(gtk_entry_get_icon_name(GTK_ENTRY(entry), GTK_ENTRY_ICON_SECONDARY),
                               "edit-copy-symbolic") == 0;
        },
        10000));

    // An entry that is gone before the two seconds pass is left alone.
    dialogs_testing::command_field_copied(GTK_ENTRY(entry), GTK_ENTRY_ICON_SECONDARY);
    // Drops the last reference while the icon's timer is still waiting; pumping for 2200 ms then
    // passes the moment at which it would have fired.
    g_object_unref(entry);
    pump_for(2200);
    g_object_unref(status);
}

TEST(LabelHelpers, EscapeDimAttrsAndIcon) {
    REQUIRE_DISPLAY();
    EXPECT_EQ(escape("a < b & \"c\""), "a &lt; b &amp; &quot;c&quot;");
    PangoAttrList* a = dim_text_attrs();
    PangoAttrList* b = dim_text_attrs();
    // Both calls return the same list, each with a reference for its caller, which is why it is
    // released twice below.
    EXPECT_EQ(a, b);
    PangoAttrIterator* it = pango_attr_list_get_iterator(a);
    PangoAttribute* alpha = pango_attr_iterator_get(it, PANGO_ATTR_FOREGROUND_ALPHA);
    ASSERT_NE(alpha, nullptr);
    // Alpha runs up to 65535, so 45000 is about 69 per cent opaque.
    EXPECT_EQ(reinterpret_cast<PangoAttrInt*>(alpha)->value, 45000);
    pango_attr_iterator_destroy(it);
    pango_attr_list_unref(a);
    pango_attr_list_unref(b);

    struct Case {
        int size, expect;
    };
    // Size 0 asks for no particular size and is expected to give 128 pixels; the other sizes come
    // back exactly as asked.
    for (const Case c : {Case{0, 128}, Case{16, 16}, Case{96, 96}}) {
        GdkPixbuf* icon = app_icon(c.size);
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(icon), c.expect);
        EXPECT_EQ(gdk_pixbuf_get_height(icon), c.expect);
        EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
        g_object_unref(icon);
    }
}

TEST(ColumnFitting, WidthsFollowTheWidestText) {
    REQUIRE_DISPLAY();
    GtkTreeStore* store = gtk_tree_store_new(2, G_TYPE_STRING, G_TYPE_STRING);
    GtkTreeIter top, child;
    gtk_tree_store_append(store, &top, nullptr);
    gtk_tree_store_set(store, &top, 0, "short", 1, "x", -1);
    gtk_tree_store_append(store, &child, &top);
    // The widest texts sit in a child row that is not expanded, so a fit that measured visible
    // rows alone would come out too narrow. 300 letters are far beyond the limit of 420 pixels.
    gtk_tree_store_set(store, &child, 0, std::string(30, 'W').c_str(), 1, std::string(300, 'W').c_str(), -1);
    GtkWidget* view = g_object_ref_sink(gtk_tree_view_new_with_model(GTK_TREE_MODEL(store)));
    g_object_unref(store);
    // Builds columns that differ in two respects, being registered for fitting and expanding, so
    // that one call to fit_to_content can be checked on each sort.
    auto add = [&](const char* title, int model_col, bool remember, bool expand) {
        GtkTreeViewColumn* col = gtk_tree_view_column_new_with_attributes(title, gtk_cell_renderer_text_new(),
                                                                          "text", model_col, nullptr);
        gtk_tree_view_column_set_expand(col, expand);
        gtk_tree_view_append_column(GTK_TREE_VIEW(view), col);
        if (remember) columns::remember_text_column(col, model_col);
        return col;
    };
    GtkTreeViewColumn* name = add("Name", 0, true, false);
    GtkTreeViewColumn* wide = add("Description", 1, true, false);
    GtkTreeViewColumn* plain = add("Plain", 0, false, false);
    GtkTreeViewColumn* grow = add("Grow", 0, false, true);
    columns::fit_to_content(GTK_TREE_VIEW(view), 420);

    // Measures the same text with the view's own font, so the expected width does not depend on
    // the fonts of the machine.
    GObj<PangoLayout> layout(gtk_widget_create_pango_layout(view, std::string(30, 'W').c_str()));
    int text_width = 0;
    pango_layout_get_pixel_size(layout.get(), &text_width, nullptr);
    EXPECT_EQ(gtk_tree_view_column_get_sizing(name), GTK_TREE_VIEW_COLUMN_FIXED);
    // The column gets the text width plus 34 pixels but no more than 420: a text of 300 would give
    // 334, one of 400 would be held at 420.
    EXPECT_EQ(gtk_tree_view_column_get_fixed_width(name), std::min(text_width + 34, 420))
        << "child rows count";
    EXPECT_EQ(gtk_tree_view_column_get_fixed_width(wide), 420);
    EXPECT_TRUE(gtk_tree_view_column_get_resizable(wide));
    // This column was not registered and does not expand, so its sizing mode is left as it was.
    EXPECT_NE(gtk_tree_view_column_get_sizing(plain), GTK_TREE_VIEW_COLUMN_FIXED);
    // An expanding column gets a fixed 180 whatever its text; here its content is the same as that
    // of the first column.
    EXPECT_EQ(gtk_tree_view_column_get_fixed_width(grow), 180);
    g_object_unref(view);
    columns::fit_to_content(nullptr, 420);  // nothing to fit, nothing happens
}

}  // namespace
