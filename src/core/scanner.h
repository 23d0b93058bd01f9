// Lists the items of a catalog row and measures the disk space of files and
// trees. Links are never followed, hard links count once per measurement, and
// the guarded calls give up waiting after a deadline; a measurement then stops
// soon after, a listing runs on. A measurement reads its subfolders on a pool of
// threads shared by every measurement of the process, each working at the
// priority of the thread that asked.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "core/catalog.h"

struct ScannedInfo {
    std::string path;    // display path
    std::string name;    // last component
    std::string detail;  // display path shown under the name
    time_t modified = 0;
};

namespace scanner {

// A measuring walk goes no deeper than this below the measured folder.
inline constexpr std::size_t kMaxDepth = 100000;

struct Measure {
    int64_t bytes = 0;  // allocated disk space
    time_t newest_mtime = 0;
    bool complete = true;  // false: cancelled, out of time or too deep; the figures are partial
};

// Where a row's items lie: a system row's fixed place moves below the fixture
// root in test builds, so listing and measuring never reach the real one.
std::string source_path(const CategoryDef& def);

// `cancel` may be null. A guarded call that times out leaves its walk running
// with the same pointer, so the flag must outlive every walk started with it.
std::vector<ScannedInfo> list(const CategoryDef& def, const std::atomic<bool>* cancel);
Measure measure(const std::string& display_path, const std::atomic<bool>* cancel);
Measure size(const std::string& display_path, const std::atomic<bool>* cancel);

// The same with a deadline: empty, or 0 bytes, time 0 and not complete, when it passes first.
std::vector<ScannedInfo> list_guarded(const CategoryDef& def, double timeout_seconds,
                                      const std::atomic<bool>* cancel);
Measure measure_guarded(const std::string& display_path, double timeout_seconds,
                        const std::atomic<bool>* cancel);
Measure size_guarded(const std::string& display_path, double timeout_seconds,
                     const std::atomic<bool>* cancel);

// Told what a walk finds, folder by folder, from the pool's threads at once. A
// folder is named by the tag the sink gave it; the walked folder's is 0.
class FolderSink {
  public:
    virtual ~FolderSink() = default;
    // A subfolder of `parent` that is to be read, with its own blocks; returns its tag.
    virtual uint32_t subfolder(uint32_t parent, const char* name, int64_t own_bytes) = 0;
    // A folder read: the bytes of its files and the own blocks of its subfolders.
    virtual void folder_read(uint32_t folder, int64_t files, int64_t subfolders) = 0;
    // A folder that could not be opened, or not read to its end.
    virtual void unreadable(uint32_t folder) = 0;
    // A folder whose contents were not all read: cancelled, out of time, or too deep.
    virtual void cut(uint32_t folder) = 0;
};

// Walks the folder at `display_path` by the measure's rules, on its pool, telling
// `sink`. Unlike a measurement it also walks a folder that is itself a mount point.
// False with `error` (an errno) when the folder cannot be opened; otherwise `top`
// has its own blocks and the walk's total, complete when nothing was left out.
// `deadline_seconds` 0: none.
bool walk_folders(const std::string& display_path, FolderSink& sink, double deadline_seconds,
                  const std::atomic<bool>* cancel, const std::atomic<bool>* stop, Measure& top, int& error);

}  // namespace scanner

namespace scanner_testing {
// Test builds only: called before each directory entry a walk examines (null: none).
void set_entry_hook(void (*hook)());
// Test builds only: another depth limit for measuring (0: the usual one).
void set_max_depth(std::size_t levels);
// Test builds only: another limit on the folder descriptors a measurement keeps open
// for its queued subfolders (0: the usual one).
void set_descriptor_budget(std::size_t descriptors);
// The pool's threads besides the caller's.
unsigned pool_threads();
// The same measurement on the calling thread alone.
scanner::Measure measure_one_thread(const std::string& display_path, const std::atomic<bool>* cancel);
}  // namespace scanner_testing
