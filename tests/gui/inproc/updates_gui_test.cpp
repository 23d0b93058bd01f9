// The updates page in a real main window on a private X server: the first
// showing checks once, the footer texts, what Install takes, and the progress
// dialog; snap, flatpak and pkexec are stand-ins on PATH.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "core/environment.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "display_fixture.h"
#include "gui/app.h"
#include "gui/pages/packages_page.h"
#include "gui/pages/updates_page.h"
#include "packages_fixture.h"
#include "test_support.h"

namespace {

// The packages page of the window.
pages::PackagesPage::Testing packages_of(App& app) {
    // The page pointer is dereferenced unchecked, so the app must already hold its packages page;
    // the tests call window() before this.
    return pages::PackagesPage::Testing(*app.page<pages::PackagesPage>());
}

using testing_support::EnvGuard;
using testing_support::TempDir;

// Runs the page against small shell scripts in a temporary directory that comes first on PATH.
// Each script appends its command line to `calls`, and the flatpak one reads `list` and
// `update_rc` whenever it runs, so a test steers it by rewriting those files. Checks and installs
// finish inside the call that starts them, so dialog answers and gates have to be registered
// before the page is shown or the button clicked.
class UpdatesPage : public ::testing::Test {
  protected:
    // One display serves the whole suite. gtk_init ends the process when it finds no display, so
    // it runs only after the display came up. The language is fixed because the tests compare
    // English texts.
    static void SetUpTestSuite() {
        s_display = new testing_support::VirtualDisplay();
        if (s_display->ok()) gtk_init(nullptr, nullptr);
        I18n::instance().set_language("en");
    }
    static void TearDownTestSuite() {
        delete s_display;
        s_display = nullptr;
    }
    void SetUp() override {
        // A skip here leaves SetUp at once and the test body does not run, but TearDown still
        // does, which is why TearDown looks at the display as well.
        if (!s_display->ok()) GTEST_SKIP() << "no Xvfb";
        paths_testing::set_system_root(root.path());
        // Comes after the root is switched, so that flags cached under the previous root are not
        // used for this one.
        reset();
        env_testing::set_packagekit_answer(false);
        // Only logs its arguments, on one line, and succeeds. A test can therefore prove from the
        // log that nothing asked for elevated rights.
        pkgtest::write_exec(bin / "pkexec", "#!/bin/sh\necho \"pkexec $*\" >> '" + bin / "calls" + "'\n");
        // Prints the same table whatever the arguments are: a header and one row, which becomes
        // the single snap update. The doubled backslashes leave the line breaks for the shell's
        // printf to produce.
        pkgtest::write_exec(bin / "snap", "#!/bin/sh\necho \"snap $*\" >> '" + bin / "calls" +
                                              "'\nprintf 'Name Version Rev Size Publisher Notes\\n"
                                              "vlc 3.0.20 3777 320MB videolan -\\n'\n");
        std::string d = bin.path();
        // Logs first, then blocks if a named pipe gate_<command> exists: it creates
        // waiting_<command> and reads one line from the pipe. Afterwards remote-ls prints `list`,
        // update exits with the number in `update_rc`, and other commands just succeed. The "$1"
        // stands outside the single quotes so that the shell expands it.
        pkgtest::write_exec(bin / "flatpak",
                            "#!/bin/sh\necho \"flatpak $*\" >> '" + d +
                                "/calls'\n"
                                "if [ -p '" +
                                d + "/gate_'\"$1\" ]; then : > '" + d + "/waiting_'\"$1\"; read x < '" + d +
                                "/gate_'\"$1\"; fi\n"
                                "case \"$1\" in remote-ls) cat '" +
                                d + "/list' ;; update) exit \"$(cat '" + d + "/update_rc')\" ;; esac\n");
        // Three Flatpak refs and the one snap row give the 4 updates that the tests count.
        list({"org.test.One", "org.test.Two", "org.test.Three"});
        testing_support::write_file(bin / "update_rc", "0");
    }
    void TearDown() override {
        if (!s_display || !s_display->ok()) return;
        // The callbacks always ask to continue, so each id is still valid here. Removing a source
        // also deletes its function. This has to precede the event loop below, because some
        // callbacks refer to locals of a test body that has already returned.
        for (guint id : m_timers) g_source_remove(id);
        if (m_app) {
            m_app->m_fit_timer.reset();
            // The window is destroyed and its pending events are handled while the App still
            // exists; the App itself goes later, with the fixture's members.
            if (m_app->m_window) gtk_widget_destroy(m_app->m_window);
            while (gtk_events_pending()) gtk_main_iteration();
        }
        env_testing::set_packagekit_answer(std::nullopt);
        paths_testing::set_system_root("");
        // Drops what was cached under this test's root, so the next test does not inherit it.
        reset();
    }
    static void reset() {
        paths_testing::reset_cached_flags();
        env_testing::reset_cache();
    }

    // What the stand-in flatpak offers as updates.
    void list(const std::vector<std::string>& apps) {
        // One line per app, the ref and the version separated by a tab, for example
        // app/org.test.One/x86_64/stable and 2.0. The same ref comes back as an argument of
        // flatpak update. Each call replaces the whole list.
        std::string text;
        for (const auto& a : apps) text += "app/" + a + "/x86_64/stable\t2.0\n";
        testing_support::write_file(bin / "list", text);
    }
    // Before any script has run there is no log; that reads as an empty string, so "nothing was
    // called" can be compared directly.
    std::string calls() { return testing_support::read_file(bin / "calls").value_or(""); }
    static int count(const std::string& text, const std::string& what) {
        // The search resumes one character after each hit, so overlapping matches count too: "aa"
        // is found twice in "aaa".
        int n = 0;
        for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    }

    static pages::UpdatesPage::Testing page(App& app) {
        return pages::UpdatesPage::Testing(*app.page<pages::UpdatesPage>());
    }
    App& window() {
        // The fixture owns the App, so the returned reference is good until the test ends. The
        // default size is set before the window is shown because that is when GTK applies it.
        // Showing the window starts no check; that takes show_page("updates").
        m_app = std::make_unique<App>();
        m_app->build_window();
        gtk_window_set_default_size(GTK_WINDOW(m_app->m_window), 900, 560);
        gtk_widget_show_all(m_app->m_window);
        return *m_app;
    }
    // The first switch to "updates" runs the whole check before returning, including the loop of
    // its progress dialog, so callers can read the results on the next line.
    void show_page(const char* name) { gtk_stack_set_visible_child_name(GTK_STACK(m_app->m_stack), name); }
    std::string footer() { return gtk_label_get_text(GTK_LABEL(page(*m_app).footer())); }
    bool install_sensitive() { return gtk_widget_get_sensitive(page(*m_app).install_button()); }
    GtkTreeSelection* selection() { return gtk_tree_view_get_selection(GTK_TREE_VIEW(page(*m_app).view())); }
    void select(const char* path) {
        // Paths count from zero: "1:0" is the first update of the second group. Earlier highlights
        // stay, so two calls highlight two rows. The path object remains ours and is freed here.
        GtkTreePath* p = gtk_tree_path_new_from_string(path);
        gtk_tree_selection_select_path(selection(), p);
        gtk_tree_path_free(p);
    }
    bool ticked(const char* path) {
        GtkTreeIter it;
        // Column 0 of the store holds the tick, for group rows and update rows alike.
        gboolean on = FALSE;
        EXPECT_TRUE(gtk_tree_model_get_iter_from_string(GTK_TREE_MODEL(page(*m_app).store()), &it, path));
        gtk_tree_model_get(GTK_TREE_MODEL(page(*m_app).store()), &it, 0, &on, -1);
        return on;
    }

    // Calls `fn` every 20 ms on the ui thread (also inside dialogs' own loops) until the test ends.
    void every_tick(std::function<void()> fn) {
        // The timer outlives this call, so the function is moved to the heap; the destroy callback
        // deletes it when TearDown removes the source. Whatever `fn` captures by reference must
        // stay alive for as long as the main loop can run in the test.
        auto* f = new std::function<void()>(std::move(fn));
        m_timers.push_back(g_timeout_add_full(
            G_PRIORITY_DEFAULT, 20,
            +[](gpointer p) -> gboolean {
                (*static_cast<std::function<void()>*>(p))();
                return G_SOURCE_CONTINUE;
            },
            f, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); }));
    }
    // The visible dialog of the given kind, or null.
    static GtkWidget* visible_dialog(bool message) {
        // The returned list belongs to the caller and is freed below, while the widgets in it are
        // only borrowed.
        GList* all = gtk_window_list_toplevels();
        GtkWidget* found = nullptr;
        for (GList* l = all; l && !found; l = l->next) {
            auto* w = static_cast<GtkWidget*>(l->data);
            // With `message` true this finds message boxes such as the confirmation; with false it
            // finds other dialogs such as the progress one, so both kinds can be handled by
            // separate timers.
            if (GTK_IS_DIALOG(w) && gtk_widget_get_visible(w) && GTK_IS_MESSAGE_DIALOG(w) == message)
                found = w;
        }
        g_list_free(all);
        return found;
    }
    // Answers the confirmation with Install and keeps its texts.
    void accept_confirmation() {
        // Must be called before Install is clicked, because the click does not return until the
        // confirmation is answered. The timer stays active, so any later message dialog in the
        // same test is accepted too.
        every_tick([this] {
            GtkWidget* d = visible_dialog(true);
            if (!d) return;
            gchar *text = nullptr, *secondary = nullptr;
            // g_object_get hands out copies, which are freed below. They are read before the
            // response, since answering lets the dialog go away.
            g_object_get(d, "text", &text, "secondary-text", &secondary, nullptr);
            m_confirm_title = text ? text : "";
            m_confirm_body = secondary ? secondary : "";
            g_free(text);
            g_free(secondary);
            gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
        });
    }
    // Opens the stand-in's gate for `command` once it waits there, after `first` ran.
    void gate(const std::string& command, std::function<void()> first) {
        // The mere existence of this pipe makes the script block, so the gate has to be set up
        // before the command starts.
        std::string fifo = bin / ("gate_" + command);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Shared, because the closure is copied while the flag has to be one. The timer keeps
        // ticking after the gate was opened, and the flag stops it from opening the gate again.
        auto done = std::make_shared<bool>(false);
        every_tick([this, command, fifo, first, done] {
            if (*done || !testing_support::exists(bin / ("waiting_" + command))) return;
            // The script creates its waiting file just before it opens the pipe, so there may be
            // no reader yet. A non-blocking open then fails and the next tick, 20 ms later, tries
            // again; a blocking one would freeze the ui thread.
            int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) return;  // the reader is not there yet
            // Runs while the command is still held, so it sees the dialog in mid-operation. It may
            // handle events itself: GLib does not dispatch a timer again while its callback is
            // running.
            first();
            // The line break ends the line that the script's `read x` waits for.
            ssize_t ignored = write(fd, "go\n", 3);
            (void)ignored;
            close(fd);
            *done = true;
        });
    }
    static void screenshot(GtkWidget* widget, const std::string& name) {
        EXPECT_TRUE(gui_testing::screenshot(widget, name)) << name;
    }
    static void settle() {
        while (gtk_events_pending()) gtk_main_iteration();
    }

    static inline testing_support::VirtualDisplay* s_display = nullptr;
    // Members are destroyed in reverse order, so the App goes while the environment, the home and
    // the directories below are still in place. `bin` also has to exist before `path` uses it.
    TempDir bin, root;
    testing_support::FakeHome home;
    // Our scripts win over installed programs of the same name; the system directories remain for
    // cat, sleep and the like.
    EnvGuard path{"PATH", bin.path() + ":/usr/bin:/bin"};
    // There is no socket at this path, so a connection to the system bus made through this
    // variable fails instead of reaching the machine's own.
    EnvGuard bus{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orchard-test-bus"};
    // Keeps a SNAP variable from the surrounding environment out of the tests; the one about
    // running in a snap sets its own.
    EnvGuard snap_env{"SNAP", std::nullopt};
    std::unique_ptr<App> m_app;
    std::vector<guint> m_timers;
    std::string m_confirm_title, m_confirm_body;
};

TEST_F(UpdatesPage, FirstShowingChecksOnceAndFillsTheGroups) {
    App& app = window();
    // Building and showing the window alone must neither run a command nor enable Install.
    EXPECT_EQ(footer(), "Not checked yet.");
    EXPECT_FALSE(install_sensitive());
    EXPECT_EQ(calls(), "");
    show_page("updates");
    EXPECT_EQ(count(calls(), "flatpak remote-ls --updates --columns=ref,version"), 1) << calls();
    EXPECT_EQ(count(calls(), "snap refresh --list"), 1);
    EXPECT_EQ(footer(), "4 updates, 0 of them security");
    EXPECT_TRUE(install_sensitive());
    ASSERT_EQ(page(app).updates().size(), 4u);

    GtkTreeModel* model = GTK_TREE_MODEL(page(app).store());
    // Only sources with updates get a group: "0" is the snap group and "1" the Flatpak group.
    // Column 1 holds the name, with the number of updates appended for a group.
    ASSERT_EQ(gtk_tree_model_iter_n_children(model, nullptr), 2);
    GtkTreeIter group, child;
    gchar* name = nullptr;
    ASSERT_TRUE(gtk_tree_model_get_iter_from_string(model, &group, "1"));
    gtk_tree_model_get(model, &group, 1, &name, -1);
    EXPECT_STREQ(name, "Flatpak  (3)");
    g_free(name);
    ASSERT_TRUE(gtk_tree_model_get_iter_from_string(model, &child, "1:0"));
    gtk_tree_model_get(model, &child, 1, &name, -1);
    EXPECT_STREQ(name, "org.test.One");
    g_free(name);
    settle();
    screenshot(app.m_window, "updates_list.png");

    // Leaving the page and coming back is a second showing. The log covers the whole test, so the
    // count has to remain 1.
    show_page("clean");
    show_page("updates");
    EXPECT_EQ(count(calls(), "flatpak remote-ls"), 1) << "a second showing must not check again";
}

TEST_F(UpdatesPage, FooterTexts) {
    // Results are handed straight to the page, without any check. The cases share one page, so
    // each also shows that the previous text is replaced.
    App& app = window();
    auto update = [](const char* name, updates::Severity sev) {
        return updates::Update{name, name, "", "2", "", -1, sev, PkgSource::System};
    };
    using S = updates::Severity;
    struct Case {
        const char* what;
        updates::Result result;
        const char* footer;
    };
    // The middle field is an error, given either as a translation key or as a plain message that
    // is shown as it is. The flag says whether any source answered; with no items and no error it
    // separates "up to date" from "nobody could be asked".
    const Case cases[] = {
        {"check failed with a key",
         {{}, "updates.err_check_failed", false},
         "The search failed  \xC2\xB7  The software sources could not be asked."},
        {"check failed with a message",
         {{}, "cache is broken", true},
         "The search failed  \xC2\xB7  cache is broken"},
        {"up to date", {{}, "", true}, "Everything is up to date."},
        {"no source",
         {{}, "", false},
         "No software source could be asked \xE2\x80\x94 so this says nothing about whether updates exist."},
        {"one update", {{update("a", S::Normal)}, "", true}, "1 update, 0 of them security"},
        {"several with security",
         {{update("a", S::Security), update("b", S::Important), update("c", S::Security)}, "", true},
         "3 updates, 2 of them security"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        page(app).take_result(c.result);
        EXPECT_EQ(footer(), c.footer);
    }
    // The store still holds the last case's three updates. Column 7 of the group counts the two
    // Security ones; the Important one is not included.
    GtkTreeIter group;
    gchar* security = nullptr;
    ASSERT_TRUE(gtk_tree_model_get_iter_first(GTK_TREE_MODEL(page(app).store()), &group));
    gtk_tree_model_get(GTK_TREE_MODEL(page(app).store()), &group, 7, &security, -1);
    EXPECT_STREQ(security, "2 security");
    g_free(security);
}

TEST_F(UpdatesPage, EachUpdateShowsTheInstalledAndTheNewVersion) {
    App& app = window();
    PackageInfo hello{};
    hello.name = "hello";
    hello.version = "1.0-1";
    PackageInfo snap_hello = hello;
    snap_hello.source = PkgSource::Snap;
    snap_hello.version = "7";
    // The same name is installed from two sources with different versions, so a lookup by name
    // alone would give one of the rows the wrong old version. The list has to be filled before
    // take_result, as the rows are read directly after it.
    packages_of(app).packages() = {hello, snap_hello};
    updates::Result result;
    result.any_source_answered = true;
    // The cases in order: a system package whose id differs from its name, its snap namesake, an
    // update that brings its own old version 2.9, and one with no known old version, which shows
    // just the new one.
    result.items = {
        {"hello;2;amd64;d", "hello", "", "2.0-1", "", -1, updates::Severity::Normal, PkgSource::System},
        {"hello", "hello", "", "8", "", -1, updates::Severity::Normal, PkgSource::Snap},
        {"other", "other", "", "3", "2.9", -1, updates::Severity::Normal, PkgSource::Snap},
        {"new", "new", "", "5", "", -1, updates::Severity::Normal, PkgSource::Snap}};
    page(app).take_result(result);
    GtkTreeModel* model = GTK_TREE_MODEL(page(app).store());
    struct Case {
        const char* path;
        const char* version;
    } cases[] = {{"0:0", "1.0-1 \xE2\x86\x92 2.0-1"},
                 {"1:0", "7 \xE2\x86\x92 8"},
                 {"1:1", "2.9 \xE2\x86\x92 3"},
                 {"1:2", "5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        GtkTreeIter row;
        ASSERT_TRUE(gtk_tree_model_get_iter_from_string(model, &row, c.path));
        gchar* text = nullptr;
        gtk_tree_model_get(model, &row, 2, &text, -1);
        EXPECT_STREQ(text, c.version);
        g_free(text);
    }
}

TEST_F(UpdatesPage, InASnapInstallStaysInsensitiveWithTheReason) {
    // These override the fixture's unset SNAP until the test ends. The cached flags must then be
    // dropped, and before the window is built, or the answer from outside a snap could still be
    // used.
    EnvGuard snap("SNAP", "/snap/orchardsweeper/x1");
    EnvGuard snap_name("SNAP_NAME", "orchardsweeper");
    reset();
    App& app = window();
    updates::Update u{"vlc", "vlc", "", "3", "", -1, updates::Severity::Normal, PkgSource::Snap};
    page(app).take_result({{u}, "", true});
    EXPECT_EQ(footer(),
              "1 update, 0 of them security  \xC2\xB7  A Snap cannot install updates. It can show them; "
              "installing needs the .deb or RPM version, or your usual update tool.");
    EXPECT_FALSE(install_sensitive());
    // Neither a highlight nor ticking may enable Install here. Two toggles bring the tick back to
    // where it started, so the last check is made with the update ticked as at first.
    select("0:0");
    page(app).toggle("0:0");
    page(app).toggle("0:0");
    EXPECT_FALSE(install_sensitive());
}

// Only ticks choose what is installed: a highlighted unticked row or group never is.
TEST_F(UpdatesPage, OnlyTickedUpdatesAreInstalledAndSpaceTicksTheHighlightedRows) {
    App& app = window();
    show_page("updates");
    ASSERT_EQ(page(app).updates().size(), 4u);
    // The snap group and one Flatpak unticked, both highlighted.
    page(app).toggle("0");
    // Leaves org.test.One and org.test.Three ticked, the two that the confirmation and the command
    // must name.
    page(app).toggle("1:1");
    select("0");
    select("1:1");
    EXPECT_TRUE(install_sensitive());
    accept_confirmation();
    // Holds flatpak update open long enough to handle the drawing events and take a picture of the
    // progress dialog.
    gate("update", [this] {
        settle();
        if (GtkWidget* d = visible_dialog(false)) screenshot(d, "updates_install_progress.png");
    });
    // Returns only after the confirmation, the install and the new check, so everything below
    // reads finished results.
    gtk_button_clicked(GTK_BUTTON(page(app).install_button()));
    EXPECT_EQ(m_confirm_title, "Install 2 updates?");
    EXPECT_EQ(m_confirm_body, "\xE2\x80\xA2 org.test.One  2.0\n\xE2\x80\xA2 org.test.Three  2.0");
    EXPECT_EQ(count(calls(), "flatpak update"), 1);
    // One command carries both refs in list order. The line break at the end of the searched text
    // makes sure that no further ref follows.
    EXPECT_NE(calls().find("flatpak update --assumeyes app/org.test.One/x86_64/stable "
                           "app/org.test.Three/x86_64/stable\n"),
              std::string::npos)
        << calls();
    EXPECT_EQ(calls().find("pkexec"), std::string::npos) << "the unticked snap group was not installed";
    EXPECT_EQ(count(calls(), "flatpak remote-ls"), 2) << "the list is checked again after installing";
    EXPECT_TRUE(testing_support::exists(testing_support::screenshot_path("updates_install_progress.png")));

    // Nothing ticked: Install is insensitive, whatever is highlighted; Space ticks the highlighted rows.
    ASSERT_TRUE(ticked("0") && ticked("1")) << "the refreshed list starts ticked";
    // Everything is ticked after the refresh, so one toggle per group clears the whole list.
    for (const char* group : {"0", "1"}) page(app).toggle(group);
    gtk_tree_selection_unselect_all(selection());
    select("1:0");
    select("1:2");
    EXPECT_FALSE(install_sensitive());
    // The event goes directly to the page's handler and not through GTK, so only the type and the
    // key value are filled in.
    GdkEventKey key{};
    key.type = GDK_KEY_PRESS;
    key.keyval = GDK_KEY_space;
    EXPECT_TRUE(page(app).key_press(&key));
    EXPECT_TRUE(ticked("1:0"));
    EXPECT_FALSE(ticked("1:1"));
    EXPECT_TRUE(ticked("1:2"));
    EXPECT_TRUE(install_sensitive());
    // A second Space on the same highlight takes the ticks away again.
    EXPECT_TRUE(page(app).key_press(&key));
    EXPECT_FALSE(ticked("1:0"));
    EXPECT_FALSE(ticked("1:2"));
    EXPECT_FALSE(install_sensitive());
}

TEST_F(UpdatesPage, UntickingAGroupUnticksItsUpdatesAndTicksDecideFromThen) {
    App& app = window();
    show_page("updates");
    // Toggling a group row carries over to all of its updates.
    page(app).toggle("1");
    for (const char* p : {"1", "1:0", "1:1", "1:2"}) EXPECT_FALSE(ticked(p)) << p;
    EXPECT_TRUE(ticked("0:0")) << "the other group keeps its ticks";
    page(app).toggle("0");
    EXPECT_FALSE(install_sensitive()) << "nothing ticked, nothing selected";

    // A single update can be ticked inside a group that was unticked as a whole; the others stay
    // off. "1:1" is org.test.Two.
    page(app).toggle("1:1");
    EXPECT_TRUE(install_sensitive());
    select("1:0");  // highlighted, but not ticked
    accept_confirmation();
    gtk_button_clicked(GTK_BUTTON(page(app).install_button()));
    EXPECT_EQ(m_confirm_title, "Install this update?");
    EXPECT_NE(calls().find("flatpak update --assumeyes app/org.test.Two/x86_64/stable\n"), std::string::npos)
        << calls();
}

// A language change rebuilds the list: what the user unticked stays unticked.
TEST_F(UpdatesPage, LanguageChangeKeepsTheTicks) {
    App& app = window();
    show_page("updates");
    // Two different states have to survive: a whole group without ticks, and a group that still
    // counts as ticked although one of its updates is not.
    page(app).toggle("0");
    page(app).toggle("1:1");
    app.set_language("de");
    while (gtk_events_pending()) gtk_main_iteration();
    EXPECT_FALSE(ticked("0")) << "a group unticked as a whole";
    EXPECT_FALSE(ticked("0:0"));
    EXPECT_TRUE(ticked("1"));
    EXPECT_TRUE(ticked("1:0"));
    EXPECT_FALSE(ticked("1:1"));
    EXPECT_TRUE(ticked("1:2"));
    // The language is set only once for the suite, so it is put back for the tests that follow.
    app.set_language("en");
}

TEST_F(UpdatesPage, CancelDuringTheCheckSaysSoInsteadOfShowingAPartialList) {
    App& app = window();
    // Cancel is pressed while the Flatpak query is held, at a moment when the snap's answer is
    // already in.
    gate("remote-ls", [] {
        if (GtkWidget* d = visible_dialog(false)) gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
    });
    show_page("updates");
    EXPECT_TRUE(page(app).updates().empty()) << "the snap had answered, the flatpak had not";
    EXPECT_EQ(footer(), "The check was cancelled. Check again to see the updates.");
    EXPECT_TRUE(gtk_widget_get_sensitive(page(app).check_button()));

    // The gate opens only once and has done so. Were the pipe still there, the second check would
    // block on it.
    unlink((bin / "gate_remote-ls").c_str());
    gtk_button_clicked(GTK_BUTTON(page(app).check_button()));
    EXPECT_EQ(page(app).updates().size(), 4u);
    EXPECT_EQ(footer(), "4 updates, 0 of them security");
}

TEST_F(UpdatesPage, CancelStopsWaitingForASourceThatNeverAnswers) {
    // With exec, sleep takes over the script's own process, so there is no separate child left
    // behind when that process is ended.
    pkgtest::write_exec(bin / "snap",
                        "#!/bin/sh\necho \"snap $*\" >> '" + bin / "calls" + "'\nexec sleep 1000\n");
    App& app = window();
    gint64 cancelled_at = 0;
    every_tick([&cancelled_at] {
        GtkWidget* d = visible_dialog(false);
        // The timer keeps running, so the stored time also ensures that Cancel is sent once and
        // the first moment is kept.
        if (!d || cancelled_at) return;
        cancelled_at = g_get_monotonic_time();
        gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
    });
    show_page("updates");
    ASSERT_NE(cancelled_at, 0);
    // The clock counts microseconds: 1500 * 1000 is 1.5 seconds, against the 1000 seconds the
    // script would sleep.
    EXPECT_LT(g_get_monotonic_time() - cancelled_at, 1500 * 1000) << "waited for the snap after Cancel";
    EXPECT_TRUE(page(app).updates().empty());
    EXPECT_EQ(footer(), "The check was cancelled. Check again to see the updates.");
}

TEST_F(UpdatesPage, FailedInstallShowsTheErrorAndRefreshesTheList) {
    App& app = window();
    show_page("updates");
    // Changed after the first check, so the page still shows 4 updates when Install is clicked.
    // The update then exits with 1, and the new check finds two Flatpaks and the snap, 3 in all.
    testing_support::write_file(bin / "update_rc", "1");
    list({"org.test.One", "org.test.Two"});
    accept_confirmation();
    std::string headline;
    every_tick([&headline] {
        GtkWidget* d = visible_dialog(false);
        // The same dialog shows the progress first; its Close button becomes visible once the work
        // has ended, and only then is the final text there to read.
        if (!d ||
            !gtk_widget_get_visible(gtk_dialog_get_widget_for_response(GTK_DIALOG(d), GTK_RESPONSE_CLOSE)))
            return;
        // A std::function, because the lambda has to call itself by name. It collects the text of
        // every label at any depth of the dialog.
        std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
            if (GTK_IS_LABEL(w)) headline += std::string(gtk_label_get_text(GTK_LABEL(w))) + "\n";
            if (GTK_IS_CONTAINER(w)) {
                GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
                for (GList* k = kids; k; k = k->next) walk(static_cast<GtkWidget*>(k->data));
                g_list_free(kids);
            }
        };
        walk(d);
        gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CLOSE);
    });
    gtk_button_clicked(GTK_BUTTON(page(app).install_button()));
    EXPECT_NE(headline.find("The updates could not be installed."), std::string::npos) << headline;
    EXPECT_EQ(page(app).updates().size(), 3u) << "the list is refreshed after a failure too";
    EXPECT_EQ(footer(), "3 updates, 0 of them security");
}

}  // namespace
