// The packages page and the uninstall flow, built in this process on a private
// Xvfb display. The fixture cases read a dpkg database below a fixture root and
// ask a scripted PackageKit on a private bus. The RealDb cases read this
// machine's database and talk to the real packagekitd; they run only when
// packages_page_pkgdb_test starts this program for them (it installs and
// removes the fixture packages they need).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "core/elevate.h"
#include "core/environment.h"
#include "core/format.h"
#include "core/gobj.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "display_fixture.h"
#include "fake_packagekit.h"
#include "gui/app.h"
#include "gui/app_icons.h"
#include "gui/header.h"
#include "gui/pages/clean_page.h"
#include "gui/pages/packages_page.h"
#include "gui/widgets.h"
#include "icon_fixture.h"
#include "packages_fixture.h"
#include "stand_in_shell.h"
#include "test_support.h"

namespace {

// The packages page of the window.
pages::PackagesPage::Testing packages_of(App& app) {
    // The handle is returned by value around the page the App holds, so each helper takes a fresh
    // one instead of storing it.
    return pages::PackagesPage::Testing(*app.page<pages::PackagesPage>());
}

using gui_testing::pump_for;
using gui_testing::pump_until;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::run;
using testing_support::TempDir;
using testing_support::write_file;

[[maybe_unused]] auto* const kDisplay =
    ::testing::AddGlobalTestEnvironment(new gui_testing::DisplayEnvironment);

// Only the exact value "1" selects the RealDb group. Both fixtures and the bus environment ask
// here, so one run of the program executes one group and skips the other.
bool real_db_run() {
    const char* v = std::getenv("ORCHARD_PKGDB_CHILD");
    return v && std::string(v) == "1";
}

// ---------------------------------------------------------------------------
// Dialogs that the flow runs modally are answered from a timer.

using gui_testing::SeenDialog;

void screenshot(const std::string& name) {
    // The main loop turns for a while first, so that pending layout and drawing are on the display
    // before the picture is taken.
    pump_for(300);
    gui_testing::screenshot(name);
}

// The check before a removal and the removal's own progress dialog.
bool is_check(const SeenDialog& d) {
    // A dialog is recognised by its type and its translated title, so the language must not change
    // between showing a dialog and asking about it.
    return d.type == GTK_MESSAGE_OTHER && d.title == tr("guard.checking");
}
// The check counts as progress too, so a driver leaves both alone while they run. Code that must
// tell them apart asks is_check() as well.
bool is_progress(const SeenDialog& d) {
    return is_check(d) || (d.type == GTK_MESSAGE_OTHER && d.title == tr("progress.title"));
}

// The shared driver on the dialog in front; `answer` is asked about every dialog but the
// progress dialogs, which are closed once they turn into their result view.
// `result`, when given, answers the result views (Close where it gives 0).
class DialogDriver : public gui_testing::DialogDriver {
  public:
    // Create the driver before calling remove_selected(): that call shows its dialogs modally and
    // comes back only after they are gone, so the answers have to come from this driver's 25 ms
    // timer. What was shown is read afterwards through results(), seen(), of_type() and
    // progress_result().
    explicit DialogDriver(Answer answer, std::function<int(const SeenDialog&)> result = {})
        : gui_testing::DialogDriver(
              [answer = std::move(answer), result = std::move(result)](SeenDialog& d, int visit) {
                  if (!is_progress(d)) return answer(d, visit);
                  // The result view is the only state of the progress dialog that waits for a click.
                  if (!gtk_window_get_deletable(GTK_WINDOW(d.widget))) return 0;
                  // The same dialog has turned from progress into result, so the body and texts
                  // noted for it earlier no longer match its labels. Both are emptied and read
                  // again before `result` or a test looks at them.
                  d.body.clear();
                  gui_testing::all_label_text(d.widget, d.body);
                  d.texts.clear();
                  gui_testing::visible_texts(d.widget, d.texts);
                  int response = result ? result(d) : 0;
                  // Zero has two meanings here. For a progress dialog still running it means
                  // "leave it alone"; from `result` it means "no opinion" and becomes Close, so
                  // that a result view does not keep the removal waiting.
                  return response ? response : int(GTK_RESPONSE_CLOSE);
              },
              {.interval_ms = 25, .nested = false}) {}

    // The result views, as they were when answered.
    std::vector<SeenDialog> results() const {
        // Only answered dialogs are looked at. A progress dialog that went away by itself is
        // therefore missing here, though saw_progress() reports it.
        std::vector<SeenDialog> out;
        for (const auto& d : answered())
            if (is_progress(d)) out.push_back(d);
        return out;
    }

    // Every dialog but the check's progress, which comes before each removal's questions.
    std::vector<SeenDialog> seen() const {
        std::vector<SeenDialog> out;
        for (const auto& d : all_seen())
            if (!is_check(d)) out.push_back(d);
        return out;
    }
    // Progress dialogs are left out whatever type is asked for, so counts of warnings and errors
    // cover just the questions and messages of the flow.
    std::vector<SeenDialog> of_type(GtkMessageType type) const {
        std::vector<SeenDialog> out;
        for (const auto& d : all_seen())
            if (!is_progress(d) && d.type == type) out.push_back(d);
        return out;
    }
    bool saw_progress() const { return std::any_of(all_seen().begin(), all_seen().end(), is_progress); }
    // A progress dialog that turned into its result view.
    const SeenDialog* progress_result() const {
        // The pointer refers to an element of the driver's own list and must not be used after the
        // driver is gone. Null means that no progress dialog was answered with Close: either it
        // vanished by itself, or its result view got another answer such as Accept.
        for (const auto& d : all_seen())
            if (is_progress(d) && d.response == GTK_RESPONSE_CLOSE) return &d;
        return nullptr;
    }
};

bool contains(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

std::string clipboard_text() {
    // This GTK call runs the main loop until the clipboard owner has answered, and gives null when
    // there is no text. The string belongs to the caller, so it is copied and freed.
    gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::string s = t ? t : "";
    g_free(t);
    return s;
}

// The script appends its arguments as one line to `calls` and then runs `body`, whose exit status
// the program under test sees. Removing a snap leaves "snap remove snap-one", for example. Writing
// a new script does not empty `calls`, so the lines of one test add up in order.
void write_stand_in_pkexec(const TempDir& bin, const std::string& body) {
    write_file(bin / "pkexec", "#!/bin/sh\necho \"$@\" >> " + bin / "calls\n" + body);
    chmod((bin / "pkexec").c_str(), 0755);
}

// The log belongs to the process and not to a test, so earlier cases may have left matching lines.
// Where that can happen, take the count before the action and compare with it afterwards.
int log_lines_with(const std::string& part) {
    int n = 0;
    for (const auto& e : Log::instance().recent())
        if (contains(e.text, part)) ++n;
    return n;
}

// ---------------------------------------------------------------------------
// Page helpers shared by both groups.

class PageDriver {
  public:
    // Only a reference is kept, so the App must be declared before its driver and outlive it, as
    // the fixtures do.
    explicit PageDriver(App& app) : m_app(app) {}

    void open() {
        m_app.build_window();
        gtk_widget_show_all(m_app.m_window);
        // A GtkStack switches only to a child that is itself visible, so the window's contents
        // have to be shown before the page is chosen.
        gtk_stack_set_visible_child_name(GTK_STACK(m_app.m_stack), "packages");
        pump_for(50);
    }
    void close() {
        // The timer goes before the window, so that it cannot fire in the pump below when the
        // widgets are already destroyed.
        m_app.m_fit_timer.reset();
        if (m_app.m_window) gtk_widget_destroy(m_app.m_window);
        pump_for(20);
    }
    // Returns at once, for tests that look at the page while its scan is still running.
    void scan_started() { packages_of(m_app).scan(); }
    // Starts a scan and waits for its hand-back (which ends the page's loading state).
    bool scan(int timeout_ms = 60000) {
        packages_of(m_app).scan();
        // The wait relies on the page being in its loading state as soon as scan() returns;
        // otherwise it would end at once with the old list still shown. False means that the time
        // ran out.
        return pump_until([&] { return !packages_of(m_app).loading(); }, timeout_ms);
    }
    std::string footer() const { return gtk_label_get_text(GTK_LABEL(packages_of(m_app).footer())); }
    GtkTreeView* view() const { return GTK_TREE_VIEW(packages_of(m_app).view()); }

    // The names come from the sorted model, which lies on top of the filter: they are the rows
    // that pass the filter, in the order shown. Whether a row is scrolled into sight is a question
    // for in_view().
    std::vector<std::string> visible_names() const {
        std::vector<std::string> names;
        GtkTreeIter it;
        for (bool ok = gtk_tree_model_get_iter_first(packages_of(m_app).sorted(), &it); ok;
             ok = gtk_tree_model_iter_next(packages_of(m_app).sorted(), &it)) {
            gchar* name = nullptr;
            gtk_tree_model_get(packages_of(m_app).sorted(), &it, P_NAME, &name, -1);
            names.push_back(name ? name : "");
            g_free(name);
        }
        return names;
    }
    // Gives the position in the order shown now, or -1 for a name that is filtered out or missing.
    // Sorting, filtering and scanning change the number, so look it up again after each of them.
    int row_of(const std::string& name) const {
        auto names = visible_names();
        auto it = std::find(names.begin(), names.end(), name);
        return it == names.end() ? -1 : static_cast<int>(it - names.begin());
    }
    // T must fit the column's type, since gtk_tree_model_get writes through an untyped argument.
    // Strings come back as copies to be freed with g_free and objects with a reference to be
    // dropped by the caller. For a name without a row the result is zero or null.
    template <class T>
    T cell(const std::string& name, int column) const {
        GtkTreeIter it;
        T value{};
        int row = row_of(name);
        if (row >= 0 && gtk_tree_model_iter_nth_child(packages_of(m_app).sorted(), &it, nullptr, row))
            gtk_tree_model_get(packages_of(m_app).sorted(), &it, column, &value, -1);
        return value;
    }
    // A missing row, a null cell and an empty cell all come back as an empty string. Where the
    // difference matters, ask row_of() as well.
    std::string text_cell(const std::string& name, int column) const {
        gchar* v = cell<gchar*>(name, column);
        std::string s = v ? v : "";
        g_free(v);
        return s;
    }
    // The old selection is dropped first. At the first name without a row the method gives false
    // and leaves the names before it selected, so callers assert the result.
    bool select(const std::vector<std::string>& names) {
        GtkTreeSelection* sel = gtk_tree_view_get_selection(view());
        gtk_tree_selection_unselect_all(sel);
        for (const auto& n : names) {
            int row = row_of(n);
            if (row < 0) return false;
            GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
            gtk_tree_selection_select_path(sel, path);
            gtk_tree_path_free(path);
        }
        return true;
    }
    // The search entry reports a change only after a short pause; the test does not wait for it.
    void search(const std::string& text) {
        gtk_entry_set_text(GTK_ENTRY(packages_of(m_app).search()), text.c_str());
        g_signal_emit_by_name(packages_of(m_app).search(), "search-changed");
    }
    void show(PkgShow mode) {
        // The enum value is used as the position in the combo box, so the entries there must keep
        // the order of PkgShow.
        gtk_combo_box_set_active(GTK_COMBO_BOX(packages_of(m_app).show()), static_cast<int>(mode));
    }
    void only_manual(bool on) {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(packages_of(m_app).only_manual()), on ? TRUE : FALSE);
    }
    bool in_view(const std::string& name) const {
        int row = row_of(name);
        GtkTreePath* start = nullptr;
        GtkTreePath* end = nullptr;
        // The range is given only when the view has rows to show, and both paths then belong to
        // the caller. Its two ends count as in view.
        if (row < 0 || !gtk_tree_view_get_visible_range(view(), &start, &end)) return false;
        int first = gtk_tree_path_get_indices(start)[0];
        int last = gtk_tree_path_get_indices(end)[0];
        gtk_tree_path_free(start);
        gtk_tree_path_free(end);
        return first <= row && row <= last;
    }

  private:
    App& m_app;
};

// ---------------------------------------------------------------------------
// Fixture database and scripted PackageKit.

fakepk::PrivateBus* g_bus = nullptr;
// Null in a RealDb run, without dbus-daemon, or when the private bus did not start.
// PackagesPage::SetUp looks at this pointer alone to decide whether its cases can run.
fakepk::Service* g_service = nullptr;

class BusEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (real_db_run() || !testing_support::have_program("dbus-daemon")) return;
        g_bus = new fakepk::PrivateBus;
        if (g_bus->ok()) g_service = new fakepk::Service(g_bus->address());
    }
    void TearDown() override {
        // The service is a client of the bus and goes first. Both pointers may be null here, which
        // delete accepts.
        delete g_service;
        delete g_bus;
    }
};
// googletest sets environments up in the order they were added and tears them down in reverse, so
// the display is there before the bus and goes after it.
[[maybe_unused]] const auto* const kBusEnv = ::testing::AddGlobalTestEnvironment(new BusEnvironment);

// One package of the fixture database. database() turns it into a status stanza, a file list and,
// depending on the flags, a launcher and an entry among the automatically installed.
struct Pkg {
    std::string name;
    std::string summary;
    std::string extra;  // further status fields, each ending in a newline
    // Gives the package a launcher in its file list, which makes the page count it as a program
    // and not as a system package.
    bool app = false;
    // Written to apt's extended_states; the only-manual filter hides such a package.
    bool automatic = false;
    std::string icon;  // Icon= of the launcher
};

// The icon is left empty here; a test that needs one sets it on the result before calling
// database().
Pkg pkg(std::string name, std::string summary, std::string extra = "", bool app = false,
        bool automatic = false) {
    return {std::move(name), std::move(summary), std::move(extra), app, automatic, ""};
}

// A usual case writes files with database(), reads them with page.scan(), scripts PackageKit's
// answer with impact() and calls remove_selected() under a DialogDriver. Afterwards
// really_removed_anything() and pkexec_calls() tell what was carried out. The App and the files
// are new for each case, while the scripted service is shared by them all.
class PackagesPage : public pkgtest::SysRoot {
  protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        // The skips return before the root is set up and the window is opened, which is why
        // TearDown has to ask IsSkipped() before it undoes either.
        if (real_db_run()) GTEST_SKIP() << "the fixture cases do not run beside the real database";
        if (!g_service) GTEST_SKIP() << "no dbus-daemon for a private bus";
        SysRoot::SetUp();
        I18n::instance().set_language("en");
        write_stand_in_pkexec(bin, "exit 0\n");
        // The test's own directory comes first, so its pkexec is found before one of the system.
        // The two system directories stay because the scripts call programs such as sleep.
        m_path.emplace("PATH", bin.path() + ":/usr/bin:/bin");
        g_service->clear_calls();
        // The scripted service answers the calls of a transaction but not the reachability probe.
        env_testing::set_packagekit_answer(true);
        // What was cached about the system may stem from the previous case. It is dropped after
        // the override above is in place and before the window is built, so the page starts from
        // this fixture.
        env_testing::reset_cache();
        paths_testing::reset_cached_flags();
        page.open();
    }
    void TearDown() override {
        if (!IsSkipped()) page.close();
        // The override is global, so it is taken back for skipped cases too.
        env_testing::set_packagekit_answer(std::nullopt);
        env_testing::reset_cache();
        if (!IsSkipped()) SysRoot::TearDown();
    }

    // Each call replaces the status file and the list of automatic packages as a whole, so a
    // package left out is gone at the next scan. Its file list and launcher from an earlier call
    // stay on disk. Call it before page.scan(); it changes nothing on the page by itself.
    void database(const std::vector<Pkg>& pkgs) {
        std::string status, autos;
        for (const auto& p : pkgs) {
            // `extra` goes in front of Description, inside the same stanza, so each of its fields
            // must bring its own newline. The empty line at the end closes the stanza; without it
            // the next package would run into this one.
            status +=
                "Package: " + p.name +
                "\nStatus: install ok installed\nPriority: optional\nArchitecture: amd64\nVersion: 1.0\n" +
                p.extra + "Description: " + p.summary + "\n long text\n\n";
            if (p.automatic) autos += "Package: " + p.name + "\nArchitecture: amd64\nAuto-Installed: 1\n\n";
            // The binary is only named in the list, not created. A test about usage writes the
            // file itself and sets its times.
            std::string list = "/usr/bin/" + p.name + "\n";
            if (p.app) {
                list += "/usr/share/applications/" + p.name + ".desktop\n";
                put("usr/share/applications/" + p.name + ".desktop",
                    "[Desktop Entry]\nType=Application\nName=" + p.name + "\nExec=" + p.name +
                        "\nIcon=" + p.icon + "\n");
            }
            put("var/lib/dpkg/info/" + p.name + ".list", list);
        }
        put("var/lib/dpkg/status", status);
        put("var/lib/apt/extended_states", autos);
        // Which package system the root holds may have been cached while it had no database, so
        // the next scan must find out again.
        env_testing::reset_cache();
    }
    // PackageKit resolves every name and would take `extra` along with the chosen ones.
    void impact(const std::vector<std::string>& chosen, const std::vector<std::string>& extra) {
        // A package id has the form name;version;architecture;data. The script is kept under the
        // bare method name, so it answers the dry run and the real removal alike, unless a test
        // also scripts a call with its exact arguments.
        std::vector<fakepk::Signal> signals;
        for (const auto& n : chosen) {
            g_service->resolve(n, {n + ";1.0;amd64;installed:debian"});
            signals.push_back(fakepk::package(1, (n + ";1.0;amd64;installed:debian").c_str(), ""));
        }
        for (const auto& n : extra)
            signals.push_back(fakepk::package(1, (n + ";1.0;amd64;installed:debian").c_str(), ""));
        signals.push_back(fakepk::finished(1));
        g_service->script("RemovePackages", {"", "", std::move(signals)});
    }
    // A flags argument of 0 marks the real removal; the dry run that establishes the impact
    // carries other flags. Recorded calls are cleared in SetUp, so the answer covers the whole
    // case so far.
    bool really_removed_anything() {
        for (const auto& c : g_service->calls())
            if (c.rfind("RemovePackages(uint64 0,", 0) == 0) return true;
        return false;
    }
    // The file exists only once pkexec has run, so an empty string means that it was never called.
    std::string pkexec_calls() { return read_file(bin / "calls").value_or(""); }

    App app;
    // Built from `app`, so the declaration above must stay in front of it.
    PageDriver page{app};
    TempDir bin;
    std::optional<EnvGuard> m_path;
};

// Many expectations rest on these four: alpha alone has a launcher, beta alone is automatic, and
// gamma has no size. Installed-Size counts in KiB, so by size the order is alpha with 2 MiB,
// delta, beta, and gamma last.
std::vector<Pkg> sample() {
    return {
        {"alpha", "Alpha Terminal emulator", "Installed-Size: 2048\n", true, false, ""},
        {"beta", "beta library", "Installed-Size: 10\n", false, true, ""},
        {"gamma", "gamma tools", "", false, false, ""},
        {"delta", "delta & friends", "Installed-Size: 500\n", false, false, ""},
    };
}

TEST_F(PackagesPage, FiltersSelectorAndFooter) {
    // A 16 px icon from an absolute file path.
    std::string icon = bin / "alpha.png";
    // Written at 48 pixels, so the 16 expected below also shows that the icon was scaled for its
    // row.
    ASSERT_TRUE(icon_fixture::write_png(icon, 48, 0x2e7d32ff));
    auto pkgs = sample();
    pkgs[0].icon = icon;
    database(pkgs);
    ASSERT_TRUE(page.scan());
    // Whether access times are recorded depends on the mounts the program sees. The expected
    // footer asks the same question instead of assuming an answer.
    std::string tail =
        packages::usage_times_available() ? "" : std::string("  ·  ") + tr("packages.no_atime");

    EXPECT_TRUE(gtk_widget_get_visible(packages_of(app).show()));
    EXPECT_TRUE(gtk_widget_get_visible(packages_of(app).only_manual()));
    // The page starts with programs only and manual installs only, and alpha alone passes both
    // filters.
    EXPECT_EQ(page.visible_names(), std::vector<std::string>{"alpha"}) << "programs the user installed";
    EXPECT_EQ(page.footer(), "1 of 4 packages" + tail);

    GdkPixbuf* pixbuf = page.cell<GdkPixbuf*>("alpha", P_PIXBUF);
    ASSERT_NE(pixbuf, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 16);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 16);
    g_object_unref(pixbuf);

    page.show(PkgShow::All);
    // beta is still missing, because it is marked as automatic and the only-manual button is on.
    EXPECT_EQ(page.visible_names(), (std::vector<std::string>{"alpha", "delta", "gamma"}))
        << "size descending, the unknown size last";
    page.only_manual(false);
    EXPECT_EQ(page.visible_names(), (std::vector<std::string>{"alpha", "delta", "beta", "gamma"}));
    EXPECT_EQ(page.footer(), "4 of 4 packages" + tail);
    EXPECT_EQ(page.text_cell("gamma", P_SIZE_TEXT), "—");
    EXPECT_EQ(page.cell<gint64>("gamma", P_SIZE), -1);
    EXPECT_EQ(page.text_cell("alpha", P_SOURCE), "System");
    // The lock marks what needs administrator rights, so it is absent when the tests themselves
    // run as root.
    EXPECT_EQ(page.text_cell("alpha", P_LOCK), elevate::running_as_root() ? "" : "changes-prevent-symbolic");

    // The search ignores case and looks at name and summary. "TERM" finds alpha by its summary,
    // "ta" finds delta and beta by name, and "&" shows that the summary is compared as plain text
    // and not as markup.
    struct Case {
        const char* search;
        std::vector<std::string> names;
    } cases[] = {
        {"TERM", {"alpha"}}, {"LIBRARY", {"beta"}}, {"ta", {"delta", "beta"}},
        {"&", {"delta"}},    {"zzz", {}},           {"", {"alpha", "delta", "beta", "gamma"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        page.search(c.search);
        EXPECT_EQ(page.visible_names(), c.names);
    }
    page.show(PkgShow::System);
    EXPECT_EQ(page.visible_names(), (std::vector<std::string>{"delta", "beta", "gamma"}));
    page.search("TERM");
    // The search finds only alpha, which is a program, so with system packages selected nothing is
    // left. The second number stays the size of the whole list.
    EXPECT_EQ(page.footer(), "0 of 4 packages" + tail);

    page.search("");
    // Nothing is selected here, so there is nothing the button could remove.
    EXPECT_FALSE(gtk_widget_get_sensitive(packages_of(app).button()));
    ASSERT_TRUE(page.select({"beta"}));
    EXPECT_TRUE(gtk_widget_get_sensitive(packages_of(app).button()));
}

// Every row shows an icon: a program whose icon the theme lacks gets the theme's generic
// program icon, a package without a launcher the generic package icon.
TEST_F(PackagesPage, RowsWithoutAnIconOfTheirOwnShowAGenericOne) {
    auto pkgs = sample();
    pkgs[0].icon = "orchard-no-such-icon";
    database(pkgs);
    ASSERT_TRUE(page.scan());
    page.show(PkgShow::All);
    page.only_manual(false);
    ASSERT_EQ(page.visible_names().size(), 4u);
    for (const auto& name : page.visible_names()) {
        SCOPED_TRACE(name);
        GdkPixbuf* icon = page.cell<GdkPixbuf*>(name, P_PIXBUF);
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(icon), 16);
        // The pointers themselves are compared: the row must hold the very image that app_icons
        // keeps under the generic name, not just one that looks like it.
        EXPECT_EQ(icon, app_icons::get(name == "alpha" ? "application-x-executable" : "package-x-generic"));
        g_object_unref(icon);
    }
    gui_testing::pump_for(200);
    screenshot("packages-generic-icons.png");
}

TEST_F(PackagesPage, HeaderCountsPackagesAndThoseUnusedForAYear) {
    time_t now = time(nullptr);
    struct Case {
        const char* mounts;
        // Only the sign of `unused` is used. With access times the expected count is 2, for alpha
        // and beta; under noatime it is -1, which means not known.
        int unused;
    } cases[] = {{"/dev/sda1 / ext4 rw,relatime 0 0\n", 1}, {"/dev/sda1 / ext4 rw,noatime 0 0\n", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mounts);
        // Without this reset the figures of the first mount would still be there and could hide
        // that a scan failed to set them.
        app.m_stats = HeaderStats{};
        mounts(c.mounts);
        database(sample());
        pkgtest::write_exec(root / "usr/bin/alpha", "x");
        pkgtest::write_exec(root / "usr/bin/beta", "x");
        pkgtest::write_exec(root / "usr/bin/delta", "x");
        // alpha and beta were last used over a year ago, delta yesterday.
        pkgtest::set_times(root / "usr/bin/alpha", now - 2 * 31536000, now - 3 * 31536000);
        // 400 days is just over the limit of a year, and delta's one day is far below it. gamma
        // has no binary on disk at all and is not counted as unused.
        pkgtest::set_times(root / "usr/bin/beta", now - 400 * 86400, now - 3 * 31536000);
        pkgtest::set_times(root / "usr/bin/delta", now - 86400, now - 3 * 31536000);
        ASSERT_TRUE(page.scan());
        EXPECT_TRUE(app.m_stats.packages_done);
        EXPECT_EQ(app.m_stats.packages, 4);
        EXPECT_TRUE(app.m_stats.packages_readable);
        EXPECT_EQ(app.m_stats.unused, c.unused < 0 ? -1 : 2);
    }
    // An empty list on a system whose package list can be read is simply empty.
    put("var/lib/dpkg/status", "");
    ASSERT_TRUE(page.scan());
    EXPECT_EQ(app.m_stats.packages, 0);
    EXPECT_TRUE(app.m_stats.packages_readable);
}

TEST_F(PackagesPage, LockIconOffersTheRestartAsAdministrator) {
    // The lock appears only for an ordinary user, so the pretence lets the case run as root as
    // well. It is global and is taken back at the end.
    elevate_testing::pretend_not_root(true);
    // pkexec exits with 126 when the user dismisses its password dialog, so the restart is asked
    // for but does not happen.
    write_stand_in_pkexec(bin, "exit 126\n");
    database(sample());
    ASSERT_TRUE(page.scan());
    page.show(PkgShow::All);
    PackageInfo snap{};
    snap.id = snap.name = "zsnap";
    snap.source = PkgSource::Snap;
    snap.size = 1;
    // The fixture database knows no snaps, so one is added straight to the page's records. Only
    // the refill turns it into a row.
    packages_of(app).packages().push_back(snap);
    packages_of(app).refill();
    pump_for(100);
    EXPECT_EQ(page.text_cell("alpha", P_LOCK), "changes-prevent-symbolic");
    EXPECT_EQ(page.text_cell("zsnap", P_LOCK), "");

    // `at` is a share of the name column's width: 0.2 lies on the left, 0.98 on the lock at the
    // right end. The cell area is given in coordinates of the bin window, so the event has to name
    // that window too. It goes straight to the handler, not through the main loop, and the
    // handler's result tells whether it took the click.
    auto click = [&](const std::string& name, double at) {
        GtkTreePath* path = gtk_tree_path_new_from_indices(page.row_of(name), -1);
        GdkRectangle area;
        gtk_tree_view_get_cell_area(page.view(), path, packages_of(app).name_column(), &area);
        gtk_tree_path_free(path);
        GdkEventButton event{};
        event.type = GDK_BUTTON_PRESS;
        event.button = 1;
        event.window = gtk_tree_view_get_bin_window(page.view());
        event.x = area.x + area.width * at;
        event.y = area.y + area.height / 2.0;
        return packages_of(app).button_press(&event);
    };
    DialogDriver driver([](SeenDialog&, int) { return int(GTK_RESPONSE_CLOSE); });
    // Log lines are German whatever the language of the interface, so the literal holds although
    // the case runs in English.
    int asked = log_lines_with("Neustart als Administrator angefordert");
    EXPECT_FALSE(click("alpha", 0.2)) << "left of the middle: an ordinary selection";
    EXPECT_FALSE(click("zsnap", 0.98)) << "no lock on a snap";
    EXPECT_EQ(log_lines_with("Neustart als Administrator angefordert"), asked);
    EXPECT_TRUE(click("alpha", 0.98));
    EXPECT_EQ(log_lines_with("Neustart als Administrator angefordert"), asked + 1);
    // What the refused restart shows may come only after the click has returned, so the driver has
    // to stay alive and the main loop has to turn until then.
    pump_until([&] { return !driver.seen().empty(); }, 5000);
    elevate_testing::pretend_not_root(false);
}

// The page needs no more than its shell and the figures it was made with: in a window of its own
// it lists the packages, tells the figures once the list shows, hands the list to whoever reads it
// and the lock click to the shell.
TEST_F(PackagesPage, ThePageTellsItsShellAndItsFiguresAndNeedsNoMore) {
    elevate_testing::pretend_not_root(true);
    database(sample());
    StandInShell shell;
    std::vector<pages::PackagesPage::Figures> told;
    // The figures are collected in a list and not just stored, so the case can also show that one
    // scan reports them exactly once.
    pages::PackagesPage own(shell, [&](const pages::PackagesPage::Figures& f) { told.push_back(f); });
    pages::PackagesPage::Testing t(own);
    shell.top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(shell.top), 1000, 700);
    gtk_container_add(GTK_CONTAINER(shell.top), own.build());
    gtk_widget_show_all(shell.top);
    own.start();
    EXPECT_TRUE(own.busy() || t.loading());
    // Both conditions are needed: a finished scan may still have its list to fill, and the figures
    // are due only when the list shows.
    ASSERT_TRUE(pump_until([&] { return !t.loading() && !t.fill_pending(); }, 60000));
    pump_for(50);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].packages, 4);
    EXPECT_TRUE(told[0].readable);
    ASSERT_EQ(own.packages().size(), 4u);
    // The same address shows that readers get the page's own list and not a copy.
    EXPECT_EQ(&own.packages(), &t.packages());

    gtk_combo_box_set_active(GTK_COMBO_BOX(t.show()), static_cast<int>(PkgShow::All));
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(t.only_manual()), FALSE);
    pump_for(50);
    GtkTreeView* view = GTK_TREE_VIEW(t.view());
    ASSERT_GT(gtk_tree_model_iter_n_children(gtk_tree_view_get_model(view), nullptr), 0);
    GtkTreePath* path = gtk_tree_path_new_from_indices(0, -1);
    GdkRectangle area;
    gtk_tree_view_get_cell_area(view, path, t.name_column(), &area);
    gtk_tree_path_free(path);
    GdkEventButton event{};
    event.type = GDK_BUTTON_PRESS;
    event.button = 1;
    event.window = gtk_tree_view_get_bin_window(view);
    event.x = area.x + area.width * 0.98;
    event.y = area.y + area.height / 2.0;
    EXPECT_TRUE(t.button_press(&event));
    // The shell gets the click together with the name of the area it came from; what follows from
    // it is not the page's business.
    EXPECT_EQ(shell.locks, std::vector<std::string>{"Paketliste"});
    gtk_widget_destroy(shell.top);
    // The page outlives its window here, so it has to let go of the widget pointers once the
    // window is destroyed.
    own.forget_widgets();
    elevate_testing::pretend_not_root(false);
}

TEST_F(PackagesPage, LanguageChangeKeepsListAndControls) {
    database(sample());
    ASSERT_TRUE(page.scan());
    auto before = page.visible_names();
    ASSERT_EQ(before, std::vector<std::string>{"alpha"});
    app.set_language("de");
    pump_for(50);
    EXPECT_TRUE(gtk_widget_get_visible(packages_of(app).show()));
    EXPECT_TRUE(gtk_widget_get_visible(packages_of(app).only_manual())) << "the filter it stands for is on";
    EXPECT_EQ(page.visible_names(), before);
    // The text is German at this point, so the check only asks that the footer was filled again.
    EXPECT_NE(page.footer(), "");
    app.set_language("en");
}

TEST_F(PackagesPage, WithoutLaunchersOrManualMarksSelectorAndButtonStepAside) {
    // No dpkg or pacman database: PackageKit lists, and it knows nothing of manual installs.
    g_service->script("GetPackages",
                      {"",
                       "",
                       {fakepk::package(1, "vim;9;amd64;installed:debian", "editor"),
                        fakepk::package(1, "libx;1;amd64;installed:debian", "lib"), fakepk::finished(1)}});
    ASSERT_TRUE(page.scan());
    ASSERT_EQ(packages_of(app).packages().size(), 2u);
    // With no launcher known, the filter for programs would hide every row, and with no manual
    // marks so would the other. The page therefore hides both controls and also sets them to let
    // everything through, since a user could not undo a filter that is out of sight.
    EXPECT_FALSE(gtk_widget_get_visible(packages_of(app).show()));
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(packages_of(app).show())),
              static_cast<int>(PkgShow::All));
    EXPECT_FALSE(gtk_widget_get_visible(packages_of(app).only_manual()));
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(packages_of(app).only_manual())));
    EXPECT_EQ(page.visible_names().size(), 2u);
    // PackageKit's list carries neither size nor date of installation, so both cells show a dash
    // instead of a zero.
    EXPECT_EQ(page.text_cell("vim", P_SIZE_TEXT), "—");
    EXPECT_EQ(page.text_cell("vim", P_INST_TEXT), "—");
}

TEST_F(PackagesPage, FooterExplainsAnUnreadableListAndMissingAccessTimes) {
    {
        // A bus without PackageKit and no package database at all.
        fakepk::PrivateBus empty_bus;
        ASSERT_TRUE(empty_bus.ok());
        // Without the override the real probe runs, and on the empty bus it finds nobody.
        env_testing::set_packagekit_answer(std::nullopt);
        env_testing::reset_cache();
        ASSERT_TRUE(page.scan());
        EXPECT_EQ(page.footer(), std::string("The list of installed software could not be read  ·  ") +
                                     tr("limit.no_packagekit"));
        EXPECT_FALSE(gtk_widget_get_visible(packages_of(app).only_manual()));
        // The address still points at the empty bus, which ends with this block. The shared bus
        // has to be named again before anything else talks to PackageKit.
        g_setenv("DBUS_SYSTEM_BUS_ADDRESS", g_bus->address().c_str(), TRUE);
    }
    env_testing::set_packagekit_answer(true);
    env_testing::reset_cache();
    mounts("/dev/sda1 / ext4 rw,noatime 0 0\n");
    database(sample());
    ASSERT_TRUE(page.scan());
    ASSERT_FALSE(packages::usage_times_available());
    // The empty list switched the only-manual button off; a new list does not switch it on again.
    EXPECT_EQ(page.footer(), "4 of 4 packages  ·  This system does not record when programs were last used.");
}

TEST_F(PackagesPage, ReloadKeepsTheSelectedPackageInView) {
    std::vector<Pkg> many;
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "pkg%03d", i);
        // Sizes fall from 1000 as the numbers rise, so the default order by size is the order of
        // the names: pkg250 starts at row 250, far below the first screen.
        many.push_back(pkg(name, "filler", "Installed-Size: " + std::to_string(1000 - i) + "\n"));
    }
    database(many);
    ASSERT_TRUE(page.scan());
    page.show(PkgShow::All);
    ASSERT_TRUE(page.select({"pkg250"}));
    gtk_tree_view_scroll_to_point(page.view(), 0, 0);
    pump_for(100);
    // Confirms the starting point: with the row already in sight, the reload below would prove
    // nothing.
    ASSERT_FALSE(page.in_view("pkg250"));
    // The reloaded list has one package more above it: found by name, not by number.
    many.insert(many.begin(), pkg("aaa-new", "filler", "Installed-Size: 5000\n"));
    database(many);
    ASSERT_TRUE(page.scan());
    EXPECT_TRUE(pump_until([&] { return page.in_view("pkg250"); }, 3000));

    // Gone after the reload: the row number stands in.
    ASSERT_TRUE(page.select({"pkg100"}));
    // aaa-new sits at index 0, so index 101 is pkg100, the selected package. Once it is gone,
    // pkg101 moves up into row 101, and that is the row the view should come back to.
    many.erase(many.begin() + 101);
    database(many);
    ASSERT_TRUE(page.scan());
    EXPECT_TRUE(pump_until([&] { return page.in_view("pkg101"); }, 3000));
}

TEST_F(PackagesPage, ConfirmationNamesWhatGoesAlong) {
    std::vector<Pkg> pkgs = sample();
    for (int i = 1; i <= 15; ++i)
        pkgs.push_back(pkg("dep" + std::to_string(i), "dependent", "Installed-Size: 1\n"));
    database(pkgs);
    ASSERT_TRUE(page.scan());
    page.show(PkgShow::All);
    page.only_manual(false);

    // Names the first n of the fifteen dependents, in the order PackageKit reports them.
    auto deps = [](int n) {
        std::vector<std::string> out;
        for (int i = 1; i <= n; ++i) out.push_back("dep" + std::to_string(i));
        return out;
    };
    // The total in the title is chosen plus extra, so 1 + 12 gives 13. At most ten of the extra
    // packages are listed by name: with 12 the text ends in "and 2 more", with 15 in "and 5 more".
    // The line starting with "Careful" is absent at 12 and present at 15.
    struct Case {
        const char* what;
        std::vector<std::string> chosen;
        int extra;
        std::string title;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"one alone",
         {"alpha"},
         0,
         "Uninstall this package?",
         {"• alpha\n", trf("confirm.frees", fmt::bytes(2048 * 1024).c_str())},
         {"These packages need it", "Careful"}},
        {"two alone", {"alpha", "delta"}, 0, "Uninstall 2 packages?", {"• alpha\n• delta\n"}, {"need it"}},
        {"two and three more",
         {"alpha", "delta"},
         3,
         "Uninstall 5 packages in total?",
         {"\n\nThese packages need it and would be removed as well:\n• dep1\n• dep2\n• dep3\n\nThat is 3 "
          "more "
          "than you selected.\n"},
         {"… and", "Careful"}},
        {"one and one more",
         {"gamma"},
         1,
         "Uninstall 2 packages in total?",
         {"• dep1\n\nThat is one more than you selected.\n"},
         {"This frees"}},  // neither size is known
        {"twelve more",
         {"alpha"},
         12,
         "Uninstall 13 packages in total?",
         {"• dep10\n… and 2 more\n\nThat is 12 more than you selected."},
         {"• dep11", "Careful"}},
        {"fifteen more",
         {"alpha"},
         15,
         "Uninstall 16 packages in total?",
         {"… and 5 more\n", "\n\nCareful: 15 further packages would be removed along with this.\n"},
         {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the scripted answer of the case before, so it has to come before the removal is
        // started.
        impact(c.chosen, deps(c.extra));
        ASSERT_TRUE(page.select(c.chosen));
        DialogDriver driver([&](SeenDialog& d, int) {
            if (std::string(c.what) == "two and three more") screenshot("packages-confirm-fixture.png");
            EXPECT_EQ(d.type, GTK_MESSAGE_WARNING);
            return GTK_RESPONSE_CANCEL;
        });
        packages_of(app).remove_selected();
        ASSERT_EQ(driver.seen().size(), 1u);
        const SeenDialog d = driver.seen()[0];
        EXPECT_EQ(d.title, c.title);
        for (const auto& p : c.present) EXPECT_TRUE(contains(d.body, p)) << d.body;
        for (const auto& a : c.absent) EXPECT_FALSE(contains(d.body, a)) << d.body;
        // Cancel must end the flow with the dry run alone.
        EXPECT_FALSE(really_removed_anything());
    }
}

// What a removal leaves unneeded is offered only after a removal done in full: with one of
// the chosen packages still there, the library may well be what it needs.
TEST_F(PackagesPage, UnneededIsOfferedOnlyAfterARemovalDoneInFull) {
    database(sample());
    ASSERT_TRUE(page.scan());
    page.show(PkgShow::All);
    page.only_manual(false);
    const std::string alpha = "alpha;1.0;amd64;installed:debian", delta = "delta;1.0;amd64;installed:debian";
    struct Case {
        const char* what;
        bool delta_fails;
    } cases[] = {{"both removed", false}, {"delta not removed", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        impact({"alpha", "delta"}, {});
        // This script names the complete call, so it answers that dry run instead of the general
        // script from impact(). Beyond the two chosen packages it reports beta, which is what the
        // removal would leave without use.
        g_service->script("RemovePackages(uint64 4, ['" + alpha + "', '" + delta + "'], true, true)",
                          {"",
                           "",
                           {fakepk::package(1, alpha.c_str(), ""), fakepk::package(1, delta.c_str(), ""),
                            fakepk::package(1, "beta;1.0;amd64;installed:debian", ""), fakepk::finished(1)}});
        // delta's own removal fails in PackageKit, and the pkexec below fails as well, so the
        // second way of removing it does not help either.
        if (c.delta_fails)
            g_service->script("RemovePackages(uint64 0, ['" + delta + "'], true, false)",
                              {"", "", {fakepk::error_code(5, "delta is in use"), fakepk::finished(2)}});
        write_stand_in_pkexec(bin, c.delta_fails ? "exit 1\n" : "exit 0\n");
        ASSERT_TRUE(page.select({"alpha", "delta"}));
        DialogDriver driver([](SeenDialog& d, int) {
            return int(d.type == GTK_MESSAGE_WARNING ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CLOSE);
        });
        packages_of(app).remove_selected();
        auto results = driver.results();
        ASSERT_EQ(results.size(), 1u);
        std::string text;
        for (const auto& t : results[0].texts) text += t + "\n";
        if (c.delta_fails) {
            EXPECT_TRUE(contains(text, "delta is in use")) << text;
            EXPECT_FALSE(contains(text, "beta")) << text;
        } else {
            // beta is offered with its size, 10 KiB from the sample. alpha must not appear in the
            // offer, as it was chosen and is already gone.
            EXPECT_TRUE(contains(text, "• beta — " + fmt::bytes(10 * 1024))) << text;
            EXPECT_FALSE(contains(text, "• alpha")) << text;
        }
        // The service is shared by all cases, so a failure left in place could reach later
        // removals of delta.
        g_service->forget("RemovePackages(uint64 0, ['" + delta + "'], true, false)");
        // The fixture files have not changed, so a new scan lists both packages again for the next
        // round.
        ASSERT_TRUE(page.scan());
    }
}

TEST_F(PackagesPage, RefusalNamesTheCriticalPackageAndCopiesTheCommand) {
    auto pkgs = sample();
    pkgs.push_back(pkg("dbus", "message bus", "Installed-Size: 3\n"));
    database(pkgs);
    ASSERT_TRUE(page.scan());
    page.show(PkgShow::All);
    page.only_manual(false);

    // A critical package leads to a refusal whether it was chosen or only goes along. The message
    // names just the critical one, while the command lists just what the user chose: libc6 is
    // named, "alpha delta" is in the command.
    struct Case {
        const char* what;
        std::vector<std::string> chosen;
        std::vector<std::string> extra;
        std::string names;
        std::string command;
    } cases[] = {
        {"critical collateral",
         {"alpha", "delta"},
         {"libc6", "dep1"},
         "libc6",
         "sudo apt-get remove alpha delta"},
        {"critical chosen", {"dbus", "gamma"}, {}, "dbus", "sudo apt-get remove dbus gamma"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        impact(c.chosen, c.extra);
        ASSERT_TRUE(page.select(c.chosen));
        std::string copied;
        DialogDriver driver([&](SeenDialog&, int visit) {
            // Copy does not end the dialog: it is shown a second time, and that visit is when the
            // clipboard can be read. This is why two errors are expected below.
            if (visit == 0) return int(GTK_RESPONSE_APPLY);  // Copy, the dialog stays
            copied = clipboard_text();
            return int(GTK_RESPONSE_CLOSE);
        });
        packages_of(app).remove_selected();
        auto errors = driver.of_type(GTK_MESSAGE_ERROR);
        ASSERT_EQ(errors.size(), 2u) << "shown again after Copy";
        EXPECT_EQ(errors[0].title, "This removal would break the system");
        EXPECT_EQ(errors[0].body, std::string(tr("guard.system_critical")) + "\n\n" + c.names + "\n\n" +
                                      tr("guard.do_it_yourself") + "\n\n" + c.command);
        EXPECT_EQ(copied, c.command);
        EXPECT_FALSE(really_removed_anything());
    }
}

TEST_F(PackagesPage, UnknownImpactRefusesEverySystemPackage) {
    database(sample());
    ASSERT_TRUE(page.scan());
    page.show(PkgShow::All);
    fakepk::PrivateBus empty_bus;
    ASSERT_TRUE(empty_bus.ok());
    env_testing::set_packagekit_answer(std::nullopt);
    env_testing::reset_cache();
    // Confirms the starting point: without PackageKit there is nobody on this dpkg system to ask
    // what else would go.
    ASSERT_FALSE(env::packagekit_reachable());
    ASSERT_TRUE(page.select({"alpha"}));
    DialogDriver driver([](SeenDialog&, int) { return int(GTK_RESPONSE_CLOSE); });
    packages_of(app).remove_selected();
    // The shared bus is put back before the assertions, since a failed one leaves the test at once
    // and later cases need the address.
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", g_bus->address().c_str(), TRUE);
    auto errors = driver.of_type(GTK_MESSAGE_ERROR);
    ASSERT_EQ(driver.seen().size(), 1u);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, "What else this removal would take could not be established")
        << "not a claim that it would break the system";
    EXPECT_EQ(errors[0].body, std::string(tr("guard.impact_unknown")) + "\n\n" + tr("guard.do_it_yourself") +
                                  "\n\nsudo apt-get remove alpha");
    // An unknown impact must not lead to a removal by way of pkexec either.
    EXPECT_EQ(pkexec_calls(), "");
}

TEST_F(PackagesPage, WithoutPackageKitPacmansDryRunDecides) {
    put("var/lib/pacman/local/ALPM_DB_VERSION", "9\n");
    // A pacman root holds one directory per package with a `desc` file in it. These two are all
    // the page has to list, as no dpkg database is written.
    for (const char* name : {"alpha", "beta"})
        put(std::string("var/lib/pacman/local/") + name + "-1.0-1/desc",
            std::string("%NAME%\n") + name + "\n\n%VERSION%\n1.0-1\n\n%DESC%\nfixture\n\n%SIZE%\n4096\n\n");
    env_testing::set_packagekit_answer(false);
    env_testing::reset_cache();
    ASSERT_TRUE(page.scan());
    page.show(PkgShow::All);
    page.only_manual(false);
    ASSERT_TRUE(page.select({"alpha"}));

    struct Case {
        const char* what;
        std::string pacman;  // the stand-in's script
        GtkMessageType type;
        std::string title;
        std::vector<std::string> present;
    } cases[] = {
        {"nothing else goes",
         "echo 'alpha 1.0-1'\n",
         GTK_MESSAGE_WARNING,
         "Uninstall this package?",
         {"• alpha\n"}},
        {"pacman refuses",
         "echo \":: removing alpha breaks dependency 'alpha' required by beta\"\n"
         "echo 'error: failed to prepare transaction (could not satisfy dependencies)' >&2\nexit 1\n",
         GTK_MESSAGE_ERROR,
         "What else this removal would take could not be established",
         {tr("guard.impact_unknown"), "pacman -Rp: ",
          ":: removing alpha breaks dependency 'alpha' required by beta", "\n\nsudo pacman -R alpha"}},
        {"pacman hangs",
         "exec sleep 30\n",
         GTK_MESSAGE_ERROR,
         "What else this removal would take could not be established",
         {"pacman did not answer within"}},
    };
    // Shortens the program's time limits to a fiftieth, so the case with the hanging pacman does
    // not take its full wait. That script uses exec, so the process that is ended is the sleep
    // itself and no child is left over.
    EnvGuard scale{"ORCHARDSWEEPER_TEST_TIMEOUT_SCALE", "0.02"};
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(bin / "pacman", "#!/bin/sh\n" + c.pacman);
        chmod((bin / "pacman").c_str(), 0755);
        DialogDriver driver([&](SeenDialog& d, int) {
            if (std::string(c.what) == "pacman refuses") screenshot("packages-pacman-refuses.png");
            return d.type == GTK_MESSAGE_WARNING ? int(GTK_RESPONSE_CANCEL) : int(GTK_RESPONSE_CLOSE);
        });
        packages_of(app).remove_selected();
        // Each case must end after a single dialog, be it the question that is cancelled or the
        // refusal that is closed.
        ASSERT_EQ(driver.seen().size(), 1u);
        const SeenDialog d = driver.seen()[0];
        EXPECT_EQ(d.type, c.type);
        EXPECT_EQ(d.title, c.title);
        for (const auto& p : c.present) EXPECT_TRUE(contains(d.body, p)) << d.body;
    }
    EXPECT_EQ(pkexec_calls(), "");
}

TEST_F(PackagesPage, EssentialPackagesAreSetAsideWithAWarning) {
    auto pkgs = sample();
    pkgs.push_back(pkg("ess-a", "essential one", "Essential: yes\n"));
    pkgs.push_back(pkg("ess-b", "essential two", "Essential: yes\n"));
    database(pkgs);
    ASSERT_TRUE(page.scan());
    page.show(PkgShow::All);
    page.only_manual(false);
    impact({"delta"}, {});

    ASSERT_TRUE(page.select({"ess-a", "ess-b"}));
    {
        DialogDriver driver([](SeenDialog&, int) { return int(GTK_RESPONSE_CLOSE); });
        packages_of(app).remove_selected();
        // With nothing left after setting both aside, the flow must stop and not ask about an
        // empty list.
        ASSERT_EQ(driver.seen().size(), 1u) << "the warning and nothing else";
        EXPECT_EQ(driver.seen()[0].title, "Some packages are needed by the system");
        // Neither package has a size, so their order in the list is not part of what is tested.
        EXPECT_TRUE(contains(driver.seen()[0].body, "ess-a, ess-b") ||
                    contains(driver.seen()[0].body, "ess-b, ess-a"))
            << driver.seen()[0].body;
    }
    ASSERT_TRUE(page.select({"ess-a", "delta"}));
    // Both dialogs are warnings, so the title decides: the note is closed to let the flow go on,
    // the question that follows is cancelled.
    DialogDriver driver([](SeenDialog& d, int) {
        return int(d.type == GTK_MESSAGE_WARNING && d.title == tr("dialog.essential_title")
                       ? GTK_RESPONSE_CLOSE
                       : GTK_RESPONSE_CANCEL);
    });
    packages_of(app).remove_selected();
    ASSERT_EQ(driver.seen().size(), 2u);
    EXPECT_EQ(driver.seen()[0].body,
              "These were left untouched, because removing them would break the system: ess-a");
    EXPECT_EQ(driver.seen()[1].title, "Uninstall this package?");
    EXPECT_TRUE(contains(driver.seen()[1].body, "• delta\n"));
    EXPECT_FALSE(contains(driver.seen()[1].body, "ess-a"));
}

// A thousand rows, each with its own icon, half from the icon theme and half
// from files: every icon reaches its row through the scan (decoded beside
// it), or through a refill that loads them itself.
TEST_F(PackagesPage, ThousandRowsCarryTheirIcons) {
    std::vector<std::string> icons = icon_fixture::theme_icon_names(500);
    std::vector<Pkg> pkgs;
    // The theme may offer fewer than 500 icons; files make up the rest, so there are always a
    // thousand.
    while (icons.size() < 1000) {
        std::string file = root / ("usr/share/pixmaps/icon" + std::to_string(icons.size()) + ".png");
        testing_support::make_dirs(root / "usr/share/pixmaps");
        ASSERT_TRUE(icon_fixture::write_png(file, 48));
        icons.push_back(file);
    }
    for (std::size_t i = 0; i < icons.size(); ++i) {
        // Every seventh package, from 0 to 994, gets a summary with "Terminal". That makes 994 / 7
        // + 1 = 143, the count the search expects at the end.
        Pkg p =
            pkg("package-" + std::to_string(i),
                i % 7 ? "a library of some sort" : "Terminal emulator number " + std::to_string(i), "", true);
        p.icon = icons[i];
        pkgs.push_back(p);
    }
    database(pkgs);
    page.show(PkgShow::All);
    page.only_manual(false);
    auto rows_with_icons = [&] {
        int n = 0;
        for (const auto& name : page.visible_names()) {
            GdkPixbuf* icon = page.cell<GdkPixbuf*>(name, P_PIXBUF);
            if (icon) {
                // An icon that is not square keeps its proportions, so it is enough for one of its
                // sides to measure 16.
                n += gdk_pixbuf_get_width(icon) == 16 || gdk_pixbuf_get_height(icon) == 16;
                g_object_unref(icon);
            }
        }
        return n;
    };
    ASSERT_TRUE(page.scan());
    ASSERT_EQ(page.visible_names().size(), 1000u);
    EXPECT_EQ(rows_with_icons(), 1000);

    // A change of icon theme empties what was kept; the next refill loads again.
    g_signal_emit_by_name(gtk_icon_theme_get_default(), "changed");
    packages_of(app).refill();
    EXPECT_EQ(rows_with_icons(), 1000);

    page.search("TERM");
    EXPECT_EQ(page.visible_names().size(), 143u) << "every seventh summary says Terminal";
}

// A scan's list goes into a new store a slice at a time between turns of the
// main loop; until it is complete the page shows the list it had, read from the
// records it was built from. A refill meanwhile (a language change, a removal)
// takes the new list at once.
TEST_F(PackagesPage, ScanHandBackFillsTheListInSlices) {
    database({pkg("before", "the list before")});
    ASSERT_TRUE(page.scan());
    page.show(PkgShow::All);
    page.only_manual(false);
    ASSERT_EQ(page.visible_names(), std::vector<std::string>{"before"});

    std::vector<Pkg> many;
    for (int i = 0; i < 1000; ++i) many.push_back(pkg("package-" + std::to_string(i), "a library"));
    database(many);
    page.scan_started();
    // Ends when the filling has begun or when everything is already over. The next assertion tells
    // the two apart, so a fill without slices is reported as such and not as a timeout.
    ASSERT_TRUE(
        pump_until([&] { return packages_of(app).fill_pending() || !packages_of(app).loading(); }, 60000));
    ASSERT_TRUE(packages_of(app).fill_pending()) << "the whole list went in within one turn of the main loop";
    int turns = 0;
    // Each round looks at the page first and then lets the main loop do one turn, so the old list
    // is checked between any two slices. The limit on turns keeps a fill that never ends from
    // hanging the test.
    while (packages_of(app).fill_pending() && turns < 100000) {
        EXPECT_EQ(page.visible_names(), std::vector<std::string>{"before"});
        EXPECT_EQ(page.text_cell("before", P_SUMMARY), "the list before");
        EXPECT_EQ(packages_of(app).packages().size(), 1u);
        EXPECT_TRUE(packages_of(app).loading());
        g_main_context_iteration(nullptr, TRUE);
        ++turns;
    }
    // With at most 400 rows in a slice, 1000 rows need three: 400, 400 and 200.
    EXPECT_GE(turns, 3) << "a thousand rows, at most 400 in a slice";
    EXPECT_FALSE(packages_of(app).loading());
    EXPECT_EQ(page.visible_names().size(), 1000u);
    EXPECT_EQ(packages_of(app).packages().size(), 1000u);
    EXPECT_EQ(page.footer(), "1000 of 1000 packages");

    database({pkg("after", "one"), pkg("after-too", "two")});
    page.scan_started();
    ASSERT_TRUE(
        pump_until([&] { return packages_of(app).fill_pending() || !packages_of(app).loading(); }, 60000));
    ASSERT_TRUE(packages_of(app).fill_pending());
    // Called while the new list is still waiting, the refill has to take it over at once and end
    // the loading state without another turn of the main loop.
    packages_of(app).refill();
    EXPECT_FALSE(packages_of(app).fill_pending());
    EXPECT_FALSE(packages_of(app).loading());
    auto names = page.visible_names();
    // Neither package has a size, so the names are sorted here and the comparison does not depend
    // on how the view orders them.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"after", "after-too"}));
    EXPECT_EQ(page.footer(), "2 of 2 packages");
    pump_for(100);
    EXPECT_EQ(page.visible_names().size(), 2u) << "no slice of the adopted fill runs later";
}

// The scan's icon worker: names become files on the ui thread (the theme's
// name and a file once each; nothing for what is kept already), then images.
TEST_F(PackagesPage, IconNamesBecomeFilesAndImages) {
    std::string file = root / "icon.png";
    ASSERT_TRUE(icon_fixture::write_png(file, 32));
    std::vector<std::string> theme_names = icon_fixture::theme_icon_names(1);
    ASSERT_FALSE(theme_names.empty());
    std::string themed = theme_names.front();
    // A change of theme empties the icons kept so far; otherwise a themed icon used by an earlier
    // case would not be asked for again.
    g_signal_emit_by_name(gtk_icon_theme_get_default(), "changed");

    std::string missing = root / "gone.png";
    // Six names become three requests: the empty one is dropped, the repeated file is asked for
    // once, and a name the theme does not know has no file. The missing path stays in, because a
    // path is taken as it is and fails only when it is read.
    auto requests = app_icons::files_to_decode({themed, file, "", file, missing, "no-such-icon-anywhere"});
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].name, themed);
    EXPECT_FALSE(requests[0].file.empty());
    EXPECT_EQ(requests[1].file, file);
    EXPECT_EQ(requests[2].file, missing);
    auto decoded = app_icons::decode(requests, nullptr);
    ASSERT_EQ(decoded.size(), 3u);
    for (int i : {0, 1}) {
        ASSERT_NE(decoded[i].pixbuf, nullptr) << decoded[i].name;
        EXPECT_EQ(gdk_pixbuf_get_width(decoded[i].pixbuf.get()), 16) << decoded[i].name;
    }
    // A file that cannot be read still has its entry in the result, with a null image, so the
    // entries stay in step with the requests.
    EXPECT_EQ(decoded[2].pixbuf, nullptr);
    app_icons::keep(decoded);
    auto again = app_icons::files_to_decode({themed, file, missing});
    // Only images that could be read are kept, so the missing file is requested again and the
    // other two are not.
    ASSERT_EQ(again.size(), 1u) << "what could not be read is tried again";
    EXPECT_EQ(again[0].name, missing);
    EXPECT_NE(app_icons::get(file), nullptr);
    EXPECT_EQ(app_icons::get(missing), nullptr);

    std::atomic<bool> cancel{true};
    // With the flag already set, decoding stops before the first file and hands back nothing.
    EXPECT_TRUE(app_icons::decode(requests, &cancel).empty());
}

// Typing keeps the rows the user selected that still match, and the order the
// user chose by a column header; a refill keeps that order too.
TEST_F(PackagesPage, SearchKeepsSelectionAndSortOrder) {
    database({pkg("alpha-term", "Terminal one", "Installed-Size: 10\n"),
              pkg("beta-term", "Terminal two", "Installed-Size: 30\n"),
              pkg("gamma", "Editor", "Installed-Size: 20\n"),
              pkg("delta-term", "Terminal three", "Installed-Size: 5\n")});
    ASSERT_TRUE(page.scan());
    page.show(PkgShow::All);
    page.only_manual(false);
    EXPECT_EQ(page.visible_names(),
              (std::vector<std::string>{"beta-term", "gamma", "alpha-term", "delta-term"}));
    gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(packages_of(app).sorted()), P_NAME,
                                         GTK_SORT_ASCENDING);
    // One row that matches the search below and one that does not: gamma's summary is "Editor", so
    // it loses its place in the selection and beta-term keeps it.
    ASSERT_TRUE(page.select({"beta-term", "gamma"}));

    page.search("term");
    EXPECT_EQ(page.visible_names(), (std::vector<std::string>{"alpha-term", "beta-term", "delta-term"}));
    GtkTreeSelection* selection = gtk_tree_view_get_selection(page.view());
    EXPECT_EQ(gtk_tree_selection_count_selected_rows(selection), 1);
    // By name beta-term is second among the three matches, hence row 1. The unique_ptr frees the
    // path at the end of the statement.
    EXPECT_TRUE(gtk_tree_selection_path_is_selected(
        selection, std::unique_ptr<GtkTreePath, decltype(&gtk_tree_path_free)>(
                       gtk_tree_path_new_from_indices(1, -1), &gtk_tree_path_free)
                       .get()));
    EXPECT_EQ(page.footer(), "3 of 4 packages");

    page.search("");
    ASSERT_TRUE(page.scan());
    EXPECT_EQ(page.visible_names(),
              (std::vector<std::string>{"alpha-term", "beta-term", "delta-term", "gamma"}));
    int column = -1;
    // Starts with the opposite of what is expected, so the check passes only if the model really
    // reports its order.
    GtkSortType order = GTK_SORT_DESCENDING;
    gtk_tree_sortable_get_sort_column_id(GTK_TREE_SORTABLE(packages_of(app).sorted()), &column, &order);
    EXPECT_EQ(column, P_NAME);
    EXPECT_EQ(order, GTK_SORT_ASCENDING);
}

// The view's order by each column header, either way, and with a search: that
// of GTK's own sort of the same rows (texts collated, equal values left in the
// order they came), also for names that differ only in case or accents.
TEST_F(PackagesPage, SortByEveryColumnIsGtksOrder) {
    std::vector<Pkg> pkgs;
    // The accented name is written as two literals because a hex escape takes in every hex digit
    // that follows: joined together, the "c" of "clair" would become part of it.
    const char* names[] = {"zeta",
                           "Alpha",
                           "alpha",
                           "\xc3\xa9"
                           "clair",
                           "eclair",
                           "beta-term",
                           "Beta",
                           "10tool",
                           "9tool",
                           "gamma-term"};
    // The sizes repeat as 0, 10, 20, 30, so several rows are equal by size and the order among
    // equals is tested too.
    for (std::size_t i = 0; i < std::size(names); ++i)
        pkgs.push_back(pkg(names[i], i % 3 ? "Terminal helper" : "Editor",
                           "Installed-Size: " + std::to_string(i % 4 * 10) + "\n"));
    database(pkgs);
    ASSERT_TRUE(page.scan());
    page.show(PkgShow::All);
    page.only_manual(false);
    auto indices = [](GtkTreeModel* model) {
        std::vector<int> out;
        GtkTreeIter it;
        for (bool ok = gtk_tree_model_get_iter_first(model, &it); ok;
             ok = gtk_tree_model_iter_next(model, &it)) {
            int index = -1;
            // Rows are compared by their index in the records and not by text, since rows that
            // look alike in the sorted column could otherwise change places unnoticed.
            gtk_tree_model_get(model, &it, P_INDEX, &index, -1);
            out.push_back(index);
        }
        return out;
    };
    // A keystroke sorts the rows that pass anew; a header click sorts them again from the order they had.
    for (const char* search : {"", "term"}) {
        for (int column : {P_NAME, P_VERSION, P_SIZE, P_INST, P_USED, P_SOURCE}) {
            for (GtkSortType order : {GTK_SORT_ASCENDING, GTK_SORT_DESCENDING}) {
                std::string what = "column " + std::to_string(column) +
                                   (order == GTK_SORT_ASCENDING ? " up" : " down") + ", search '" + search +
                                   "'";
                gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(packages_of(app).sorted()), column,
                                                     order);
                page.search(search);
                // A new GtkTreeModelSort over the same filter sorts the very rows the page sorts,
                // so the result of GTK's own code is the expected value and nothing has to be
                // written down by hand.
                GObj<GtkTreeModel> reference(gtk_tree_model_sort_new_with_model(packages_of(app).filter()));
                gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(reference.get()), column, order);
                EXPECT_EQ(indices(packages_of(app).sorted()), indices(reference.get())) << what;
                // Sorting again starts from the order both models have at this point, so this step
                // also compares how each one goes from one order to the next.
                for (GtkTreeModel* model : {packages_of(app).sorted(), reference.get()})
                    gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(model), P_NAME,
                                                         GTK_SORT_DESCENDING);
                EXPECT_EQ(indices(packages_of(app).sorted()), indices(reference.get()))
                    << what << ", then by name";
            }
        }
    }
    // Six summaries contain "Terminal", those whose index is no multiple of 3. gamma-term has the
    // summary "Editor" but matches by name, which makes seven.
    EXPECT_EQ(page.visible_names().size(), 7u);
}

// Three snaps stand in for any three packages the flow removes one by one.
class SnapRemoval : public PackagesPage {
  protected:
    void SetUp() override {
        PackagesPage::SetUp();
        // A skip in the base class returns only from the base SetUp, so it has to be asked about
        // here before the page is touched.
        if (IsSkipped()) return;
        database(sample());
        for (const char* n : {"snap-one", "snap-two", "snap-three"}) {
            PackageInfo p{};
            p.id = p.name = n;
            p.source = PkgSource::Snap;
            p.size = 1000;
            // The snaps go straight into the page's records, and sample() is written but not
            // scanned. The page therefore holds three packages until something makes it read the
            // database, and four afterwards; the tests tell by the count whether it did.
            packages_of(app).packages().push_back(p);
        }
        packages_of(app).refill();
    }
    void remove_all(DialogDriver& driver) {
        (void)driver;
        ASSERT_TRUE(page.select({"snap-one", "snap-two", "snap-three"}));
        packages_of(app).remove_selected();
    }
    // Agrees to the question and closes whatever else is shown.
    static int accept(SeenDialog& d, int) {
        return d.type == GTK_MESSAGE_WARNING ? int(GTK_RESPONSE_ACCEPT) : int(GTK_RESPONSE_CLOSE);
    }
};

TEST_F(SnapRemoval, CancelAtTheFirstPromptStopsEverything) {
    // 126 is the status of a dismissed password dialog, so it counts as the user's cancel and not
    // as a failed removal.
    write_stand_in_pkexec(bin, "exit 126\n");
    int rescans = log_lines_with("uninstall: ");
    DialogDriver driver(accept);
    remove_all(driver);
    // The other two snaps must not bring up the prompt again.
    EXPECT_EQ(pkexec_calls(), "snap remove snap-one\n");
    EXPECT_TRUE(driver.saw_progress());
    // The result says the removal was cancelled, and nothing more is asked or reported.
    const SeenDialog* result = driver.progress_result();
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(contains(result->body, "Uninstall cancelled.")) << result->body;
    EXPECT_FALSE(contains(result->body, "could not be uninstalled")) << result->body;
    EXPECT_EQ(driver.of_type(GTK_MESSAGE_ERROR).size(), 0u);
    // No summary line in the log means that the flow did not treat the cancelled run as a finished
    // removal.
    EXPECT_EQ(log_lines_with("uninstall: "), rescans);
    pump_for(300);
    EXPECT_EQ(packages_of(app).packages().size(), 3u) << "the list was not read again";
}

TEST_F(SnapRemoval, AFailureInTheMiddleDoesNotStopTheRest) {
    // pkexec is called as "snap remove NAME", so $3 is the package. Only snap-two fails, and its
    // message on stderr has to reach the result view.
    write_stand_in_pkexec(bin, "case \"$3\" in snap-two) echo 'snap says no' >&2; exit 1;; esac\nexit 0\n");
    DialogDriver driver(accept);
    remove_all(driver);
    EXPECT_EQ(pkexec_calls(), "snap remove snap-one\nsnap remove snap-two\nsnap remove snap-three\n");
    const SeenDialog* result = driver.progress_result();
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(contains(result->body, "The package could not be uninstalled")) << result->body;
    EXPECT_TRUE(contains(result->body, "snap says no")) << result->body;
    EXPECT_EQ(log_lines_with("uninstall: 2 entfernt"), 1);
    // The list goes from the three snaps to the four packages of the database, which shows that
    // the page was read again after a removal that succeeded in part.
    EXPECT_TRUE(pump_until([&] { return packages_of(app).packages().size() == 4u; }, 10000))
        << "read again from the database";
}

TEST_F(PackagesPage, WithoutRemovalRightsTheNativeCommandIsOffered) {
    // A Flatpak build on a pacman system: the terminal command uses pacman.
    put(".flatpak-info", "[Application]\nname=x\n");
    testing_support::make_dirs(root / "var/lib/pacman/local");
    // SetUp has already reset and used these flags without the Flatpak file, so they have to be
    // dropped again for the new file to count.
    paths_testing::reset_cached_flags();
    env_testing::reset_cache();
    ASSERT_FALSE(env::remove_packages().available);
    PackageInfo p{};
    p.id = p.name = "firefox";
    // The list is set by hand, since the case is only about what happens on removal and not about
    // reading a database.
    packages_of(app).packages() = {p};
    packages_of(app).refill();
    page.show(PkgShow::All);
    ASSERT_TRUE(page.select({"firefox"}));
    std::string copied;
    DialogDriver driver([&](SeenDialog&, int visit) {
        // Copy leaves the dialog open, and the clipboard is read on the second visit before
        // closing.
        if (visit == 0) return int(GTK_RESPONSE_APPLY);
        copied = clipboard_text();
        return int(GTK_RESPONSE_CLOSE);
    });
    packages_of(app).remove_selected();
    ASSERT_FALSE(driver.seen().empty());
    EXPECT_EQ(driver.seen()[0].title, tr("dialog.needs_terminal"));
    EXPECT_TRUE(contains(driver.seen()[0].body, "sudo pacman -R firefox")) << driver.seen()[0].body;
    EXPECT_TRUE(contains(driver.seen()[0].body, tr("limit.flatpak_read_only"))) << driver.seen()[0].body;
    EXPECT_EQ(copied, "sudo pacman -R firefox");
    EXPECT_EQ(pkexec_calls(), "");
}

// ---------------------------------------------------------------------------
// This machine's dpkg database and the real packagekitd. The fixture packages
// are installed (and afterwards purged) by packages_page_pkgdb_test.

constexpr const char* kSingle = "orchardsweeper-pagefix-single";
// kDependent needs this package, so removing it always takes two. The cases that select it cancel
// at the question, which leaves both installed for the others.
constexpr const char* kBase = "orchardsweeper-pagefix-base";
constexpr const char* kDependent = "orchardsweeper-pagefix-dependent";
// A program with two automatic libraries: one only it needs, one the dependent needs too.
constexpr const char* kProgram = "orchardsweeper-pagefix-program";
constexpr const char* kLibrary = "orchardsweeper-pagefix-library";
constexpr const char* kShared = "orchardsweeper-pagefix-shared";

bool dpkg_installed(const std::string& name) {
    // The exit status alone is not enough: dpkg still knows a package that was removed but kept
    // its configuration files. Its status then starts with another word than "install".
    auto r = run({"dpkg-query", "-W", "-f", "${Status}", name});
    return r.exit_status == 0 && r.out.rfind("install ok installed", 0) == 0;
}

std::string lower(std::string s) {
    // Changes ASCII letters only; bytes of other characters pass unchanged, so UTF-8 text stays
    // valid.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// These cases change the real package database, so they run only when the parent test has
// installed the packages they use. Cases that ask and cancel leave the packages alone, while two
// others really remove theirs.
class RealDb : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        if (!real_db_run()) GTEST_SKIP() << "started by packages_page_pkgdb_test only";
        I18n::instance().set_language("en");
        // Nothing here may take the second way; a pkexec that fails keeps it from doing anything.
        write_stand_in_pkexec(bin, "exit 127\n");
        m_path.emplace("PATH", bin.path() + ":/usr/sbin:/usr/bin:/sbin:/bin");
        env_testing::reset_cache();
        page.open();
        ASSERT_TRUE(page.scan(180000));
        // The selector is hidden when it has no use, and then everything is listed already.
        if (gtk_widget_get_visible(packages_of(app).show())) page.show(PkgShow::All);
    }
    void TearDown() override {
        if (IsSkipped()) return;
        page.close();
        // The log is printed only after a failure and only for the two ways of removing, as it may
        // tell which of them was taken and what it answered.
        if (HasFailure()) {
            for (const auto& e : Log::instance().recent())
                if (contains(e.text, "PackageKit") || contains(e.text, "pkexec"))
                    std::printf("  log: %s\n", e.text.c_str());
        }
        env_testing::reset_cache();
    }
    std::string tail() const {
        return packages::usage_times_available() ? "" : std::string("  ·  ") + tr("packages.no_atime");
    }
    // As a set, the rows can be compared with dpkg's output without regard to their order.
    std::set<std::string> visible() const {
        auto v = page.visible_names();
        return {v.begin(), v.end()};
    }

    App app;
    PageDriver page{app};
    TempDir bin;
    std::optional<EnvGuard> m_path;
};

TEST_F(RealDb, ListsSearchesAndCountsThisMachinesPackages) {
    // Three fields separated by tabs: name, status and the first line of the description. The
    // expected lists come from dpkg and apt directly and not from the program's own reading.
    auto query = run({"dpkg-query", "-W", "-f", "${Package}\t${Status}\t${binary:Summary}\n"});
    ASSERT_EQ(query.exit_status, 0);
    std::set<std::string> all, with_term;
    std::size_t installed = 0;
    std::istringstream lines(query.out);
    for (std::string line; std::getline(lines, line);) {
        auto t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        // Skips packages that dpkg remembers but that are no longer installed, such as those with
        // only configuration files left.
        if (line.compare(t1 + 1, t2 - t1 - 1, "install ok installed") != 0) continue;
        // Counted apart from the set of names, because a package installed for two architectures
        // gives two lines but one name.
        ++installed;
        std::string name = line.substr(0, t1);
        all.insert(name);
        if (lower(name + " " + line.substr(t2 + 1)).find("term") != std::string::npos) with_term.insert(name);
    }
    std::set<std::string> automatic;
    std::istringstream autos(run({"apt-mark", "showauto"}).out);
    // apt-mark may add an architecture after a colon, which is cut off to match the plain names
    // from dpkg-query.
    for (std::string line; std::getline(autos, line);) automatic.insert(line.substr(0, line.find(':')));

    // The page may also list software from other sources such as snaps, which dpkg does not know,
    // so only system packages are counted.
    std::size_t system = std::count_if(packages_of(app).packages().begin(), packages_of(app).packages().end(),
                                       [](const PackageInfo& p) { return p.source == PkgSource::System; });
    EXPECT_EQ(system, installed);
    ASSERT_TRUE(gtk_widget_get_visible(packages_of(app).only_manual()));
    page.only_manual(true);
    std::set<std::string> manual;
    for (const auto& n : all)
        if (!automatic.count(n)) manual.insert(n);
    EXPECT_EQ(visible(), manual);
    int rows = static_cast<int>(page.visible_names().size());
    EXPECT_EQ(page.footer(),
              trf("footer.packages", rows, static_cast<int>(packages_of(app).packages().size())) + tail());
    screenshot("packages-list.png");

    page.search("TERM");
    // The search works on top of the only-manual filter, so a match that was installed
    // automatically is not expected here.
    std::set<std::string> expected;
    for (const auto& n : with_term)
        if (manual.count(n)) expected.insert(n);
    EXPECT_EQ(visible(), expected);
    EXPECT_TRUE(visible().count(kSingle)) << "its summary says Terminal";
    EXPECT_NE(page.text_cell(kSingle, P_SUMMARY).find("Terminal"), std::string::npos);
    page.only_manual(false);
    EXPECT_GE(visible().size(), expected.size());
    page.search("");
    EXPECT_EQ(visible(), all);
}

TEST_F(RealDb, UninstallsAFixturePackageAndComesBackToItsNeighbour) {
    ASSERT_TRUE(dpkg_installed(kSingle));
    page.only_manual(false);
    int row = page.row_of(kSingle);
    ASSERT_GE(row, 0);
    auto names = page.visible_names();
    // The row below is the natural place to come back to. If the package is the last one, the row
    // above it takes that part.
    std::string neighbour = row + 1 < static_cast<int>(names.size()) ? names[row + 1] : names[row - 1];
    ASSERT_TRUE(page.select({kSingle}));
    DialogDriver driver([&](SeenDialog& d, int) {
        if (d.type != GTK_MESSAGE_WARNING) return int(GTK_RESPONSE_CLOSE);
        screenshot("packages-confirm.png");
        return int(GTK_RESPONSE_ACCEPT);
    });
    packages_of(app).remove_selected();
    auto warnings = driver.of_type(GTK_MESSAGE_WARNING);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, "Uninstall this package?");
    EXPECT_TRUE(contains(warnings[0].body, std::string("• ") + kSingle + "\n")) << warnings[0].body;
    EXPECT_TRUE(driver.saw_progress());
    // A removal without failure or offer ends its progress dialog without a result view. The
    // streamed text is evaluated only when the check fails, so the null pointer is not followed on
    // success.
    EXPECT_EQ(driver.progress_result(), nullptr) << driver.progress_result()->body;
    EXPECT_FALSE(dpkg_installed(kSingle));
    // dpkg -l starts the line of an installed package with "ii" and two spaces, so this asks dpkg
    // a second way.
    EXPECT_EQ(run({"dpkg", "-l", kSingle}).out.find("ii  " + std::string(kSingle)), std::string::npos);
    EXPECT_EQ(read_file(bin / "calls").value_or(""), "") << "removed through PackageKit";

    // The list is read again in the background after the removal, and on a real system that can
    // take long. The neighbour is waited for as well, so an empty list in between does not count.
    ASSERT_TRUE(pump_until([&] { return page.row_of(kSingle) < 0 && page.row_of(neighbour) >= 0; }, 180000));
    // The scroll-back reports where it stopped.
    EXPECT_TRUE(pump_until([&] { return log_lines_with("Anker '" + neighbour + "'") > 0; }, 5000))
        << neighbour;
    EXPECT_TRUE(page.in_view(neighbour)) << neighbour;
}

TEST_F(RealDb, ConfirmationNamesThePackageThatGoesAlong) {
    page.only_manual(false);
    ASSERT_TRUE(page.select({kBase}));
    DialogDriver driver([](SeenDialog&, int) { return int(GTK_RESPONSE_CANCEL); });
    packages_of(app).remove_selected();
    ASSERT_EQ(driver.seen().size(), 1u);
    const SeenDialog d = driver.seen()[0];
    EXPECT_EQ(d.title, "Uninstall 2 packages in total?");
    EXPECT_TRUE(contains(d.body, std::string("These packages need it and would be removed as well:\n• ") +
                                     kDependent + "\n\nThat is one more than you selected.\n"))
        << d.body;
    EXPECT_TRUE(dpkg_installed(kBase));
    EXPECT_TRUE(dpkg_installed(kDependent));
}

TEST_F(RealDb, CriticalPackageIsRefusedWithItsCommand) {
    page.only_manual(false);
    ASSERT_TRUE(page.select({"libc6"}));
    std::string copied;
    DialogDriver driver([&](SeenDialog&, int visit) {
        // The first visit takes the picture and presses Copy; the dialog then comes up again and
        // the clipboard can be read.
        if (visit > 0) {
            copied = clipboard_text();
            return int(GTK_RESPONSE_CLOSE);
        }
        screenshot("packages-refusal.png");
        return int(GTK_RESPONSE_APPLY);
    });
    packages_of(app).remove_selected();
    auto errors = driver.of_type(GTK_MESSAGE_ERROR);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].title, "This removal would break the system");
    EXPECT_TRUE(contains(errors[0].body, "\n\nlibc6")) << errors[0].body;
    EXPECT_TRUE(contains(errors[0].body, "\n\nsudo apt-get remove libc6")) << errors[0].body;
    EXPECT_EQ(copied, "sudo apt-get remove libc6");
    EXPECT_TRUE(dpkg_installed("libc6"));
}

TEST_F(RealDb, OffersWhatTheRemovalLeftUnneededAndRemovesItOnRequest) {
    ASSERT_TRUE(dpkg_installed(kProgram) && dpkg_installed(kLibrary) && dpkg_installed(kShared));
    page.only_manual(false);
    auto library = std::find_if(packages_of(app).packages().begin(), packages_of(app).packages().end(),
                                [](const PackageInfo& p) { return p.name == kLibrary; });
    ASSERT_NE(library, packages_of(app).packages().end());
    // The size is copied now, because the removal replaces the page's list and `library` would
    // then point into records that are gone.
    const std::int64_t size = library->size;
    ASSERT_GT(size, 0);
    ASSERT_TRUE(page.select({kProgram}));
    DialogDriver driver(
        [](SeenDialog& d, int) {
            return int(d.type == GTK_MESSAGE_WARNING ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CLOSE);
        },
        [](const SeenDialog&) {
            screenshot("packages-unneeded.png");
            return int(GTK_RESPONSE_ACCEPT);  // Remove it too
        });
    packages_of(app).remove_selected();

    auto results = driver.results();
    // The library's own removal leaves nothing further without use, so it must not bring up
    // another result view.
    ASSERT_EQ(results.size(), 1u) << "one offer, after the program's removal";
    std::string offer;
    for (const auto& t : results[0].texts) offer += t + "\n";
    EXPECT_TRUE(contains(offer, trf_n("dialog.unneeded_title_one", "dialog.unneeded_title", 1, 1))) << offer;
    EXPECT_TRUE(contains(offer, std::string("• ") + kLibrary + " — " + fmt::bytes(size))) << offer;
    EXPECT_TRUE(contains(offer, trf("confirm.frees", fmt::bytes(size).c_str()))) << offer;
    EXPECT_FALSE(contains(offer, kShared)) << "the dependent still needs it";
    EXPECT_FALSE(contains(offer, std::string("• ") + kProgram));

    // The offer asks as any removal asks: the same confirmation, now for the library.
    auto warnings = driver.of_type(GTK_MESSAGE_WARNING);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_TRUE(contains(warnings[0].body, std::string("• ") + kProgram + "\n")) << warnings[0].body;
    EXPECT_EQ(warnings[1].title, "Uninstall this package?");
    // A position of 0 means that the body begins with the library, so it is the package asked
    // about and not one that goes along.
    EXPECT_EQ(warnings[1].body.rfind(std::string("• ") + kLibrary + "\n", 0), 0u) << warnings[1].body;
    EXPECT_TRUE(contains(warnings[1].body, trf("confirm.frees", fmt::bytes(size).c_str())));
    EXPECT_FALSE(dpkg_installed(kProgram));
    EXPECT_FALSE(dpkg_installed(kLibrary));
    EXPECT_TRUE(dpkg_installed(kShared));
    EXPECT_TRUE(dpkg_installed(kDependent));
    EXPECT_EQ(read_file(bin / "calls").value_or(""), "") << "removed through PackageKit";
    std::printf("[ OFFER ] %s\n", offer.c_str());
    // Waits for the page to read the database again, so the case also covers that both rows
    // disappear.
    ASSERT_TRUE(pump_until([&] { return page.row_of(kLibrary) < 0 && page.row_of(kProgram) < 0; }, 180000));
}

TEST_F(RealDb, EssentialPackageIsSetAsideBeforeTheConfirmation) {
    page.only_manual(false);
    ASSERT_TRUE(page.select({"bash", kBase}));
    // The note about bash is closed so that the flow goes on with kBase, whose question is then
    // cancelled.
    DialogDriver driver([](SeenDialog& d, int) {
        return int(d.title == tr("dialog.essential_title") ? GTK_RESPONSE_CLOSE : GTK_RESPONSE_CANCEL);
    });
    packages_of(app).remove_selected();
    ASSERT_EQ(driver.seen().size(), 2u);
    EXPECT_EQ(driver.seen()[0].body, trf("dialog.essential_body", "bash"));
    EXPECT_EQ(driver.seen()[1].title, "Uninstall 2 packages in total?");
    EXPECT_TRUE(contains(driver.seen()[1].body, std::string("• ") + kBase + "\n"));
    EXPECT_FALSE(contains(driver.seen()[1].body, "• bash"));
    EXPECT_TRUE(dpkg_installed("bash"));
    EXPECT_TRUE(dpkg_installed(kBase));
}

}  // namespace

// Switching what is listed fits the columns to the rows now shown: a system
// package's long version is not cut after the page started with programs only.
TEST_F(PackagesPage, ShowSelectorFitsTheColumnsAgain) {
    // database() writes "Version: 1.0" into every stanza and `extra` after it. The second package
    // brings its own longer version that way, and the case needs that later line to be the one
    // that counts.
    Pkg viewer = pkg("viewer", "Picture viewer", "", true);
    database(
        {viewer, pkg("google-cloud-cli", "Utilities", "Installed-Size: 510000\nVersion: 1:20220127.1-1\n")});
    ASSERT_TRUE(page.scan());
    page.only_manual(false);
    ASSERT_EQ(page.visible_names(), std::vector<std::string>{"viewer"});
    GList* columns = gtk_tree_view_get_columns(page.view());
    // Columns 1 and 2 show version and size. The list from GTK is freed here but the columns still
    // belong to the view.
    auto* version = GTK_TREE_VIEW_COLUMN(g_list_nth_data(columns, 1));
    auto* size = GTK_TREE_VIEW_COLUMN(g_list_nth_data(columns, 2));
    g_list_free(columns);
    // Measured with the view's own font, so the comparison holds for whatever font the display
    // uses. 510000 KiB divided by 1024 gives the 498.05 used for the size.
    GObj<PangoLayout> layout(gtk_widget_create_pango_layout(GTK_WIDGET(page.view()), "1:20220127.1-1"));
    int long_version = 0;
    pango_layout_get_pixel_size(layout.get(), &long_version, nullptr);
    pango_layout_set_text(layout.get(), "498.05 MB", -1);
    int big_size = 0;
    pango_layout_get_pixel_size(layout.get(), &big_size, nullptr);
    // Confirms the starting point: fitted to viewer's short version alone, the column is too
    // narrow for the long one.
    ASSERT_LT(gtk_tree_view_column_get_fixed_width(version), long_version);

    page.show(PkgShow::All);
    EXPECT_GT(gtk_tree_view_column_get_fixed_width(version), long_version);
    EXPECT_GT(gtk_tree_view_column_get_fixed_width(size), big_size);
}

// A scan whose icons take longer to decode hands back after a later scan: the
// later scan's list stays. The first scan's icon is a pipe, so its decoding
// waits until the test writes the image.
TEST_F(PackagesPage, AnEarlierScanDoesNotReplaceALaterOne) {
    std::string pipe = root / "slow-icon.png";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    Pkg viewer = pkg("viewer", "Picture viewer", "", true);
    viewer.icon = pipe;
    database({viewer, pkg("old-tool", "Tool")});
    page.scan_started();
    int writer = -1;
    // Opening a pipe for writing without blocking fails until somebody has it open for reading.
    // Success therefore means that the first scan has reached its icon and now waits for data.
    ASSERT_TRUE(pump_until([&] { return (writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 20000))
        << "the first scan never opened its icon";

    database({pkg("new-a", "A"), pkg("new-b", "B"), pkg("new-c", "C")});
    ASSERT_TRUE(page.scan());
    page.show(PkgShow::All);
    page.only_manual(false);
    ASSERT_EQ(packages_of(app).packages().size(), 3u);

    GObj<GdkPixbuf> png(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16));
    gchar* bytes = nullptr;
    gsize length = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(png.get(), &bytes, &length, "png", nullptr, nullptr));
    // Back to blocking mode, so that the whole image is written even if the pipe cannot take it at
    // once. Closing the pipe then gives the reader its end of file.
    fcntl(writer, F_SETFL, 0);
    EXPECT_EQ(write(writer, bytes, length), static_cast<ssize_t>(length));
    close(writer);
    g_free(bytes);
    // A request list without the pipe means that its image was kept, so the first scan has got as
    // far as handing back. Only now can the checks below show that its list was turned away.
    ASSERT_TRUE(pump_until([&] { return app_icons::files_to_decode({pipe}).empty(); }, 20000))
        << "the first scan's icon was kept";
    pump_for(100);
    EXPECT_EQ(packages_of(app).packages().size(), 3u);
    EXPECT_EQ(page.visible_names(), (std::vector<std::string>{"new-a", "new-b", "new-c"}));
}

TEST_F(PackagesPage, StoppingOrRestartingTheCleanUpScanLeavesThePackageScanWhole) {
    std::string pipe = root / "slow-icon.png";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    GObj<GdkPixbuf> png(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16));
    gchar* bytes = nullptr;
    gsize length = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(png.get(), &bytes, &length, "png", nullptr, nullptr));
    std::string later = root / "later-icon.png";
    // A second icon in an ordinary file comes after the one that waits. If stopping the clean-up
    // scan also stopped the package scan's decoding, this is the icon that would be missing.
    write_file(later, std::string(bytes, length));
    Pkg first = pkg("viewer", "Picture viewer", "", true);
    first.icon = pipe;
    Pkg second = pkg("writer", "Text writer", "", true);
    second.icon = later;
    database({first, second});
    page.scan_started();
    int fd = -1;
    ASSERT_TRUE(pump_until([&] { return (fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 20000))
        << "the package scan never reached its icons";

    // The clean-up scan is started and stopped while the package scan waits for an icon.
    pages::CleanPage& clean = *app.page<pages::CleanPage>();
    clean.reload();
    clean.cancel();
    // The clean-up scan must have ended completely while the package scan still waits on its pipe;
    // only then is the image written and the package scan let go on.
    ASSERT_TRUE(pump_until([&] { return !pages::CleanPage::Testing(clean).scanning(); }, 30000));
    fcntl(fd, F_SETFL, 0);
    EXPECT_EQ(write(fd, bytes, length), static_cast<ssize_t>(length));
    close(fd);
    g_free(bytes);
    ASSERT_TRUE(pump_until([&] { return !packages_of(app).loading(); }, 20000));
    EXPECT_EQ(packages_of(app).packages().size(), 2u);
    EXPECT_TRUE(app_icons::files_to_decode({pipe, later}).empty())
        << "an icon of the package scan was skipped";
    while (clean.busy()) g_usleep(1000);
}
