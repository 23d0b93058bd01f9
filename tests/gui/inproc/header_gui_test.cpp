// The summary header: card geometry, what each card shows, the aquarium's
// motion, and its timer drawing only the aquarium and nothing while hidden.
#include "gui/header.h"

#include <gtest/gtest.h>

#include "core/i18n.h"
#include "display_fixture.h"

namespace {

using gui_testing::pump_until;

// Initialising a variable at namespace scope runs before the tests start, which is when googletest
// wants its environments registered. It takes ownership of the object, so nothing here may delete
// kDisplay.
[[maybe_unused]] auto* const kDisplay =
    ::testing::AddGlobalTestEnvironment(new gui_testing::DisplayEnvironment);

constexpr std::int64_t kGiB = 1024LL * 1024 * 1024;

class HeaderTest : public ::testing::Test {
  protected:
    // The card texts are compared with English literals such as "in one category", so every case
    // needs this language set first.
    void SetUp() override { I18n::instance().set_language("en"); }
};

TEST_F(HeaderTest, GeometryOfAquariumAndCards) {
    struct Case {
        int width;
        double aquarium, card;
    };
    // The expected aquarium widths fit 28% of the width less two margins of 10, held between 240
    // and 300: 0.28 * 980 = 274.4 at 1000, 442.4 held to 300 at 1600, 218.4 raised to 240 at 800.
    // The cards share the rest after three gaps of 8, so at 1000 each gets (980 - 274.4 - 24) / 3
    // = 227.2.
    for (const Case c : {Case{1000, 274.4, (980 - 274.4 - 24) / 3}, Case{1600, 300, (1580 - 300 - 24) / 3.0},
                         Case{800, 240, (780 - 240 - 24) / 3.0}, Case{600, 240, (580 - 240 - 24) / 3.0}}) {
        SCOPED_TRACE(c.width);
        HeaderGeometry g = header_geometry(c.width);
        EXPECT_NEAR(g.aquarium_width, c.aquarium, 1e-9);
        EXPECT_NEAR(g.card_width, c.card, 1e-9);
        EXPECT_NEAR(g.card_x[0], c.aquarium + 18, 1e-9);
        EXPECT_NEAR(g.card_x[1] - (g.card_x[0] + g.card_width), 8, 1e-9);
        EXPECT_NEAR(g.card_x[2] - (g.card_x[1] + g.card_width), 8, 1e-9);
        EXPECT_NEAR(g.card_x[2] + g.card_width, c.width - 10, 1e-9);
    }
    EXPECT_NEAR(header_geometry(1000).card_width, 227.2, 0.01);
}

TEST_F(HeaderTest, RightToLeftMirrorsTheAquariumAndTheCards) {
    for (int width : {600, 1000, 1600}) {
        SCOPED_TRACE(width);
        HeaderGeometry ltr = header_geometry(width), rtl = header_geometry(width, true);
        EXPECT_NEAR(ltr.aquarium_x, 10, 1e-9);
        EXPECT_NEAR(rtl.aquarium_x + rtl.aquarium_width, width - 10, 1e-9);
        EXPECT_NEAR(rtl.card_width, ltr.card_width, 1e-9);
        // A span at x of width w is mirrored to width - x - w. At 1000 the first card moves from
        // 292.4 to 1000 - 292.4 - 227.2 = 480.4, ends at 707.6 and so stays the card next to the
        // aquarium, which now starts at 715.6.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(rtl.card_x[i], width - ltr.card_x[i] - ltr.card_width, 1e-9);
        EXPECT_GT(rtl.card_x[0], rtl.card_x[1]);
        EXPECT_GT(rtl.card_x[1], rtl.card_x[2]);
        EXPECT_LT(rtl.card_x[0] + rtl.card_width, rtl.aquarium_x);
    }
}

TEST_F(HeaderTest, DiskCardColourFollowsHowFullTheDiskIs) {
    struct Case {
        std::int64_t free;
        palette::Ink accent;
    };
    for (const Case c : {Case{7 * kGiB, palette::Ink::Alert}, Case{15 * kGiB, palette::Ink::Warn},
                         Case{50 * kGiB, palette::Ink::Ok}}) {
        SCOPED_TRACE(c.free);
        HeaderStats s;
        s.disk_total = 100 * kGiB;
        s.disk_free = c.free;
        HeaderCard card = header_card(s, HeaderCardKind::Disk);
        EXPECT_TRUE(card.have_value);
        EXPECT_EQ(card.accent, c.accent);
        // The bar shows the used share, 0.93 with 7 of 100 GiB free. The double in the divisor
        // matters: an integer division would give 0 for every case.
        EXPECT_NEAR(card.fraction, 1.0 - c.free / double(100 * kGiB), 1e-12);
        EXPECT_EQ(card.caption, "Disk");
        EXPECT_NE(card.sub.find("free of "), std::string::npos);
    }
    HeaderStats failed;
    // A path that cannot be examined leaves disk_total at 0, and that zero is what makes the card
    // show no value.
    header_read_disk("/nonexistent/orchard/path", failed);
    EXPECT_EQ(failed.disk_total, 0);
    EXPECT_FALSE(header_card(failed, HeaderCardKind::Disk).have_value);
    HeaderStats here;
    header_read_disk("/", here);
    EXPECT_GT(here.disk_total, 0);
    EXPECT_LE(here.disk_free, here.disk_total);
}

TEST_F(HeaderTest, CleanableAndPackagesCardTexts) {
    HeaderStats s;
    EXPECT_FALSE(header_card(s, HeaderCardKind::Cleanable).have_value);
    EXPECT_FALSE(header_card(s, HeaderCardKind::Packages).have_value);
    s.scan_done = true;
    s.categories = 1;
    s.cleanable = 1024;
    HeaderCard clean = header_card(s, HeaderCardKind::Cleanable);
    EXPECT_EQ(clean.sub, "in one category");
    EXPECT_LT(clean.fraction, 0);  // no free space known: no bar
    s.categories = 3;
    // The bar compares what can be cleaned with that amount plus the free space: 1024 / (1024 +
    // 3072) = 0.25.
    s.disk_free = 3072;
    clean = header_card(s, HeaderCardKind::Cleanable);
    EXPECT_EQ(clean.sub, "in 3 categories");
    EXPECT_DOUBLE_EQ(clean.fraction, 0.25);

    s.packages_done = true;
    s.packages = 40;
    HeaderCard pkgs = header_card(s, HeaderCardKind::Packages);
    // `unused` has not been set yet, so its default has to mean "not known". The card then says so
    // and gets a negative fraction, which stands for no bar.
    EXPECT_EQ(pkgs.sub, "usage not recorded");
    EXPECT_LT(pkgs.fraction, 0);
    EXPECT_EQ(pkgs.big, "40");
    s.unused = 1;
    EXPECT_EQ(header_card(s, HeaderCardKind::Packages).sub, "1 unused for over a year");
    s.unused = 10;
    pkgs = header_card(s, HeaderCardKind::Packages);
    EXPECT_EQ(pkgs.sub, "10 unused for over a year");
    EXPECT_DOUBLE_EQ(pkgs.fraction, 0.25);
    // The count of 40 is still there, but a list that could not be read takes the value off the
    // card.
    s.packages_readable = false;
    EXPECT_FALSE(header_card(s, HeaderCardKind::Packages).have_value);
}

TEST_F(HeaderTest, FirstFishTurnsAtTheRightEdgeAfter463Ticks) {
    // The animation state is shared by the whole process, so the count of ticks is exact only from
    // a reset.
    header_testing::reset_animation();
    for (int i = 0; i < 462; ++i) header_testing::animate_step();
    EXPECT_GT(header_testing::fish(0).vx, 0);
    header_testing::animate_step();
    EXPECT_LT(header_testing::fish(0).vx, 0);
    // Exact equality holds because the fish is set onto the edge when it turns, not left a
    // fraction of a step beyond it.
    EXPECT_DOUBLE_EQ(header_testing::fish(0).x, 0.94);
    // Bubbles rise and come back in at the bottom.
    header_testing::reset_animation();
    double y0 = header_testing::bubble_y(0);
    header_testing::animate_step();
    EXPECT_NEAR(header_testing::bubble_y(0), y0 - 0.0075, 1e-12);
    // 200 steps of 0.0075 cover 1.5, more than the 1.12 between the two limits, so the bubble has
    // to come round at least once.
    for (int i = 0; i < 200; ++i) header_testing::animate_step();
    EXPECT_GT(header_testing::bubble_y(0), -0.06);
    EXPECT_LE(header_testing::bubble_y(0), 1.06);
}

struct DrawLog {
    int draws = 0;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // clip of the last draw
};

TEST_F(HeaderTest, TimerRedrawsOnlyTheAquariumAndNothingWhileHidden) {
    REQUIRE_DISPLAY();
    HeaderStats stats;
    stats.disk_total = 100 * kGiB;
    stats.disk_free = 30 * kGiB;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 104);
    GtkWidget* header = header_new(&stats);
    gtk_container_add(GTK_CONTAINER(window), header);
    DrawLog log;
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
    // Returning FALSE lets the other draw handlers run, so watching does not change what is drawn.
    g_signal_connect(header, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer p) -> gboolean {
                         auto* l = static_cast<DrawLog*>(p);
                         ++l->draws;
                         cairo_clip_extents(cr, &l->x1, &l->y1, &l->x2, &l->y2);
                         return FALSE;
                     }),
                     &log);
    gtk_widget_show_all(window);
    ASSERT_TRUE(
        pump_until([&] { return log.draws > 0 && gtk_widget_get_allocated_width(header) == 1000; }, 3000));
    int moved = header_testing::ticks_moved();
    int draws = log.draws;
    // Waiting for three more ticks and another draw makes sure that the logged clip belongs to a
    // redraw by the timer and not to the first full one.
    ASSERT_TRUE(
        pump_until([&] { return header_testing::ticks_moved() >= moved + 3 && log.draws > draws; }, 3000));
    HeaderGeometry g = header_geometry(1000);
    EXPECT_GE(log.x1, 10 - 1);
    EXPECT_LE(log.x2, 10 + g.aquarium_width + 1);
    EXPECT_GE(log.y1, 9);
    EXPECT_LE(log.y2, 95);
    gui_testing::screenshot("header.png", "1000x104+0+0");

    gtk_widget_hide(window);
    // Events already under way may still be handled just after hiding, so the counters are read
    // only after this pause.
    gui_testing::pump_for(50);
    moved = header_testing::ticks_moved();
    draws = log.draws;
    gui_testing::pump_for(200);
    EXPECT_EQ(header_testing::ticks_moved(), moved);
    EXPECT_EQ(log.draws, draws);
    gtk_widget_destroy(window);
    gui_testing::pump_for(100);  // the timer went with the widget
    EXPECT_EQ(header_testing::ticks_moved(), moved);
}

// With animations switched off in the toolkit the aquarium stands still, and moves again when they return.
TEST_F(HeaderTest, NoAnimationWhenTheToolkitHasAnimationsOff) {
    REQUIRE_DISPLAY();
    HeaderStats stats;
    GtkSettings* settings = gtk_settings_get_default();
    // The setting belongs to the whole process, so it has to be switched on again before other
    // cases run.
    g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 104);
    GtkWidget* header = header_new(&stats);
    gtk_container_add(GTK_CONTAINER(window), header);
    gtk_widget_show_all(window);
    // Once the header is drawable, missing ticks can be put down to the setting and not to a
    // hidden window.
    ASSERT_TRUE(pump_until([&] { return gtk_widget_is_drawable(header); }, 3000));
    int moved = header_testing::ticks_moved();
    gui_testing::pump_for(300);
    EXPECT_EQ(header_testing::ticks_moved(), moved);
    g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
    EXPECT_TRUE(pump_until([&] { return header_testing::ticks_moved() >= moved + 3; }, 3000));
    gtk_widget_destroy(window);
    gui_testing::pump_for(50);
}

}  // namespace
