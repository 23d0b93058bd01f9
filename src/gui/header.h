// The painted strip above the pages: an animated aquarium with the program's
// name and three meter cards (disk, what can be cleaned up, packages).
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <string>

#include "core/palette.h"

struct HeaderStats {
    std::int64_t disk_total = 0;
    std::int64_t disk_free = 0;
    std::int64_t cleanable = 0;
    int categories = 0;
    bool scan_done = false;
    int packages = 0;
    int unused = -1;  // -1: last-use times not available
    bool packages_done = false;
    bool packages_readable = true;
};

// Where the cards lie in a header of the given allocated width; right to left, the aquarium
// stands at the right and the cards follow it leftwards.
struct HeaderGeometry {
    double aquarium_x = 10;
    double aquarium_width = 0;
    double card_width = 0;  // each of the three meter cards
    double card_x[3] = {0, 0, 0};
};
HeaderGeometry header_geometry(int width, bool rtl = false);

// What one meter card shows; `fraction` < 0 means no bar.
struct HeaderCard {
    std::string caption;
    std::string big;
    std::string sub;
    double fraction = -1;
    palette::Ink accent = palette::Ink::Unknown;  // the figure's colour
    bool have_value = false;
};
enum class HeaderCardKind { Disk = 0, Cleanable = 1, Packages = 2 };
HeaderCard header_card(const HeaderStats& stats, HeaderCardKind kind);

// The drawing area (104 px high) reading `stats`, which must outlive it.
GtkWidget* header_new(const HeaderStats* stats);
void header_refresh(GtkWidget* header);
// Disk size and free space of the file system holding `path`; unchanged on failure.
void header_read_disk(const std::string& path, HeaderStats& stats);

#ifdef ORCHARD_TEST_HOOKS
namespace header_testing {
struct FishState {
    double x, vx;
};
// One animation step of the fish and bubbles, as the timer does it.
void animate_step();
FishState fish(int index);
double bubble_y(int index);
void reset_animation();
// How many ticks ran the animation and how many redraw requests they queued.
int ticks_moved();
}  // namespace header_testing
#endif
