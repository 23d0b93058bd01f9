/*
 * Holds the user's kept paths in memory behind one mutex and answers whether a path lies below or
 * above one of them. The file is read on first use or after a reload; an edit builds a new list,
 * writes it to the file and then replaces the one in memory. Paths are normalised before they are
 * compared, so plain string tests suffice. Functions ending in `_locked` expect the caller to hold
 * the mutex, which is not recursive.
 */
#include "core/keep_list.h"

#include <algorithm>
#include <mutex>
#include <sstream>

#include "core/json_file.h"
#include "core/paths.h"

namespace {

std::mutex g_mutex;
bool g_loaded = false;
std::vector<std::string> g_paths;

// With tree "/srv/data", "/srv/data/x" has a slash at index 9 and is inside, while "/srv/data2"
// has '2' there and is not. The root needs its own test, since "/srv" has no slash at index 1.
bool inside(const std::string& p, const std::string& tree) {
    return p == tree || tree == "/" ||
           (p.size() > tree.size() && p.starts_with(tree) && p[tree.size()] == '/');
}

std::vector<std::string> parse(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // In a file with CRLF line ends, getline leaves the '\r', which would become part of the
        // path.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::string p = keep_list::normalize(line);
        if (!p.empty()) out.push_back(std::move(p));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void load_locked() {
    auto text = json_file::read_all(keep_list::file_path());
    g_paths = text ? parse(*text) : std::vector<std::string>{};
    g_loaded = true;
}

const std::vector<std::string>& current_locked() {
    if (!g_loaded) load_locked();
    return g_paths;
}

bool write_locked(std::vector<std::string> list, std::string& error) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    std::string text = "# Paths OrchardSweeper never cleans, one a line.\n";
    for (const auto& p : list) text += p + "\n";
    if (!json_file::write_atomically(keep_list::file_path(), text)) {
        error = "Could not write " + keep_list::file_path();
        return false;
    }
    // Set after the write has succeeded, so a failed save leaves the list in memory unchanged.
    g_paths = std::move(list);
    g_loaded = true;
    return true;
}

}  // namespace

namespace keep_list {

// Works on the text alone, without looking up symbolic links: "/a/./b//../c/" becomes "/a/c", and
// ".." at the root stays at the root.
std::string normalize(const std::string& path) {
    if (path.empty() || path[0] != '/') return {};
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string piece = path.substr(i, j - i);
        if (piece == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(std::move(piece));
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

std::string file_path() {
    return config_dir() + "/keep.list";
}

// The copy is made before the lock is released, so the caller's list is unaffected by later edits.
std::vector<std::string> paths() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return current_locked();
}

void reload() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_loaded = false;
}

bool add(const std::string& path, std::string& error) {
    std::string p = normalize(path);
    if (p.empty()) {
        error = "Not an absolute path: " + path;
        return false;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<std::string> list = current_locked();
    if (std::any_of(list.begin(), list.end(), [&](const std::string& k) { return inside(p, k); }))
        return true;
    // Entries below the new path stay listed, so removing "/a" later still leaves an earlier
    // "/a/b" kept.
    list.push_back(p);
    return write_locked(std::move(list), error);
}

// Takes out an exact entry: removing "/a/b" while "/a" is what the list holds changes nothing.
bool remove(const std::string& path, std::string& error) {
    std::string p = normalize(path);
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<std::string> list = current_locked();
    auto it = std::find(list.begin(), list.end(), p);
    if (it == list.end()) return true;
    list.erase(it);
    return write_locked(std::move(list), error);
}

// Every entry is checked before the write, so one bad path leaves the old list whole.
bool replace(const std::vector<std::string>& list, std::string& error) {
    std::vector<std::string> clean;
    for (const auto& raw : list) {
        std::string p = normalize(raw);
        if (p.empty()) {
            error = "Not an absolute path: " + raw;
            return false;
        }
        clean.push_back(std::move(p));
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    return write_locked(std::move(clean), error);
}

bool covers(const std::string& path) {
    std::string p = normalize(path);
    if (p.empty()) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto& k : current_locked())
        if (inside(p, k)) return true;
    return false;
}

// `inside` also accepts equal paths, so `k != p` is what makes this strictly below.
bool holds_kept(const std::string& path) {
    std::string p = normalize(path);
    if (p.empty()) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto& k : current_locked())
        if (k != p && inside(k, p)) return true;
    return false;
}

}  // namespace keep_list
