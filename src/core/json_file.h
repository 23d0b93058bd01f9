// The small fixed-layout JSON files the program keeps: read back by plain text
// search, written whole through a temporary file and a rename.
#pragma once

#include <optional>
#include <string>

namespace json_file {

// The whole file, or nothing when it cannot be read (missing, a directory, a FIFO, ...).
std::optional<std::string> read_all(const std::string& path);
// Writes `text` to a temporary file of this process beside `path` and renames it over
// `path`. On any failure the previous file stays as it was and no temporary file is left.
bool write_atomically(const std::string& path, const std::string& text);

enum class WriteResult { Ok, WriteFailed, RenameFailed };
// The same, telling which step failed (errno is left from that step).
WriteResult write_via_tmp(const std::string& path, const std::string& text);

std::string read_string(const std::string& text, const std::string& key);
bool read_bool(const std::string& text, const std::string& key, bool fallback);
int read_int(const std::string& text, const std::string& key, int fallback);

}  // namespace json_file
