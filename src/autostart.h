// The programs the desktop session starts at login: XDG autostart entries of the
// user and the system, and the user's autostart scripts.
#pragma once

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
bool set_enabled(const Entry& entry, bool enabled, std::string& error);
bool remove(const Entry& entry, std::string& error);
bool create(const std::string& name, const std::string& exec, const std::string& comment, std::string& error);
const char* check_command(const std::string& exec);
bool available();
const char* unavailable_reason();

// The folders scanned, in order: the user's, the system's, the scripts folder.
std::string user_dir();
std::vector<std::string> system_dirs();
std::string scripts_dir();

}  // namespace autostart
