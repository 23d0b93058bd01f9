#include "core/shell_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/deletion_guard.h"
#include "core/i18n.h"
#include "core/mounts.h"
#include "core/paths.h"
#include "core/strutil.h"

namespace {

constexpr const char* kReadOnly = "Read-only location";
constexpr const char* kNoAccess = "No access from inside this app";
constexpr const char* kNotMoved = "The item could not be moved";

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() { close_now(); }
    void close_now() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

bool gone_at(int parent_fd, const char* name) {
    struct stat st {};
    return fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

// The names in a directory, read before anything in it is removed.
bool read_names(int dir_fd, std::vector<std::string>& names) {
    DIR* stream = fdopendir(dir_fd);
    if (!stream) {
        close(dir_fd);
        return false;
    }
    while (struct dirent* e = readdir(stream)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        names.emplace_back(n);
    }
    closedir(stream);  // also closes dir_fd
    return true;
}

#ifdef ORCHARD_TEST_HOOKS
std::atomic<std::size_t> g_max_depth{0};  // test builds: another limit
#endif

// Deeper trees are left alone: what a walk keeps per level is small, but not nothing.
std::size_t max_depth() {
#ifdef ORCHARD_TEST_HOOKS
    if (std::size_t d = g_max_depth.load()) return d;
#endif
    return shell_ops::kMaxDepth;
}

bool is_dir(const mounts::Entry& e) {
    return S_ISDIR(e.mode);
}

// Counts what goes and says when to stop.
class Walk {
  public:
    explicit Walk(const shell_ops::DeleteControl& control) : m_control(control) {}
    bool stop() {
        if (!m_stopped && m_control.cancel && m_control.cancel->load()) m_stopped = true;
        return m_stopped;
    }
    bool stopped() const { return m_stopped; }
    // `ok`: the entry was removed (or was already gone).
    bool removed(bool ok, const mounts::Entry& e) {
        if (!ok) return false;
        ++m_done.entries;
        m_done.bytes += e.blocks * 512;
        if (m_control.progress) m_control.progress(m_done);
        return true;
    }

  private:
    const shell_ops::DeleteControl& m_control;
    shell_ops::Progress m_done;
    bool m_stopped = false;
};

// Removes one tree without recursion and with one open folder at a time: every
// level keeps only its own name, identity and the names still to visit, and the
// way back up goes through ".." checked against the identity it left. Folders on
// another mount (another file system, or a bind mount of the same one) are never
// entered; their mount points stay, and with them the folders above.
class TreeRemover {
  public:
    TreeRemover(std::string item_path, const mounts::Entry& item, Walk& walk)
        : m_item_path(std::move(item_path)), m_item(item), m_walk(walk) {}

    // True when `name` is gone afterwards. Symbolic links are removed as links.
    bool remove(int parent_fd, const char* name) {
        if (m_walk.stop()) return false;
        mounts::Entry top = mounts::entry_at(parent_fd, name);
        if (!top.ok) return errno == ENOENT;
        if (!is_dir(top)) return m_walk.removed(unlinkat(parent_fd, name, 0) == 0 || errno == ENOENT, top);
        Fd cur(open_checked(parent_fd, name, top));
        if (cur.fd < 0) return false;
        m_levels.push_back({name, top.dev, top.ino, top.blocks, {}, 0, true});
        if (!read_level(cur.fd)) return false;
        while (!m_levels.empty()) {
            Level& level = m_levels.back();
            if (level.next < level.names.size()) {
                if (m_walk.stop()) return false;
                enter_or_remove(cur, level.names[level.next++]);
                if (m_lost) return false;
                continue;
            }
            bool all_gone = level.all_gone;
            std::string done = std::move(level.name);
            mounts::Entry done_entry{};
            done_entry.blocks = level.blocks;
            m_levels.pop_back();
            if (m_levels.empty()) {
                m_top_gone = all_gone;
                break;
            }
            if (!go_up(cur)) return false;
            if (!all_gone ||
                !m_walk.removed(unlinkat(cur.fd, done.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT,
                                done_entry))
                m_levels.back().all_gone = false;
        }
        cur.close_now();
        if (!m_top_gone || m_walk.stop()) return false;
        return m_walk.removed(unlinkat(parent_fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT, top);
    }

    const std::vector<std::string>& kept_mounts() const { return m_kept_mounts; }
    bool too_deep() const { return m_too_deep; }

  private:
    struct Level {
        std::string name;
        uint64_t dev, ino;
        int64_t blocks;
        std::vector<std::string> names;
        std::size_t next;
        bool all_gone;
    };

    void enter_or_remove(Fd& cur, const std::string& name) {
        mounts::Entry e = mounts::entry_at(cur.fd, name.c_str());
        if (!e.ok) {
            if (errno != ENOENT) fail_level();
            return;
        }
        if (!mounts::same_mount(e, m_item)) {
            m_kept_mounts.push_back(path_of(name));
            return fail_level();
        }
        if (!is_dir(e)) {
            if (!m_walk.removed(unlinkat(cur.fd, name.c_str(), 0) == 0 || errno == ENOENT, e)) fail_level();
            return;
        }
        if (m_levels.size() >= max_depth()) {
            m_too_deep = true;
            return fail_level();
        }
        int child = open_checked(cur.fd, name.c_str(), e);
        if (child < 0) return fail_level();
        Fd old(cur.fd);
        cur.fd = child;
        m_levels.push_back({name, e.dev, e.ino, e.blocks, {}, 0, true});
        if (!read_level(cur.fd)) {
            m_levels.back().all_gone = false;
            m_levels.back().names.clear();
        }
    }

    // The folder above, reached through "..", must be the one the walk came from.
    bool go_up(Fd& cur) {
        int up = openat(cur.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        mounts::Entry e = up >= 0 ? mounts::entry_at(up, "") : mounts::Entry{};
        const Level& parent = m_levels.back();
        if (!e.ok || e.dev != parent.dev || e.ino != parent.ino) {
            if (up >= 0) close(up);
            m_lost = true;  // the tree was moved under the walk: stop here
            return false;
        }
        close(cur.fd);
        cur.fd = up;
        return true;
    }

    void fail_level() { m_levels.back().all_gone = false; }

    bool read_level(int fd) {
        Fd listing(dup(fd));
        if (listing.fd < 0 || !read_names(listing.release(), m_levels.back().names)) {
            fail_level();
            return false;
        }
        return true;
    }

    // Opens a folder found by entry_at, refusing it when it changed in between.
    static int open_checked(int dir_fd, const char* name, const mounts::Entry& seen) {
        int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return -1;
        mounts::Entry now = mounts::entry_at(fd, "");
        if (!now.ok || now.dev != seen.dev || now.ino != seen.ino || !mounts::same_mount(now, seen)) {
            close(fd);
            return -1;
        }
        return fd;
    }

    std::string path_of(const std::string& name) const {
        std::string p = m_item_path;
        for (std::size_t i = 1; i < m_levels.size(); ++i) p.append("/").append(m_levels[i].name);
        return p.append("/").append(name);
    }

    std::string m_item_path;
    mounts::Entry m_item;
    Walk& m_walk;
    std::vector<Level> m_levels;
    std::vector<std::string> m_kept_mounts;
    bool m_too_deep = false;
    bool m_lost = false;
    bool m_top_gone = false;
};

// Opens an absolute path that holds no links, ".", "..", or repeated slashes
// one component at a time, refusing to follow a link at every step: a folder
// swapped for a link after the path was judged makes this fail.
int open_dir_no_links(const std::string& abs) {
    if (abs.empty() || abs[0] != '/') return -1;
    const int last_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (abs == "/") return open("/", last_flags);
    Fd cur(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::size_t pos = 1;
    while (cur.fd >= 0) {
        std::size_t slash = abs.find('/', pos);
        bool last = slash == std::string::npos;
        std::string part = abs.substr(pos, last ? std::string::npos : slash - pos);
        int next =
            openat(cur.fd, part.c_str(), last ? last_flags : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return -1;
        Fd old(cur.release());
        cur.fd = next;
        if (last) return cur.release();
        pos = slash + 1;
    }
    return -1;
}

std::string real_path(const std::string& p) {
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

class Outcomes {
  public:
    void deleted(const std::string& p) { m_r.deleted.push_back(p); }
    void failed(const std::string& p, const char* reason_key) {
        std::string reason = tr(reason_key);
        if (m_r.error.empty()) m_r.error = reason;
        add_failed(p, reason);
    }
    void failed_text(const std::string& p, std::string reason) {
        if (m_r.error.empty()) m_r.error = reason;
        add_failed(p, std::move(reason));
    }
    void kept_mount(const std::string& point) { m_r.kept_mounts.push_back(point); }
    // A failure that leaves `error` as it is.
    void failed_quietly(const std::string& p, const char* reason_key) { add_failed(p, tr(reason_key)); }
    shell_ops::DeleteResult take() { return std::move(m_r); }

  private:
    void add_failed(const std::string& p, std::string reason) {
        ++m_r.failed_count;
        m_r.failed.push_back(p);
        m_r.failed_reasons.push_back(std::move(reason));
    }
    shell_ops::DeleteResult m_r;
};

std::string joined(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& s : list) out += (out.empty() ? "" : ", ") + s;
    return out;
}

void delete_one(const std::string& p, Outcomes& out, Walk& walk) {
    if (walk.stop()) return out.failed_quietly(p, kNotMoved);
    if (const char* reason = deletion_guard::reason_key(p)) return out.failed(p, reason);
    if (!is_writable_location(p)) return out.failed(p, kReadOnly);
    std::string parent = su::parent_of(p);
    std::string name = su::basename_of(p);
    // "." and ".." would name the parent or its parent, not an entry of it.
    if (parent.empty() || name.empty() || name == "." || name == "..")
        return out.failed_quietly(p, kNotMoved);

    // Resolve the parent once, judge where it really is, then open exactly that.
    std::string resolved = real_path(to_scan_path(parent));
    if (resolved.empty()) return out.failed(p, kNoAccess);
    std::string target = su::join_path(to_display_path(resolved), name);
    if (const char* reason = deletion_guard::reason_key(target)) return out.failed(p, reason);
    Fd dir(open_dir_no_links(resolved));
    if (dir.fd < 0) return out.failed(p, kNoAccess);

    // The item itself may be a mount point made after start-up.
    mounts::Entry above = mounts::entry_at(dir.fd, "");
    mounts::Entry item = mounts::entry_at(dir.fd, name.c_str());
    if (!item.ok) {
        if (errno == ENOENT) return out.deleted(p);
        return out.failed(p, kNotMoved);
    }
    if (!mounts::same_mount(above, item)) {
        out.kept_mount(p);
        return out.failed_text(p, I18n::instance().trf("error.mount_kept", p.c_str()));
    }

    TreeRemover remover(p, item, walk);
    bool removed = remover.remove(dir.fd, name.c_str());
    for (const auto& m : remover.kept_mounts()) out.kept_mount(m);
    if (removed && gone_at(dir.fd, name.c_str()))
        out.deleted(p);
    else if (walk.stopped())
        out.failed_quietly(p, kNotMoved);
    else if (!remover.kept_mounts().empty())
        out.failed_text(p, I18n::instance().trf("error.mount_kept", joined(remover.kept_mounts()).c_str()));
    else if (remover.too_deep())
        out.failed_text(p, I18n::instance().trf("error.too_deep", p.c_str()));
    else
        out.failed(p, kNotMoved);
}

}  // namespace

namespace shell_ops {

DeleteResult delete_permanently(const std::vector<std::string>& paths, const DeleteControl& control) {
    Outcomes out;
    Walk walk(control);
    for (const auto& p : paths) delete_one(p, out, walk);
    DeleteResult r = out.take();
    r.cancelled = walk.stopped();
    return r;
}

}  // namespace shell_ops

namespace shell_ops_testing {

void set_max_depth(std::size_t levels) {
#ifdef ORCHARD_TEST_HOOKS
    g_max_depth.store(levels);
#else
    (void)levels;
#endif
}

}  // namespace shell_ops_testing
