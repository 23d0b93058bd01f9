// The notice at the first start that deleting is for good, shown until it was confirmed once.
#pragma once

#include <gtk/gtk.h>

namespace dialogs {

void first_run_notice(GtkWidget* parent);

}  // namespace dialogs
