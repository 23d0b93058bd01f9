/*
 * Small builders shared by the information dialogs: a dialog starts with new_dialog(), gets its
 * buttons from the caller and its content through content_box() and pack(). The caller runs and
 * destroys it.
 */
#include "gui/dialogs/parts.h"

#include "core/strutil.h"
#include "gui/labels.h"

namespace dialogs {

// A widget that is not null must be a GtkWindow; null gives a dialog without a parent.
GtkWindow* as_window(GtkWidget* widget) {
    return widget ? GTK_WINDOW(widget) : nullptr;
}

void add_class(GtkWidget* widget, const char* name) {
    gtk_style_context_add_class(gtk_widget_get_style_context(widget), name);
}

GtkWidget* new_dialog(const char* title, GtkWidget* parent, bool resizable) {
    GtkWidget* dialog = gtk_dialog_new_with_buttons(
        su::without_mnemonic(title).c_str(), as_window(parent),
        GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), nullptr, nullptr);
    gtk_window_set_resizable(GTK_WINDOW(dialog), resizable);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
    return dialog;
}

GtkWidget* content_box(GtkWidget* dialog, int spacing, int start_end, int top, int bottom) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing);
    labels::set_margins(box, start_end, top, bottom);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE, 0);
    return box;
}

void pack(GtkWidget* box, GtkWidget* child) {
    // The child keeps its natural size along the box, whereas content_box() lets its box grow with
    // the dialog.
    gtk_box_pack_start(GTK_BOX(box), child, FALSE, FALSE, 0);
}

// Malformed markup leaves the label empty, so plain text has to be escaped by the caller.
GtkWidget* markup_label(const std::string& markup) {
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(label), markup.c_str());
    return label;
}

GtkWidget* spaced_separator(int above, int below) {
    GtkWidget* separator = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_widget_set_margin_top(separator, above);
    gtk_widget_set_margin_bottom(separator, below);
    return separator;
}

// Adds tags without escaping, so already built markup such as a link() can go inside.
std::string small(const std::string& markup) {
    return "<small>" + markup + "</small>";
}

std::string link(const std::string& target, const std::string& text) {
    return "<a href=\"" + escape(target) + "\">" + escape(text) + "</a>";
}

void focus_response(GtkWidget* dialog, int response) {
    // Does nothing when the dialog has no button for this response, so the buttons must be added
    // first.
    if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response))
        gtk_widget_grab_focus(button);
}

}  // namespace dialogs
