// Where a folder's space goes: each entry directly inside it with the space it takes,
// measured by the scanner (its file system only, links not followed, hard links once
// within an entry). Entries on another mount are named but neither counted nor entered,
// an entry whose measuring did not finish carries no figure, and one with folders inside
// that could not be read carries what could be and names those folders.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace disk_usage {

enum class State {
    Measured,          // `bytes` is the whole figure
    OtherMount,        // a mount point (another file system or a bind mount): not entered
    Unreadable,        // a folder that cannot be opened
    PartlyUnreadable,  // folders inside could not be read: `bytes` is what could
    Unfinished,        // measuring ran out of time or went too deep
    Stopped,           // cancelled before it was done
};

struct Child {
    std::string name;    // as the folder holds it: any bytes but "/" and NUL
    std::int64_t bytes;  // allocated space; 0 unless Measured
    bool is_folder;
    State state;
    // PartlyUnreadable: the folders that could not be read, relative to the listed folder, sorted.
    std::vector<std::string> unreadable = {};
    bool complete() const { return state == State::Measured; }
    // Measured, or short by what could not be read.
    bool has_figure() const { return state == State::Measured || state == State::PartlyUnreadable; }
};

struct Listing {
    bool ok = false;
    int error = 0;  // errno of opening the folder when not ok
    std::string path;
    std::int64_t own_bytes = 0;   // the folder's own blocks
    std::vector<Child> children;  // biggest first, then those without a figure, then mounts
    bool stopped = false;         // cancelled part way
    // The folder's own blocks and every figure: what du -s -x gives when no file is
    // hard-linked into two of the entries.
    std::int64_t total() const;
    // Every entry has its figure (mounts aside, which are left out on purpose).
    bool complete() const;
};

// `timeout_seconds` bounds the measuring of each entry; `cancel` may be null and must
// outlive every walk started with it (a walk out of time may still be reading it).
Listing list(const std::string& display_path, double timeout_seconds, const std::atomic<bool>* cancel);

}  // namespace disk_usage
