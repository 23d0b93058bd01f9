// The programs the desktop session starts at login: XDG autostart entries of the
// user and the system, and the user's autostart scripts.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace autostart {

struct Entry {
    std::string path;
    std::string name;
    std::string comment;
    std::string exec;
    bool enabled = false;
    bool system = false;
    bool shadowed = false;
    bool script = false;
};

std::vector<Entry> list();
// Both refuse files outside the user's folders; a system entry is switched through an override.
bool set_enabled(const Entry& entry, bool enabled, std::string& error);
bool remove(const Entry& entry, std::string& error);

// A command is written as in a terminal: blanks separate the arguments, quotes and backslashes
// keep them together, nothing is expanded. create and update store it as a quoted Exec value.
bool create(const std::string& name, const std::string& command, const std::string& comment,
            std::string& error);
// Rewrites one of the user's own entries; a command equal to command_of(entry.exec) keeps the
// stored Exec as it is.
bool update(const Entry& entry, const std::string& name, const std::string& command,
            const std::string& comment, std::string& error);
const char* check_command(const std::string& command);

// The arguments of a command (false when its quotes are not closed).
bool split_command(const std::string& command, std::vector<std::string>& argv);
// The Exec value (before key-file escaping) that makes the session start exactly these arguments.
std::string exec_of(const std::vector<std::string>& argv);
// An Exec value as a command for the dialog; split_command of it gives the Exec's arguments.
std::string command_of(const std::string& exec);

// The user's own files: directly in the user folder or the scripts folder.
bool is_own(const Entry& entry);
// Only the user's own desktop files that override nothing can be edited.
bool is_editable(const Entry& entry);

// Whether the program a command starts is there. The check gives up after the time-out
// (a hanging mount), and then says Unknown.
enum class Program { Ok, Missing, NotExecutable, Unknown };
Program check_program(const std::string& command, std::chrono::milliseconds timeout);

bool available();
const char* unavailable_reason();

// The folders scanned, in order: the user's, the system's, the scripts folder.
std::string user_dir();
std::vector<std::string> system_dirs();
std::string scripts_dir();

}  // namespace autostart
