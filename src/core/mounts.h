// The process's mount table, read once from the kernel and kept for the run,
// and which mount an entry lies on, asked of the kernel afresh on every call.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace mounts {

struct Mount {
    std::string point;    // escapes decoded
    std::string fs_type;  // as the kernel names it
    std::string source;   // escapes decoded
    bool read_only = false;
};

// In the kernel's order: a mount stacked on another comes after it.
const std::vector<Mount>& all();

// One entry as the kernel sees it now, its final link never followed.
struct Entry {
    bool ok = false;
    mode_t mode = 0;
    uint64_t dev = 0;
    uint64_t ino = 0;
    uint64_t nlink = 0;
    int64_t blocks = 0;  // 512-byte units
    time_t mtime = 0;
    uint64_t mount_id = 0;
    bool has_mount_id = false;  // kernels before 5.8 do not tell
};
// `name` "" describes `dir_fd` itself.
Entry entry_at(int dir_fd, const char* name);
// Both lie on the same mount: the same device and, where known, the same mount id
// (a bind mount of a folder of the same file system differs only there).
bool same_mount(const Entry& a, const Entry& b);

}  // namespace mounts

namespace mounts_testing {
// Test builds only: read the table again on the next call of all().
void reset_cache();
}  // namespace mounts_testing
