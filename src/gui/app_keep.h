// The keep list in the window: the clean-up items' context menu and the editor dialog.
#pragma once

#include <gtk/gtk.h>

class App;

namespace keep_ui {

// Connected to the clean-up tree: a right click or the menu key on an item offers "Never clean this".
gboolean on_button_press(GtkWidget* view, GdkEventButton* event, App* app);
gboolean on_popup_menu(GtkWidget* view, App* app);
// Shows and edits the keep list; the page is scanned again when a path was taken off.
void show_dialog(App* app);

}  // namespace keep_ui
