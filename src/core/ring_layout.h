// The geometry of a ring chart of a folder, without drawing: the shown folder as
// a disc in the middle, its subfolders as the first ring around it and theirs as
// the next, each piece's angle in proportion to its bytes. What lies directly in a
// folder is one piece after its subfolders, and the pieces of one parent below a
// small share of the shown total go together into one "smaller items" piece.
//
// Angles run from twelve o'clock in the reading direction: clockwise, or
// counter-clockwise when mirrored for a right-to-left language.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/usage_tree.h"

namespace ring_layout {

struct Options {
    double centre_radius = 60;  // the shown folder's disc
    double ring_width = 50;
    int rings = 2;
    double min_share = 0.01;  // of the shown total
    bool mirrored = false;    // right to left
};

enum class Kind {
    Folder,   // a subfolder: `item`
    Files,    // what lies directly in `item` besides its subfolders
    Smaller,  // the small pieces of `item` together
};

struct Piece {
    Kind kind = Kind::Folder;
    std::uint32_t item = 0;     // index into the snapshot's items
    int ring = 1;               // 1: around the centre
    double start = 0, end = 0;  // angles, start < end, within [0, 2π]
    std::int64_t bytes = 0;
    std::uint32_t merged = 0;  // Smaller: how many pieces it stands for
    int parent = -1;           // the piece of the ring inside it that it lies in
    std::int64_t offset = 0;   // the bytes before it from twelve o'clock
};

struct Layout {
    Options options;
    std::int64_t total = 0;     // the shown folder's bytes
    std::vector<Piece> pieces;  // ring by ring, each ring in angle order
    double inner_radius(int ring) const { return options.centre_radius + (ring - 1) * options.ring_width; }
    double outer_radius(int ring) const { return options.centre_radius + ring * options.ring_width; }
};

// No pieces for an empty snapshot or one whose total is 0.
Layout layout(const usage_tree::Snapshot& s, const Options& o);

struct Hit {
    enum class What { Nothing, Centre, Piece } what = What::Nothing;
    std::size_t piece = 0;
};
// `angle` in radians as the layout measures it (any turn), `radius` from the centre.
Hit hit(const Layout& l, double angle, double radius);
// A point relative to the centre in pixels, y growing downwards (as on screen).
Hit hit_point(const Layout& l, double dx, double dy);
// The layout's angle of a point relative to the centre, in [0, 2π).
double angle_of_point(const Layout& l, double dx, double dy);
// A piece's arc as cairo draws it (radians from three o'clock, clockwise on
// screen), `from` < `to`.
void screen_arc(const Layout& l, const Piece& p, double& from, double& to);

// Where a piece's name goes: the middle of its arc, as a point relative to the
// centre in pixels, y growing downwards.
void label_point(const Layout& l, const Piece& p, double& dx, double& dy);
// A level box of `width` × `height` pixels centred there lies wholly in the piece.
bool label_fits(const Layout& l, const Piece& p, double width, double height);

// Moving between pieces with the keyboard: along the ring in the reading
// direction and back, out to the first piece of the next ring inside it, in to the
// piece it lies in. The same piece when there is nowhere to go.
enum class Step { Next, Previous, Out, In };
std::size_t step(const Layout& l, std::size_t piece, Step how);

}  // namespace ring_layout
