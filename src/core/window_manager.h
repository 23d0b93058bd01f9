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

struct WorkArea {
    int x = 0, y = 0, width = 0, height = 0;
};

// The geometry made to fit the monitor's work area: no larger than it and placed so the
// whole window lies inside it. An empty area leaves the geometry as it is.
WindowGeometry clamp_to_area(WindowGeometry g, const WorkArea& area);

class WindowManager {
  public:
    static WindowManager& instance();
    std::string path() const;
    WindowGeometry load() const;
    bool save(int x, int y, int width, int height, bool maximized) const;

  private:
    WindowManager() = default;
};
