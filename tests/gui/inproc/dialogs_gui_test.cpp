// The information dialogs and the restart as administrator, driven in this
// process on a private Xvfb display. Each dialog is photographed into
// $ORCHARD_TEST_OUTPUT/screenshots.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/elevate.h"
#include "core/environment.h"
#include "core/gobj.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/window_manager.h"
#include "display_fixture.h"
#include "gui/app.h"
#include "test_support.h"

namespace {

using gui_testing::pump_for;
using gui_testing::pump_until;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

[[maybe_unused]] auto* const kDisplay =
    ::testing::AddGlobalTestEnvironment(new gui_testing::DisplayEnvironment);

// ---- looking into widget trees ----

void collect(GtkWidget* widget, const std::function<void(GtkWidget*)>& visit) {
    // The parent is visited before its children, so results come in tree order; the limitations
    // test relies on this when it compares commands as a list.
    visit(widget);
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* c = children; c; c = c->next) collect(GTK_WIDGET(c->data), visit);
        // The caller owns the list cells but not the widgets in them, so the cells alone are
        // freed.
        g_list_free(children);
    }
}

// The filter is the run-time check against type, while T merely sets the cast, so both must name
// the same class. Subclasses match too. The pointers are borrowed and hold only while the widgets
// live.
template <class T>
std::vector<T*> widgets_of(GtkWidget* root, GType type) {
    std::vector<T*> found;
    collect(root, [&](GtkWidget* w) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(w, type)) found.push_back(reinterpret_cast<T*>(w));
    });
    return found;
}

// gtk_label_get_text gives the text as displayed, without markup, and the copies stay valid after
// the dialog is destroyed.
std::vector<std::string> label_texts(GtkWidget* root) {
    std::vector<std::string> texts;
    for (GtkLabel* l : widgets_of<GtkLabel>(root, GTK_TYPE_LABEL)) texts.push_back(gtk_label_get_text(l));
    return texts;
}

// Gives the first exact match in tree order, or null when no label has that text.
GtkLabel* label_with(GtkWidget* root, const std::string& text) {
    for (GtkLabel* l : widgets_of<GtkLabel>(root, GTK_TYPE_LABEL))
        if (text == gtk_label_get_text(l)) return l;
    return nullptr;
}

bool has_class(GtkWidget* w, const char* name) {
    return gtk_style_context_has_class(gtk_widget_get_style_context(w), name);
}

bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

std::string clipboard_text() {
    // The wait runs the main loop, so other sources may be dispatched before it returns. It gives
    // null when the clipboard holds no text, which becomes an empty string here.
    GChars text(gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)));
    return text ? text.get() : "";
}

std::string message_text(GtkWidget* dialog, const char* property) {
    gchar* text = nullptr;
    g_object_get(dialog, property, &text, nullptr);
    // g_object_get hands out a newly allocated string. The owner frees it on leaving the function,
    // after the returned std::string has been built from it; a null property reads as empty.
    GChars owned(text);
    return text ? text : "";
}

using gui_testing::top_dialog;

// Sends the Escape key to a window the way the keyboard would.
void press_escape(GtkWidget* window) {
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), GDK_KEY_Escape,
                                      &keys, &n);
    // keys[0] below needs at least one entry. A failed ASSERT leaves just this helper, so the
    // calling step carries on and the dialog stays open.
    ASSERT_GT(n, 0);
    GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
    // gdk_event_free drops a reference on the window, while gtk_widget_get_window lends one
    // without a reference, so the event must take its own.
    ev->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    ev->key.keyval = GDK_KEY_Escape;
    ev->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    ev->key.group = static_cast<guint8>(keys[0].group);
    ev->key.time = GDK_CURRENT_TIME;
    // GTK 3 expects a device on input events and warns about a synthesized event that has none.
    gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    // The event goes straight to GTK's dispatcher and not through the X server, so the window does
    // not need the keyboard focus.
    gtk_main_do_event(ev);
    gdk_event_free(ev);
    g_free(keys);
}

// ---- driving modal dialogs ----

// Steps run one per tick against the dialog in front, once it has been on screen for a
// few ticks; a step returns false to be asked again on the next tick. The shared driver
// gives up (closing whatever is open) after its deadline.
class DialogDriver : public gui_testing::DialogDriver {
  public:
    using Step = std::function<bool(GtkWidget* dialog)>;
    // The callback captures this before m_steps and m_next are constructed, so it must not run
    // until the constructor is done. At 40 ms a tick, 3 settling ticks make about 120 ms and
    // giving up after 250 ticks about 10 seconds.
    explicit DialogDriver(std::vector<Step> steps)
        : gui_testing::DialogDriver([this](gui_testing::SeenDialog& d, int) { return next(d.widget); },
                                    {.interval_ms = 40, .settle_ticks = 3, .give_up_ticks = 250}),
          m_steps(std::move(steps)) {}
    // True once every step has returned true, which does not prove that the last dialog closed. It
    // stays false if the driver gave up with steps left.
    bool finished() const { return m_next == m_steps.size(); }
    int dialogs_seen() const { return static_cast<int>(all_seen().size()); }

  private:
    int next(GtkWidget* dialog) {
        // finished() is tested first, which keeps the index in range when a dialog is still open
        // after the last step. A 0 leaves m_next alone, so the same step is asked again.
        if (finished() || !m_steps[m_next](dialog)) return 0;
        ++m_next;
        return kHandled;  // the next state gets time to draw
    }
    std::vector<Step> m_steps;
    std::size_t m_next = 0;
};

// The response is captured by value because the step runs after this function has returned.
DialogDriver::Step respond(int response) {
    return [response](GtkWidget* d) {
        gtk_dialog_response(GTK_DIALOG(d), response);
        return true;
    };
}

DialogDriver::Step screenshot(const std::string& name) {
    return [name](GtkWidget* d) {
        // A failed picture is reported, but the step still counts as done; otherwise the later
        // step that closes the dialog would not be reached.
        EXPECT_TRUE(gui_testing::screenshot(d, name + ".png")) << name;
        return true;
    };
}

class DialogsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        SettingsStore::instance().reset_for_testing();
        // Both saved files go as well as the settings in memory, so a notice marked as seen or a
        // window size from an earlier test cannot leak into this one.
        std::remove(SettingsStore::instance().path().c_str());
        std::remove(WindowManager::instance().path().c_str());
        // Many assertions compare literal English texts, so the language may not depend on the
        // machine.
        I18n::instance().set_language("en");
        // Must come before the window is built, or build_window could still get answers cached
        // under another test's environment.
        forget_environment();
        m_app.build_window();
        m_app.apply_theme();
        gtk_widget_show_all(m_app.m_window);
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(m_app.m_window); }, 5000));
    }
    void TearDown() override {
        // The timer goes before the window, so it cannot fire for a widget that has been
        // destroyed.
        m_app.m_fit_timer.reset();
        // TearDown also runs when SetUp skipped for want of a display, and then no window was
        // built.
        if (m_app.m_window) gtk_widget_destroy(m_app.m_window);
        paths_testing::set_system_root("");
        elevate_testing::pretend_not_root(false);
        forget_environment();
        pump_for(10);
    }
    // Call this after changing the variables or the system root; an answer cached before the
    // change would otherwise stay in use.
    static void forget_environment() {
        env_testing::reset_cache();
        paths_testing::reset_cached_flags();
    }
    // A Snap, with the host file-system view when hostfs is true.
    void become_snap(bool hostfs) {
        // emplace destroys a guard already held before making the new one, so calling this again
        // does not stack guards.
        m_snap.emplace("SNAP", "/snap/orchardsweeper/12");
        m_snap_name.emplace("SNAP_NAME", "orchardsweeper");
        if (hostfs) testing_support::make_dirs(m_root / "var/lib/snapd/hostfs");
        paths_testing::set_system_root(m_root.path());
        forget_environment();
    }
    void become_flatpak() {
        // With the system root moved to the temporary directory, this file takes the place of
        // /.flatpak-info, the file found inside a Flatpak sandbox.
        write_file(m_root / ".flatpak-info", "[Application]\nname=org.orchardsweeper.OrchardSweeper\n");
        paths_testing::set_system_root(m_root.path());
        forget_environment();
    }

    // Members are destroyed in reverse order: the App goes first, while the environment guards and
    // the directory still exist.
    TempDir m_root;
    std::optional<EnvGuard> m_snap, m_snap_name;
    App m_app;
};

// ---- about and licences ----

TEST_F(DialogsTest, AboutShowsVersionMakerAndTheSnapLineOnlyInASnap) {
    struct Case {
        const char* name;
        std::optional<std::string> version, revision;
        const char* snap_line;  // null: no Snap line
    };
    // The version brings the Snap line and the revision merely adds the bracket: "1.0.1" with "12"
    // gives "Snap 1.0.1 (Revision 12)", with an empty revision just "Snap 1.0.1". Without either
    // there is no line.
    const Case cases[] = {
        {"about", std::nullopt, std::nullopt, nullptr},
        {"about_snap", "1.0.1", "12", "Snap 1.0.1 (Revision 12)"},
        {"about_snap_no_revision", "1.0.1", "", "Snap 1.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnvGuard version("SNAP_VERSION", c.version);
        EnvGuard revision("SNAP_REVISION", c.revision);
        std::vector<std::string> texts;
        std::string title;
        bool resizable = true;
        DialogDriver driver({screenshot(c.name), [&](GtkWidget* d) {
                                 texts = label_texts(d);
                                 title = gtk_window_get_title(GTK_WINDOW(d));
                                 resizable = gtk_window_get_resizable(GTK_WINDOW(d));
                                 gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CLOSE);
                                 return true;
                             }});
        m_app.action_about();
        ASSERT_TRUE(driver.finished());
        EXPECT_EQ(title, "About");
        EXPECT_FALSE(resizable);
        EXPECT_TRUE(contains(texts, "OrchardSweeper"));
        EXPECT_TRUE(contains(texts, "Version 1.0.1 (Build 1071)"));
        EXPECT_TRUE(contains(texts, "OrchardSweeper developers"));
        EXPECT_TRUE(contains(texts, "\u00A9 2026 OrchardSweeper developers"));
        EXPECT_TRUE(contains(texts, "support@orchardsweeper.example.org"));
        EXPECT_TRUE(contains(texts, "https://orchardsweeper.example.org/download"));
        EXPECT_TRUE(contains(texts, "Disclaimer"));
        // Searches by prefix, so the row without a Snap line fails on a Snap line of whatever
        // wording.
        bool any_snap = std::any_of(texts.begin(), texts.end(),
                                    [](const std::string& t) { return t.rfind("Snap ", 0) == 0; });
        if (c.snap_line)
            EXPECT_TRUE(contains(texts, c.snap_line));
        else
            EXPECT_FALSE(any_snap);
    }
}

// Keeps empty lines, so n newlines give n + 1 entries: "a\n\nb" becomes "a", "" and "b", and an
// empty text becomes one empty line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    lines.push_back(text.substr(start));
    return lines;
}

std::string buffer_text(GtkWidget* dialog) {
    std::vector<GtkTextView*> views = widgets_of<GtkTextView>(dialog, GTK_TYPE_TEXT_VIEW);
    // The text is returned only if the dialog has exactly one text view; with none or several the
    // result is empty and the comparisons in the caller fail.
    if (views.size() != 1) return "";
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(views[0]);
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    GChars text(gtk_text_buffer_get_text(buffer, &start, &end, FALSE));
    return text.get();
}

TEST_F(DialogsTest, LicensesOpenOverAboutListBothGroupsAndAboutStays) {
    GtkWidget* about = nullptr;
    GtkWidget* parent_of_licenses = nullptr;
    std::string text;
    bool about_back = false;
    // The front dialog changes between steps: APPLY on the about dialog opens the licences over
    // it, closing those brings the about dialog back, and the last step closes that too.
    DialogDriver driver({
        [&](GtkWidget* d) {
            about = d;
            gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_APPLY);
            return true;
        },
        screenshot("licenses"),
        [&](GtkWidget* d) {
            parent_of_licenses = GTK_WIDGET(gtk_window_get_transient_for(GTK_WINDOW(d)));
            text = buffer_text(d);
            gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CLOSE);
            return true;
        },
        [&](GtkWidget* d) {
            // Compares widget addresses, so the dialog in front must be the same one as before and
            // not a second about dialog.
            about_back = d == about;
            gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CLOSE);
            return true;
        },
    });
    m_app.action_about();
    ASSERT_TRUE(driver.finished());
    EXPECT_EQ(parent_of_licenses, about);
    EXPECT_TRUE(about_back) << "the about dialog should stay open under the licences";

    // rfind with position 0 can match at the start only, so this tests a prefix.
    EXPECT_EQ(text.rfind("OrchardSweeper \u2014 GPL-3.0-or-later\n\n" + std::string(tr("licenses.body")), 0),
              0u);
    std::vector<std::string> lines = lines_of(text);
    auto bundled = std::find(lines.begin(), lines.end(), "Included in this package:");
    // Has to stop the test here, since bundled + 1 would step past the end if the heading were
    // absent.
    ASSERT_NE(bundled, lines.end());
    std::vector<std::string> rest(bundled + 1, lines.end());
    // 15 items, a blank line and a heading, 6 items, a blank line and the closing sentence make 25
    // lines. The items are therefore at 0 to 14 and 17 to 22, and this check keeps the fixed
    // indexes below in range.
    ASSERT_EQ(rest.size(), 15u + 2u + 6u + 2u);
    auto is_item = [](const std::string& l) { return l.rfind("  \u2022 ", 0) == 0; };
    EXPECT_TRUE(std::all_of(rest.begin(), rest.begin() + 15, is_item));
    EXPECT_EQ(rest[0], "  \u2022 GTK 3 \u2014 LGPL-2.1-or-later");
    EXPECT_EQ(rest[14], "  \u2022 Zenity \u2014 LGPL-2.1-or-later");
    EXPECT_EQ(rest[15], "");
    EXPECT_EQ(rest[16], "Invoked, not redistributed:");
    EXPECT_TRUE(std::all_of(rest.begin() + 17, rest.begin() + 23, is_item));
    EXPECT_EQ(rest[22], "  \u2022 dpkg / APT \u2014 GPL-2.0-or-later");
    EXPECT_EQ(rest[23], "");
    EXPECT_EQ(rest[24],
              "\u2026 and 23 further components (MIT, BSD, X11 and similar). Their licence texts are in the "
              "package.");
}

// ---- first-run notice ----

TEST_F(DialogsTest, FirstRunNoticeShowsOnceAndEscapeRecordsIt) {
    std::vector<std::string> texts;
    std::string title;
    // The Escape step returns true whether or not the key closed the notice, so finished() alone
    // would not show a failure; gave_up() is checked as well.
    DialogDriver driver({screenshot("first_run"), [&](GtkWidget* d) {
                             title = gtk_window_get_title(GTK_WINDOW(d));
                             texts = label_texts(d);
                             press_escape(d);
                             return true;
                         }});
    m_app.show_first_run_notice();
    ASSERT_TRUE(driver.finished());
    EXPECT_FALSE(driver.gave_up()) << "Escape did not close the notice";
    EXPECT_EQ(title, "Before you start");
    EXPECT_TRUE(contains(texts, "This program deletes for good"));
    EXPECT_TRUE(contains(texts, std::string("\u2022 ") + tr("firstrun.point_permanent")));
    EXPECT_TRUE(contains(texts, std::string("\u2022 ") + tr("firstrun.point_backup")));
    EXPECT_TRUE(SettingsStore::instance().get().delete_notice_seen);
    // Looks into the stored file as well as the settings in memory; a file that cannot be read
    // counts as empty and fails the check.
    EXPECT_NE(read_file(SettingsStore::instance().path()).value_or("").find("\"delete_notice_seen\": true"),
              std::string::npos);

    // Next start: the stored setting keeps it away.
    SettingsStore::instance().reset_for_testing();
    // The reset emptied the settings in memory, so the flag can only come back from the file.
    SettingsStore::instance().load();
    // The step is there for a notice that opens against expectation: it closes it, and the test
    // fails on the count instead of hanging in the modal loop.
    DialogDriver second({respond(GTK_RESPONSE_CLOSE)});
    m_app.show_first_run_notice();
    // 300 ms cover about seven driver ticks, more than the three a dialog needs to settle.
    pump_for(300);
    EXPECT_EQ(second.dialogs_seen(), 0);
}

// ---- permission notice ----

// A native build, and a Snap whose host view is already connected, have no
// command to offer: nothing at start, "Nothing to set up" from the menu.
TEST_F(DialogsTest, NothingToSetUpWithoutAFixCommand) {
    struct Case {
        const char* name;
        bool snap;
    };
    // The native case must run first, because the Snap environment is not undone within the loop.
    for (const Case c : {Case{"permissions_native", false}, Case{"permissions_snap_connected", true}}) {
        SCOPED_TRACE(c.name);
        if (c.snap) become_snap(true);
        {
            // The inner block ends this driver before the next one starts; its unused CLOSE step
            // would otherwise answer the dialog meant for the second driver.
            DialogDriver at_start({respond(GTK_RESPONSE_CLOSE)});
            m_app.show_permission_notice(true);
            pump_for(300);
            EXPECT_EQ(at_start.dialogs_seen(), 0) << "no notice at start";
        }
        std::string text, secondary;
        DialogDriver driver({screenshot(c.name), [&](GtkWidget* d) {
                                 text = message_text(d, "text");
                                 secondary = message_text(d, "secondary-text");
                                 gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CLOSE);
                                 return true;
                             }});
        m_app.show_permission_notice(false);
        ASSERT_TRUE(driver.finished());
        EXPECT_EQ(text, "Nothing to set up");
        EXPECT_EQ(secondary, "This version already has the access it needs — nothing to connect.");
    }
}

// Holds copies of what the notice showed, since the widgets may be gone by the time the test
// compares them.
struct NoticeSeen {
    std::string title;
    std::string entry_text;
    int width_chars = 0;
    std::vector<std::pair<int, int>> picture_sizes;
    bool plain_card = false, good_card = false;
    bool snap_link = false;
    bool open_after_copies = false;
    std::string clipboard;
    std::string status;
};

void inspect_notice(GtkWidget* d, NoticeSeen& seen) {
    seen.title = gtk_window_get_title(GTK_WINDOW(d));
    std::vector<GtkEntry*> entries = widgets_of<GtkEntry>(d, GTK_TYPE_ENTRY);
    // With any other number of entries the fields keep their defaults, an empty text and width 0,
    // and the test's comparisons fail.
    if (entries.size() == 1) {
        seen.entry_text = gtk_entry_get_text(entries[0]);
        seen.width_chars = gtk_entry_get_width_chars(entries[0]);
    }
    for (GtkImage* image : widgets_of<GtkImage>(d, GTK_TYPE_IMAGE))
        if (GdkPixbuf* pb = gtk_image_get_pixbuf(image))
            seen.picture_sizes.emplace_back(gdk_pixbuf_get_width(pb), gdk_pixbuf_get_height(pb));
    for (GtkFrame* frame : widgets_of<GtkFrame>(d, GTK_TYPE_FRAME)) {
        // The flags add up over all frames, so one frame of each class is enough.
        seen.plain_card |= has_class(GTK_WIDGET(frame), "card-plain");
        seen.good_card |= has_class(GTK_WIDGET(frame), "card-good");
    }
    seen.snap_link = label_with(d, "https://orchardsweeper.example.org/download") != nullptr &&
                     label_with(d, tr("permissions.snap_limited")) != nullptr;
}

TEST_F(DialogsTest, SnapWithoutHostViewGetsTheNoticeAtStartAndCopyKeepsItOpen) {
    become_snap(false);
    // Cleared first, so that the "Command copied." found later must come from this dialog.
    gtk_label_set_text(GTK_LABEL(m_app.m_status), "");
    NoticeSeen seen;
    int copies = 0;
    DialogDriver driver({
        screenshot("permissions_snap"),
        [&](GtkWidget* d) {
            inspect_notice(d, seen);
            return true;
        },
        [&](GtkWidget* d) {
            // This step is asked three times: the first two calls raise copies to 1 and 2, press
            // APPLY and return false, and the third finds 2, records the state and closes. Copying
            // twice shows that APPLY leaves the dialog open.
            if (copies == 2) {
                seen.open_after_copies = gtk_widget_get_visible(d);
                seen.clipboard = clipboard_text();
                seen.status = gtk_label_get_text(GTK_LABEL(m_app.m_status));
                gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CLOSE);
                return true;
            }
            ++copies;
            gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_APPLY);
            return false;
        },
    });
    m_app.show_permission_notice(true);
    ASSERT_TRUE(driver.finished());
    std::string command = env::snap_connect_command();
    EXPECT_EQ(seen.title, "Permissions");
    EXPECT_EQ(seen.entry_text, command);
    EXPECT_EQ(seen.width_chars, static_cast<int>(command.size()) + 6);
    EXPECT_EQ(seen.picture_sizes, (std::vector<std::pair<int, int>>{{332, 140}, {332, 140}}));
    EXPECT_TRUE(seen.plain_card);
    EXPECT_TRUE(seen.good_card);
    EXPECT_TRUE(seen.snap_link);
    EXPECT_TRUE(seen.open_after_copies);
    EXPECT_EQ(seen.clipboard, command);
    EXPECT_EQ(seen.status, "Command copied.");
}

TEST_F(DialogsTest, FirstStartInASnapShowsTheFirstRunNoticeThenThePermissionNotice) {
    become_snap(false);
    std::vector<std::string> titles;
    auto note_and_close = [&](GtkWidget* d) {
        titles.push_back(gtk_window_get_title(GTK_WINDOW(d)));
        gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CLOSE);
        return true;
    };
    // Both steps are copies of the same lambda, but they share titles by reference, so the vector
    // records the order in which the notices appeared.
    DialogDriver driver({note_and_close, note_and_close});
    m_app.show_first_run_notice();
    m_app.show_permission_notice(true);
    ASSERT_TRUE(driver.finished());
    EXPECT_EQ(titles, (std::vector<std::string>{"Before you start", "Permissions"}));
}

// ---- limitations ----

TEST_F(DialogsTest, LimitationsListReasonsAndOnlyRealCommands) {
    struct Case {
        const char* name;
        bool snap;
        const char* header;
    };
    for (const Case c : {Case{"limitations_flatpak", false, "This is the Flatpak version."},
                         Case{"limitations_snap", true, "This is the Snap version."}}) {
        SCOPED_TRACE(c.name);
        if (c.snap)
            become_snap(false);
        else
            become_flatpak();
        // Read after the switch, since the list depends on the environment now in force.
        std::vector<env::Limitation> limits = env::limitations();
        ASSERT_FALSE(limits.empty());
        std::vector<std::string> texts;
        std::vector<std::string> monospace;
        DialogDriver driver({screenshot(c.name), [&](GtkWidget* d) {
                                 texts = label_texts(d);
                                 // gtk_label_get_label returns the raw markup and so reveals the
                                 // <tt> tag, whereas gtk_label_get_text returns the bare command
                                 // that can be compared with fix_command.
                                 for (GtkLabel* l : widgets_of<GtkLabel>(d, GTK_TYPE_LABEL))
                                     if (std::string(gtk_label_get_label(l)).rfind("<tt>", 0) == 0)
                                         monospace.push_back(gtk_label_get_text(l));
                                 gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CLOSE);
                                 return true;
                             }});
        m_app.action_limitations();
        ASSERT_TRUE(driver.finished());
        ASSERT_FALSE(texts.empty());
        EXPECT_TRUE(contains(texts, c.header));
        std::vector<std::string> commands;
        for (const auto& l : limits) {
            EXPECT_TRUE(contains(texts, tr(l.what_key))) << l.what_key;
            EXPECT_TRUE(contains(texts, tr(l.reason_key))) << l.reason_key;
            if (!l.fix_command.empty()) commands.push_back(l.fix_command);
        }
        // Comparing whole lists checks order and number too, so a command shown for a limitation
        // that has none would fail.
        EXPECT_EQ(monospace, commands);
        if (c.snap)
            EXPECT_FALSE(commands.empty());
        else
            EXPECT_TRUE(commands.empty());
        // Takes down this round's disguise, so the Flatpak marker is not still there in the Snap
        // round. The caches are cleared by the next become_ call or by TearDown.
        m_snap.reset();
        m_snap_name.reset();
        testing_support::remove_tree(m_root / ".flatpak-info");
    }
}

// ---- restart as administrator ----

class RestartTest : public DialogsTest {
  protected:
    void SetUp() override {
        DialogsTest::SetUp();
        // An ASSERT or skip in the base SetUp returns from that function alone, so its outcome has
        // to be asked for here.
        if (HasFatalFailure() || IsSkipped()) return;
        elevate_testing::pretend_not_root(true);
        write_file(m_bin / "cookie", "x");
        // The test's own directory comes first, so its pkexec is found before an installed one,
        // while the system directories remain for other programs.
        m_path.emplace("PATH", m_bin.path() + ":/usr/bin:/bin");
        m_cookie.emplace("XAUTHORITY", m_bin / "cookie");
    }
    // A stand-in pkexec that ends with the given status.
    void pkexec_exits(int status) {
        write_file(m_bin / "pkexec", "#!/bin/sh\nexit " + std::to_string(status) + "\n");
        // The search along PATH accepts executable files only, so the script needs its mode set
        // after writing.
        chmod((m_bin / "pkexec").c_str(), 0755);
    }
    // Matches the beginning of an entry, so callers can leave out parts that vary, such as the
    // window position after "1100x720+".
    static bool logged(const std::string& prefix) {
        for (const auto& e : Log::instance().recent())
            if (e.text.rfind(prefix, 0) == 0) return true;
        return false;
    }

    TempDir m_bin;
    std::optional<EnvGuard> m_path, m_cookie;
};

TEST_F(RestartTest, RefusedAuthorisationBringsTheWindowBackWithTheMessage) {
    // 126 is the status with which pkexec reports that the user dismissed the authentication.
    pkexec_exits(126);
    // Entries from earlier tests would otherwise satisfy the searches below.
    Log::instance().clear();
    std::string text, secondary;
    bool window_visible_with_message = false;
    DialogDriver driver({screenshot("restart_not_granted"), [&](GtkWidget* d) {
                             text = message_text(d, "text");
                             secondary = message_text(d, "secondary-text");
                             // Recorded while the message is open, because the window has to be
                             // back before the user reads it and not just afterwards.
                             window_visible_with_message = gtk_widget_get_visible(m_app.m_window);
                             gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CLOSE);
                             return true;
                         }});
    m_app.action_restart_as_root();
    EXPECT_FALSE(gtk_widget_get_visible(m_app.m_window)) << "hidden while the root instance runs";
    EXPECT_TRUE(testing_support::exists(WindowManager::instance().path())) << "geometry not saved";
    EXPECT_TRUE(logged("Neustart als Administrator angefordert (Fenster 1100x720+"));
    // The action has already returned while the child process runs, so the main loop must be
    // pumped until its end is noticed and the message has been answered.
    ASSERT_TRUE(pump_until([&] { return driver.finished(); }, 10000));
    EXPECT_TRUE(window_visible_with_message);
    EXPECT_EQ(text, "Restart as administrator…");
    EXPECT_EQ(secondary, tr("root.not_granted"));
    EXPECT_TRUE(logged("Neustart als Administrator kam nicht zustande"));
    EXPECT_TRUE(gtk_widget_get_visible(m_app.m_window));
}

TEST_F(RestartTest, FirstInstanceQuitsWhenTheRootInstanceEndsNormally) {
    pkexec_exits(0);
    Log::instance().clear();
    m_app.action_restart_as_root();
    EXPECT_FALSE(gtk_widget_get_visible(m_app.m_window));
    bool timed_out = false;
    // Ends the loop after 10 seconds if the App does not, so a failure cannot block the whole run.
    // The leading plus turns the lambda into the plain function pointer that GLib takes.
    guint guard = g_timeout_add_seconds(
        10,
        +[](gpointer p) -> gboolean {
            *static_cast<bool*>(p) = true;
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        &timed_out);
    gtk_main();
    // A guard that fired has already removed itself, and removing it twice makes GLib complain.
    // One that did not fire must go, as it points at a local variable.
    if (!timed_out) g_source_remove(guard);
    EXPECT_FALSE(timed_out) << "the main loop was not ended";
    EXPECT_TRUE(logged("Administrator-Instanz beendet, diese zieht nach"));
    EXPECT_FALSE(logged("Neustart als Administrator kam nicht zustande"));
}

TEST_F(RestartTest, UnavailableRestartWarnsWithTheReason) {
    // m_bin holds no pkexec because pkexec_exits was not called here, and replacing the guard
    // drops the system directories from the search.
    m_path.emplace("PATH", m_bin.path());  // no pkexec anywhere
    std::string text, secondary;
    DialogDriver driver({[&](GtkWidget* d) {
        text = message_text(d, "text");
        secondary = message_text(d, "secondary-text");
        gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CLOSE);
        return true;
    }});
    m_app.action_restart_as_root();
    // Needs no pumping, unlike the refused case: the warning opens and is answered before the
    // action returns, and the window stays visible.
    ASSERT_TRUE(driver.finished());
    EXPECT_TRUE(gtk_widget_get_visible(m_app.m_window));
    EXPECT_EQ(text, "Restart as administrator…");
    EXPECT_EQ(secondary, tr("limit.no_pkexec"));
}

}  // namespace
