// The process's mount table, read once from the kernel and kept for the run.
#pragma once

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

}  // namespace mounts

namespace mounts_testing {
// Test builds only: read the table again on the next call of all().
void reset_cache();
}  // namespace mounts_testing
