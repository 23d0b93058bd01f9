// What this build of the program cannot do here, each with its reason and the command that
// would lift it where there is one.
#pragma once

#include <gtk/gtk.h>

namespace dialogs {

void limitations(GtkWidget* parent);

}  // namespace dialogs
