// What vacuuming the systemd journal would free: the space the journal takes
// above the size limit of the vacuum command.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace journal {

// A size as journalctl prints and reads it: "0B", "512B", "48.0M", "1.5G", "200M" (powers of 1024).
std::optional<std::int64_t> parse_size(std::string_view text);
// The figure in the output of `journalctl --disk-usage`; none when the output holds none.
std::optional<std::int64_t> parse_disk_usage(std::string_view output);
// The limit of a `journalctl --vacuum-size=…` command, 0 when it sets none.
std::int64_t vacuum_limit(const std::string& command);

// The space the journal takes: journalctl's own figure, else (journalctl missing, failing,
// hanging or printing no figure) the measured size of `folder`; none when neither could be
// had. journalctl reports the journals its vacuum trims; with `this_folder_only` (a fixture
// folder) it is asked about `folder` alone.
std::optional<std::int64_t> disk_usage(const std::string& folder, bool this_folder_only,
                                       const std::atomic<bool>* cancel);

struct Above {
    std::int64_t bytes = 0;  // what the vacuum command would free
    std::int64_t usage = 0;  // what the journal takes in all
    std::int64_t limit = 0;  // what the vacuum command keeps
    time_t modified = 0;     // newest change of the folder or an entry directly in it
};
// What `command` would free in the journal at `folder`: 0 bytes for a missing or empty
// folder and when nothing lies above the limit; none when the usage is not known.
std::optional<Above> above_limit(const std::string& folder, bool this_folder_only, const std::string& command,
                                 const std::atomic<bool>* cancel);

}  // namespace journal
