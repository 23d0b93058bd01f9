// Ready commands the job form offers: the scheduled clean-up of the safe categories
// through this program's command line.
#pragma once

#include <string>

namespace cron_presets {

// The crontab command that runs `orchardsweeper --clean --safe` by this installation's
// absolute path (cron's "%" escaped); empty where cron cannot start this program
// (inside a Flatpak sandbox).
std::string clean_safe_command();
// The command is such a clean-up, by whatever path the program was installed under.
bool is_clean_safe(const std::string& command);
// "Clean up the safe categories — <schedule>" for such a job; empty for any other command.
std::string describe(const std::string& command, const std::string& schedule_words);

}  // namespace cron_presets
