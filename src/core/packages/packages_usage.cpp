/*
 * Estimates when software was last used from file times. last_used_from_files compares access
 * times of given files, and atime_usable tells whether the mount options let those times mean
 * anything. newest_inside instead walks a folder for the latest modification time, with one Walk
 * shared by all levels of the recursion, so the entry limit holds for the whole tree.
 */
#include "core/packages/packages_usage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/paths.h"

namespace {

bool options_have_noatime(const std::string& options) {
    std::stringstream ss(options);
    std::string opt;
    while (std::getline(ss, opt, ','))
        if (opt == "noatime") return true;
    return false;
}

// Only a noatime option on / or /usr gives a no. If the mount table can't be read, access times
// are presumed usable.
bool compute_atime_usable() {
    std::ifstream in(system_path("/proc/mounts"));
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

struct Walk {
    dev_t dev;
    pkg_usage::WalkLimits limits;
    packages::Cancel cancel;
    std::size_t seen = 0;
    std::time_t newest = 0;
};

bool walk_over(const Walk& w) {
    return w.seen >= w.limits.entries || (w.cancel && w.cancel->load());
}

// Takes fd (an open folder at `level` below the top) and closes it.
void walk_folder(Walk& w, int fd, int level) {
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    while (struct dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (walk_over(w)) break;
        ++w.seen;
        struct stat st {};
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (st.st_dev != w.dev) continue;  // another file system mounted here
        if (st.st_mtime > w.newest) w.newest = st.st_mtime;
        // Level counts from 0, so a depth of 1 reads the top folder alone and a depth of 2 also
        // its direct subfolders.
        if (!S_ISDIR(st.st_mode) || level + 1 >= w.limits.depth) continue;
        // O_NOFOLLOW also covers an entry that turned into a link after fstatat looked at it.
        int sub = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (sub >= 0) walk_folder(w, sub, level + 1);
    }
    closedir(d);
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
        // Two threads may both compute this at first; they store their result in the same atomic,
        // so no lock is needed.
        v = compute_atime_usable() ? 1 : 0;
        atime_state().store(v);
    }
    return v == 1;
}

std::time_t last_used_from_files(const std::vector<std::string>& paths) {
    std::time_t newest = 0;
    for (const auto& p : paths) {
        struct stat st {};
        if (stat(p.c_str(), &st) != 0) continue;
        // An access time no later than the modification time shows only that the file was written,
        // not that it was used since.
        if (st.st_atime > st.st_mtime && st.st_atime > newest) newest = st.st_atime;
    }
    return newest;
}

std::time_t newest_inside(const std::string& dir, packages::Cancel cancel, WalkLimits limits) {
    // The folder itself may be a link (data moved to another disk); nothing below it is followed.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    // The depth must be checked here, because walk_folder reads the folder it is given before
    // comparing levels.
    if (fstat(fd, &st) != 0 || limits.depth < 1) {
        close(fd);
        return 0;
    }
    Walk w{st.st_dev, limits, cancel};
    // walk_folder closes fd. The top folder's own modification time is not counted, so an empty
    // folder gives 0.
    walk_folder(w, fd, 0);
    return w.newest;
}

}  // namespace pkg_usage

#ifdef ORCHARD_TEST_HOOKS
namespace pkg_usage_testing {
void reset_cache() {
    atime_state().store(-1);
}
}  // namespace pkg_usage_testing
#endif
