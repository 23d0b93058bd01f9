// Permanent deletion of files and folder trees, with no trash step. Every path
// is judged by the deletion guard again; trees are removed through directory
// descriptors without ever following a symbolic link.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace shell_ops {

struct DeleteResult {
    std::vector<std::string> deleted;  // in input order
    std::string error;                 // translated reason of the first failure
    int failed_count = 0;
    std::vector<std::string> failed;          // in input order
    std::vector<std::string> failed_reasons;  // translated, one per failed path
    std::vector<std::string> kept_mounts;     // mount points met inside and left alone
    bool cancelled = false;                   // stopped at `cancel`; the rest is in `failed`
};

// How far a call got: entries removed so far and the bytes they took on disk.
struct Progress {
    std::int64_t entries = 0;
    std::int64_t bytes = 0;
};
struct DeleteControl {
    std::function<void(const Progress&)> progress;  // after every removed entry, when set
    const std::atomic<bool>* cancel = nullptr;      // checked before every entry
};

// Folders nested deeper than this below an item are not removed.
inline constexpr std::size_t kMaxDepth = 100000;

// Blocks until done; every path ends up in exactly one of `deleted` and `failed`.
DeleteResult delete_permanently(const std::vector<std::string>& paths, const DeleteControl& control = {});

}  // namespace shell_ops

namespace shell_ops_testing {
// Test builds only: another depth limit (0: the usual one).
void set_max_depth(std::size_t levels);
}  // namespace shell_ops_testing
