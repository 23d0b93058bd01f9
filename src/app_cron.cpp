// The cron page: the user's crontab, its jobs and the editors.
#include "app.h"

GtkWidget* App::build_cron_page() {
    return gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
}

void App::load_cron() {}
void App::refill_cron_view() {}
void App::update_cron_footer() {}
