// The action code's file-local services, reachable from tests in test builds.
#pragma once

#include <gtk/gtk.h>

#include <string>

#ifdef ORCHARD_TEST_HOOKS
namespace app_actions_testing {
void command_field_copied(GtkEntry* entry, GtkEntryIconPosition position);
}  // namespace app_actions_testing
#endif
