// Reading files that lie in folders others can write: opened without blocking (a FIFO
// or a device there must not stop the program) and read only when they are regular files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace safe_file {

// A descriptor for reading path (close-on-exec, blocking mode back on), or -1 when it is
// missing, unreadable or not a regular file (errno is EINVAL for the last).
int open_regular(const std::string& path);

// The whole file, or nothing when open_regular refuses it, reading fails or it holds more
// than max_bytes.
std::optional<std::string> read_regular(const std::string& path, std::size_t max_bytes = 64u << 20);

}  // namespace safe_file
