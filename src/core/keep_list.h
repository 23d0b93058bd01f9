// The paths the user asked never to clean: kept in "keep.list" in the
// configuration folder, one absolute path a line. A kept path and everything
// below it is never listed, measured as cleanable, offered or deleted, and a
// folder that holds a kept path is never deleted as a whole.
#pragma once

#include <string>
#include <vector>

namespace keep_list {

std::string file_path();
// The list as last read or written (read from the file on first use), normalised and sorted.
std::vector<std::string> paths();
// Reads the file again at the next use (another instance, or another home in a test).
void reload();
// Adds or removes one path and writes the file atomically; false with `error` when the
// path is not absolute or the file cannot be written. Adding a path already covered, or
// removing one not on the list, succeeds without a change.
bool add(const std::string& path, std::string& error);
bool remove(const std::string& path, std::string& error);
// Replaces the whole list (the window's editor).
bool replace(const std::vector<std::string>& paths, std::string& error);

// `path` is a kept path or lies below one.
bool covers(const std::string& path);
// A kept path lies strictly below `path`.
bool holds_kept(const std::string& path);

// Lexical form used for every comparison: single slashes, no trailing slash, "." and ".."
// resolved. Empty for a path that is not absolute.
std::string normalize(const std::string& path);

}  // namespace keep_list
