// Finds folders in the home that belong to programs no longer installed: the
// per-snap and per-Flatpak folders, and folders in ~/.config and ~/.local/share
// whose names match no installed program and that nobody wrote for a year.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

enum class LeftoverKind : int { SnapData = 0, FlatpakData = 1, ConfigDir = 2, DataDir = 3 };

struct Leftover {
    std::string path;                  // display path
    std::string name;                  // valid UTF-8, for display
    const char* reason_key = nullptr;  // translation key
    int64_t bytes = 0;
    time_t modified = 0;
};

namespace leftovers {

// Whether the installed programs of this kind could be determined at all.
bool source_readable(LeftoverKind kind);
// The leftovers directly inside `base`, in directory order. `cancel` may be null.
std::vector<Leftover> find(LeftoverKind kind, const std::string& base, const std::atomic<bool>* cancel);

}  // namespace leftovers

namespace leftovers_testing {
// Test builds only: forget the index so the next call builds it again.
void reset_cache();
// Test builds only: the deadline for measuring one folder (0: the usual one).
void set_measure_seconds(double seconds);
}  // namespace leftovers_testing
