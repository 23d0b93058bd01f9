/*
 * Stores window geometry as a small JSON file and fits a geometry to a monitor. load and save both
 * take AsInvokingUser before touching the file, and load replaces the sizes that save refuses for
 * a window that is not maximised. Neither looks at the screen: the caller passes the loaded
 * geometry through clamp_to_area.
 */
#include "core/window_manager.h"

#include <algorithm>

#include "core/json_file.h"
#include "core/paths.h"

namespace {
constexpr int kNoPosition = -1000000;
constexpr int kMinWidth = 800;
constexpr int kMinHeight = 560;
constexpr int kDefaultWidth = 1100;
constexpr int kDefaultHeight = 720;
}  // namespace

WindowGeometry clamp_to_area(WindowGeometry g, const WorkArea& area) {
    // std::clamp needs an upper limit that is not below the lower one, which an empty area would
    // break.
    if (area.width <= 0 || area.height <= 0) return g;
    g.width = std::clamp(g.width, 1, area.width);
    g.height = std::clamp(g.height, 1, area.height);
    if (g.has_position) {
        // In 64 bits: a stored position may be near the ends of int.
        auto place = [](int pos, int size, int start, int length) {
            long long p = std::clamp<long long>(pos, start, static_cast<long long>(start) + length - size);
            return static_cast<int>(p);
        };
        // The size is already cut to the area, so the limits cannot cross. A 1100 wide window at
        // 1500 on a 1920 wide area moves to 820.
        g.x = place(g.x, g.width, area.x, area.width);
        g.y = place(g.y, g.height, area.y, area.height);
    }
    return g;
}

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
    // `valid` stays false and the sizes 0.
    if (!text) return g;
    using json_file::read_int;
    g.x = read_int(*text, "x", kNoPosition);
    g.y = read_int(*text, "y", kNoPosition);
    // One missing coordinate discards both.
    g.has_position = g.x != kNoPosition && g.y != kNoPosition;
    g.width = read_int(*text, "width", kDefaultWidth);
    g.height = read_int(*text, "height", kDefaultHeight);
    // Matches the exact spacing that save() writes.
    g.maximized = text->find("\"maximized\": true") != std::string::npos;
    // Each side falls back alone: 640x900 becomes 1100x900.
    if (g.width < kMinWidth) g.width = kDefaultWidth;
    if (g.height < kMinHeight) g.height = kDefaultHeight;
    g.valid = true;
    return g;
}

bool WindowManager::save(int x, int y, int width, int height, bool maximized) const {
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
