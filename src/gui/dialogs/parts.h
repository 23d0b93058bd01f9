// Parts the information dialogs are built from.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace dialogs {

GtkWindow* as_window(GtkWidget* widget);
void add_class(GtkWidget* widget, const char* name);
// A modal dialog over parent without buttons yet.
GtkWidget* new_dialog(const char* title, GtkWidget* parent, bool resizable);
// The dialog's content: a vertical box with the given spacing and margins.
GtkWidget* content_box(GtkWidget* dialog, int spacing, int start_end, int top, int bottom);
void pack(GtkWidget* box, GtkWidget* child);
GtkWidget* markup_label(const std::string& markup);
GtkWidget* spaced_separator(int above, int below);
std::string small(const std::string& markup);
std::string link(const std::string& target, const std::string& text);
// Selectable labels take the focus and show their whole text selected; the
// dialog's button takes it instead.
void focus_response(GtkWidget* dialog, int response);

}  // namespace dialogs
