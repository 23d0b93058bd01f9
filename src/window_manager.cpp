/*
 * Keeps the main window's geometry in a JSON file. Loading marks its result valid only after the
 * file was read, and replaces sizes that are too small; saving builds the whole text first and
 * then hands it to one atomic write.
 */
#include "window_manager.h"

#include "json_file.h"
#include "paths.h"

namespace {
// Marks a missing coordinate, so 0 and negative positions still count as real ones.
constexpr int kNoPosition = -1000000;
constexpr int kMinWidth = 1000;
constexpr int kMinHeight = 700;
constexpr int kDefaultWidth = 1100;
constexpr int kDefaultHeight = 720;
}  // namespace

WindowManager& WindowManager::instance() {
    static WindowManager manager;
    return manager;
}

std::string WindowManager::path() const {
    return config_dir() + "/geometry.json";
}

WindowGeometry WindowManager::load() const {
    WindowGeometry g;
    AsInvokingUser as_user;
    auto text = json_file::read_all(path());
    if (!text) return g;
    using json_file::read_int;
    g.x = read_int(*text, "x", kNoPosition);
    g.y = read_int(*text, "y", kNoPosition);
    g.has_position = g.x != kNoPosition && g.y != kNoPosition;
    g.width = read_int(*text, "width", kDefaultWidth);
    g.height = read_int(*text, "height", kDefaultHeight);
    // Matches the exact spelling that save() writes, including the space after the colon.
    g.maximized = text->find("\"maximized\": true") != std::string::npos;
    // Falls back to the default, not the minimum: 999 becomes 1100.
    if (g.width < kMinWidth) g.width = kDefaultWidth;
    if (g.height < kMinHeight) g.height = kDefaultHeight;
    g.valid = true;
    return g;
}

bool WindowManager::save(int x, int y, int width, int height, bool maximized) const {
    // A maximized window is saved whatever its size, because load() replaces small values.
    if (!maximized && (width < kMinWidth || height < kMinHeight)) return false;
    std::string text = "{\n";
    text += "  \"width\": " + std::to_string(width) + ",\n";
    text += "  \"height\": " + std::to_string(height) + ",\n";
    text += "  \"x\": " + std::to_string(x) + ",\n";
    text += "  \"y\": " + std::to_string(y) + ",\n";
    text += std::string("  \"maximized\": ") + (maximized ? "true" : "false") + "\n";
    text += "}\n";
    AsInvokingUser as_user;
    return json_file::write_atomically(path(), text);
}
