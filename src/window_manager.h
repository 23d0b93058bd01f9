// The main window's size, position and maximised state in "geometry.json".
#pragma once

#include <string>

struct WindowGeometry {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    bool has_position = false;
    bool maximized = false;
    bool valid = false;
};

class WindowManager {
  public:
    static WindowManager& instance();
    std::string path() const;
    WindowGeometry load() const;
    bool save(int x, int y, int width, int height, bool maximized) const;

  private:
    WindowManager() = default;
};
