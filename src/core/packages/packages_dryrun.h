// What else a removal would take, asked of the package manager's own dry run where
// PackageKit is not there to simulate it: pacman, dnf and zypper.
#pragma once

#include <string>
#include <vector>

#include "core/packages/packages.h"

namespace impact {

enum class Tool { None, Pacman, Dnf, Zypper };

struct Result {
    bool established = false;               // the tool answered and its answer was read
    bool cancelled = false;                 // the cancel flag stopped the tool
    std::vector<PackageInfo> also_removed;  // besides the chosen ones
    std::string error;                      // not established: the tool's own words, or what failed
};

// The dry run this machine's removal command has (None where removals go through apt).
Tool native_tool();

// Runs the dry run of native_tool() for the chosen system packages: with a time-out, stopped
// by the cancel flag. Anything but a clear answer leaves the impact not established.
Result native_dry_run(const std::vector<PackageInfo>& chosen, packages::Cancel cancel);

// The command line of the dry run (for the log and the tests).
std::vector<std::string> dry_run_argv(Tool tool, const std::vector<PackageInfo>& chosen);

// Reads a finished run's output; exit code and both streams as the tool left them.
Result read_answer(Tool tool, const std::vector<PackageInfo>& chosen, int exit_code, const std::string& out,
                   const std::string& err);

}  // namespace impact
