// The process's view of the file system: home, configuration directory, sandbox
// detection, and the mapping between display paths and scan paths inside a Snap.
#pragma once

#include <string>
#include <string_view>

std::string real_home();
std::string config_dir();
bool running_in_snap();
bool running_in_flatpak();
bool hostfs_available();
std::string to_scan_path(const std::string& display_path);
std::string to_display_path(const std::string& scan_path);
bool is_writable_location(const std::string& display_path);

// A fixed system location such as "/var/lib/dpkg/status" or "/.flatpak-info".
// Test builds can move all of them below a fixture root; other builds return `abs`.
std::string system_path(std::string_view abs);

namespace paths_testing {
// Only test builds honour these. The root is also read once from the
// environment variable ORCHARDSWEEPER_TEST_SYSROOT.
void set_system_root(const std::string& root);
// Forgets the cached sandbox flags so a test can change the environment.
void reset_cached_flags();
}  // namespace paths_testing
