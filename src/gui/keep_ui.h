// The keep list in the window: the "Never clean this" menu and the editor dialog.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace keep_ui {

// Puts `path` on the keep list; says so in a message over `parent` when that failed.
bool keep_path(GtkWidget* parent, const std::string& path);
// A menu with "Never clean this" at the pointer of `event` (or over `view` without one);
// `chosen` runs when the user picks it.
void offer_keep(GtkWidget* view, GdkEventButton* event, std::function<void()> chosen);
// Shows and edits the keep list; true when it changed.
bool edit(GtkWidget* parent);

}  // namespace keep_ui
