// The installed software of every package system in one record type, and the
// facade through which the pages list, weigh and remove packages.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

enum class PkgSource : std::int32_t { System = 0, Snap = 1, Flatpak = 2 };

enum class UsageBasis : std::int32_t { Unknown = 0, AccessTime = 1, Reported = 2 };

struct PackageInfo {
    std::string id;
    std::string name;
    std::string summary;
    std::string version;
    std::int64_t size = -1;
    std::time_t installed = 0;
    std::time_t last_used = 0;
    UsageBasis usage_basis = UsageBasis::Unknown;
    PkgSource source = PkgSource::System;
    bool essential = false;
    bool user_installed = true;
    bool user_installed_known = false;
    bool orphan = false;
    bool is_app = false;
    std::string icon_name;
    std::string arch;          // dpkg/PackageKit architecture, empty when unknown
    std::string installation;  // Flatpak: "user", "system" or the name of another installation
    bool held = false;         // dpkg: kept at its version (apt-mark hold)
    bool shares_name = false;  // another record of the same source has the same name
    bool runtime = false;      // Flatpak: a runtime, not an application
};

namespace packages {

using Cancel = const std::atomic<bool>*;

std::vector<PackageInfo> list_all(Cancel cancel);
std::vector<PackageInfo> list_system(Cancel cancel);
std::vector<PackageInfo> list_snaps(Cancel cancel);
std::vector<PackageInfo> list_flatpaks(Cancel cancel);
std::vector<PackageInfo> old_snap_revisions(Cancel cancel);
std::vector<PackageInfo> unused_flatpak_runtimes(Cancel cancel);
bool usage_times_available();

// false with an empty error: cancelled (also a dismissed password prompt).
bool remove(const PackageInfo& pkg, std::string& error);

struct RemovalJob {
    int removed = 0;
    bool cancelled = false;
    std::string error;  // the last failure's message or key
    std::vector<std::string> failed;
};
// Removes one after another; a cancel, by flag or at a prompt, stops the rest.
RemovalJob remove_all(const std::vector<PackageInfo>& pkgs, Cancel cancel,
                      const std::function<void(const PackageInfo&)>& on_next);
// What else goes along with pkgs; a failure leaves the error set (a key or the tool's words), a
// cancel leaves "guard.check_cancelled".
std::vector<PackageInfo> removal_impact(const std::vector<PackageInfo>& pkgs, std::string& error,
                                        Cancel cancel = nullptr);
std::string remove_command(const std::vector<PackageInfo>& pkgs);

// The automatic packages a removal leaves that nothing needs any more, as the package manager
// itself judges them. unneeded_before runs before the removal, unneeded_after once it is done.
struct Unneeded {
    enum class Way { None, PackageKit, Apt };
    Way way = Way::None;
    bool known = false;  // false: not found out; `error` says why (empty: nothing could be asked)
    std::string error;
    std::vector<PackageInfo> pkgs;
};
// `along`: what the removal takes besides the chosen ones (removal_impact's answer).
// PackageKit simulates the removal with and without its autoremove; apt is asked for its
// autoremove set, to compare with the one after.
Unneeded unneeded_before(const std::vector<PackageInfo>& chosen, const std::vector<PackageInfo>& along,
                         Cancel cancel);
Unneeded unneeded_after(const Unneeded& before, Cancel cancel);
// The packages of apt's simulated autoremove ("Remv name[:arch] [version]" lines).
std::vector<PackageInfo> read_apt_autoremove(const std::string& out);
// Gives each found package its record from the listing (size, held, essential) where the
// listing has exactly one of that name and architecture.
void take_records(std::vector<PackageInfo>& found, const std::vector<PackageInfo>& listing);

// A chosen Flatpak runtime and the installed apps of its installation that use it,
// leaving out apps chosen along with it.
struct RuntimeUsers {
    std::string runtime;  // the runtime's name
    std::vector<std::string> apps;
    bool known = false;  // false: flatpak's list of apps could not be read
};
// One entry per chosen runtime; flatpak is asked only when a runtime is chosen.
std::vector<RuntimeUsers> runtime_users(const std::vector<PackageInfo>& chosen, Cancel cancel);
// What the confirmation says about runtimes still in use or of unknown use; empty when none is.
std::string runtime_users_text(const std::vector<RuntimeUsers>& users);

// The programs among a listing's records: what the show selector offers.
int program_count(const std::vector<PackageInfo>& pkgs);

// Marks records whose source lists the same name more than once (two
// architectures, a Flatpak in the user and the system installation).
void mark_shared_names(std::vector<PackageInfo>& pkgs);
// What tells such a record apart: its architecture or installation; empty otherwise.
std::string distinction(const PackageInfo& pkg);
// The name a package manager's command line takes for exactly this record: "name:i386"
// where the name alone would not tell which.
std::string qualified_name(const PackageInfo& pkg);

}  // namespace packages
