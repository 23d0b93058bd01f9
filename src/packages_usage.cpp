/*
 * Judges when files were last used from their access times, and whether those times can be relied
 * on at all. The mount table is read on the first question and the answer is cached in one atomic.
 */
#include "packages_usage.h"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "paths.h"

namespace {

bool options_have_noatime(const std::string& options) {
    std::stringstream ss(options);
    std::string opt;
    while (std::getline(ss, opt, ','))
        if (opt == "noatime") return true;
    return false;
}

bool compute_atime_usable() {
    std::ifstream in(system_path("/proc/mounts"));
    // An unreadable mount table counts as usable; only a noatime seen on "/" or "/usr" says no.
    if (!in) return true;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string device, mount_point, type, options;
        if (!(ls >> device >> mount_point >> type >> options)) continue;
        if ((mount_point == "/" || mount_point == "/usr") && options_have_noatime(options)) return false;
    }
    return true;
}

// -1 = not yet asked, 0 = no, 1 = yes
std::atomic<int>& atime_state() {
    static std::atomic<int> state{-1};
    return state;
}

}  // namespace

namespace pkg_usage {

bool atime_usable() {
    int v = atime_state().load();
    if (v < 0) {
        v = compute_atime_usable() ? 1 : 0;
        atime_state().store(v);
    }
    return v == 1;
}

// An access time counts only when later than the modification time: with both at 100 the file is
// skipped, with access at 150 it yields 150. The result is 0 when no file qualifies.
std::time_t last_used_from_files(const std::vector<std::string>& paths) {
    std::time_t newest = 0;
    for (const auto& p : paths) {
        struct stat st {};
        if (stat(p.c_str(), &st) != 0) continue;
        if (st.st_atime > st.st_mtime && st.st_atime > newest) newest = st.st_atime;
    }
    return newest;
}

}  // namespace pkg_usage

#ifdef ORCHARD_TEST_HOOKS
namespace pkg_usage_testing {
void reset_cache() {
    atime_state().store(-1);
}
}  // namespace pkg_usage_testing
#endif
