// The about dialog, with its button to the licences, and the licences.
#pragma once

#include <gtk/gtk.h>

namespace dialogs {

void about(GtkWidget* parent);
void licenses(GtkWidget* parent);

}  // namespace dialogs
