// The autostart page: the session's autostart entries and scripts.
#include "app.h"

GtkWidget* App::build_autostart_page() {
    return gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
}

void App::load_autostart() {}
void App::refill_autostart_view() {}
void App::update_autostart_footer() {}
