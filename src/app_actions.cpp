// Actions and services of the clean-up and packages pages, the information
// dialogs and the restart as administrator.
#include <algorithm>
#include <memory>
#include <string>

#include "app.h"
#include "app_actions.h"
#include "gobj.h"
#include "i18n.h"
#include "labels.h"
#include "logger.h"

namespace {

constexpr guint kScrollTickMs = 30;
constexpr int kScrollMaxTries = 30;

void not_built_yet(const char* what) {
    Log::instance().infof("Noch nicht eingebaut: %s", what);
}

// A modal message box with the standard close button; runs it and destroys it.
[[maybe_unused]] void message(GtkWindow* parent, GtkMessageType type, const std::string& title,
                              const std::string& body) {
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               type, GTK_BUTTONS_CLOSE, "%s", title.c_str());
    if (!body.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", body.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

struct CopiedIcon {
    GtkEntry* entry;  // weak: null once the entry is gone
};

// "icon-press" of the read-only command fields: the copy icon copies the text.
[[maybe_unused]] void command_field_copied(GtkEntry* entry, GtkEntryIconPosition position, GdkEvent*,
                                           gpointer) {
    if (position != GTK_ENTRY_ICON_SECONDARY) return;
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), gtk_entry_get_text(entry), -1);
    gtk_entry_set_icon_from_icon_name(entry, GTK_ENTRY_ICON_SECONDARY, "object-select-symbolic");
    auto* back = new CopiedIcon{entry};
    g_object_add_weak_pointer(G_OBJECT(entry), reinterpret_cast<gpointer*>(&back->entry));
    g_timeout_add_seconds(
        2,
        +[](gpointer p) -> gboolean {
            std::unique_ptr<CopiedIcon> icon(static_cast<CopiedIcon*>(p));
            if (icon->entry) {
                g_object_remove_weak_pointer(G_OBJECT(icon->entry),
                                             reinterpret_cast<gpointer*>(&icon->entry));
                gtk_entry_set_icon_from_icon_name(icon->entry, GTK_ENTRY_ICON_SECONDARY,
                                                  "edit-copy-symbolic");
            }
            return G_SOURCE_REMOVE;
        },
        back);
    auto* status = static_cast<GObject*>(g_object_get_data(G_OBJECT(entry), "status"));
    if (status && GTK_IS_LABEL(status)) gtk_label_set_text(GTK_LABEL(status), tr("status.copied"));
}

struct Restore {
    GtkTreeView* view;  // weak: null once the view is gone
    int row;
    std::string anchor;
    int name_col;
    int tries;
};

bool row_has_anchor(GtkTreeModel* model, GtkTreeIter* iter, int name_col, const std::string& anchor) {
    gchar* text = nullptr;
    gtk_tree_model_get(model, iter, name_col, &text, -1);
    GChars owned(text);
    return text && anchor == text;
}

// Depth-first, parents before their children.
GtkTreePath* find_anchor(GtkTreeModel* model, GtkTreeIter* parent, int name_col, const std::string& anchor) {
    GtkTreeIter iter;
    for (bool more = gtk_tree_model_iter_children(model, &iter, parent); more;
         more = gtk_tree_model_iter_next(model, &iter)) {
        if (row_has_anchor(model, &iter, name_col, anchor)) return gtk_tree_model_get_path(model, &iter);
        if (GtkTreePath* below = find_anchor(model, &iter, name_col, anchor)) return below;
    }
    return nullptr;
}

bool in_visible_range(GtkTreeView* view, GtkTreePath* target) {
    GtkTreePath* start = nullptr;
    GtkTreePath* end = nullptr;
    if (!gtk_tree_view_get_visible_range(view, &start, &end)) return false;
    bool inside = gtk_tree_path_compare(start, target) <= 0 && gtk_tree_path_compare(target, end) <= 0;
    gtk_tree_path_free(start);
    gtk_tree_path_free(end);
    return inside;
}

gboolean restore_tick(gpointer p) {
    auto* r = static_cast<Restore*>(p);
    if (!r->view || !GTK_IS_TREE_VIEW(r->view)) return G_SOURCE_REMOVE;
    GtkTreeModel* model = gtk_tree_view_get_model(r->view);
    if (!model) return G_SOURCE_REMOVE;
    int top_rows = gtk_tree_model_iter_n_children(model, nullptr);
    if (top_rows == 0) return G_SOURCE_REMOVE;

    GtkTreePath* target = nullptr;
    if (!r->anchor.empty() && r->name_col >= 0) target = find_anchor(model, nullptr, r->name_col, r->anchor);
    if (!target) target = gtk_tree_path_new_from_indices(std::min(r->row, top_rows - 1), -1);
    std::unique_ptr<GtkTreePath, decltype(&gtk_tree_path_free)> owned(target, &gtk_tree_path_free);

    if (in_visible_range(r->view, target)) {
        GChars where(gtk_tree_path_to_string(target));
        Log::instance().infof("Liste: Stelle %s steht (nach %d Versuchen, Anker '%s')", where.get(), r->tries,
                              r->anchor.c_str());
        return G_SOURCE_REMOVE;
    }
    if (++r->tries > kScrollMaxTries) {
        Log::instance().warnf("Liste: Stelle nicht erreicht (Anker '%s', Zeile %d von %d)", r->anchor.c_str(),
                              r->row, top_rows);
        return G_SOURCE_REMOVE;
    }
    if (r->tries == 1) {
        gtk_tree_view_expand_to_path(r->view, target);
        gtk_tree_view_set_cursor(r->view, target, nullptr, FALSE);
    }
    gtk_tree_view_scroll_to_cell(r->view, target, nullptr, TRUE, 0.5f, 0.0f);
    return G_SOURCE_CONTINUE;
}

void free_restore(gpointer p) {
    auto* r = static_cast<Restore*>(p);
    if (r->view) g_object_remove_weak_pointer(G_OBJECT(r->view), reinterpret_cast<gpointer*>(&r->view));
    delete r;
}

GtkWidget* command_label(const std::string& command) {
    GtkWidget* label = gtk_label_new(nullptr);
    std::string markup = "<tt>" + escape("sudo " + command) + "</tt>";
    gtk_label_set_markup(GTK_LABEL(label), markup.c_str());
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    gtk_widget_set_margin_top(label, 6);
    gtk_widget_set_margin_bottom(label, 6);
    return label;
}

}  // namespace

void App::show_privileged_command(const std::string& command, const char* explain_key) {
    GtkWidget* dialog = gtk_dialog_new_with_buttons(
        tr("dialog.needs_terminal"), m_window ? GTK_WINDOW(m_window) : nullptr,
        GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), tr("button.copy"),
        GTK_RESPONSE_APPLY, tr("dialog.close"), GTK_RESPONSE_CLOSE, nullptr);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_margin_start(box, 20);
    gtk_widget_set_margin_end(box, 20);
    gtk_widget_set_margin_top(box, 16);
    gtk_widget_set_margin_bottom(box, 10);
    gtk_box_pack_start(GTK_BOX(box), labels::wrapping(tr(explain_key ? explain_key : "limit.generic"), 60),
                       FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), command_label(command), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE, 0);
    gtk_widget_show_all(box);

    std::string with_sudo = "sudo " + command;
    while (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_APPLY)
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), with_sudo.c_str(), -1);
    gtk_widget_destroy(dialog);
}

gboolean App::lock_click(GtkTreeView* view, GdkEventButton* event, App* app, GtkTreeViewColumn* name_col,
                         int lock_column) {
    if (!view || !event || event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
    GtkTreePath* path = nullptr;
    GtkTreeViewColumn* column = nullptr;
    int cell_x = 0, cell_y = 0;
    if (!gtk_tree_view_get_path_at_pos(view, static_cast<int>(event->x), static_cast<int>(event->y), &path,
                                       &column, &cell_x, &cell_y))
        return FALSE;
    bool hit = false;
    GtkTreeIter iter;
    GtkTreeModel* model = gtk_tree_view_get_model(view);
    if (column == name_col && gtk_tree_model_get_iter(model, &iter, path)) {
        gchar* lock = nullptr;
        gtk_tree_model_get(model, &iter, lock_column, &lock, -1);
        GdkRectangle area;
        gtk_tree_view_get_cell_area(view, path, column, &area);
        hit = lock && *lock && cell_x > area.width / 2;
        g_free(lock);
    }
    gtk_tree_path_free(path);
    if (!hit) return FALSE;
    app->action_restart_as_root();
    return TRUE;
}

void App::scroll_back_to_row(GtkTreeView* view, int row, const std::string& anchor, int name_col) {
    auto* r = new Restore{view, row, anchor, name_col, 0};
    if (view) g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&r->view));
    g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, kScrollTickMs, restore_tick, r, free_restore);
}

void App::start_scan() {
    not_built_yet("start_scan");
}
void App::refill_clean_view() {}
void App::update_clean_footer() {}

void App::start_package_scan() {
    not_built_yet("start_package_scan");
}
void App::refill_package_view() {}
void App::update_package_footer() {}

void App::action_about() {
    not_built_yet("action_about");
}
void App::action_licenses(GtkWidget*) {
    not_built_yet("action_licenses");
}
void App::action_limitations() {
    not_built_yet("action_limitations");
}
void App::show_permission_notice(bool) {
    not_built_yet("show_permission_notice");
}
void App::show_first_run_notice() {
    not_built_yet("show_first_run_notice");
}
void App::action_restart_as_root() {
    not_built_yet("action_restart_as_root");
}

#ifdef ORCHARD_TEST_HOOKS
namespace app_actions_testing {
void message(GtkWindow* parent, GtkMessageType type, const std::string& title, const std::string& body) {
    ::message(parent, type, title, body);
}
void command_field_copied(GtkEntry* entry, GtkEntryIconPosition position) {
    ::command_field_copied(entry, position, nullptr, nullptr);
}
}  // namespace app_actions_testing
#endif
