#include <gtk/gtk.h>

#include <clocale>

#include "i18n.h"
#include "logger.h"
#include "settings.h"

int main(int argc, char** argv) {
    Log::name_this_thread("ui");
    Log::instance();
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    gtk_init(&argc, &argv);
    std::setlocale(LC_NUMERIC, "C");
    SettingsStore::instance().load();
    I18n::instance().set_language(SettingsStore::instance().get().language);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "OrchardSweeper");
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
    gtk_container_add(GTK_CONTAINER(window), gtk_label_new("OrchardSweeper"));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
