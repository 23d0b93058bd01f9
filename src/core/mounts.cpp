/*
 * Turns the kernel's mountinfo text into a table of mounts and asks statx about single entries.
 * all() reads and parses the text on its first call and then hands out the same table. entry_at()
 * takes a fresh picture of one entry, and same_mount() compares two such pictures.
 */
#include "core/mounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "core/paths.h"

namespace {

bool is_octal(char c) {
    return c >= '0' && c <= '7';
}

// The kernel writes blank, tab, newline and backslash as a backslash and three octal digits.
std::string unescape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A backslash without three octal digits after it is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size() && is_octal(s[i + 1]) && is_octal(s[i + 2]) &&
            is_octal(s[i + 3])) {
            // For \040 this gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
            int v = (s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0');
            out.push_back(static_cast<char>(v));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The kernel puts ro or rw first, so only the start is checked; "rw,errors=remount-ro" is not
// read-only.
bool options_read_only(const std::string& opts) {
    return opts == "ro" || opts.starts_with("ro,");
}

// mount id, parent id, major:minor, root, point, options, optional fields, "-", type, source, sb options
bool parse_line(const std::string& line, mounts::Mount& row) {
    std::istringstream words(line);
    std::vector<std::string> before, after;
    std::string w;
    bool dash = false;
    while (words >> w) {
        if (!dash && w == "-")
            dash = true;
        else
            (dash ? after : before).push_back(std::move(w));
    }
    // The number of optional fields varies, so the fields after them are counted from the dash. A
    // line with too few words on either side is rejected.
    if (!dash || before.size() < 6 || after.size() < 2) return false;
    row.point = unescape(before[4]);
    row.read_only = options_read_only(before[5]);
    row.fs_type = after[0];
    row.source = unescape(after[1]);
    return true;
}

// Lines that do not parse are skipped, and an unreadable file gives an empty table.
std::vector<mounts::Mount> read_mountinfo() {
    std::vector<mounts::Mount> table;
    std::ifstream in(system_path("/proc/self/mountinfo"));
    std::string line;
    while (std::getline(in, line)) {
        mounts::Mount row;
        if (parse_line(line, row)) table.push_back(std::move(row));
    }
    return table;
}

#ifdef ORCHARD_TEST_HOOKS
// Test builds can read the table again; earlier tables stay alive so no reference dangles.
std::mutex g_mutex;
// Each table has its own allocation, so growing this vector moves pointers and leaves the tables
// where they are.
std::vector<std::unique_ptr<const std::vector<mounts::Mount>>> g_tables;
bool g_stale = true;
#endif

}  // namespace

namespace mounts {

const std::vector<Mount>& all() {
#ifdef ORCHARD_TEST_HOOKS
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_stale) {
        g_tables.push_back(std::make_unique<const std::vector<Mount>>(read_mountinfo()));
        g_stale = false;
    }
    return *g_tables.back();
#else
    static const std::vector<Mount> table = read_mountinfo();
    return table;
#endif
}

// name must not be null. On failure ok stays false and the other fields keep their zeros.
Entry entry_at(int dir_fd, const char* name) {
    Entry e;
    struct statx st {};
    int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH);
    if (statx(dir_fd, name, flags, STATX_BASIC_STATS | STATX_MNT_ID, &st) != 0) return e;
    e.ok = true;
    e.mode = st.stx_mode;
    e.dev = makedev(st.stx_dev_major, st.stx_dev_minor);
    e.ino = st.stx_ino;
    e.nlink = st.stx_nlink;
    e.blocks = static_cast<int64_t>(st.stx_blocks);
    e.mtime = st.stx_mtime.tv_sec;
    // An older kernel leaves this bit out of the mask, and then the id field must not be used.
    e.has_mount_id = (st.stx_mask & STATX_MNT_ID) != 0;
    e.mount_id = e.has_mount_id ? st.stx_mnt_id : 0;
    return e;
}

// Does not look at ok, so check that first: two failed entries both have device 0. If either mount
// id is unknown, the device alone decides.
bool same_mount(const Entry& a, const Entry& b) {
    if (a.dev != b.dev) return false;
    return !(a.has_mount_id && b.has_mount_id) || a.mount_id == b.mount_id;
}

}  // namespace mounts

namespace mounts_testing {

void reset_cache() {
#ifdef ORCHARD_TEST_HOOKS
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stale = true;
#endif
}

}  // namespace mounts_testing
