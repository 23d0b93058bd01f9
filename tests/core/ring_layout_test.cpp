// The ring chart's geometry: angles in proportion to bytes, small pieces merged per
// parent, hits at the pieces' edges, mirroring, and folders with nothing, one thing
// or no bytes in them.
#include "core/ring_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

using ring_layout::Hit;
using ring_layout::Kind;
using ring_layout::Layout;
using ring_layout::Piece;
using usage_tree::kRoot;
using usage_tree::NodeId;

constexpr double kTurn = 2 * std::numbers::pi;

// A folder of the fixture: what lies directly in it and its subfolders.
struct F {
    F(std::string n, std::int64_t f, std::vector<F> s = {})
        : name(std::move(n)), files(f), sub(std::move(s)) {}
    std::string name;
    std::int64_t files = 0;
    std::vector<F> sub;
};

void build(usage_tree::Tree& t, NodeId at, const F& f) {
    t.add_read(at, f.files, 0);
    for (const F& s : f.sub) build(t, t.add(at, s.name.c_str(), 0), s);
}

struct Chart {
    usage_tree::Tree tree{"/shown"};
    usage_tree::Snapshot snap;
    Layout l;
    Chart(const F& root, ring_layout::Options o = {}) {
        build(tree, kRoot, root);
        snap = usage_tree::snapshot(tree, kRoot, o.rings, true);
        l = ring_layout::layout(snap, o);
    }
    // "a", "a/b", "files:a", "smaller:a" ("" the shown folder).
    std::string label(const Piece& p) const {
        std::string path;
        for (std::uint32_t i = p.item; i != 0; i = snap.items[i].parent)
            path = snap.items[i].name + (path.empty() ? "" : "/" + path);
        switch (p.kind) {
            case Kind::Folder:
                return path;
            case Kind::Files:
                return "files:" + path;
            case Kind::Smaller:
                return "smaller:" + path;
        }
        return "";
    }
    std::vector<std::string> ring(int r) const {
        std::vector<std::string> out;
        for (const auto& p : l.pieces)
            if (p.ring == r) out.push_back(label(p));
        return out;
    }
    std::string at(double angle, double radius) const {
        Hit h = ring_layout::hit(l, angle, radius);
        if (h.what == Hit::What::Centre) return "centre";
        if (h.what == Hit::What::Nothing) return "nothing";
        return label(l.pieces[h.piece]);
    }
    const Piece& piece(const std::string& name) const {
        for (const auto& p : l.pieces)
            if (label(p) == name) return p;
        ADD_FAILURE() << "no piece " << name;
        return l.pieces.at(0);
    }
};

// Each ring's pieces follow one another without a gap, and every piece's arc at the
// ring's outer edge is its share of the circle within a pixel.
void expect_proportional(const Chart& c) {
    for (int ring = 1; ring <= c.l.options.rings; ++ring) {
        const double r = c.l.outer_radius(ring);
        const Piece* before = nullptr;
        for (const auto& p : c.l.pieces) {
            if (p.ring != ring) continue;
            SCOPED_TRACE(c.label(p));
            double want = kTurn * r * static_cast<double>(p.bytes) / static_cast<double>(c.l.total);
            EXPECT_NEAR((p.end - p.start) * r, want, 1.0);
            EXPECT_LT(p.start, p.end);
            if (before && before->parent == p.parent) {
                EXPECT_EQ(before->end, p.start);
            }
            if (p.parent >= 0) {
                const Piece& in = c.l.pieces[static_cast<std::size_t>(p.parent)];
                EXPECT_GE(p.start, in.start);
                EXPECT_LE(p.end, in.end);
            }
            before = &p;
        }
    }
}

TEST(RingLayout, AnglesFollowBytes) {
    Chart c({"",
             0,
             {{"a", 100, {{"a1", 300}, {"a2", 100}}},
              {"b", 300},
              {"c", 150, {{"c1", 40}, {"c2", 10}}},
              {"d", 50}}});
    ASSERT_EQ(c.l.total, 1050);
    EXPECT_EQ(c.ring(1), (std::vector<std::string>{"a", "b", "c", "d"}));
    // Folders first, then what lies directly in the folder, then its small pieces.
    EXPECT_EQ(c.ring(2), (std::vector<std::string>{"a/a1", "a/a2", "files:a", "files:b", "c/c1", "files:c",
                                                   "smaller:c", "files:d"}));
    expect_proportional(c);
    EXPECT_EQ(c.l.pieces.front().start, 0);
    EXPECT_DOUBLE_EQ(c.piece("d").end, kTurn);
    // Each ring-2 run starts where its folder does.
    EXPECT_EQ(c.piece("a/a1").start, c.piece("a").start);
    EXPECT_EQ(c.piece("c/c1").start, c.piece("c").start);
    EXPECT_EQ(c.piece("smaller:c").end, c.piece("c").end);
    // A bigger and a smaller chart of the same folder: still within a pixel.
    for (double scale : {0.5, 4.0}) {
        ring_layout::Options o;
        o.centre_radius *= scale;
        o.ring_width *= scale;
        Chart big({"", 0, {{"a", 333}, {"b", 333}, {"c", 334, {{"c1", 1}}}}}, o);
        expect_proportional(big);
    }
}

TEST(RingLayout, SmallPiecesAreMergedPerParent) {
    F big{"big", 500, {}};
    for (int i = 0; i < 200; ++i) big.sub.push_back({"t" + std::to_string(i), 40});
    Chart c({"", 30, {big, {"s1", 40}, {"s2", 30}, {"s3", 20}, {"mid", 2000}}});
    const std::int64_t total = 500 + 200 * 40 + 30 + 40 + 30 + 20 + 2000;
    ASSERT_EQ(c.l.total, total);
    // 1 % of 10,620 is 106.2: the three small folders and the shown folder's own files go together.
    EXPECT_EQ(c.ring(1), (std::vector<std::string>{"big", "mid", "smaller:"}));
    EXPECT_EQ(c.piece("smaller:").bytes, 40 + 30 + 20 + 30);
    EXPECT_EQ(c.piece("smaller:").merged, 4u);
    // The 200 small folders of "big", each below the share, are one piece; its files are not small.
    EXPECT_EQ(c.ring(2), (std::vector<std::string>{"files:big", "smaller:big", "files:mid"}));
    EXPECT_EQ(c.piece("smaller:big").bytes, 200 * 40);
    EXPECT_EQ(c.piece("smaller:big").merged, 200u);
    expect_proportional(c);
    // A share of 0 merges nothing.
    ring_layout::Options all;
    all.min_share = 0;
    Chart every({"", 30, {big, {"s1", 40}, {"s2", 30}, {"s3", 20}, {"mid", 2000}}}, all);
    EXPECT_EQ(every.ring(1).size(), 6u);
    EXPECT_EQ(every.ring(2).size(), 205u);  // the 200, and the files of big, mid, s1, s2 and s3
    expect_proportional(every);
}

TEST(RingLayout, HitsAtThePiecesEdges) {
    // Ring 1: a [0, ½ turn), b [½, ¾), the shown folder's files [¾, 1); ring 2: a1, a's files, b's files.
    Chart c({"", 250, {{"a", 250, {{"a1", 250}}}, {"b", 250}}});
    ASSERT_EQ(c.l.total, 1000);
    EXPECT_EQ(c.ring(1), (std::vector<std::string>{"a", "b", "files:"}));
    EXPECT_EQ(c.ring(2), (std::vector<std::string>{"a/a1", "files:a", "files:b"}));
    const double r1 = c.l.options.centre_radius, r2 = c.l.outer_radius(1), r3 = c.l.outer_radius(2);
    const double ab = c.piece("b").start, bf = c.piece("files:").start, a1 = c.piece("a/a1").end;
    EXPECT_EQ(c.piece("a").end, ab);
    EXPECT_EQ(c.piece("b").end, bf);
    const double eps = 1e-9, q = kTurn / 8;
    struct Case {
        double angle, radius;
        const char* want;
    } cases[] = {
        {0, r1, "a"},                     // the start of the first piece, at the ring's inner edge
        {0, r1 - eps, "centre"},          // just inside the disc
        {0, 0, "centre"},                 // the very middle
        {ab - eps, r1 + 1, "a"},          // just before a's end
        {ab, r1 + 1, "b"},                // a's end is b's start
        {bf, r1 + 1, "files:"},           // b's end is the files' start
        {kTurn - eps, r1 + 1, "files:"},  // the last piece reaches twelve o'clock
        {kTurn, r1 + 1, "a"},             // a whole turn is twelve o'clock again
        {-eps, r1 + 1, "files:"},         // an angle before twelve o'clock
        {kTurn + q, r1 + 1, "a"},         // more than a turn
        {q, r2 - eps, "a"},               // the outer edge of ring 1
        {q, r2, "a/a1"},                  // ring 2 begins there
        {a1 - eps, r2, "a/a1"},
        {a1, r2, "files:a"},  // a1's end is the start of a's files
        {ab, r2, "files:b"},
        {bf, r2, "nothing"},    // the files' piece has no ring beyond it
        {q, r3 - eps, "a/a1"},  // the outer edge of ring 2
        {q, r3, "nothing"},     // outside the chart
        {q, -1, "nothing"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.angle) + " at " + std::to_string(k.radius));
        EXPECT_EQ(c.at(k.angle, k.radius), k.want);
    }
}

// Left to right the chart runs clockwise from twelve o'clock; mirrored, counter-clockwise.
TEST(RingLayout, MirroredForRightToLeft) {
    const F root{"", 0, {{"a", 750}, {"b", 250}}};  // a: three quarters from twelve o'clock on
    ring_layout::Options rtl;
    rtl.mirrored = true;
    Chart ltr_chart(root), rtl_chart(root, rtl);
    const double r = 80;  // in ring 1
    struct Case {
        double dx, dy;
        const char* ltr;
        const char* rtl;
    } cases[] = {
        {0.1, -r, "a", "b"},   // just right of twelve o'clock
        {-0.1, -r, "b", "a"},  // just left of it
        {r, -1, "a", "b"},     // three o'clock, just above
        {r, 1, "a", "a"},      // three o'clock, just below
        {-r, -1, "b", "a"},    // nine o'clock, just above
        {-r, 1, "a", "a"},     // nine o'clock, just below
        {0, r, "a", "a"},      // six o'clock
    };
    auto name = [](const Chart& c, double dx, double dy) {
        Hit h = ring_layout::hit_point(c.l, dx, dy);
        return h.what == Hit::What::Piece ? c.label(c.l.pieces[h.piece]) : std::string("none");
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.dx) + "," + std::to_string(k.dy));
        EXPECT_EQ(name(ltr_chart, k.dx, k.dy), k.ltr);
        EXPECT_EQ(name(rtl_chart, k.dx, k.dy), k.rtl);
    }
    // "a" drawn: from twelve o'clock clockwise to nine, or counter-clockwise to three.
    double from = 0, to = 0;
    ring_layout::screen_arc(ltr_chart.l, ltr_chart.piece("a"), from, to);
    EXPECT_NEAR(from, -kTurn / 4, 1e-12);
    EXPECT_NEAR(to, kTurn / 2, 1e-12);
    ring_layout::screen_arc(rtl_chart.l, rtl_chart.piece("a"), from, to);
    EXPECT_NEAR(from, -kTurn, 1e-12);
    EXPECT_NEAR(to, -kTurn / 4, 1e-12);
}

TEST(RingLayout, EmptySingleAndZero) {
    {
        SCOPED_TRACE("a folder with only files: one piece all round");
        Chart c({"", 4096, {}});
        EXPECT_EQ(c.ring(1), (std::vector<std::string>{"files:"}));
        EXPECT_EQ(c.l.pieces[0].start, 0);
        EXPECT_EQ(c.l.pieces[0].end, kTurn);
        EXPECT_EQ(c.ring(2).size(), 0u);
        EXPECT_EQ(c.at(1, 70), "files:");
        EXPECT_EQ(c.at(1, 120), "nothing");
    }
    {
        SCOPED_TRACE("a single subfolder: one piece all round, and its own below");
        Chart c({"", 0, {{"only", 0, {{"inner", 1000}}}}});
        EXPECT_EQ(c.ring(1), (std::vector<std::string>{"only"}));
        EXPECT_EQ(c.ring(2), (std::vector<std::string>{"only/inner"}));
        for (double a : {0.0, 1.0, 3.0, kTurn - 1e-9}) EXPECT_EQ(c.at(a, 70), "only") << a;
        expect_proportional(c);
    }
    {
        SCOPED_TRACE("nothing in it at all");
        Chart c({"", 0, {{"empty", 0}}});
        EXPECT_EQ(c.l.total, 0);
        EXPECT_TRUE(c.l.pieces.empty());
        EXPECT_EQ(c.at(1, 10), "centre");
        EXPECT_EQ(c.at(1, 70), "nothing");
    }
    {
        SCOPED_TRACE("a subfolder of no bytes beside one with some");
        Chart c({"", 0, {{"empty", 0}, {"full", 500}}});
        EXPECT_EQ(c.ring(1), (std::vector<std::string>{"full"}));
    }
    {
        SCOPED_TRACE("an empty snapshot");
        Layout l = ring_layout::layout(usage_tree::Snapshot{}, {});
        EXPECT_TRUE(l.pieces.empty());
        EXPECT_EQ(ring_layout::hit(l, 0, 70).what, Hit::What::Nothing);
    }
}

// A level label box in the middle of a piece's arc: it fits a wide piece, not a thin
// one nor one narrower than the box, and mirrored it sits on the other side.
TEST(RingLayout, LabelsFitWhereTheyLieWhollyInThePiece) {
    F root{"", 0, {{"half", 5000}, {"quarter", 2500}, {"eighth", 1250}, {"thin", 100}}};
    root.sub.push_back({"rest", 1150});
    Chart c(root);  // ring 1 from radius 60 to 110
    struct Case {
        const char* piece;
        double w, h;
        bool fits;
    } cases[] = {
        {"half", 40, 14, true},    // at three o'clock, radius 85
        {"half", 49, 14, true},    // nearly the ring's width
        {"half", 51, 14, false},   // wider than the ring there
        {"half", 40, 200, false},  // taller than the half reaches from its middle
        {"quarter", 40, 14, true}, {"eighth", 30, 14, true},
        {"eighth", 30, 70, false},  // crosses an edge of the piece
        {"thin", 30, 14, false},    // about 5 px of arc
        {"thin", 3, 3, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.piece) + " " + std::to_string(k.w) + "x" + std::to_string(k.h));
        EXPECT_EQ(ring_layout::label_fits(c.l, c.piece(k.piece), k.w, k.h), k.fits);
    }
    double x = 0, y = 0;
    ring_layout::label_point(c.l, c.piece("half"), x, y);
    EXPECT_NEAR(x, 85, 1e-9);
    EXPECT_NEAR(y, 0, 1e-9);
    ring_layout::Options rtl;
    rtl.mirrored = true;
    Chart m(root, rtl);
    ring_layout::label_point(m.l, m.piece("half"), x, y);
    EXPECT_NEAR(x, -85, 1e-9);
    EXPECT_EQ(ring_layout::label_fits(m.l, m.piece("eighth"), 30, 70), false);
    EXPECT_EQ(ring_layout::label_fits(m.l, m.piece("quarter"), 40, 14), true);
    // One piece all round: anywhere in the ring.
    Chart one({"", 0, {{"only", 1000}}});
    ring_layout::label_point(one.l, one.l.pieces[0], x, y);
    EXPECT_NEAR(y, 85, 1e-9);  // six o'clock
    EXPECT_TRUE(ring_layout::label_fits(one.l, one.l.pieces[0], 40, 14));
    EXPECT_FALSE(ring_layout::label_fits(one.l, one.l.pieces[0], 40, 60));
}

TEST(RingLayout, KeyboardStepsBetweenPieces) {
    Chart c({"", 0, {{"a", 0, {{"a1", 300}, {"a2", 200}}}, {"b", 300}, {"c", 200, {{"c1", 100}}}}});
    auto index = [&](const char* name) {
        return static_cast<std::size_t>(&c.piece(name) - c.l.pieces.data());
    };
    using ring_layout::Step;
    struct Case {
        const char* from;
        Step how;
        const char* to;
    } cases[] = {
        {"a", Step::Next, "b"},
        {"c", Step::Next, "a"},
        {"a", Step::Previous, "c"},
        {"a", Step::Out, "a/a1"},
        {"c", Step::Out, "c/c1"},
        {"a/a1", Step::Out, "a/a1"},
        {"a/a2", Step::In, "a"},
        {"c/c1", Step::In, "c"},
        {"a", Step::In, "a"},
        {"a/a1", Step::Previous, "files:c"},
        {"files:c", Step::Next, "a/a1"},
        {"a/a2", Step::Next, "files:b"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.from) + " " + std::to_string(static_cast<int>(k.how)));
        EXPECT_EQ(c.label(c.l.pieces[ring_layout::step(c.l, index(k.from), k.how)]), k.to);
    }
}

}  // namespace
