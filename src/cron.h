// The user's crontab: a line model that keeps every line it does not edit, and
// reading and installing it through the crontab program with backups.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cron {

struct Entry {
    enum class Kind : std::int32_t { Job = 0, Comment = 1, Assignment = 2, Blank = 3, Unknown = 4 };
    Kind kind = Kind::Unknown;
    std::string raw;
    std::string minute;
    std::string hour;
    std::string day_of_month;
    std::string month;
    std::string day_of_week;
    std::string special;
    std::string command;
    bool disabled = false;
};

enum class Frequency : std::int32_t {
    Hourly = 0,
    Daily = 1,
    Weekly = 2,
    Monthly = 3,
    EveryNMinutes = 4,
    AtReboot = 5,
    Custom = 6
};

struct Recipe {
    Frequency frequency = Frequency::Daily;
    int minute = 0;
    int hour = 3;
    int day_of_week = 1;
    int day_of_month = 1;
    int interval = 15;
    std::string custom;
    std::string command;
};

struct Schedule {
    std::string description;
};

constexpr const char* kMarker = "#ORCHARDSWEEPER-OFF# ";
constexpr const char* kLegacyMarker = "#BRIGHTDUSTPANEL-OFF# ";

Entry parse_line(const std::string& line);
std::string render(const Entry& e);
const char* validate(const Entry& e);
const char* check_command(const std::string& command);
Schedule describe(const Entry& e);
Entry from_recipe(const Recipe& r);

// Storage through the crontab program.
std::string crontab_path();
bool daemon_running();
bool available();
const char* unavailable_reason();
bool read(std::vector<Entry>& entries, std::string& error);
bool write(const std::vector<Entry>& entries, std::string& error);
std::string backup_dir();
bool backup_now(std::string& written_path);
std::vector<std::string> backups();
std::string latest_backup();
bool restore_backup(const std::string& path, std::string& error);

}  // namespace cron

namespace cron_testing {
// Test builds only: find the crontab program and the daemon again.
void reset_cache();
}  // namespace cron_testing
