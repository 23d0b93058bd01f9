/*
 * Saves text by writing a temporary file beside the target and renaming it over, and picks single
 * values out of JSON text by searching instead of parsing. The readers for strings, booleans and
 * integers work on text the caller already holds and share one helper that finds the place after a
 * key's colon. Nesting is not tracked, so the first match of a quoted key decides.
 */
#include "core/json_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/safe_file.h"

namespace json_file {
namespace {

// The program's own files are a few hundred bytes; anything far larger is not one of them.
constexpr std::size_t kMaxFileSize = 1u << 20;

// Position just after the ":" that follows the quoted key, or npos.
std::size_t value_start(const std::string& text, const std::string& key) {
    // The quotes are part of the search, so the key size does not match inside "max_size".
    std::size_t k = text.find("\"" + key + "\"");
    if (k == std::string::npos) return std::string::npos;
    std::size_t colon = text.find(':', k);
    return colon == std::string::npos ? std::string::npos : colon + 1;
}

// ::write may take fewer bytes than asked, so the loop goes on from `done` until the whole text is
// out; an interrupted call is repeated.
bool write_fd_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<std::string> read_all(const std::string& path) {
    return safe_file::read_regular(path, kMaxFileSize);
}

WriteResult write_via_tmp(const std::string& path, const std::string& text) {
    // Each writer its own temporary name, so two instances saving at once never write
    // into the same file; the rename makes one of them win whole.
    static std::atomic<unsigned> counter{0};
    std::string tmp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return WriteResult::WriteFailed;
    bool ok = write_fd_all(fd, text);
    // A delayed write error may surface at close, so it has to count before the rename replaces
    // the old file.
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        // The cleanup may overwrite errno, so the value of the failed step is put back after it.
        int saved = errno;
        (void)::unlink(tmp.c_str());
        errno = saved;
        return WriteResult::WriteFailed;
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        int saved = errno;
        (void)std::remove(tmp.c_str());
        errno = saved;
        return WriteResult::RenameFailed;
    }
    return WriteResult::Ok;
}

bool write_atomically(const std::string& path, const std::string& text) {
    return write_via_tmp(path, text) == WriteResult::Ok;
}

std::string read_string(const std::string& text, const std::string& key) {
    std::size_t start = value_start(text, key);
    if (start == std::string::npos) return {};
    std::size_t open = text.find('"', start);
    if (open == std::string::npos) return {};
    std::size_t close = text.find('"', open + 1);
    if (close == std::string::npos) return {};
    return text.substr(open + 1, close - open - 1);
}

// A literal counts when it starts before the next comma: in {"a": 1, "b": true} reading a gives
// the fallback, not the value of b.
bool read_bool(const std::string& text, const std::string& key, bool fallback) {
    std::size_t start = value_start(text, key);
    if (start == std::string::npos) return fallback;
    std::size_t t = text.find("true", start);
    std::size_t f = text.find("false", start);
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (t != std::string::npos && t < comma) return true;
    if (f != std::string::npos && f < comma) return false;
    return fallback;
}

// Parsing stops at the first character that is not a digit, so " 42}" gives 42; text without a
// number, or 3000000000, which exceeds INT_MAX, gives `fallback`.
int read_int(const std::string& text, const std::string& key, int fallback) {
    std::size_t start = value_start(text, key);
    if (start == std::string::npos) return fallback;
    const char* begin = text.c_str() + start;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an older ERANGE would reject a good
    // number.
    errno = 0;
    long long v = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX) return fallback;
    return static_cast<int>(v);
}

}  // namespace json_file
