/*
 * Turns the byte counts of a folder snapshot into ring pieces, then answers where a point falls,
 * how an arc is drawn, where a label goes and which piece comes next. layout() runs first and
 * appends the pieces ring by ring; the other functions only read that list. step() depends on its
 * order and on the parent indexes stored in it. Angles are stored unmirrored, and mirroring is
 * applied only when converting to or from screen positions.
 */
#include "core/ring_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <tuple>

namespace ring_layout {

namespace {

constexpr double kTurn = 2 * std::numbers::pi;

// The total must not be 0, which layout() checks before placing anything. With a total of 1000,
// 250 bytes come out as π/2. Neighbours compute their shared border from the same byte count, so
// no gap or overlap arises from rounding.
double angle_at(const Layout& l, std::int64_t cumulative) {
    return kTurn * (static_cast<double>(cumulative) / static_cast<double>(l.total));
}

// Places the parts of `item` on `ring`, from `cumulative` bytes on, lying in `parent`.
void place(Layout& l, const usage_tree::Snapshot& s, std::uint32_t item, int ring, std::int64_t cumulative,
           int parent) {
    const auto& it = s.items[item];
    // The limit is a share of the whole chart, not of the parent: with a total of 1000 and a share
    // of 0.01, 10 bytes keep their own piece and 9 are merged.
    const double small = l.options.min_share * static_cast<double>(l.total);
    std::int64_t at = cumulative, in_folders = 0, smaller = 0;
    std::uint32_t merged = 0;
    auto add = [&](Kind kind, std::int64_t bytes, std::uint32_t index, std::uint32_t count) {
        l.pieces.push_back(
            {kind, index, ring, angle_at(l, at), angle_at(l, at + bytes), bytes, count, parent, at});
        at += bytes;
    };
    for (std::uint32_t k = 0; k < it.count; ++k) {
        const auto& c = s.items[it.first + k];
        // Merged subfolders count here too, so that the remainder below is only what lies directly
        // in the folder.
        in_folders += c.bytes;
        if (c.bytes <= 0) continue;
        if (static_cast<double>(c.bytes) < small) {
            smaller += c.bytes;
            ++merged;
        } else {
            add(Kind::Folder, c.bytes, it.first + k, 0);
        }
    }
    // A folder of 1000 bytes with subfolders of 600 and 5 leaves 395 for files; at a limit of 10
    // the pieces are 600, 395 and a merged 5.
    std::int64_t files = it.bytes - in_folders;
    if (files > 0 && static_cast<double>(files) < small) {
        smaller += files;
        ++merged;
    } else if (files > 0) {
        add(Kind::Files, files, item, 0);
    }
    if (smaller > 0) add(Kind::Smaller, smaller, item, merged);
}

}  // namespace

Layout layout(const usage_tree::Snapshot& s, const Options& o) {
    Layout l;
    l.options = o;
    if (s.items.empty() || s.items[0].bytes <= 0) return l;
    l.total = s.items[0].bytes;
    place(l, s, 0, 1, 0, -1);
    // Ring by ring: each folder piece of a ring has its parts on the next.
    std::size_t ring_begin = 0;
    for (int ring = 2; ring <= o.rings; ++ring) {
        std::size_t ring_end = l.pieces.size();
        for (std::size_t i = ring_begin; i < ring_end; ++i) {
            // A copy, because place() appends to the same vector and may move its elements.
            const Piece p = l.pieces[i];
            // The other kinds carry their parent folder as the item, so placing them would repeat
            // that folder's parts.
            if (p.kind != Kind::Folder) continue;
            place(l, s, p.item, ring, p.offset, static_cast<int>(i));
        }
        ring_begin = ring_end;
    }
    return l;
}

// atan2 counts from three o'clock, clockwise since y grows downwards; the added quarter turn moves
// zero to twelve. The point (0, -10) gives 0 and (10, 0) gives π/2.
double angle_of_point(const Layout& l, double dx, double dy) {
    double a = std::atan2(dy, l.options.mirrored ? -dx : dx) + std::numbers::pi / 2;
    a = std::fmod(a, kTurn);
    if (a < 0) a += kTurn;
    return a;
}

Hit hit(const Layout& l, double angle, double radius) {
    Hit h;
    if (radius < 0) return h;
    if (radius < l.options.centre_radius) {
        h.what = Hit::What::Centre;
        return h;
    }
    // With the default sizes, radius 115 gives 1.1, cut to 1, so ring 2; radius 160 gives ring 3
    // and hits nothing.
    int ring = static_cast<int>((radius - l.options.centre_radius) / l.options.ring_width) + 1;
    if (ring > l.options.rings) return h;
    double a = std::fmod(angle, kTurn);
    if (a < 0) a += kTurn;
    for (std::size_t i = 0; i < l.pieces.size(); ++i) {
        const Piece& p = l.pieces[i];
        // The end is excluded, so a shared border belongs to the later piece.
        if (p.ring == ring && p.start <= a && a < p.end) {
            h.what = Hit::What::Piece;
            h.piece = i;
            return h;
        }
    }
    return h;
}

Hit hit_point(const Layout& l, double dx, double dy) {
    return hit(l, angle_of_point(l, dx, dy), std::hypot(dx, dy));
}

// Mirroring swaps the two ends to keep `from` the smaller: a piece from 0 to π/2 becomes -π/2 to
// 0, or -π to -π/2 when mirrored.
void screen_arc(const Layout& l, const Piece& p, double& from, double& to) {
    constexpr double kTop = -std::numbers::pi / 2;
    if (l.options.mirrored) {
        from = kTop - p.end;
        to = kTop - p.start;
    } else {
        from = kTop + p.start;
        to = kTop + p.end;
    }
}

void label_point(const Layout& l, const Piece& p, double& dx, double& dy) {
    const double a = (p.start + p.end) / 2;
    const double r = (l.inner_radius(p.ring) + l.outer_radius(p.ring)) / 2;
    dx = r * std::sin(a) * (l.options.mirrored ? -1 : 1);
    dy = -r * std::cos(a);
}

bool label_fits(const Layout& l, const Piece& p, double width, double height) {
    double x = 0, y = 0;
    label_point(l, p, x, y);
    const double x0 = x - width / 2, x1 = x + width / 2, y0 = y - height / 2, y1 = y + height / 2;
    // Within the ring: the box's nearest point and its farthest corner.
    const double nx = std::max({0.0, x0, -x1}), ny = std::max({0.0, y0, -y1});
    const double fx = std::max(std::abs(x0), std::abs(x1)), fy = std::max(std::abs(y0), std::abs(y1));
    if (std::hypot(nx, ny) < l.inner_radius(p.ring) || std::hypot(fx, fy) > l.outer_radius(p.ring))
        return false;
    if (p.start <= 0 && p.end >= kTurn) return true;
    // Within the piece's angles: its middle is, so the box is unless an edge of the
    // piece (a ray from the centre) crosses it.
    auto crosses = [&](double angle) {
        // Follows the ray from the centre and intersects the stretches where it is within the
        // box's width and its height. `near` starts at 0, so a box behind the centre does not
        // count.
        const double dx = std::sin(angle) * (l.options.mirrored ? -1 : 1), dy = -std::cos(angle);
        double near = 0, far = std::numeric_limits<double>::infinity();
        for (auto [d, lo, hi] : {std::tuple{dx, x0, x1}, std::tuple{dy, y0, y1}}) {
            // A ray parallel to this axis cannot be divided by; it misses unless the box spans
            // zero there.
            if (std::abs(d) < 1e-12) {
                if (lo > 0 || hi < 0) return false;
                continue;
            }
            double t1 = lo / d, t2 = hi / d;
            near = std::max(near, std::min(t1, t2));
            far = std::min(far, std::max(t1, t2));
        }
        return far >= near;
    };
    return !crosses(p.start) && !crosses(p.end);
}

std::size_t step(const Layout& l, std::size_t piece, Step how) {
    if (piece >= l.pieces.size()) return piece;
    const Piece& p = l.pieces[piece];
    switch (how) {
        case Step::Next:
        case Step::Previous: {
            // The ring's pieces lie together and in angle order; the step wraps around.
            std::size_t first = piece, last = piece;
            while (first > 0 && l.pieces[first - 1].ring == p.ring) --first;
            while (last + 1 < l.pieces.size() && l.pieces[last + 1].ring == p.ring) ++last;
            if (how == Step::Next) return piece == last ? first : piece + 1;
            return piece == first ? last : piece - 1;
        }
        // Parts are appended after their parent, so the search starts behind it; a piece without
        // parts returns itself.
        case Step::Out:
            for (std::size_t i = piece + 1; i < l.pieces.size(); ++i)
                if (l.pieces[i].parent == static_cast<int>(piece)) return i;
            return piece;
        case Step::In:
            return p.parent >= 0 ? static_cast<std::size_t>(p.parent) : piece;
    }
    return piece;
}

}  // namespace ring_layout
