// The services the pages share, the information dialogs' menu entries and the restart as
// administrator.
#include <unistd.h>

#include <string>
#include <vector>

#include "core/elevate.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "core/strutil.h"
#include "gui/app.h"
#include "gui/dialogs/about.h"
#include "gui/dialogs/first_run.h"
#include "gui/dialogs/limitations.h"
#include "gui/dialogs/permissions.h"
#include "gui/widgets.h"

void App::show_privileged_command(const std::string& command, const char* explain_key) {
    show_privileged_commands({command}, explain_key);
}

void App::show_privileged_commands(const std::vector<std::string>& commands, const char* explain_key) {
    // A null `explain_key` falls back to the general explanation "limit.generic".
    widgets::copy_command_dialog(m_window, tr(explain_key ? explain_key : "limit.generic"), commands);
}

gboolean App::lock_click(GtkTreeView* view, GdkEventButton* event, App* app, GtkTreeViewColumn* name_col,
                         int lock_column, const char* list) {
    // FALSE passes the click on to GTK's own handling; TRUE below stops it there.
    if (!widgets::lock_hit(view, event, name_col, lock_column)) return FALSE;
    Log::instance().infof("Klick auf das Schloss (%s) → Neustart als Administrator", list);
    app->action_restart_as_root();
    return TRUE;
}

namespace {

// The administrator instance has ended: it either ran and was closed, or pkexec
// gave up (refused or dismissed authorisation, or no agent).
void root_instance_ended(GPid pid, gint status, gpointer self) {
    g_spawn_close_pid(pid);
    auto* app = static_cast<App*>(self);
    // True for exit status 0 alone: a non-zero exit code or an end by signal leads to the branch
    // that brings the window back.
    if (g_spawn_check_wait_status(status, nullptr)) {
        Log::instance().infof("Administrator-Instanz beendet, diese zieht nach");
        gtk_main_quit();
        return;
    }
    Log::instance().warnf("Neustart als Administrator kam nicht zustande");
    // Undoes the hide in action_restart_as_root, before the dialog opens with this window as its
    // parent.
    if (app->m_window) gtk_widget_show(app->m_window);
    widgets::message(app->m_window, GTK_MESSAGE_INFO, su::without_mnemonic(tr("menu.restart_as_root")),
                     tr("root.not_granted"));
}

}  // namespace

void App::action_about() {
    dialogs::about(m_window);
}

void App::action_licenses(GtkWidget* parent) {
    dialogs::licenses(parent);
}

void App::action_limitations() {
    dialogs::limitations(m_window);
}

void App::show_permission_notice(bool at_startup) {
    dialogs::permission_notice(m_window, at_startup, m_status, [this] {
        // The status goes to the page visible when this callback runs, not the one that was
        // showing when the notice opened. Without a stack or a visible page nothing is set.
        const char* page = m_stack ? gtk_stack_get_visible_child_name(GTK_STACK(m_stack)) : nullptr;
        if (page) set_page_status(page, "status.copied");
    });
}

void App::show_first_run_notice() {
    dialogs::first_run_notice(m_window);
}

void App::action_restart_as_root() {
    int x = 0, y = 0, width = 0, height = 0;
    if (m_window) {
        // Read while the window is still shown, since the new instance is handed these figures and
        // the hide comes further down. Without a window all four stay 0.
        gtk_window_get_position(GTK_WINDOW(m_window), &x, &y);
        gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
    }
    Log::instance().infof("Neustart als Administrator angefordert (Fenster %dx%d+%d+%d)", width, height, x,
                          y);
    std::string error;
    GPid pid = 0;
    // On failure `error` holds a translation key, and the window has not been hidden yet, so there
    // is nothing to undo.
    if (!elevate::restart_as_root(x, y, width, height, error, &pid)) {
        widgets::message(m_window, GTK_MESSAGE_WARNING, su::without_mnemonic(tr("menu.restart_as_root")),
                         tr(error.c_str()));
        return;
    }
    remember_geometry();
    if (m_window) gtk_widget_hide(m_window);
    // The main loop keeps running with the window hidden, and root_instance_ended decides from the
    // child's exit whether to quit or to show it again. `this` is passed as a bare pointer, so the
    // App has to outlive the watch.
    g_child_watch_add(pid, root_instance_ended, this);
}
