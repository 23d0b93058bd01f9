// Restarting the program with administrator rights through pkexec.
#pragma once

#include <glib.h>

#include <string>

namespace elevate {

enum class Availability { Yes = 0, AlreadyRoot = 1, Sandboxed = 2, NoPkexec = 3, NoDisplay = 4 };

bool running_as_root();
Availability availability();
// Translation key explaining why the restart is not available.
const char* reason_key(Availability a);
// Starts the administrator instance; its process id goes to pid_out (released when null).
bool restart_as_root(int x, int y, int width, int height, std::string& error, GPid* pid_out);

}  // namespace elevate

namespace elevate_testing {
// Test builds only: judge as if the process were not running as root.
void pretend_not_root(bool on);
}  // namespace elevate_testing
