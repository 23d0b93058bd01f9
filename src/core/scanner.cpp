#include "core/scanner.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/mounts.h"
#include "core/paths.h"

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
                    m_failed = n < 0;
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
    // Reading stopped on an error, not at the end.
    bool failed() const { return m_failed; }

  private:
    int m_fd;
    char* m_buf;
    long m_len = 0;
    long m_pos = 0;
    bool m_end = false;
    bool m_failed = false;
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

// Hard links seen by one measurement, shared by its threads. Split in shards
// so that threads rarely wait for each other.
class LinkSet {
  public:
    bool first_time(uint64_t key) {
        Shard& s = m_shards[(key * 0x9E3779B97F4A7C15ull) >> (64 - kShardBits)];
        std::lock_guard<std::mutex> lock(s.m);
        return s.seen.insert(key).second;
    }

  private:
    static constexpr unsigned kShardBits = 6;
    struct alignas(64) Shard {
        std::mutex m;
        std::unordered_set<uint64_t> seen;
    };
    std::array<Shard, 1u << kShardBits> m_shards;
};

#ifdef ORCHARD_TEST_HOOKS
std::atomic<std::size_t> g_max_depth{0};  // test builds: another limit
std::atomic<std::size_t> g_fd_budget{0};
#endif

std::size_t max_depth() {
#ifdef ORCHARD_TEST_HOOKS
    if (std::size_t d = g_max_depth.load()) return d;
#endif
    return scanner::kMaxDepth;
}

// One walk: its rules, its shared figures and the folders still to read. A
// measurement adds everything up; a walk for a sink hands on what it finds per
// folder, each folder named by the tag the sink gave it (0: the walked folder).
struct Job {
    virtual ~Job() = default;
    const std::atomic<bool>* cancel = nullptr;
    const std::atomic<bool>* abandoned = nullptr;  // the caller stopped waiting
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    bool has_deadline = false;
    mounts::Entry top;
    int nice = 0;  // the caller's priority, taken on by every thread that helps
    LinkSet links;
    std::atomic<int64_t> total{0};
    std::atomic<time_t> newest{0};
    std::atomic<bool> complete{true};
    std::atomic<int64_t> pending{0};  // folders queued or being read
    std::atomic<uint64_t> pushed{0};
    std::atomic<bool> waiting{false};
    std::mutex m;
    std::condition_variable cv;

    bool stopped() const {
        return cancelled(cancel) || cancelled(abandoned) ||
               (has_deadline && std::chrono::steady_clock::now() > deadline);
    }
    void add(int64_t bytes, time_t newest_here) {
        if (bytes) total.fetch_add(bytes, std::memory_order_relaxed);
        time_t seen = newest.load(std::memory_order_relaxed);
        while (newest_here > seen && !newest.compare_exchange_weak(seen, newest_here)) {
        }
    }

    // A subfolder about to be queued or entered; returns its tag.
    virtual uint32_t subfolder(uint32_t /*parent*/, const char* /*name*/, int64_t /*own_bytes*/) { return 0; }
    // One folder read: its files' bytes and its subfolders' own blocks.
    virtual void folder_read(uint32_t /*folder*/, int64_t files, int64_t folders, time_t newest_here) {
        add(files + folders, newest_here);
    }
    // A folder that could not be opened or read to its end (a measurement overlooks these).
    virtual void unreadable(uint32_t /*folder*/) {}
    // A folder whose contents were not all read: stopped, or too deep.
    virtual void cut(uint32_t /*folder*/) { complete = false; }
};

// A walk for a sink: the subfolders' blocks are theirs, not their parent's.
struct SinkJob : Job {
    explicit SinkJob(scanner::FolderSink& s) : sink(s) {}
    scanner::FolderSink& sink;
    uint32_t subfolder(uint32_t parent, const char* name, int64_t own_bytes) override {
        return sink.subfolder(parent, name, own_bytes);
    }
    void folder_read(uint32_t folder, int64_t files, int64_t folders, time_t newest_here) override {
        add(files + folders, newest_here);
        sink.folder_read(folder, files, folders);
    }
    void unreadable(uint32_t folder) override {
        complete = false;
        sink.unreadable(folder);
    }
    void cut(uint32_t folder) override {
        complete = false;
        sink.cut(folder);
    }
};

// An error of opening a folder that means it is gone or was swapped for
// something else meanwhile, rather than kept from us.
bool gone(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// Counts one entry of the open folder of `tag` by the walk's rules; true for a
// folder that is to be entered (its own blocks are counted already, in `folders`).
bool count_entry(Job& job, uint32_t tag, int dir_fd, const char* name, mounts::Entry& st, int64_t& bytes,
                 int64_t& folders, time_t& newest) {
    entry_hook();
    st = mounts::entry_at(dir_fd, name);
    if (!st.ok) {
        // A folder that may be listed but not entered keeps its entries' sizes back.
        if (!gone(errno)) job.unreadable(tag);
        return false;
    }
    if (S_ISLNK(st.mode) || !mounts::same_mount(st, job.top)) return false;
    newest = std::max(newest, st.mtime);
    if (S_ISDIR(st.mode)) {
        folders += st.blocks * 512;
        return true;
    }
    if (st.nlink >= 2 && !job.links.first_time((st.dev << 32) ^ st.ino)) return false;
    bytes += st.blocks * 512;
    return false;
}

// Opens the folder `name` below `dir_fd` if it is still the one examined before
// (-1 otherwise, with errno ENOENT when it was swapped meanwhile).
int enter(int dir_fd, const char* name, uint64_t dev, uint64_t ino, mounts::Entry& now) {
    int fd = open_dir(dir_fd, name, O_NOFOLLOW);
    if (fd < 0) return -1;
    now = mounts::entry_at(fd, "");
    if (!now.ok || now.dev != dev || now.ino != ino) {
        close(fd);
        errno = ENOENT;
        return -1;
    }
    return fd;
}

// Opens the folder of `tag` for a walk; a folder kept from us is told to the job.
int enter_folder(Job& job, uint32_t tag, int dir_fd, const char* name, uint64_t dev, uint64_t ino,
                 mounts::Entry& now) {
    int fd = enter(dir_fd, name, dev, ino, now);
    if (fd < 0 && !gone(errno)) job.unreadable(tag);
    return fd;
}

// Adds up a tree without recursion and with one open folder at a time: each
// level keeps only its identity and the names still to visit, the way back up
// goes through ".." checked against that identity, and one read buffer serves
// the whole walk. Entries on another mount than the top (another file system or
// a bind mount of the same one) are neither counted nor entered.
struct SizeWalk {
    SizeWalk(Job& j, std::size_t base, char* b) : job(j), base_depth(base), buf(b) {}
    Job& job;
    std::size_t base_depth;  // levels above the walked folder
    char* buf;

    struct Level {
        uint64_t dev, ino;
        uint32_t tag;
        std::vector<std::string> names;
        std::size_t next = 0;
        int64_t files = 0, folders = 0;
        time_t newest = 0;
    };
    std::vector<Level> levels;

    void read_level(int fd, const mounts::Entry& self, uint32_t tag) {
        Level& l = levels.emplace_back(Level{self.dev, self.ino, tag, {}});
        DirReader reader(fd, buf);
        while (const char* name = reader.next()) l.names.emplace_back(name);
        if (reader.failed()) job.unreadable(tag);
        l.names.shrink_to_fit();
    }

    void finish_level() {
        Level& l = levels.back();
        job.folder_read(l.tag, l.files, l.folders, l.newest);
        levels.pop_back();
    }

    // `fd` is the open folder `self` of `tag`; it is closed on return.
    void walk(int fd, const mounts::Entry& self, uint32_t tag) {
        Fd cur(fd);
        read_level(cur.fd, self, tag);
        while (!levels.empty()) {
            if (job.stopped()) return stop();
            Level& level = levels.back();
            if (level.next >= level.names.size()) {
                finish_level();
                if (levels.empty()) return;
                int up = openat(cur.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                Fd above(up);
                mounts::Entry e = up >= 0 ? mounts::entry_at(up, "") : mounts::Entry{};
                if (!e.ok || e.dev != levels.back().dev || e.ino != levels.back().ino) return stop();
                std::swap(cur.fd, above.fd);
                continue;
            }
            std::string name = std::move(level.names[level.next++]);
            mounts::Entry st;
            int64_t before = level.folders;
            if (!count_entry(job, level.tag, cur.fd, name.c_str(), st, level.files, level.folders,
                             level.newest))
                continue;
            if (base_depth + levels.size() >= max_depth()) {
                job.cut(level.tag);
                continue;
            }
            uint32_t child_tag = job.subfolder(level.tag, name.c_str(), level.folders - before);
            mounts::Entry now;
            int child = enter_folder(job, child_tag, cur.fd, name.c_str(), st.dev, st.ino, now);
            if (child < 0) continue;
            Fd below(child);
            if (faccessat(cur.fd, name.c_str(), X_OK, AT_EACCESS) != 0) {
                // Listed but not to be entered: nothing in it can be measured, and its
                // ".." would not lead back, so the walk stays here.
                DirReader reader(below.fd, buf);
                if (reader.next() || reader.failed()) job.unreadable(child_tag);
                continue;
            }
            std::swap(cur.fd, below.fd);
            read_level(cur.fd, now, child_tag);
        }
    }

    // What was read is kept; every folder still open is marked cut.
    void stop() {
        while (!levels.empty()) {
            job.cut(levels.back().tag);
            finish_level();
        }
    }
};

// The process-wide count of folder descriptors held for queued subfolders.
std::atomic<std::size_t> g_held{0};

std::size_t fd_budget() {
#ifdef ORCHARD_TEST_HOOKS
    if (std::size_t b = g_fd_budget.load()) return b;
#endif
    // A quarter of what the process may open, at most 256 (each reading thread
    // holds one or two more).
    static const std::size_t budget = [] {
        struct rlimit rl {};
        rlim_t soft = getrlimit(RLIMIT_NOFILE, &rl) == 0 ? rl.rlim_cur : 1024;
        return static_cast<std::size_t>(std::clamp<rlim_t>(soft / 4, 8, 256));
    }();
    return budget;
}

// An open folder kept for its queued subfolders, closed when the last of them is opened.
struct HeldDir {
    int fd;
    explicit HeldDir(int f) : fd(f) {}
    ~HeldDir() {
        close(fd);
        g_held.fetch_sub(1);
    }
    HeldDir(const HeldDir&) = delete;
    HeldDir& operator=(const HeldDir&) = delete;
    // Null when the budget is used up; the descriptor then stays with the caller.
    static std::shared_ptr<HeldDir> hold(int fd, bool always) {
        if (g_held.fetch_add(1) >= fd_budget() && !always) {
            g_held.fetch_sub(1);
            return nullptr;
        }
        return std::make_shared<HeldDir>(fd);
    }
};

// A folder to read: `name` below `parent`, or `parent` itself when `name` is empty.
struct Item {
    std::shared_ptr<Job> job;
    std::shared_ptr<HeldDir> parent;
    std::string name;
    uint64_t dev = 0, ino = 0;
    std::size_t depth = 0;  // 0: the measured folder
    uint32_t tag = 0;
};

char* read_buffer() {
    thread_local std::unique_ptr<char[]> buf = std::make_unique<char[]>(kDirBuffer);
    return buf.get();
}

void set_nice(int& current, int wanted) {
    if (current == wanted) return;
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), wanted);
    current = wanted;  // a raise the kernel refuses is not asked for again
}

// Threads that read folders of every measurement in the process. Each thread
// and each waiting caller has its own queue: it takes its newest folder first
// (depth first, so few folders stay open) and, when that is empty, steals the
// oldest of another queue (the largest pieces of work, near the top).
class Pool {
  public:
    static constexpr std::size_t kCallerSlots = 64;

    explicit Pool(unsigned threads) : m_threads(threads), m_slots(threads + kCallerSlots) {
        for (auto& s : m_slots) s = std::make_unique<Slot>();
        for (unsigned i = 0; i < threads; ++i) {
            try {
                std::thread([this, i] { work(i); }).detach();
            } catch (const std::system_error&) {
                break;  // fewer helpers; callers read their own folders
            }
        }
    }

    unsigned threads() const { return m_threads; }

    // A queue for a calling thread, or -1 when all are taken.
    int claim_caller_slot() {
        for (std::size_t i = m_threads; i < m_slots.size(); ++i) {
            bool expected = false;
            if (m_slots[i]->claimed.compare_exchange_strong(expected, true)) return static_cast<int>(i);
        }
        return -1;
    }
    void release_caller_slot(int slot) { m_slots[static_cast<std::size_t>(slot)]->claimed = false; }

    // Reads the folder of `item`, queueing its subfolders on `slot`.
    void run(std::size_t slot, Item& item);

    // The caller's side: works on its own job until nothing of it is left.
    void finish(std::size_t slot, const std::shared_ptr<Job>& job) {
        Item item;
        while (job->pending.load() > 0) {
            if (pop(slot, item) || steal(slot, item, job.get())) {
                run(slot, item);
                item = Item{};
                continue;
            }
            uint64_t seen = job->pushed.load();
            std::unique_lock<std::mutex> lock(job->m);
            job->waiting = true;
            job->cv.wait_for(lock, std::chrono::milliseconds(20),
                             [&] { return job->pending.load() == 0 || job->pushed.load() != seen; });
            job->waiting = false;
        }
    }

  private:
    struct alignas(64) Slot {
        std::mutex m;
        std::deque<Item> items;
        std::atomic<bool> claimed{false};
    };

    void work(std::size_t slot) {
        int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        Item item;
        for (;;) {
            if (pop(slot, item) || steal(slot, item, nullptr)) {
                set_nice(nice, item.job->nice);
                run(slot, item);
                item = Item{};
                continue;
            }
            std::unique_lock<std::mutex> lock(m_idle_m);
            ++m_idle;
            m_idle_cv.wait(lock, [&] { return m_queued.load() > 0; });
            --m_idle;
        }
    }

    bool pop(std::size_t slot, Item& out) {
        Slot& s = *m_slots[slot];
        std::lock_guard<std::mutex> lock(s.m);
        if (s.items.empty()) return false;
        out = std::move(s.items.back());
        s.items.pop_back();
        m_queued.fetch_sub(1);
        return true;
    }

    // From the front of another queue; `only` limits it to one job's folders.
    bool steal(std::size_t self, Item& out, const Job* only) {
        for (std::size_t k = 1; k < m_slots.size(); ++k) {
            if (m_queued.load() <= 0) return false;
            Slot& s = *m_slots[(self + k) % m_slots.size()];
            std::lock_guard<std::mutex> lock(s.m);
            auto it = s.items.begin();
            if (only)
                while (it != s.items.end() && it->job.get() != only) ++it;
            if (it == s.items.end()) continue;
            out = std::move(*it);
            s.items.erase(it);
            m_queued.fetch_sub(1);
            return true;
        }
        return false;
    }

    void push(std::size_t slot, Job& job, std::vector<Item>& items) {
        auto n = static_cast<int64_t>(items.size());
        job.pending.fetch_add(n);
        {
            Slot& s = *m_slots[slot];
            std::lock_guard<std::mutex> lock(s.m);
            for (auto& it : items) s.items.push_back(std::move(it));
        }
        items.clear();
        m_queued.fetch_add(n);
        job.pushed.fetch_add(1);
        if (m_idle.load() > 0) {
            std::lock_guard<std::mutex> lock(m_idle_m);
            if (n == 1)
                m_idle_cv.notify_one();
            else
                m_idle_cv.notify_all();
        }
        if (job.waiting.load()) {
            std::lock_guard<std::mutex> lock(job.m);
            job.cv.notify_all();
        }
    }

    const unsigned m_threads;
    std::vector<std::unique_ptr<Slot>> m_slots;
    std::atomic<int64_t> m_queued{0};
    std::atomic<int> m_idle{0};
    std::mutex m_idle_m;
    std::condition_variable m_idle_cv;
};

struct Subfolder {
    std::string name;
    uint64_t dev, ino;
    uint32_t tag;
};

void Pool::run(std::size_t slot, Item& item) {
    std::shared_ptr<Job> job = item.job;
    int fd = -1;
    std::shared_ptr<HeldDir> self;
    if (job->stopped()) {
        job->cut(item.tag);
    } else if (item.name.empty()) {
        self = std::move(item.parent);
        fd = self->fd;
    } else {
        mounts::Entry now;
        fd = enter_folder(*job, item.tag, item.parent->fd, item.name.c_str(), item.dev, item.ino, now);
        item.parent.reset();
    }
    if (fd >= 0) {
        thread_local std::vector<Subfolder> subs;
        subs.clear();
        int64_t bytes = 0, folders = 0;
        time_t newest = 0;
        char* buf = read_buffer();
        DirReader reader(fd, buf);
        bool stopped = false;
        while (const char* name = reader.next()) {
            if (job->stopped()) {
                job->cut(item.tag);
                stopped = true;
                break;
            }
            mounts::Entry st;
            int64_t before = folders;
            if (!count_entry(*job, item.tag, fd, name, st, bytes, folders, newest)) continue;
            if (item.depth + 1 >= max_depth()) {
                job->cut(item.tag);
                continue;
            }
            subs.push_back({name, st.dev, st.ino, job->subfolder(item.tag, name, folders - before)});
        }
        if (reader.failed()) job->unreadable(item.tag);
        job->folder_read(item.tag, bytes, folders, newest);
        if (stopped) {
            for (const auto& sub : subs) job->cut(sub.tag);
            subs.clear();
        }
        if (!subs.empty() && !self) self = HeldDir::hold(fd, false);
        if (self) {
            thread_local std::vector<Item> queued;
            for (auto& sub : subs)
                queued.push_back({job, self, std::move(sub.name), sub.dev, sub.ino, item.depth + 1, sub.tag});
            if (!queued.empty()) push(slot, *job, queued);
        } else {
            // Over the budget: these subfolders are walked here, one open folder at a time.
            for (const auto& sub : subs) {
                mounts::Entry now;
                int child = enter_folder(*job, sub.tag, fd, sub.name.c_str(), sub.dev, sub.ino, now);
                if (child >= 0) SizeWalk(*job, item.depth + 1, buf).walk(child, now, sub.tag);
            }
            close(fd);
        }
    }
    self.reset();
    if (job->pending.fetch_sub(1) == 1) {
        std::lock_guard<std::mutex> lock(job->m);
        job->cv.notify_all();
    }
}

unsigned pool_size() {
    unsigned cpus = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = static_cast<unsigned>(CPU_COUNT(&set));
    if (cpus == 0) cpus = std::thread::hardware_concurrency();
    // The caller reads folders too.
    return std::clamp(cpus, 2u, 16u) - 1;
}

std::atomic<Pool*> g_pool{nullptr};

// Made on first use and kept for the life of the process. A forked child has
// none of the threads, so it makes its own.
Pool& pool() {
    if (Pool* p = g_pool.load()) return *p;
    static const bool registered = [] {
        pthread_atfork(nullptr, nullptr, [] {
            g_pool.store(nullptr);
            g_held.store(0);
        });
        return true;
    }();
    (void)registered;
    auto* made = new Pool(pool_size());
    Pool* expected = nullptr;
    if (!g_pool.compare_exchange_strong(expected, made)) return *expected;  // the loser's threads idle on
    return *made;
}

// Walks the measured folder, open as `fd` (closed here), on the pool. The job
// may outlive this call for a moment in a helper that has just finished a piece.
void walk_in_parallel(const std::shared_ptr<Job>& job, int fd) {
    Pool& p = pool();
    int slot = p.claim_caller_slot();
    if (slot < 0) {  // very many measurements at once: this one walks alone
        SizeWalk(*job, 0, read_buffer()).walk(fd, job->top, 0);
        return;
    }
    Item root{job, HeldDir::hold(fd, true), "", job->top.dev, job->top.ino, 0};
    job->pending = 1;
    p.run(static_cast<std::size_t>(slot), root);
    root = Item{};
    p.finish(static_cast<std::size_t>(slot), job);
    p.release_caller_slot(slot);
}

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

    // Hands every entry of `name` under `dir_fd` that can be stat'ed to
    // `visit(fd, entry, st)`; stops when cancelled or below the depth limit.
    // `dir_fd` is AT_FDCWD to open `name` by its path.
    template <class Visit>
    void each_entry(int dir_fd, const char* name, int depth, Visit visit) {
        if (depth > def.max_depth || cancelled(cancel)) return;
        Fd dir(open_dir(dir_fd, name, dir_fd == AT_FDCWD ? 0 : O_NOFOLLOW));
        if (dir.fd < 0) return;
        DirReader reader(dir.fd, bufs.at(static_cast<std::size_t>(depth)));
        while (const char* entry = reader.next()) {
            if (cancelled(cancel)) return;
            entry_hook();
            Stat st = lstat_of(dir.fd, entry);
            if (st.ok) visit(dir.fd, entry, st);
        }
    }

    void matching_files(int dir_fd, const char* name, const std::string& scan, int depth) {
        each_entry(dir_fd, name, depth, [&](int fd, const char* entry, const Stat& st) {
            if (st.is_link) return;
            if (st.is_dir) {
                if (!contains(def.exclude_names, entry))
                    matching_files(fd, entry, child_of(scan, entry), depth + 1);
            } else if (st.is_regular && matches(entry)) {
                items.push_back(
                    {to_display_path(child_of(scan, entry)), entry, to_display_path(scan), st.mtime});
            }
        });
    }

    void recursive_find(int dir_fd, const char* name, const std::string& scan, int depth) {
        each_entry(dir_fd, name, depth, [&](int fd, const char* entry, const Stat& st) {
            if (!st.is_dir || contains(def.exclude_names, entry)) return;
            std::string child = child_of(scan, entry);
            if (contains(def.names, entry)) {
                std::string path = to_display_path(child);
                items.push_back({path, entry, parent_text(path), st.mtime});
            } else {
                recursive_find(fd, entry, child, depth + 1);
            }
        });
    }
};

// Runs `work` on a detached thread and waits for it until the deadline. The
// state is owned by both sides, so a walk that outlives its caller still has
// somewhere to put its result. `work` is given a flag that is raised when the
// caller stops waiting.
template <class T, class Work>
T with_deadline(Work work, double timeout_seconds, T fallback) {
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        T value{};
        std::atomic<bool> abandoned{false};
    };
    auto start = std::chrono::steady_clock::now();
    auto shared = std::make_shared<Shared>();
    try {
        std::thread([shared, work = std::move(work)]() mutable {
            T result = work(&shared->abandoned);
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
    if (!shared->cv.wait_until(lock, deadline, [&] { return shared->done; })) {
        shared->abandoned = true;
        return fallback;
    }
    return std::move(shared->value);
}

// `parallel` false: the walk of one thread, kept as the reference for tests.
scanner::Measure measure_folder(const std::string& display_path, const std::atomic<bool>* cancel,
                                const std::atomic<bool>* abandoned, bool parallel) {
    std::string scan = to_scan_path(display_path);
    mounts::Entry st = mounts::entry_at(AT_FDCWD, scan.c_str());
    if (!st.ok || S_ISLNK(st.mode)) return {};
    scanner::Measure m{st.blocks * 512, st.mtime, true};
    if (!S_ISDIR(st.mode)) return m;
    // A folder that is itself a mount point is not removed, so nothing of it is freed.
    mounts::Entry above = mounts::entry_at(AT_FDCWD, (scan + "/..").c_str());
    if (above.ok && !mounts::same_mount(above, st)) return {0, st.mtime, true};
    int fd = open_dir(AT_FDCWD, scan.c_str(), O_NOFOLLOW);
    if (fd < 0) return m;
    auto job = std::make_shared<Job>();
    job->cancel = cancel;
    job->abandoned = abandoned;
    job->top = st;
    job->nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    if (parallel)
        walk_in_parallel(job, fd);
    else
        SizeWalk(*job, 0, read_buffer()).walk(fd, st, 0);
    m.bytes += job->total.load();
    m.newest_mtime = std::max(m.newest_mtime, job->newest.load());
    m.complete = job->complete.load() && !job->stopped();
    return m;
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
    return measure_folder(display_path, cancel, nullptr, true);
}

Measure size(const std::string& display_path, const std::atomic<bool>* cancel) {
    return measure(display_path, cancel);
}

std::vector<ScannedInfo> list_guarded(const CategoryDef& def, double timeout_seconds,
                                      const std::atomic<bool>* cancel) {
    return with_deadline<std::vector<ScannedInfo>>(
        [def, cancel](const std::atomic<bool>*) { return list(def, cancel); }, timeout_seconds, {});
}

Measure measure_guarded(const std::string& display_path, double timeout_seconds,
                        const std::atomic<bool>* cancel) {
    return with_deadline<Measure>(
        [display_path, cancel](const std::atomic<bool>* abandoned) {
            return measure_folder(display_path, cancel, abandoned, true);
        },
        timeout_seconds, Measure{0, 0, false});
}

Measure size_guarded(const std::string& display_path, double timeout_seconds,
                     const std::atomic<bool>* cancel) {
    return measure_guarded(display_path, timeout_seconds, cancel);
}

bool walk_folders(const std::string& display_path, FolderSink& sink, double deadline_seconds,
                  const std::atomic<bool>* cancel, const std::atomic<bool>* stop, Measure& top, int& error) {
    std::string scan = to_scan_path(display_path);
    int fd = open_dir(AT_FDCWD, scan.c_str(), 0);
    if (fd < 0) {
        error = errno;
        return false;
    }
    mounts::Entry st = mounts::entry_at(fd, "");
    if (!st.ok) {
        error = errno;
        close(fd);
        return false;
    }
    auto job = std::make_shared<SinkJob>(sink);
    job->cancel = cancel;
    job->abandoned = stop;
    if (deadline_seconds > 0) {
        job->has_deadline = true;
        job->deadline = std::chrono::steady_clock::now() +
                        std::chrono::microseconds(static_cast<long long>(deadline_seconds * 1e6));
    }
    job->top = st;
    job->nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    walk_in_parallel(job, fd);
    top.bytes = st.blocks * 512 + job->total.load();
    top.newest_mtime = std::max(st.mtime, job->newest.load());
    top.complete = job->complete.load();
    return true;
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

void set_descriptor_budget(std::size_t descriptors) {
#ifdef ORCHARD_TEST_HOOKS
    g_fd_budget.store(descriptors);
#else
    (void)descriptors;
#endif
}

unsigned pool_threads() {
    return pool().threads();
}

scanner::Measure measure_one_thread(const std::string& display_path, const std::atomic<bool>* cancel) {
    return measure_folder(display_path, cancel, nullptr, false);
}

}  // namespace scanner_testing
