// The components named in the licences dialog: first those shipped in the
// bundles, then the programs that are only run.
#pragma once

namespace licenses_data {

// OrchardSweeper's own licence.
inline constexpr const char* PROGRAM_LICENSE = "GPL-3.0-or-later";

struct Component {
    const char* name;
    const char* license;
    bool bundled;
};

inline constexpr Component COMPONENTS[] = {
    {"GTK 3", "LGPL-2.1-or-later", true},
    {"GLib", "LGPL-2.1-or-later", true},
    {"Pango", "LGPL-2.1-or-later", true},
    {"Cairo", "LGPL-2.1 or MPL-1.1", true},
    {"gdk-pixbuf", "LGPL-2.1-or-later", true},
    {"ATK / AT-SPI", "LGPL-2.1-or-later", true},
    {"FreeType", "FTL or GPL-2-or-later", true},
    {"FriBidi", "LGPL-2.1-or-later", true},
    {"Graphite2", "LGPL-2.1-or-later or MPL-1.1", true},
    {"libthai / libdatrie", "LGPL-2.1-or-later", true},
    {"systemd (libsystemd)", "LGPL-2.1-or-later", true},
    {"util-linux (libmount, libblkid)", "LGPL-2.1-or-later", true},
    {"libgcrypt / libgpg-error", "LGPL-2.1-or-later", true},
    {"GNU C Library", "LGPL-2.1-or-later", true},
    {"Zenity", "LGPL-2.1-or-later", true},
    {"cron", "Paul-Vixie's-license, GPL-2+ and ISC", false},
    {"systemd (journalctl)", "LGPL-2.1-or-later", false},
    {"polkit (pkexec)", "LGPL-2.0-or-later and MIT", false},
    {"Flatpak", "LGPL-2.0-or-later", false},
    {"snapd", "GPL-3.0", false},
    {"dpkg / APT", "GPL-2.0-or-later", false},
};

// Components with their own licence texts in the package that are not listed one by one.
inline constexpr int FURTHER_COMPONENTS = 23;

}  // namespace licenses_data
