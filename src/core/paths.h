// The process's view of the file system: whose session it serves, home, configuration
// directory, sandbox detection, and the mapping between display paths and scan paths
// inside a Snap.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The user an administrator instance acts for. Restarted through pkexec, the program runs
// as root with HOME set to root's; pkexec names the user who asked for it in PKEXEC_UID.
// Their home, configuration folder, crontab and autostart folder are then used, not root's.
// Nothing when the process is not root, or PKEXEC_UID is not the plain number of an
// existing user other than root.
struct InvokingUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
};
std::optional<InvokingUser> invoking_user();

// While alive, the calling thread opens and creates files as the invoking user (their
// file-system user and group ids and their groups): what the administrator instance writes
// in that user's folders belongs to them, and a link they planted there leads nowhere they
// could not reach themselves. Other threads keep root's rights. Does nothing without an
// invoking user. Spawn no tool while one is alive.
class AsInvokingUser {
  public:
    AsInvokingUser() : AsInvokingUser(invoking_user()) {}
    explicit AsInvokingUser(const std::optional<InvokingUser>& user);
    ~AsInvokingUser();
    AsInvokingUser(const AsInvokingUser&) = delete;
    AsInvokingUser& operator=(const AsInvokingUser&) = delete;

  private:
    bool m_active = false;
    uid_t m_fsuid = 0;
    gid_t m_fsgid = 0;
    std::vector<gid_t> m_groups;
};

// The home of the session: the invoking user's in an administrator instance, else the
// process's own (the real one inside a Snap).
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
