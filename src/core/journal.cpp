/*
 * Finds how much disk space a journal folder takes and how much of that lies above the size limit
 * named in a clean-up command. above_limit ties the steps together: it leaves out a missing or
 * empty folder, gets the usage from disk_usage, reads the limit with vacuum_limit and returns the
 * difference. disk_usage asks journalctl first and measures the folder only when that yields no
 * figure. The tool's output and the command both go through parse_size, so they share the same
 * units. An empty optional from disk_usage or above_limit means unknown or cancelled, not zero.
 */
#include "core/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/logger.h"
#include "core/paths.h"
#include "core/scanner.h"
#include "core/strutil.h"
#include "core/tool_run.h"

namespace {

constexpr std::chrono::milliseconds kMeasureTime{20000};  // the folder's walk

struct Unit {
    char suffix;
    std::int64_t factor;
};
constexpr Unit kUnits[] = {
    {'B', 1},
    {'K', std::int64_t{1} << 10},
    {'M', std::int64_t{1} << 20},
    {'G', std::int64_t{1} << 30},
    {'T', std::int64_t{1} << 40},
    {'P', std::int64_t{1} << 50},
    {'E', std::int64_t{1} << 60},
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

struct Folder {
    bool has_entries = false;
    time_t newest = 0;
};

// Whether the folder holds anything, and its newest change one level deep; none when it is
// missing or no folder.
std::optional<Folder> look_at(const std::string& folder) {
    std::string scan = to_scan_path(folder);
    struct stat st {};
    // lstat does not follow links, so a symlink to a folder counts as no folder.
    if (lstat(scan.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    Folder f;
    // The folder's own time counts too: removing an entry changes it, while the entries left may
    // all be older.
    f.newest = st.st_mtime;
    DIR* d = opendir(scan.c_str());
    if (!d) return f;
    while (dirent* e = readdir(d)) {
        if (std::string_view name = e->d_name; name == "." || name == "..") continue;
        f.has_entries = true;
        struct stat child {};
        if (fstatat(dirfd(d), e->d_name, &child, AT_SYMLINK_NOFOLLOW) == 0)
            f.newest = std::max(f.newest, child.st_mtime);
    }
    closedir(d);
    return f;
}

}  // namespace

namespace journal {

std::optional<std::int64_t> parse_size(std::string_view text) {
    std::size_t i = 0;
    std::int64_t whole = 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    for (; i < text.size() && is_digit(text[i]); ++i) {
        // The next digit is at most 9, so under this bound whole * 10 + digit cannot overflow.
        if (whole > (kMax - 9) / 10) return std::nullopt;
        whole = whole * 10 + (text[i] - '0');
    }
    if (i == 0) return std::nullopt;
    // "1.5G" gives whole 1, frac 5 and scale 10: 1073741824 + 536870912 = 1610612736 bytes.
    std::int64_t frac = 0, scale = 1;  // the fraction is frac / scale
    if (i < text.size() && text[i] == '.') {
        std::size_t start = ++i;
        for (; i < text.size() && is_digit(text[i]); ++i) {
            // Seven decimals count; later ones are still stepped over so that the suffix is
            // reached.
            if (scale > 1000000) continue;  // finer than a byte of an exbibyte: ignored
            frac = frac * 10 + (text[i] - '0');
            scale *= 10;
        }
        if (i == start) return std::nullopt;
    }
    // Exactly one character must be left, the suffix: "512" and "5MB" are refused, and text[i]
    // below stays in range.
    if (i + 1 != text.size()) return std::nullopt;
    for (const Unit& u : kUnits) {
        if (text[i] != u.suffix) continue;
        // "8E" is refused, as only 7 whole units of 2^60 fit.
        if (whole > kMax / u.factor) return std::nullopt;
        std::int64_t bytes = whole * u.factor;
        // Below one unit, so within range.
        auto part = static_cast<std::int64_t>(static_cast<long double>(u.factor) * frac / scale);
        if (bytes > kMax - part) return std::nullopt;
        return bytes + part;
    }
    return std::nullopt;
}

std::optional<std::int64_t> parse_disk_usage(std::string_view output) {
    // "Archived and active journals take up 1.5G in the file system." (older: "… on disk.")
    constexpr std::string_view kLead = "take up ";
    auto at = output.find(kLead);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = output.substr(at + kLead.size());
    return parse_size(rest.substr(0, std::min(rest.find(' '), rest.size())));
}

// "--vacuum-size=200M" gives 209715200. A missing or unreadable size gives 0, and then above_limit
// counts the whole usage as above the limit.
std::int64_t vacuum_limit(const std::string& command) {
    constexpr std::string_view kOption = "--vacuum-size=";
    auto at = command.find(kOption);
    if (at == std::string::npos) return 0;
    std::string_view rest = std::string_view(command).substr(at + kOption.size());
    return parse_size(rest.substr(0, std::min(rest.find(' '), rest.size()))).value_or(0);
}

std::optional<std::int64_t> disk_usage(const std::string& folder, bool this_folder_only,
                                       const std::atomic<bool>* cancel) {
    std::vector<std::string> argv{"journalctl", "--disk-usage"};
    if (this_folder_only) argv.push_back("--directory=" + to_scan_path(folder));
    tool_run::Result r = tool_run::run(argv, {tool_run::kQuery, cancel});
    // Checked before anything else, so a cancelled query does not go on to the slower folder walk.
    if (r.cancelled) return std::nullopt;
    if (r.ok()) {
        if (auto bytes = parse_disk_usage(r.out)) return bytes;
        Log::instance().warnf("journalctl --disk-usage nennt keine Groesse: %s",
                              su::sanitize_utf8(su::truncate_utf8(r.out, 200)).c_str());
    } else {
        std::string why = r.error.empty() ? su::truncate_utf8(r.err, 200) : r.error;
        Log::instance().warnf("journalctl --disk-usage fehlgeschlagen (%s), es gilt die Groesse von %s",
                              su::sanitize_utf8(why).c_str(), folder.c_str());
    }
    scanner::Measure m = scanner::measure_guarded(
        folder, static_cast<double>(tool_run::effective_timeout(kMeasureTime).count()) / 1000.0, cancel);
    // A walk that was cut short has too small a sum, so it counts as unknown.
    if (!m.complete) return std::nullopt;
    return m.bytes;
}

std::optional<Above> above_limit(const std::string& folder, bool this_folder_only, const std::string& command,
                                 const std::atomic<bool>* cancel) {
    std::optional<Folder> f = look_at(folder);
    if (!f || !f->has_entries) return Above{};
    std::optional<std::int64_t> usage = disk_usage(folder, this_folder_only, cancel);
    if (!usage) return std::nullopt;
    std::int64_t limit = vacuum_limit(command);
    // 1.5G in use with a limit of 500M leaves 1086324736 bytes above; 100M in use with a limit of
    // 200M would be negative and becomes 0.
    return Above{std::max<std::int64_t>(0, *usage - limit), *usage, limit, f->newest};
}

}  // namespace journal
