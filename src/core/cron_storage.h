// The user's crontab, read and installed through the crontab program, with backups.
#pragma once

#include <atomic>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/cron.h"

namespace cron {

std::string crontab_path();
bool daemon_running();
bool available();
const char* unavailable_reason();
// Reads the installed crontab; a set `cancel` stops the crontab program within a second.
bool read(std::vector<Entry>& entries, std::string& error, const std::atomic<bool>* cancel = nullptr);
bool write(const std::vector<Entry>& entries, std::string& error);
std::string backup_dir();
// Saves the installed crontab unless the newest backup holds the same bytes (then `written_path`
// stays empty). False with a message when the crontab cannot be read or the file not written.
bool backup_now(std::string& written_path, std::string& error);
std::vector<std::string> backups();
std::string latest_backup();
// When a backup was taken, from its name; none for a file that is not one of ours.
std::optional<std::time_t> backup_time(const std::string& path);
bool restore_backup(const std::string& path, std::string& error);

}  // namespace cron

namespace cron_testing {
// Test builds only: find the crontab program and the daemon again.
void reset_cache();
}  // namespace cron_testing
