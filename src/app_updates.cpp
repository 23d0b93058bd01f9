// The updates page: available updates of the system, snaps and Flatpaks.
#include "app.h"

GtkWidget* App::build_updates_page() {
    return gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
}

void App::start_update_check_once() {}
void App::refill_updates_view() {}
void App::update_updates_footer() {}
