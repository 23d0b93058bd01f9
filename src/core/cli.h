// The command line: clean-up without a display (list, preview, clean, the keep
// list), through the same catalog, guard and deletion code as the window.
#pragma once

#include <string>
#include <vector>

namespace cli {

enum Exit : int { kDone = 0, kNotAll = 1, kBadArguments = 2, kStopped = 130 };

// One of the command line's own options is among the arguments: the window is not started.
bool wanted(int argc, char** argv);
// Runs the command; output goes to `out`, messages about failures to `err`.
int run(const std::vector<std::string>& args, std::string& out, std::string& err);
// The program's entry for the command line: the user's language, then run() on argv.
int main(int argc, char** argv);

}  // namespace cli
