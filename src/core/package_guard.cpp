/*
 * Judges packages by source, essential flag and lower-cased name, using three name tables and the
 * release of the running kernel. judge() gives the verdict for one package, and review() applies
 * it to the chosen packages and to those that would go with them. is_protected_name() runs the
 * same name checks when no more than a name is at hand. When the kernel release cannot be read,
 * the kernel check protects more names instead of fewer.
 */
#include "core/package_guard.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "core/strutil.h"

namespace {

// Matched against the whole name after lower-casing, so an entry must be in lower case to have any
// effect. It covers names from several distributions, which is why the same component can appear
// under more than one name, such as libc6 and glibc.
constexpr const char* kCritical[] = {"dpkg",
                                     "apt",
                                     "apt-utils",
                                     "rpm",
                                     "dnf",
                                     "dnf5",
                                     "yum",
                                     "zypper",
                                     "libsolv",
                                     "pacman",
                                     "pacman-mirrorlist",
                                     "libzypp",
                                     "rpm-libs",
                                     "librpm9",
                                     "dnf-data",
                                     "rpm-config-suse",
                                     "zypp-plugin-python",
                                     "libsolv-tools",
                                     "packagekit",
                                     "aptitude",
                                     "libapt-pkg6.0",
                                     "python3-apt",
                                     "libdnf",
                                     "systemd",
                                     "systemd-sysv",
                                     "sysvinit-core",
                                     "init",
                                     "init-system-helpers",
                                     "systemd-libs",
                                     "systemd-udev",
                                     "systemd-shared",
                                     "libsystemd0",
                                     "libudev1",
                                     "udev",
                                     "eudev",
                                     "dbus",
                                     "dbus-daemon",
                                     "dbus-broker",
                                     "polkitd",
                                     "policykit-1",
                                     "polkit",
                                     "sudo",
                                     "doas",
                                     "util-linux",
                                     "util-linux-core",
                                     "mount",
                                     "login",
                                     "passwd",
                                     "shadow",
                                     "pam",
                                     "libpam-modules",
                                     "libpam0g",
                                     "libpam-runtime",
                                     "libpam-modules-bin",
                                     "filesystem",
                                     "base",
                                     "base-files",
                                     "base-passwd",
                                     "aaa_base",
                                     "setup",
                                     "libc6",
                                     "libc-bin",
                                     "glibc",
                                     "glibc-common",
                                     "libgcc-s1",
                                     "libgcc",
                                     "libstdc++6",
                                     "bash",
                                     "dash",
                                     "sh",
                                     "readline",
                                     "libcrypt1",
                                     "libcrypto3",
                                     "coreutils",
                                     "findutils",
                                     "grep",
                                     "sed",
                                     "gawk",
                                     "tar",
                                     "gzip",
                                     "xz-utils",
                                     "e2fsprogs",
                                     "libselinux1",
                                     "libselinux",
                                     "ncurses-base",
                                     "ncurses-bin",
                                     "grub-common",
                                     "grub2-common",
                                     "grub-pc",
                                     "grub-efi",
                                     "grub-efi-amd64",
                                     "grub2",
                                     "grub2-tools",
                                     "grub2-common",
                                     "grub",
                                     "shim",
                                     "shim-signed",
                                     "initramfs-tools",
                                     "dracut",
                                     "mkinitcpio",
                                     "booster",
                                     "linux-base",
                                     "kernel",
                                     "kernel-core",
                                     "kernel-modules",
                                     "linux-firmware",
                                     "linux-api-headers",
                                     "efibootmgr",
                                     "network-manager",
                                     "networkmanager",
                                     "systemd-networkd",
                                     "openssh-server",
                                     "openssh",
                                     "iproute2",
                                     "wpa_supplicant",
                                     "ca-certificates",
                                     "xserver-xorg",
                                     "xorg",
                                     "xorg-server",
                                     "xwayland",
                                     "mesa",
                                     "libgl1",
                                     "gdm3",
                                     "gdm",
                                     "lightdm",
                                     "sddm",
                                     "xdm",
                                     "lxdm",
                                     "ly",
                                     "greetd"};
// Adding or removing a name breaks the build until this count is adjusted, so the table cannot
// change unnoticed. The two tables below are held the same way.
static_assert(std::size(kCritical) == 130);

// Compared with the start of the name, so one entry covers a family: "gnome-shell" also matches
// "gnome-shell-common", and "patterns-" matches whatever follows it.
constexpr const char* kSessionPrefixes[] = {
    "ubuntu-desktop",     "kubuntu-desktop",     "xubuntu-desktop",
    "lubuntu-desktop",    "ubuntu-mate-desktop", "mate-desktop-environment",
    "mate-session",       "gnome-shell",         "gnome-session",
    "gnome-desktop",      "plasma-desktop",      "plasma-workspace",
    "kde-plasma-desktop", "xfce4-session",       "xfdesktop",
    "cinnamon-session",   "lxsession",           "lxqt-session",
    "budgie-desktop",     "task-gnome-desktop",  "task-kde-desktop",
    "patterns-"};
static_assert(std::size(kSessionPrefixes) == 22);

// These names carry no version that could be compared with the running release, so they count as
// the running kernel whatever release is active.
constexpr const char* kUnversionedKernels[] = {"linux",          "linux-lts",        "linux-zen",
                                               "linux-hardened", "linux-rt",         "linux-rt-lts",
                                               "linux-headers",  "linux-lts-headers"};
static_assert(std::size(kUnversionedKernels) == 8);

// Takes the array by reference so that its length is deduced. The comparison is by text, not by
// pointer, because n is a std::string.
template <std::size_t N>
bool in_table(const std::string& n, const char* const (&table)[N]) {
    return std::any_of(std::begin(table), std::end(table), [&](const char* t) { return n == t; });
}

bool has_any_prefix(const std::string& n, const char* const* prefixes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (su::starts_with(n, prefixes[i])) return true;
    return false;
}

// An empty result means that the release is unknown; is_running_kernel() has its own branches for
// that case.
std::string read_release() {
    struct utsname u {};
    if (uname(&u) != 0) return {};
    return u.release;
}

#ifdef ORCHARD_TEST_HOOKS
const char* g_release_override = nullptr;
#endif

// Returns a reference, so the text must outlive the call. The real release is read once, as it
// cannot change while the process runs. The override is copied into a string per thread, and the
// next call on that thread writes over it.
const std::string& running_kernel_release() {
#ifdef ORCHARD_TEST_HOOKS
    static thread_local std::string overridden;
    if (g_release_override) return overridden = g_release_override;
#endif
    static const std::string release = read_release();
    return release;
}

// The empty string does not count as digits. is_running_kernel() relies on this: for
// "linux-image-..." nothing is left before the first dash, and the name must go on to the later
// checks.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// 6.1.0-13 -> "61", 5.15.0 -> "515"
std::string major_minor_digits(const std::string& rel) {
    // Traced for 6.10.3: 6 is taken, the first dot is skipped, 1 and 0 are taken, and the second
    // dot ends the loop, giving "610". Other characters end it as well, so a suffix such as "-13"
    // adds no digits.
    std::string digits;
    bool skipped_dot = false;
    for (char c : rel) {
        if (c >= '0' && c <= '9') {
            digits += c;
        } else if (c == '.' && !skipped_dot) {
            skipped_dot = true;
        } else {
            break;
        }
    }
    return digits;
}

// Tries three kinds of names in turn: the fixed names, "linux" followed directly by digits, and
// names that contain the full release. If the release is unknown, the last two kinds fall back to
// protecting the name by its form alone.
bool is_running_kernel(const std::string& n) {
    if (in_table(n, kUnversionedKernels)) return true;
    const std::string& rel = running_kernel_release();
    if (n.size() > 5 && su::starts_with(n, "linux")) {
        // For "linux61-headers" the rest is "61-headers" and, cut at the dash, "61". That equals
        // the digits of a 6.1 release, so the package is protected; on 5.15 the digits are "515"
        // and the answer is no.
        std::string rest = n.substr(5);
        rest = rest.substr(0, rest.find('-'));
        if (all_digits(rest)) return rel.empty() || major_minor_digits(rel) == rest;
    }
    // With release 6.1.0-13-amd64, "linux-image-6.1.0-13-amd64" and the headers package of that
    // release match, while the image of another release does not and can be removed. The prefix
    // test keeps out packages that merely carry the same text in their name.
    if (!rel.empty())
        return n.find(rel) != std::string::npos &&
               (su::starts_with(n, "linux-") || su::starts_with(n, "kernel"));
    // Without a release the installed kernels cannot be told apart, so each package with one of
    // these prefixes is treated as the running one.
    return su::starts_with(n, "linux-image-") || su::starts_with(n, "kernel-") ||
           su::starts_with(n, "linux-modules-");
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

namespace package_guard {

// The first match decides which reason is shown. Snap and Flatpak packages leave at once, since
// the tables name system packages. The kernel check comes before the critical table, so with an
// unknown release "kernel-core" is reported as the running kernel, and otherwise as critical to
// the system.
Verdict judge(const PackageInfo& pkg) {
    if (pkg.source != PkgSource::System) return Verdict::Allowed;
    if (pkg.essential) return Verdict::Essential;
    const std::string n = su::lower_ascii(pkg.name);
    if (is_running_kernel(n)) return Verdict::RunningKernel;
    if (has_any_prefix(n, kSessionPrefixes, std::size(kSessionPrefixes))) return Verdict::DesktopSession;
    if (in_table(n, kCritical)) return Verdict::SystemCritical;
    return Verdict::Allowed;
}

// Has neither source nor essential flag to go by, so an essential package whose name is in no
// table gives false here although judge() refuses it. The order of the checks does not matter, as
// they all give the same answer.
bool is_protected_name(const std::string& name) {
    const std::string n = su::lower_ascii(name);
    if (in_table(n, kCritical)) return true;
    if (has_any_prefix(n, kSessionPrefixes, std::size(kSessionPrefixes))) return true;
    return is_running_kernel(n);
}

// Returns null for Allowed, so callers must be ready for a missing key.
const char* reason_key(Verdict v) {
    switch (v) {
        case Verdict::Essential:
            return "guard.essential";
        case Verdict::SystemCritical:
            return "guard.system_critical";
        case Verdict::RunningKernel:
            return "guard.running_kernel";
        case Verdict::DesktopSession:
            return "guard.desktop_session";
        default:
            return nullptr;
    }
}

// Allows the removal only if judge() objects to no package and the impact is known. Chosen
// packages are looked at before the impact, so the reason shown comes from the user's own choice
// where one of those is blocked.
Review review(const std::vector<PackageInfo>& chosen, const std::vector<PackageInfo>& impact,
              bool impact_failed) {
    Review r;
    r.collateral = static_cast<int>(impact.size());
    // 14 further packages are still ordinary, 15 are large. The flag is reported and has no
    // influence on allowed.
    r.large_impact = r.collateral > 14;
    r.impact_unknown = impact_failed;
    r.allowed = false;
    auto consider = [&](const PackageInfo& p) {
        Verdict v = judge(p);
        if (v == Verdict::Allowed) return;
        // A package can be both chosen and part of the impact, or be present for two
        // architectures; its name is listed once.
        if (contains(r.blocked, p.name)) return;
        r.blocked.push_back(p.name);
        // The first blocked package sets the reason, and later ones do not replace it.
        if (!r.reason_key) r.reason_key = reason_key(v);
    };
    for (const auto& p : chosen) consider(p);
    for (const auto& p : impact) consider(p);
    if (r.blocked.empty() && !r.impact_unknown) {
        r.allowed = true;
        return r;
    }
    // A concrete blocked package explains more than an unknown impact, so its reason is kept if
    // there is one.
    if (r.impact_unknown && !r.reason_key) r.reason_key = "guard.impact_unknown";
    return r;
}

}  // namespace package_guard

#ifdef ORCHARD_TEST_HOOKS
namespace package_guard_testing {
// Keeps the pointer, not a copy: the text must stay valid until the next call of set_release().
void set_release(const char* release) {
    g_release_override = release;
}
}  // namespace package_guard_testing
#endif
