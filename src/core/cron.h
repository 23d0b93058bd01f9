// The crontab's line model: it keeps every line it does not edit. Reading and
// installing the crontab is in cron_storage.h.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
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
// The first problem of a line by this program's checks (a translation key), or null.
const char* validate(const Entry& e);
// The same for the schedule alone, the command left out.
const char* schedule_problem(const Entry& e);
const char* check_command(const std::string& command);
Schedule describe(const Entry& e);
Entry from_recipe(const Recipe& r);
// The form's settings that make this job, when the form can express it.
std::optional<Recipe> recipe_of(const Entry& job);
// The first time after `after` the job runs, in the local time zone; none for @reboot and for a
// schedule that never comes.
std::optional<std::time_t> next_run(const Entry& job, std::time_t after);

// The crontab as the text editor shows it: valid UTF-8 throughout, one line per entry, and
// each line's own bytes to put back what the user left as shown.
struct EditorText {
    std::string text;
    std::vector<std::string> shown;
    std::vector<std::string> bytes;
};
struct EditorResult {
    std::vector<Entry> entries;
    std::vector<bool> typed;  // the line is not one the editor was given
};
EditorText editor_text(const std::vector<Entry>& entries);
// Lines kept at their place, and moved lines whose shown form is unambiguous, get their own bytes back.
EditorResult from_editor(const std::string& typed, const EditorText& before);

// A crontab's text split into lines, every byte kept.
std::vector<Entry> parse_text(const std::string& text);

}  // namespace cron
