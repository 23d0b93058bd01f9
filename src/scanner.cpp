#include "scanner.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "mounts.h"
#include "paths.h"

namespace {

std::atomic<void (*)()> g_entry_hook{nullptr};

void entry_hook() {
#ifdef ORCHARD_TEST_HOOKS
    if (auto hook = g_entry_hook.load(std::memory_order_relaxed)) hook();
#endif
}

bool cancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load(std::memory_order_relaxed);
}

// The result of one lstat-style call; a failed call leaves everything zero.
struct Stat {
    bool ok = false;
    bool is_dir = false;
    bool is_link = false;
    bool is_regular = false;
    time_t mtime = 0;
    time_t atime = 0;
    int64_t blocks = 0;
    uint64_t dev = 0;
    uint64_t ino = 0;
    uint64_t nlink = 0;
};

// Never follows a final symbolic link. `dir_fd` may be AT_FDCWD for a plain path.
Stat lstat_of(int dir_fd, const char* name) {
    Stat s;
    struct stat st {};
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return s;
    s.ok = true;
    s.is_dir = S_ISDIR(st.st_mode);
    s.is_link = S_ISLNK(st.st_mode);
    s.is_regular = S_ISREG(st.st_mode);
    s.mtime = st.st_mtime;
    s.atime = st.st_atime;
    s.blocks = static_cast<int64_t>(st.st_blocks);
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.nlink = st.st_nlink;
    return s;
}

// Opens a directory without updating its access time where the kernel allows
// that (it refuses for folders the process does not own). `extra` adds
// O_NOFOLLOW for entries already known not to be links.
int open_dir(int dir_fd, const char* name, int extra) {
    const int flags = O_RDONLY | O_CLOEXEC | O_DIRECTORY | extra;
    int fd = openat(dir_fd, name, flags | O_NOATIME);
    if (fd < 0) fd = openat(dir_fd, name, flags);
    return fd;
}

// Closes the descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Raw getdents64 records; reading the kernel's buffer directly saves the
// copying and locking of a directory stream.
struct KernelDirent {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

constexpr std::size_t kDirBuffer = 32 * 1024;

// Yields the entry names of an open directory except "." and "..", in the
// order the directory returns them.
class DirReader {
  public:
    DirReader(int fd, char* buf) : m_fd(fd), m_buf(buf) {}
    const char* next() {
        for (;;) {
            if (m_pos >= m_len) {
                if (m_end) return nullptr;
                long n = syscall(SYS_getdents64, m_fd, m_buf, kDirBuffer);
                if (n <= 0) {
                    m_end = true;
                    return nullptr;
                }
                m_len = n;
                m_pos = 0;
            }
            auto* d = reinterpret_cast<KernelDirent*>(m_buf + m_pos);
            m_pos += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            return name;
        }
    }

  private:
    int m_fd;
    char* m_buf;
    long m_len = 0;
    long m_pos = 0;
    bool m_end = false;
};

// One buffer per directory level of a walk, allocated on first use.
class BufferStack {
  public:
    char* at(std::size_t depth) {
        while (m_bufs.size() <= depth) m_bufs.push_back(std::make_unique<char[]>(kDirBuffer));
        return m_bufs[depth].get();
    }

  private:
    std::vector<std::unique_ptr<char[]>> m_bufs;
};

struct LinkSet {
    std::unordered_set<uint64_t> seen;
    bool first_time(uint64_t key) { return seen.insert(key).second; }
};

#ifdef ORCHARD_TEST_HOOKS
std::atomic<std::size_t> g_max_depth{0};  // test builds: another limit
#endif

std::size_t max_depth() {
#ifdef ORCHARD_TEST_HOOKS
    if (std::size_t d = g_max_depth.load()) return d;
#endif
    return scanner::kMaxDepth;
}

// Adds up a tree without recursion and with one open folder at a time: each
// level keeps only its identity and the names still to visit, the way back up
// goes through ".." checked against that identity, and one read buffer serves
// the whole walk. Entries on another mount than the top (another file system or
// a bind mount of the same one) are neither counted nor entered.
struct SizeWalk {
    SizeWalk(const std::atomic<bool>* c, const mounts::Entry& t) : cancel(c), top(t) {}
    const std::atomic<bool>* cancel;
    mounts::Entry top;
    LinkSet links;
    std::unique_ptr<char[]> buf = std::make_unique<char[]>(kDirBuffer);
    int64_t total = 0;
    time_t newest = 0;
    bool complete = true;

    struct Level {
        uint64_t dev, ino;
        std::vector<std::string> names;
        std::size_t next;
    };
    std::vector<Level> levels;

    bool read_level(int fd, const mounts::Entry& self) {
        Level& l = levels.emplace_back(Level{self.dev, self.ino, {}, 0});
        DirReader reader(fd, buf.get());
        while (const char* name = reader.next()) l.names.emplace_back(name);
        l.names.shrink_to_fit();
        return true;
    }

    // `fd` is the open top folder; it is closed on return.
    void walk(int fd) {
        Fd cur(fd);
        read_level(cur.fd, top);
        while (!levels.empty()) {
            if (cancelled(cancel)) return stop();
            Level& level = levels.back();
            if (level.next >= level.names.size()) {
                levels.pop_back();
                if (levels.empty()) return;
                int up = openat(cur.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                Fd above(up);
                mounts::Entry e = up >= 0 ? mounts::entry_at(up, "") : mounts::Entry{};
                if (!e.ok || e.dev != levels.back().dev || e.ino != levels.back().ino) return stop();
                std::swap(cur.fd, above.fd);
                continue;
            }
            std::string name = std::move(level.names[level.next++]);
            entry_hook();
            mounts::Entry st = mounts::entry_at(cur.fd, name.c_str());
            if (!st.ok || S_ISLNK(st.mode) || !mounts::same_mount(st, top)) continue;
            newest = std::max(newest, st.mtime);
            if (S_ISDIR(st.mode)) {
                total += st.blocks * 512;
                if (levels.size() >= max_depth()) {
                    complete = false;
                    continue;
                }
                int child = open_dir(cur.fd, name.c_str(), O_NOFOLLOW);
                if (child < 0) continue;
                Fd below(child);
                mounts::Entry now = mounts::entry_at(child, "");
                if (!now.ok || now.dev != st.dev || now.ino != st.ino) continue;  // swapped meanwhile
                std::swap(cur.fd, below.fd);
                read_level(cur.fd, now);
                continue;
            }
            if (st.nlink >= 2 && !links.first_time((st.dev << 32) ^ st.ino)) continue;
            total += st.blocks * 512;
        }
    }

    void stop() {
        complete = false;
        levels.clear();
    }
};

bool contains(const std::vector<std::string>& list, const char* name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

std::string child_of(const std::string& dir, const char* name) {
    std::string p;
    p.reserve(dir.size() + 1 + std::strlen(name));
    p.append(dir).append("/").append(name);
    return p;
}

// The text before the last "/", "/" when that is the first character, "" when there is none.
std::string parent_text(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string last_component(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<ScannedInfo> children(const CategoryDef& def, bool dirs_only, const std::atomic<bool>* cancel) {
    std::vector<ScannedInfo> items;
    std::string scan = to_scan_path(scanner::source_path(def));
    Fd dir(open_dir(AT_FDCWD, scan.c_str(), 0));
    if (dir.fd < 0) return items;
    BufferStack bufs;
    DirReader reader(dir.fd, bufs.at(0));
    while (const char* name = reader.next()) {
        if (cancelled(cancel)) break;
        entry_hook();
        if (contains(def.exclude_names, name)) continue;
        Stat st = lstat_of(dir.fd, name);
        if (!st.ok || st.is_link || (dirs_only && !st.is_dir)) continue;
        std::string path = to_display_path(child_of(scan, name));
        items.push_back({path, name, path, st.mtime});
    }
    return items;
}

std::vector<ScannedInfo> self_folder(const CategoryDef& def) {
    std::string path = scanner::source_path(def);
    Stat st = lstat_of(AT_FDCWD, to_scan_path(path).c_str());
    if (!st.ok || !st.is_dir) return {};
    return {{path, last_component(path), path, st.mtime}};
}

struct ListWalk {
    const CategoryDef& def;
    const std::atomic<bool>* cancel;
    std::vector<ScannedInfo> items;
    BufferStack bufs;

    bool matches(const char* name) const {
        for (const auto& p : def.patterns)
            if (fnmatch(p.c_str(), name, 0) == 0) return true;
        return false;
    }

    // `fd` is an open descriptor of `scan`, or -1 to open `scan` by its path.
    void matching_files(int dir_fd, const char* name, const std::string& scan, int depth) {
        if (depth > def.max_depth || cancelled(cancel)) return;
        Fd dir(open_dir(dir_fd, name, dir_fd == AT_FDCWD ? 0 : O_NOFOLLOW));
        if (dir.fd < 0) return;
        DirReader reader(dir.fd, bufs.at(static_cast<std::size_t>(depth)));
        while (const char* entry = reader.next()) {
            if (cancelled(cancel)) return;
            entry_hook();
            Stat st = lstat_of(dir.fd, entry);
            if (!st.ok || st.is_link) continue;
            if (st.is_dir) {
                if (!contains(def.exclude_names, entry))
                    matching_files(dir.fd, entry, child_of(scan, entry), depth + 1);
            } else if (st.is_regular && matches(entry)) {
                items.push_back(
                    {to_display_path(child_of(scan, entry)), entry, to_display_path(scan), st.mtime});
            }
        }
    }

    void recursive_find(int dir_fd, const char* name, const std::string& scan, int depth) {
        if (depth > def.max_depth || cancelled(cancel)) return;
        Fd dir(open_dir(dir_fd, name, dir_fd == AT_FDCWD ? 0 : O_NOFOLLOW));
        if (dir.fd < 0) return;
        DirReader reader(dir.fd, bufs.at(static_cast<std::size_t>(depth)));
        while (const char* entry = reader.next()) {
            if (cancelled(cancel)) return;
            entry_hook();
            Stat st = lstat_of(dir.fd, entry);
            if (!st.ok || !st.is_dir || contains(def.exclude_names, entry)) continue;
            std::string child = child_of(scan, entry);
            if (contains(def.names, entry)) {
                std::string path = to_display_path(child);
                items.push_back({path, entry, parent_text(path), st.mtime});
            } else {
                recursive_find(dir.fd, entry, child, depth + 1);
            }
        }
    }
};

// Runs `work` on a detached thread and waits for it until the deadline. The
// state is owned by both sides, so a walk that outlives its caller still has
// somewhere to put its result.
template <class T, class Work>
T with_deadline(Work work, double timeout_seconds, T fallback) {
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        T value{};
    };
    auto start = std::chrono::steady_clock::now();
    auto shared = std::make_shared<Shared>();
    try {
        std::thread([shared, work = std::move(work)]() mutable {
            T result = work();
            {
                std::lock_guard<std::mutex> lock(shared->m);
                shared->value = std::move(result);
                shared->done = true;
            }
            shared->cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return fallback;  // no thread to be had: behave as if the deadline passed
    }
    auto deadline = start + std::chrono::milliseconds(static_cast<long long>(timeout_seconds * 1000));
    std::unique_lock<std::mutex> lock(shared->m);
    if (!shared->cv.wait_until(lock, deadline, [&] { return shared->done; })) return fallback;
    return std::move(shared->value);
}

}  // namespace

namespace scanner {

std::string source_path(const CategoryDef& def) {
    return def.scope == Scope::System ? system_path(def.path) : def.path;
}

std::vector<ScannedInfo> list(const CategoryDef& def, const std::atomic<bool>* cancel) {
    switch (def.listing) {
        case ListingKind::ChildDirectories:
            return children(def, true, cancel);
        case ListingKind::ChildItems:
            return children(def, false, cancel);
        case ListingKind::SelfFolder:
            return self_folder(def);
        case ListingKind::MatchingFiles: {
            ListWalk w{def, cancel, {}, {}};
            std::string scan = to_scan_path(source_path(def));
            w.matching_files(AT_FDCWD, scan.c_str(), scan, 0);
            return std::move(w.items);
        }
        case ListingKind::Recursive: {
            ListWalk w{def, cancel, {}, {}};
            std::string scan = to_scan_path(source_path(def));
            w.recursive_find(AT_FDCWD, scan.c_str(), scan, 0);
            return std::move(w.items);
        }
        default:
            return {};
    }
}

Measure measure(const std::string& display_path, const std::atomic<bool>* cancel) {
    std::string scan = to_scan_path(display_path);
    mounts::Entry st = mounts::entry_at(AT_FDCWD, scan.c_str());
    if (!st.ok || S_ISLNK(st.mode)) return {};
    Measure m{st.blocks * 512, st.mtime, true};
    if (!S_ISDIR(st.mode)) return m;
    // A folder that is itself a mount point is not removed, so nothing of it is freed.
    mounts::Entry above = mounts::entry_at(AT_FDCWD, (scan + "/..").c_str());
    if (above.ok && !mounts::same_mount(above, st)) return {0, st.mtime, true};
    int fd = open_dir(AT_FDCWD, scan.c_str(), O_NOFOLLOW);
    if (fd < 0) return m;
    SizeWalk w(cancel, st);
    w.walk(fd);
    m.bytes += w.total;
    m.newest_mtime = std::max(m.newest_mtime, w.newest);
    m.complete = w.complete && !cancelled(cancel);
    return m;
}

Measure size(const std::string& display_path, const std::atomic<bool>* cancel) {
    return measure(display_path, cancel);
}

std::vector<ScannedInfo> list_guarded(const CategoryDef& def, double timeout_seconds,
                                      const std::atomic<bool>* cancel) {
    return with_deadline<std::vector<ScannedInfo>>([def, cancel] { return list(def, cancel); },
                                                   timeout_seconds, {});
}

Measure measure_guarded(const std::string& display_path, double timeout_seconds,
                        const std::atomic<bool>* cancel) {
    return with_deadline<Measure>([display_path, cancel] { return measure(display_path, cancel); },
                                  timeout_seconds, Measure{0, 0, false});
}

Measure size_guarded(const std::string& display_path, double timeout_seconds,
                     const std::atomic<bool>* cancel) {
    return measure_guarded(display_path, timeout_seconds, cancel);
}

}  // namespace scanner

namespace scanner_testing {

void set_entry_hook(void (*hook)()) {
    g_entry_hook.store(hook);
}

void set_max_depth(std::size_t levels) {
#ifdef ORCHARD_TEST_HOOKS
    g_max_depth.store(levels);
#else
    (void)levels;
#endif
}

}  // namespace scanner_testing
