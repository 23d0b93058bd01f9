// The support of the in-process GUI tests:
// - a private Xvfb display, a temporary home with its XDG folders and no session bus,
//   set up once per test program before GTK starts:
//     static auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new gui_testing::DisplayEnvironment);
//   Tests start with REQUIRE_DISPLAY(); it skips when no display could be had;
// - running the main loop until something holds (pump_until, pump_for);
// - screenshots into $ORCHARD_TEST_OUTPUT/screenshots (screenshot);
// - answering the modal dialogs the code under test runs (DialogDriver).
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace gui_testing {

inline bool& display_ready() {
    static bool ready = false;
    return ready;
}

class DisplayEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        char tmpl[] = "/tmp/orchard-gui-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        m_root = tmpl;
        setenv("HOME", (m_root + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_root + "/home/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_root + "/home/.local/share").c_str(), 1);
        setenv("XDG_CACHE_HOME", (m_root + "/home/.cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (m_root + "/run").c_str(), 1);
        testing_support::make_dirs(m_root + "/home/.config");
        testing_support::make_dirs(m_root + "/home/.local/share");
        testing_support::make_dirs(m_root + "/run");
        chmod((m_root + "/run").c_str(), 0700);
        // No session bus and no accessibility bridge: nothing of the developer's session is reached.
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + m_root + "/no-bus").c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("GDK_BACKEND", "x11", 1);
        unsetenv("WAYLAND_DISPLAY");
        if (!testing_support::have_program("Xvfb")) return;
        m_display = std::make_unique<testing_support::VirtualDisplay>(1600, 1000);
        if (!m_display->ok()) return;
        display_ready() = gtk_init_check(nullptr, nullptr);
    }

    void TearDown() override {
        m_display.reset();
        if (!m_root.empty()) testing_support::remove_tree(m_root);
    }

  private:
    std::string m_root;
    std::unique_ptr<testing_support::VirtualDisplay> m_display;
};

#define REQUIRE_DISPLAY() \
    if (!gui_testing::display_ready()) GTEST_SKIP() << "no X display (Xvfb) available"

// Runs the main loop until cond() holds or timeout_ms pass; returns cond().
inline bool pump_until(const std::function<bool()>& cond, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline void pump_for(int ms) {
    pump_until([] { return false; }, ms);
}

// ---- screenshots ----

// The whole screen, or the part `crop` names ("WxH+X+Y").
inline void screenshot(const std::string& name, const std::string& crop = "") {
    std::vector<std::string> argv{"import", "-window", "root"};
    if (!crop.empty()) argv.insert(argv.end(), {"-crop", crop});
    argv.push_back(testing_support::screenshot_path(name));
    testing_support::run(argv);
}

// One widget as it draws itself, also one that is not on screen; false when the file
// could not be written.
inline bool screenshot(GtkWidget* widget, const std::string& name) {
    int w = std::max(1, gtk_widget_get_allocated_width(widget));
    int h = std::max(1, gtk_widget_get_allocated_height(widget));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    bool ok = cairo_surface_write_to_png(surface, testing_support::screenshot_path(name).c_str()) ==
              CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

// ---- dialogs ----

// Every label's text, each followed by a newline, visible or not.
inline void all_label_text(GtkWidget* w, std::string& out) {
    if (GTK_IS_LABEL(w)) {
        const char* t = gtk_label_get_text(GTK_LABEL(w));
        if (t && *t) out += std::string(t) + "\n";
        return;
    }
    if (GTK_IS_CONTAINER(w)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* c = children; c; c = c->next) all_label_text(GTK_WIDGET(c->data), out);
        g_list_free(children);
    }
}

// The texts of the visible labels and text views, in widget order.
inline void visible_texts(GtkWidget* w, std::vector<std::string>& out) {
    if (GTK_IS_LABEL(w) && gtk_widget_get_visible(w)) {
        const char* t = gtk_label_get_text(GTK_LABEL(w));
        if (t && *t) out.push_back(t);
    }
    if (GTK_IS_TEXT_VIEW(w) && gtk_widget_get_visible(w)) {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w));
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        gchar* t = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
        if (t && *t) out.push_back(t);
        g_free(t);
    }
    if (GTK_IS_CONTAINER(w)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* c = children; c; c = c->next) visible_texts(GTK_WIDGET(c->data), out);
        g_list_free(children);
    }
}

// A dialog as the driver met it.
struct SeenDialog {
    GtkWidget* widget = nullptr;
    GtkMessageType type = GTK_MESSAGE_OTHER;  // OTHER for a dialog that is not a message dialog
    std::string title;                        // primary text of a message dialog, else the window title
    std::string body;  // secondary text of a message dialog, else every label joined by newlines
    std::vector<std::string> texts;  // the visible labels and text views
    int response = 0;                // the answer it was given, 0 for none yet
    bool has(const std::string& part) const {
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::string& t) { return t.find(part) != std::string::npos; });
    }
};

inline SeenDialog describe(GtkWidget* w) {
    SeenDialog d;
    d.widget = w;
    visible_texts(w, d.texts);
    if (GTK_IS_MESSAGE_DIALOG(w)) {
        gchar* text = nullptr;
        gchar* secondary = nullptr;
        g_object_get(w, "text", &text, "secondary-text", &secondary, "message-type", &d.type, nullptr);
        d.title = text ? text : "";
        d.body = secondary ? secondary : "";
        g_free(text);
        g_free(secondary);
        return d;
    }
    const char* title = gtk_window_get_title(GTK_WINDOW(w));
    d.title = title ? title : "";
    all_label_text(w, d.body);
    return d;
}

inline std::vector<GtkWidget*> visible_dialogs() {
    std::vector<GtkWidget*> out;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t; t = t->next)
        if (GTK_IS_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data)))
            out.push_back(GTK_WIDGET(t->data));
    g_list_free(tops);
    return out;
}

// The dialog in front: the newest visible one that no other visible dialog is transient for.
inline GtkWidget* top_dialog() {
    std::vector<GtkWidget*> dialogs = visible_dialogs();
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
        bool covered = std::any_of(dialogs.begin(), dialogs.end(), [&](GtkWidget* other) {
            return GTK_WIDGET(gtk_window_get_transient_for(GTK_WINDOW(other))) == *it;
        });
        if (!covered) return *it;
    }
    return nullptr;
}

// Answers the modal dialogs the code under test runs, from a timer on the main loop (which
// also turns inside a dialog's own loop). Each tick it asks `answer` about the dialog in
// front, or with every_dialog about each visible dialog not answered yet, for the response
// to give: 0 waits for the next tick, kHandled means the answer did what was needed itself.
class DialogDriver {
  public:
    static constexpr int kHandled = INT_MIN;
    // `visit` counts the ticks the dialog was asked about since it appeared.
    using Answer = std::function<int(SeenDialog& dialog, int visit)>;
    struct Options {
        int interval_ms = 25;
        bool every_dialog = false;
        int settle_ticks = 0;   // ticks a dialog is mapped before it is asked, again after each answer
        int give_up_ticks = 0;  // then the dialog in front is closed on every tick (0: never)
        // Ticks also while an answer runs: a response may run another dialog in a loop of its own.
        bool nested = true;
    };

    explicit DialogDriver(Answer answer) : DialogDriver(std::move(answer), Options{}) {}
    DialogDriver(Answer answer, Options options) : m_answer(std::move(answer)), m_options(options) {
        m_timer = g_timeout_add(static_cast<guint>(m_options.interval_ms), &DialogDriver::tick, this);
    }
    virtual ~DialogDriver() {
        g_source_remove(m_timer);
        forget_current();
    }
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;

    // Every dialog as it appeared, and again when it was answered and is still there.
    const std::deque<SeenDialog>& all_seen() const { return m_seen; }
    // The dialogs answered, as they were when answered.
    const std::vector<SeenDialog>& answered() const { return m_answered; }
    bool gave_up() const { return m_gave_up; }

  private:
    static gboolean tick(gpointer p) {
        auto* self = static_cast<DialogDriver*>(p);
        if (self->m_busy && !self->m_options.nested) return G_SOURCE_CONTINUE;
        self->m_busy = true;
        if (self->m_options.give_up_ticks > 0 && ++self->m_ticks > self->m_options.give_up_ticks) {
            self->m_gave_up = true;
            if (GtkWidget* d = top_dialog()) gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_DELETE_EVENT);
        } else if (self->m_options.every_dialog) {
            std::vector<GtkWidget*> dialogs = visible_dialogs();
            for (GtkWidget* d : dialogs) g_object_ref(d);  // an answer may destroy the others
            for (GtkWidget* d : dialogs)
                if (gtk_widget_get_visible(d)) self->ask_once(d);
            for (GtkWidget* d : dialogs) g_object_unref(d);
        } else if (GtkWidget* d = top_dialog()) {
            self->visit(d);
        }
        self->m_busy = false;
        return G_SOURCE_CONTINUE;
    }

    void forget_current() {
        if (m_current)
            g_object_remove_weak_pointer(G_OBJECT(m_current), reinterpret_cast<gpointer*>(&m_current));
        m_current = nullptr;
    }

    bool settled(GtkWidget* w) {
        if (!gtk_widget_get_mapped(w)) return false;
        return ++m_mapped_ticks > m_options.settle_ticks;
    }

    void respond(GtkWidget* w, SeenDialog& d, int response) {
        d.response = response;
        m_answered.push_back(d);
        if (response != kHandled) gtk_dialog_response(GTK_DIALOG(w), response);
    }

    // The dialog in front, followed while it stays.
    void visit(GtkWidget* w) {
        if (w != m_current) {
            forget_current();
            m_current = w;  // cleared when the dialog is destroyed
            g_object_add_weak_pointer(G_OBJECT(m_current), reinterpret_cast<gpointer*>(&m_current));
            m_visits = 0;
            m_mapped_ticks = 0;
            m_seen.push_back(describe(w));
        } else if (m_was_answered) {
            m_seen.push_back(describe(w));  // the same dialog runs again
            m_mapped_ticks = 0;
        }
        m_was_answered = false;
        if (!settled(w)) return;
        SeenDialog& d = m_seen.back();  // a deque: stays while nested ticks add
        int response = m_answer(d, m_visits++);
        if (response == 0 || m_current != w) return;
        m_was_answered = true;
        respond(w, d, response);
    }

    // Every visible dialog, until it has been answered once.
    void ask_once(GtkWidget* w) {
        if (g_object_get_data(G_OBJECT(w), "gui-testing-answered")) return;
        SeenDialog d = describe(w);
        int response = m_answer(d, 0);
        if (response == 0) return;
        g_object_set_data(G_OBJECT(w), "gui-testing-answered", GINT_TO_POINTER(1));
        m_seen.push_back(d);
        respond(w, d, response);
    }

    Answer m_answer;
    Options m_options;
    guint m_timer = 0;
    bool m_busy = false;  // an answer is running
    int m_ticks = 0;
    GtkWidget* m_current = nullptr;
    int m_visits = 0;
    int m_mapped_ticks = 0;
    bool m_was_answered = false;
    bool m_gave_up = false;
    std::deque<SeenDialog> m_seen;
    std::vector<SeenDialog> m_answered;
};

}  // namespace gui_testing
