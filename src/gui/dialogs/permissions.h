// The notice that a sandboxed build may read the system only with a permission the user grants,
// with the command that grants it: shown at start-up while the permission is missing, and from
// the menu (where a build that needs none says so).
#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace dialogs {

// `status`: the label the command field's copy icon tells of the copy; `copied` runs after each
// Copy of the dialog's button.
void permission_notice(GtkWidget* parent, bool at_startup, GtkWidget* status,
                       const std::function<void()>& copied);

}  // namespace dialogs

#ifdef ORCHARD_TEST_HOOKS
namespace dialogs_testing {
// The command field's copy icon was pressed.
void command_field_copied(GtkEntry* entry, GtkEntryIconPosition position);
}  // namespace dialogs_testing
#endif
