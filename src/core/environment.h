// How the program is packaged and what it may do there: six capabilities, each
// with the reason when it is missing, and running one command as administrator.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace env {

enum class Packaging { Native = 0, Snap = 1, Flatpak = 2, AppImage = 3 };

struct Capability {
    bool available = false;
    const char* reason_key = nullptr;
    std::string fix_command;
};

struct Limitation {
    const char* what_key = nullptr;
    const char* reason_key = nullptr;
    std::string fix_command;
};

Packaging packaging();
const char* packaging_name();
bool is_sandboxed();

const Capability& read_system();
const Capability& delete_system();
const Capability& list_packages();
const Capability& remove_packages();
const Capability& manage_snaps();
const Capability& manage_flatpaks();

bool packagekit_reachable();
bool privileged_possible();
// Runs argv through pkexec and waits (at most the time-out for package changes, or until
// *cancel is set). False with an empty error means the user dismissed the authorisation (exit 126).
bool run_privileged(const std::vector<std::string>& argv, std::string& error,
                    const std::atomic<bool>* cancel = nullptr);
// From now on, when the process is root, run_privileged runs argv itself instead of through pkexec.
void run_privileged_directly_as_root(bool on);
std::vector<Limitation> limitations();

// "sudo sh -c 'for i in system-backup log-observe; do snap connect orchardsweeper:$i; done'"
std::string snap_connect_command();

}  // namespace env

namespace env_testing {
// Test builds only: forget every cached answer so a test can change the environment.
void reset_cache();
// Test builds only: answer the PackageKit question without a bus (nullopt: ask the bus).
void set_packagekit_answer(std::optional<bool> answer);
}  // namespace env_testing
