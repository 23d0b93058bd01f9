/*
 * Lists the installed packages of a dpkg system by reading its status file directly, without
 * starting a tool. list gathers one stanza at a time, and at its end complete fills in what takes
 * more than one field or other files: the automatic mark from apt's state, the install time from
 * the package's file list, and the last use from access times of its programs. The automatic names
 * and the access time check are fetched once, before the loop, and serve all stanzas.
 */
#include "core/packages/packages_dpkg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <unordered_set>

#include "core/paths.h"
#include "core/strutil.h"

namespace {

// A null pointer means the caller cannot cancel.
bool cancelled(packages::Cancel c) {
    return c && c->load();
}

std::string scan(std::string_view abs) {
    return to_scan_path(system_path(abs));
}

// Matches the exact, case-sensitive name followed by a colon, so "Package" does not match
// "Package-Type: x". At least one character must follow the colon; if only blanks do, the value is
// empty. When it returns false, out is untouched.
bool field(const std::string& line, const char* name, std::string& out) {
    const std::size_t n = std::char_traits<char>::length(name);
    if (line.size() < n + 2 || line.compare(0, n, name) != 0 || line[n] != ':') return false;
    std::size_t start = line.find_first_not_of(" \t", n + 1);
    out = start == std::string::npos ? std::string() : line.substr(start);
    return true;
}

// Relies on the Package line coming before Auto-Installed in each stanza. Without the file the set
// is empty, and complete then counts the packages as installed by the user.
std::unordered_set<std::string> read_auto_installed() {
    std::unordered_set<std::string> autos;
    std::ifstream in(scan("/var/lib/apt/extended_states"));
    if (!in) return autos;
    std::string line, name, value;
    while (std::getline(in, line)) {
        if (field(line, "Package", value)) {
            name = value;
        } else if (field(line, "Auto-Installed", value) && value == "1" && !name.empty()) {
            autos.insert(name);
        }
    }
    return autos;
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The list file of a package (NAME.list, or NAME:ARCH.list for multi-arch
// packages) and its modification time; empty when there is none.
std::string info_list_path(const std::string& arch, const std::string& name, std::time_t& mtime) {
    struct stat st {};
    std::string plain = scan("/var/lib/dpkg/info/" + name + ".list");
    if (stat(plain.c_str(), &st) == 0) {
        mtime = st.st_mtime;
        return plain;
    }
    if (!arch.empty()) {
        std::string qualified = scan("/var/lib/dpkg/info/" + name + ":" + arch + ".list");
        if (stat(qualified.c_str(), &st) == 0) {
            mtime = st.st_mtime;
            return qualified;
        }
    }
    mtime = 0;
    return {};
}

// The closing slash matters: it keeps out the folder's own entry, such as "/usr/bin", and names
// that merely begin alike.
constexpr std::string_view kProgramDirs[] = {"/usr/bin/", "/bin/",       "/usr/sbin/",
                                             "/sbin/",    "/usr/games/", "/usr/libexec/"};

bool is_program_line(std::string_view line) {
    // A quick test before the table. The shortest folder, "/bin/", has five characters, so a
    // shorter line cannot match, and line[1] is there to read. A folder added to kProgramDirs must
    // also pass the letter tests here and below.
    if (line.size() < 5 || (line[1] != 'u' && line[1] != 'b' && line[1] != 's')) return false;
    if (line.size() > 5 && line.substr(0, 5) == "/usr/") {
        char c = line[5];  // /usr/share, /usr/include, ...: the bulk of every list
        if (c != 'b' && c != 's' && c != 'g' && c != 'l') return false;
    }
    for (std::string_view dir : kProgramDirs)
        if (line.substr(0, dir.size()) == dir) return true;
    return false;
}

// The whole file in one read; list files are small and read to the end anyway.
bool slurp(const std::string& path, std::string& out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(fd);
    // Zero is the end of the file; a read error gives false, and out may then hold only part of
    // it.
    return n == 0;
}

// Returns at most cap paths, in the order of the list. Entries that fail the checks do not count
// towards cap.
std::vector<std::string> executables_of(const std::string& list_path, std::size_t cap) {
    std::vector<std::string> progs;
    std::string text;
    if (!slurp(list_path, text)) return progs;
    std::size_t start = 0;
    while (progs.size() < cap && start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string_view line(text.data() + start, nl - start);
        start = nl + 1;
        if (line.empty() || line[0] != '/' || !is_program_line(line)) continue;
        std::string path = scan(line);
        struct stat st {};
        // stat follows links, so a link to a regular file counts as a program, while folders and
        // dangling links are dropped.
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) progs.push_back(path);
    }
    return progs;
}

// Installed-Size is in KiB; a value that does not fit a byte count stays unknown.
std::int64_t kib_to_bytes(const std::string& value) {
    long long kib = std::strtoll(value.c_str(), nullptr, 10);
    // The limit is checked before the shift, which could otherwise overflow. "2048" gives 2097152
    // bytes; a number too large for strtoll comes back as its maximum and ends as -1, while text
    // without a number gives 0.
    if (kib < 0 || kib > (INT64_MAX >> 10)) return -1;
    return static_cast<std::int64_t>(kib) << 10;
}

// The fields collected so far of one package. The strings beside cur are kept apart because
// complete derives several record fields from them.
struct Stanza {
    PackageInfo cur;
    std::string arch, status, priority, essential;
    bool have = false;
};

// Gets only lines that start a field. Continuation lines are skipped by list, so the summary is
// the first line of Description.
void store_field(Stanza& s, const std::string& line) {
    std::string v;
    if (field(line, "Package", v)) {
        s.cur.name = v;
    } else if (field(line, "Version", v)) {
        s.cur.version = v;
    } else if (field(line, "Architecture", v)) {
        s.arch = v;
    } else if (field(line, "Status", v)) {
        s.status = v;
    } else if (field(line, "Priority", v)) {
        s.priority = v;
    } else if (field(line, "Essential", v)) {
        s.essential = v;
    } else if (field(line, "Description", v)) {
        s.cur.summary = v;
    } else if (field(line, "Installed-Size", v)) {
        s.cur.size = kib_to_bytes(v);
    }
}

// "want flag status": a held package ("hold ok installed") is installed too.
bool is_installed(const std::string& status) {
    return su::starts_with(status, "install ok installed") || su::starts_with(status, "hold ok installed");
}

// Must run after the whole stanza is read, since the fields may come in varying order and the id
// joins three of them, as in "foo;1.2;amd64;installed".
void complete(Stanza& s, const std::unordered_set<std::string>& autos, bool atime_ok) {
    PackageInfo& p = s.cur;
    p.essential = s.essential == "yes" || s.priority == "required";
    p.user_installed = autos.count(p.name) == 0;
    p.user_installed_known = true;
    p.source = PkgSource::System;
    p.id = p.name + ";" + p.version + ";" + s.arch + ";installed";
    p.arch = s.arch;
    p.held = su::starts_with(s.status, "hold ");
    // Also sets p.installed, to the list file's modification time or to 0 when there is none.
    std::string lp = info_list_path(s.arch, p.name, p.installed);
    if (atime_ok && !lp.empty()) {
        // Eight programs at most are looked at, which bounds the work per package. The basis stays
        // Unknown when no time is found.
        p.last_used = pkg_usage::last_used_from_files(executables_of(lp, 8));
        if (p.last_used > 0) p.usage_basis = UsageBasis::AccessTime;
    }
}

}  // namespace

namespace pkg_dpkg {

bool available() {
    return exists(scan("/var/lib/dpkg/status"));
}

// A cancel returns the packages finished so far and drops the stanza being read.
std::vector<PackageInfo> list(packages::Cancel cancel) {
    std::vector<PackageInfo> out;
    std::ifstream in(scan("/var/lib/dpkg/status"));
    if (!in) return out;
    const auto autos = read_auto_installed();
    const bool atime_ok = pkg_usage::atime_usable();
    Stanza s;
    auto flush = [&] {
        if (s.have && !s.cur.name.empty() && is_installed(s.status)) {
            complete(s, autos, atime_ok);
            out.push_back(std::move(s.cur));
        }
        // A new stanza must start empty. Otherwise a package without an Essential line, say, would
        // inherit the value of the one before.
        s = Stanza{};
    };
    std::string line;
    while (true) {
        if (!std::getline(in, line)) {
            // The last stanza may end without an empty line. If there was one, have is already
            // false and this adds nothing.
            flush();
            break;
        }
        if (cancelled(cancel)) break;
        if (line.empty()) {
            flush();
        } else if (line[0] != ' ' && line[0] != '\t') {
            s.have = true;
            store_field(s, line);
        }
    }
    return out;
}

}  // namespace pkg_dpkg

#ifdef ORCHARD_TEST_HOOKS
namespace pkg_dpkg_testing {
// The leading colons reach the function above; a plain call would find this wrapper itself and
// never return.
bool field(const std::string& line, const char* name, std::string& out) {
    return ::field(line, name, out);
}
std::vector<std::string> executables_of(const std::string& list_path, std::size_t cap) {
    return ::executables_of(list_path, cap);
}
}  // namespace pkg_dpkg_testing
#endif
