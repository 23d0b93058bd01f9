// Byte-string helpers: ASCII case folding, prefixes, paths, UTF-8 checks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace su {

std::string lower_ascii(std::string s);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
std::string basename_of(std::string_view path);
std::string parent_of(std::string_view path);
std::string join_path(std::string_view dir, std::string_view name);
std::string extension_of(std::string_view name);
std::string truncate_utf8(std::string_view s, std::size_t max_bytes);
bool is_valid_utf8(std::string_view s);
std::string sanitize_utf8(std::string_view s);
// A menu or button label as plain text, e.g. for a window title: "Restart as _administrator…"
// becomes "Restart as administrator…"; a doubled underscore stands for one.
std::string without_mnemonic(std::string_view label);

}  // namespace su
