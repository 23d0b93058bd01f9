// The package backends behind the facade in packages.h. Only the packages
// subsystem and the update logic use them.
#pragma once

#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/packages/packages.h"

namespace pkg_dpkg {
bool available();
std::vector<PackageInfo> list(packages::Cancel cancel);
}  // namespace pkg_dpkg

namespace pkg_pacman {
bool available();
std::vector<PackageInfo> list(packages::Cancel cancel);
}  // namespace pkg_pacman

namespace pkg_pk {

struct RawUpdate {
    std::string id;
    std::string name;
    std::string summary;
    std::string version;
    std::uint32_t info = 0;
};

// (phase key, done count, total count)
using ProgressFn = std::function<void(const std::string&, int, int)>;

bool available();
std::vector<PackageInfo> list(packages::Cancel cancel);
bool remove(const PackageInfo& pkg, std::string& error);
// A set cancel flag ends the check within a second: no result, error "guard.check_cancelled".
// `autoremove`: also what the removal leaves unneeded (automatic packages nothing else needs).
std::vector<PackageInfo> simulate_remove(const std::vector<PackageInfo>& pkgs, std::string& error,
                                         packages::Cancel cancel = nullptr, bool autoremove = false);
// A set `cancel` cancels the transaction and returns within a second.
std::vector<RawUpdate> updates(std::string& error, packages::Cancel cancel = nullptr);
bool install_updates(const std::vector<std::string>& ids, std::string& error, const ProgressFn& on_progress);
bool network_offline();
bool release_backend_lock(int wait_seconds);
std::set<std::string> dnf_user_installed();

}  // namespace pkg_pk

namespace pkg_snap {
bool available();
std::vector<PackageInfo> list(packages::Cancel cancel);
std::vector<PackageInfo> old_revisions(packages::Cancel cancel);
bool remove(const PackageInfo& pkg, std::string& error);
}  // namespace pkg_snap

namespace pkg_flatpak {
bool available();
std::vector<PackageInfo> list(packages::Cancel cancel);
std::vector<PackageInfo> unused_runtimes(packages::Cancel cancel);
bool remove(const PackageInfo& pkg, std::string& error);
struct AppRuntime {
    std::string app;           // application id
    std::string runtime;       // the runtime's ref, as a runtime record's id
    std::string installation;  // as in the records
};
// Which runtime every installed app uses; false when flatpak failed, was stopped or
// printed something other than that list.
bool app_runtimes(packages::Cancel cancel, std::vector<AppRuntime>& out);
std::string ref_id(const std::string& ref);
}  // namespace pkg_flatpak

namespace pkg_usage {
bool atime_usable();
std::time_t last_used_from_files(const std::vector<std::string>& paths);
struct WalkLimits {
    int depth = 8;                // levels below the folder
    std::size_t entries = 20000;  // entries looked at in all
};
// The newest modification time of anything inside dir (not dir's own), 0 for none. The
// walk follows no links, stays on dir's file system and stops at the limits or the cancel.
std::time_t newest_inside(const std::string& dir, packages::Cancel cancel, WalkLimits limits = {});
}  // namespace pkg_usage

namespace pkg_apps {
void annotate(std::vector<PackageInfo>& pkgs);
void read_desktop_file(const std::string& path, bool& is_app, std::string& icon);
bool rpm_usable();
}  // namespace pkg_apps

#ifdef ORCHARD_TEST_HOOKS
// Test builds only: the file-local pieces the tests check on their own, and
// resets of the once-per-process answers.
namespace pkg_dpkg_testing {
bool field(const std::string& line, const char* name, std::string& out);
std::vector<std::string> executables_of(const std::string& list_path, std::size_t cap);
}  // namespace pkg_dpkg_testing
namespace pkg_snap_testing {
std::string yaml_field(const std::string& path, const std::string& key);
std::string current_revision(const std::string& name);
}  // namespace pkg_snap_testing
namespace pkg_flatpak_testing {
std::int64_t parse_size(const std::string& s);
}  // namespace pkg_flatpak_testing
namespace pkg_pk_testing {
std::string resolve_id(const std::string& name);
// Shortens the time a transaction is waited for (normally ten minutes).
void set_run_limit_ms(unsigned ms);
}  // namespace pkg_pk_testing
namespace pkg_usage_testing {
void reset_cache();
}  // namespace pkg_usage_testing
namespace pkg_apps_testing {
void reset_cache();
}  // namespace pkg_apps_testing
#endif
