/*
 * Works on plain bytes, with no locale and no file system access: paths are split purely at their
 * slashes, and text is judged by UTF-8 bit patterns. The two functions that walk a whole string
 * for UTF-8 step through it by the length valid_seq_at returns, where 0 means a bad byte. No state
 * is kept between calls.
 */
#include "core/strutil.h"

#include <cstdint>

namespace su {
namespace {

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Judges by the lead byte alone; 0 marks a byte that cannot start a sequence, such as a
// continuation byte.
std::size_t seq_len(unsigned char c) {
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 0;
}

// Length of the well-formed sequence at `pos`, or 0 when there is none. Well-formed as GLib and
// GTK see it: no overlong forms, no surrogates, nothing above U+10FFFF and no NUL byte.
std::size_t valid_seq_at(std::string_view s, std::size_t pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
    std::size_t len = seq_len(byte(0));
    // `pos` must lie inside the string, as its byte is read before this test. A sequence cut off
    // by the end of the string is refused here, so the loops below stay in bounds.
    if (len == 0 || pos + len > s.size() || byte(0) == 0) return 0;
    for (std::size_t i = 1; i < len; ++i)
        if (!is_continuation(byte(i))) return 0;
    if (len == 1) return 1;
    // The mask keeps the payload bits of the lead byte: for C3 A9 it is 0x1F, giving 3, and the
    // next byte makes it (3 << 6) | 0x29 = 0xE9.
    std::uint32_t cp = byte(0) & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (byte(i) & 0x3F);
    // Indexed by sequence length. C0 AF decodes to 0x2F, below the 0x80 that two bytes must reach,
    // so it is refused as overlong.
    constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    // The size test must come first: without it the subtraction would wrap around for a suffix
    // longer than the string.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string basename_of(std::string_view path) {
    if (path == "/") return "/";
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    std::string_view head = path.substr(0, end);
    std::size_t slash = head.rfind('/');
    if (slash == std::string_view::npos) return std::string(head);
    return std::string(head.substr(slash + 1));
}

std::string parent_of(std::string_view path) {
    if (path.empty() || path == "/") return {};
    // Trailing slashes are skipped before the separator is sought, so "/a/b/" gives "/a" just as
    // "/a/b" does.
    std::size_t pos = path.size() - 1;
    while (pos > 0 && path[pos] == '/') --pos;
    std::size_t slash = path.rfind('/', pos);
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string join_path(std::string_view dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    if (name.empty()) return std::string(dir);
    std::string out(dir);
    if (out.back() != '/') out += '/';
    out += name;
    return out;
}

std::string extension_of(std::string_view name) {
    std::size_t dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension: ".bashrc" and "name." give nothing,
    // "a.tar.GZ" gives "gz".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    return lower_ascii(std::string(name.substr(dot + 1)));
}

std::string truncate_utf8(std::string_view s, std::size_t max_bytes) {
    if (max_bytes >= s.size()) return std::string(s);
    // Backs up to the start of a character: "aé" is three bytes, and a limit of 2 falls inside
    // "é", so only "a" is left.
    std::size_t cut = max_bytes;
    while (cut > 0 && is_continuation(static_cast<unsigned char>(s[cut]))) --cut;
    return std::string(s.substr(0, cut));
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
        std::size_t len = valid_seq_at(s, pos);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

std::string sanitize_utf8(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) {
        std::size_t len = valid_seq_at(s, pos);
        if (len > 0) {
            out.append(s.substr(pos, len));
            pos += len;
        } else {
            // Only one byte is skipped per replacement, so valid text right after a broken
            // sequence survives. The result can be longer than the input.
            out += "\xEF\xBF\xBD";
            ++pos;
        }
    }
    return out;
}

std::string without_mnemonic(std::string_view label) {
    std::string out;
    out.reserve(label.size());
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] != '_') {
            out += label[i];
        } else if (i + 1 < label.size() && label[i + 1] == '_') {
            out += '_';
            ++i;
        }
    }
    return out;
}

}  // namespace su
