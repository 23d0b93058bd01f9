#include "core/disk_usage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/mounts.h"
#include "core/paths.h"
#include "core/scanner.h"

namespace disk_usage {

namespace {

bool cancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load(std::memory_order_relaxed);
}

// Measured entries first, then those without a figure, then mounts.
int rank(State s) {
    switch (s) {
        case State::Measured:
            return 0;
        case State::OtherMount:
            return 2;
        default:
            return 1;
    }
}

std::string child_path(const std::string& dir, const std::string& name) {
    return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

// Whether the folder `name` below `dir_fd` can be opened for reading.
bool readable_folder(int dir_fd, const char* name) {
    int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno != EACCES && errno != EPERM;
    close(fd);
    return true;
}

}  // namespace

std::int64_t Listing::total() const {
    std::int64_t sum = own_bytes;
    for (const auto& c : children) sum += c.bytes;
    return sum;
}

bool Listing::complete() const {
    return std::all_of(children.begin(), children.end(),
                       [](const Child& c) { return c.complete() || c.state == State::OtherMount; });
}

Listing list(const std::string& display_path, double timeout_seconds, const std::atomic<bool>* cancel) {
    Listing l;
    l.path = display_path;
    // A link given as the folder leads to it; nothing inside is followed.
    int fd = open(to_scan_path(display_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        l.error = errno;
        return l;
    }
    DIR* dir = fdopendir(fd);
    if (!dir) {
        l.error = errno;
        close(fd);
        return l;
    }
    mounts::Entry top = mounts::entry_at(fd, "");
    l.own_bytes = top.blocks * 512;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    for (auto& name : names) {
        mounts::Entry st = mounts::entry_at(fd, name.c_str());
        if (!st.ok) continue;  // gone meanwhile
        Child c{std::move(name), 0, S_ISDIR(st.mode), State::Measured};
        if (!mounts::same_mount(st, top)) {
            c.state = State::OtherMount;
        } else if (cancelled(cancel)) {
            c.state = State::Stopped;
        } else if (S_ISLNK(st.mode)) {
            // A link takes no space worth naming and is not followed.
        } else if (c.is_folder && !readable_folder(fd, c.name.c_str())) {
            c.state = State::Unreadable;
        } else {
            std::string path = child_path(display_path, c.name);
            scanner::Measure m = c.is_folder ? scanner::measure_guarded(path, timeout_seconds, cancel)
                                             : scanner::measure(path, cancel);
            if (m.complete)
                c.bytes = m.bytes;
            else
                c.state = cancelled(cancel) ? State::Stopped : State::Unfinished;
        }
        l.stopped = l.stopped || c.state == State::Stopped;
        l.children.push_back(std::move(c));
    }
    closedir(dir);
    std::sort(l.children.begin(), l.children.end(), [](const Child& a, const Child& b) {
        if (rank(a.state) != rank(b.state)) return rank(a.state) < rank(b.state);
        if (a.bytes != b.bytes) return a.bytes > b.bytes;
        return a.name < b.name;
    });
    l.ok = true;
    return l;
}

}  // namespace disk_usage
