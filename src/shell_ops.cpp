#include "shell_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "deletion_guard.h"
#include "i18n.h"
#include "paths.h"
#include "strutil.h"

namespace {

constexpr const char* kReadOnly = "Read-only location";
constexpr const char* kNoAccess = "No access from inside this app";
constexpr const char* kNotMoved = "The item could not be moved";

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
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

// True when `name` is gone afterwards. Symbolic links are removed as links.
bool remove_recursive(int parent_fd, const char* name) {
    struct stat st {};
    if (fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return unlinkat(parent_fd, name, 0) == 0 || errno == ENOENT;

    Fd dir(openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0) return false;
    Fd listing(dup(dir.fd));
    std::vector<std::string> names;
    if (listing.fd < 0 || !read_names(listing.release(), names)) return false;
    bool all_gone = true;
    for (const auto& n : names)
        if (!remove_recursive(dir.fd, n.c_str())) all_gone = false;
    if (!all_gone) return false;
    return unlinkat(parent_fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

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

void delete_one(const std::string& p, Outcomes& out) {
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

    bool removed = remove_recursive(dir.fd, name.c_str());
    if (removed && gone_at(dir.fd, name.c_str()))
        out.deleted(p);
    else
        out.failed(p, kNotMoved);
}

}  // namespace

namespace shell_ops {

DeleteResult delete_permanently(const std::vector<std::string>& paths) {
    Outcomes out;
    for (const auto& p : paths) delete_one(p, out);
    return out.take();
}

}  // namespace shell_ops
