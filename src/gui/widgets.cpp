/*
 * Builds the modal dialogs, tree view columns and tree or list stores that the windows share. The
 * dialog functions run a nested main loop and destroy their dialog before they return, so the
 * caller owns nothing afterwards; run_copying alone leaves its dialog to the caller. A column that
 * shows a lock carries a pointer to the lock's renderer, and the click test reads it back, so it
 * reports no hit on a column that was not marked first. Stores take their column types from a
 * table checked against the column numbers.
 */
#include "gui/widgets.h"

#include <memory>

#include "core/gobj.h"
#include "core/i18n.h"
#include "gui/columns.h"
#include "gui/labels.h"

namespace widgets {

namespace {

constexpr const char* kLockCellKey = "orchard-lock-cell";

// A null parent or a widget that is not itself a window gives null, and the dialog then opens
// without a transient parent.
GtkWindow* window_of(GtkWidget* parent) {
    return parent && GTK_IS_WINDOW(parent) ? GTK_WINDOW(parent) : nullptr;
}

// A modal message dialog over parent without buttons yet.
GtkWidget* message_dialog(GtkWidget* parent, GtkMessageType type, const std::string& title,
                          const std::string& body) {
    // The title goes through "%s" because GTK takes a printf format here; a percent sign in a file
    // name would otherwise be read as a conversion.
    GtkWidget* dialog = gtk_message_dialog_new(
        window_of(parent), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
        GTK_BUTTONS_NONE, "%s", title.c_str());
    if (!body.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", body.c_str());
    return dialog;
}

// Each command on a line of its own, run through sudo.
std::string with_sudo(const std::vector<std::string>& commands) {
    // The separator depends on whether text already holds something, not on the index, so skipped
    // empty commands leave no blank line: {"", "a", "", "b"} gives "sudo a\nsudo b". If all are
    // empty, so is the result, which copy_command_dialog tests.
    std::string text;
    for (const auto& c : commands)
        if (!c.empty()) text += (text.empty() ? "sudo " : "\nsudo ") + c;
    return text;
}

GtkWidget* command_label(const std::string& text) {
    GtkWidget* label = gtk_label_new(nullptr);
    // Escaped because the label parses markup: an "&&" or "<" in a command would make it invalid.
    std::string markup = "<tt>" + escape(text) + "</tt>";
    gtk_label_set_markup(GTK_LABEL(label), markup.c_str());
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    // A long path has no spaces to break at, so wrapping may also split inside a word.
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    gtk_widget_set_margin_top(label, 6);
    gtk_widget_set_margin_bottom(label, 6);
    return label;
}

}  // namespace

void message(GtkWidget* parent, GtkMessageType type, const std::string& title, const std::string& body) {
    GtkWidget* dialog = message_dialog(parent, type, title, body);
    // GTK's own Close would come in the desktop's language, not the window's.
    gtk_dialog_add_button(GTK_DIALOG(dialog), tr("dialog.close"), GTK_RESPONSE_CLOSE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

bool confirm(GtkWidget* parent, const std::string& title, const std::string& body, const char* action_label,
             bool destructive, bool action_is_default) {
    GtkWidget* dialog =
        message_dialog(parent, destructive ? GTK_MESSAGE_WARNING : GTK_MESSAGE_QUESTION, title, body);
    gtk_dialog_add_button(GTK_DIALOG(dialog), tr("button.cancel"), GTK_RESPONSE_CANCEL);
    GtkWidget* action = gtk_dialog_add_button(GTK_DIALOG(dialog), action_label, GTK_RESPONSE_ACCEPT);
    if (destructive) gtk_style_context_add_class(gtk_widget_get_style_context(action), "destructive-action");
    // Decides what Enter does: unless the caller asks for the action, it cancels.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                    action_is_default ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    // Escape and the window's close button give other responses than ACCEPT, so they count as a
    // refusal.
    bool accepted = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT;
    gtk_widget_destroy(dialog);
    return accepted;
}

// Copy answers with APPLY, which ends gtk_dialog_run but not the dialog; running it again keeps
// the window open for further copies. The first other response is returned, and the dialog still
// exists then.
int run_copying(GtkDialog* dialog, const std::string& text, const std::function<void()>& copied) {
    int response;
    while ((response = gtk_dialog_run(dialog)) == GTK_RESPONSE_APPLY) {
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), -1);
        if (copied) copied();
    }
    return response;
}

void copy_command_dialog(GtkWidget* parent, const char* explain, const std::vector<std::string>& commands) {
    const std::string text = with_sudo(commands);
    GtkWidget* dialog = gtk_dialog_new_with_buttons(
        tr("dialog.needs_terminal"), window_of(parent),
        GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), nullptr, nullptr);
    // Nothing to run: no Copy that would put an empty command on the clipboard.
    if (!text.empty()) gtk_dialog_add_button(GTK_DIALOG(dialog), tr("button.copy"), GTK_RESPONSE_APPLY);
    gtk_dialog_add_button(GTK_DIALOG(dialog), tr("dialog.close"), GTK_RESPONSE_CLOSE);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_margin_start(box, 20);
    gtk_widget_set_margin_end(box, 20);
    gtk_widget_set_margin_top(box, 16);
    gtk_widget_set_margin_bottom(box, 10);
    gtk_box_pack_start(GTK_BOX(box), labels::wrapping(explain, 60), FALSE, FALSE, 0);
    if (!text.empty()) gtk_box_pack_start(GTK_BOX(box), command_label(text), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE, 0);
    // gtk_dialog_run shows the dialog itself but not children added to its content area.
    gtk_widget_show_all(box);
    run_copying(GTK_DIALOG(dialog), text);
    gtk_widget_destroy(dialog);
}

void pack_lock_cell(GtkTreeViewColumn* column, int model_column) {
    GtkCellRenderer* lock = gtk_cell_renderer_pixbuf_new();
    g_object_set(lock, "stock-size", GTK_ICON_SIZE_MENU, "xpad", 4, nullptr);
    gtk_tree_view_column_pack_end(column, lock, FALSE);
    gtk_tree_view_column_add_attribute(column, lock, "icon-name", model_column);
    mark_lock_cell(column, lock);
}

// Stores a bare pointer without a reference: the renderer must stay packed in this column, which
// keeps it alive. Marking again replaces the earlier renderer.
void mark_lock_cell(GtkTreeViewColumn* column, GtkCellRenderer* lock) {
    g_object_set_data(G_OBJECT(column), kLockCellKey, lock);
}

// True only for a single left press on the lock of a row that has one. lock_column must be the
// model column that feeds the lock's icon name, since a null or empty name means the row shows no
// lock.
bool lock_hit(GtkTreeView* view, GdkEventButton* event, GtkTreeViewColumn* name_col, int lock_column) {
    if (!view || !event || event->type != GDK_BUTTON_PRESS || event->button != 1 || !name_col) return false;
    auto* lock = static_cast<GtkCellRenderer*>(g_object_get_data(G_OBJECT(name_col), kLockCellKey));
    GtkTreePath* path = nullptr;
    GtkTreeViewColumn* column = nullptr;
    if (!lock || !gtk_tree_view_get_path_at_pos(view, static_cast<int>(event->x), static_cast<int>(event->y),
                                                &path, &column, nullptr, nullptr))
        return false;
    // The path belongs to the caller of gtk_tree_view_get_path_at_pos and is freed on each return
    // below; the column stays the view's.
    std::unique_ptr<GtkTreePath, decltype(&gtk_tree_path_free)> owned(path, &gtk_tree_path_free);
    GtkTreeModel* model = gtk_tree_view_get_model(view);
    GtkTreeIter iter;
    if (column != name_col || !gtk_tree_model_get_iter(model, &iter, path)) return false;
    gchar* icon = nullptr;
    gtk_tree_model_get(model, &iter, lock_column, &icon, -1);
    GChars icon_owned(icon);
    if (!icon || !*icon) return false;
    // Where the lock's renderer lies in this row: the cells before it are as wide as this row's
    // texts make them, so the column is laid out with the row's own data first.
    gtk_tree_view_column_cell_set_cell_data(column, model, &iter, FALSE, FALSE);
    int start = 0, width = 0;
    if (!gtk_tree_view_column_cell_get_position(column, lock, &start, &width) || width <= 0) return false;
    GdkRectangle background;
    gtk_tree_view_get_background_area(view, path, column, &background);
    // The event counts from the view's left edge, start from the column's. With the column at 120,
    // a click at 150 gives x = 30, which hits a lock at start 24 and width 16 (24 to 39).
    double x = event->x - background.x;
    return x >= start && x < start + width;
}

GtkTreeViewColumn* text_column(GtkTreeView* view, const TextColumn& spec) {
    GtkCellRenderer* cell = spec.make_cell ? spec.make_cell() : gtk_cell_renderer_text_new();
    if (spec.xalign != 0.0f) g_object_set(cell, "xalign", spec.xalign, nullptr);
    if (spec.mono) g_object_set(cell, "family", I18n::instance().mono_font_family(), nullptr);
    if (spec.ellipsize) g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    GtkTreeViewColumn* col = gtk_tree_view_column_new_with_attributes(tr(spec.title_key), cell, "text",
                                                                      spec.model_column, nullptr);
    // 0 is a valid sort column, so only a negative number leaves the column unsortable.
    if (spec.sort_column >= 0) gtk_tree_view_column_set_sort_column_id(col, spec.sort_column);
    gtk_tree_view_column_set_resizable(col, TRUE);
    if (spec.expand) gtk_tree_view_column_set_expand(col, TRUE);
    if (spec.fixed_width > 0) {
        gtk_tree_view_column_set_sizing(col, GTK_TREE_VIEW_COLUMN_FIXED);
        gtk_tree_view_column_set_fixed_width(col, spec.fixed_width);
    }
    if (spec.align_title) gtk_tree_view_column_set_alignment(col, spec.xalign);
    gtk_tree_view_append_column(view, col);
    // Comes after the resizable and fixed-width settings on purpose: making an autosize column
    // resizable would turn it into a grow-only one, and autosize wins if both widths are given.
    // Such a column follows its content up to the maximum, so it is not handed to
    // remember_text_column.
    if (spec.autosize_max > 0) {
        gtk_tree_view_column_set_sizing(col, GTK_TREE_VIEW_COLUMN_AUTOSIZE);
        gtk_tree_view_column_set_max_width(col, spec.autosize_max);
    } else {
        columns::remember_text_column(col, spec.model_column);
    }
    return col;
}

namespace {

// Each entry must stand at the position its column number names, because the store numbers its
// types by position. With columns 0 and 2, the second entry meets size 1, and the whole list is
// dropped rather than shifting the types.
std::vector<GType> column_types(std::initializer_list<StoreColumn> columns) {
    std::vector<GType> types;
    for (const StoreColumn& c : columns) {
        if (c.column != static_cast<int>(types.size())) {
            g_critical("Spalte %d steht an Stelle %zu der Tabelle", c.column, types.size());
            return {};
        }
        types.push_back(c.type);
    }
    return types;
}

}  // namespace

GtkListStore* list_store(std::initializer_list<StoreColumn> columns) {
    std::vector<GType> types = column_types(columns);
    // After a mismatch the count is 0, which GTK rejects with a critical message and a null store.
    return gtk_list_store_newv(static_cast<int>(types.size()), types.data());
}

GtkTreeStore* tree_store(std::initializer_list<StoreColumn> columns) {
    std::vector<GType> types = column_types(columns);
    return gtk_tree_store_newv(static_cast<int>(types.size()), types.data());
}

}  // namespace widgets
