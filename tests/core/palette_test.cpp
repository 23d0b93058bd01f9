/*
 * Measures the palette's text colours against the grounds they are drawn on, checks the contrast
 * formula on pairs with known results, and checks that stored light colours have a dark version.
 * The readability tests rely on palette::contrast, so their threshold means something only while
 * the formula test holds.
 */
#include "core/palette.h"

#include <gtest/gtest.h>

#include "core/catalog.h"

namespace {

using palette::Ink;

// The WCAG AA minimum for normal-size text, on a scale from 1 to 21.
constexpr double kReadable = 4.5;

// Every coloured text of the lists and the header cards, in both themes, on the ground it is drawn on.
TEST(Palette, EveryInkIsReadableOnItsGroundsInBothThemes) {
    for (bool dark : {false, true}) {
        for (Ink which : palette::kInks) {
            SCOPED_TRACE(palette::hex(which, dark));
            EXPECT_GE(palette::contrast(palette::ink(which, dark), palette::list_ground(dark)), kReadable);
            EXPECT_GE(palette::contrast(palette::ink(which, dark), palette::card_ground(dark)), kReadable);
        }
    }
}

TEST(Palette, HeaderTextsOverTheirGroundsInBothThemes) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        palette::Rgb card = palette::card_ground(dark), plate = palette::plate_ground(dark);
        palette::Rgb fg = palette::foreground(dark);
        // Translucent text is blended onto its ground first, since only the resulting colour has a
        // contrast.
        EXPECT_GE(palette::contrast(palette::over(fg, palette::kCardTextAlpha, card), card), kReadable);
        EXPECT_GE(palette::contrast(palette::over(fg, palette::kPlateTextAlpha, plate), plate), kReadable);
        EXPECT_GE(palette::contrast(fg, palette::list_ground(dark)), kReadable);
    }
}

TEST(Palette, ContrastFollowsTheDefinition) {
    struct Case {
        palette::Rgb a, b;
        double want;
    } cases[] = {
        {{0, 0, 0}, {1, 1, 1}, 21.0},
        {{1, 1, 1}, {1, 1, 1}, 1.0},
        {{0.5, 0.5, 0.5}, {1, 1, 1}, 3.98},
        {{1, 1, 1}, {0.5, 0.5, 0.5}, 3.98},
    };
    // Grey 0.5 is about 0.214 in linear light: 1.05 / 0.264 is 3.98, whichever colour comes first.
    for (const auto& c : cases) EXPECT_NEAR(palette::contrast(c.a, c.b), c.want, 0.01);
}

// The clean-up list stores the light theme's colour of a safety rating; the dark theme must know it.
TEST(Palette, SafetyColoursHaveADarkCounterpart) {
    for (auto level :
         {SafetyLevel::Safe, SafetyLevel::Caution, SafetyLevel::Risky, static_cast<SafetyLevel>(7)}) {
        std::string light = catalog::safety_color(level);
        SCOPED_TRACE(light);
        EXPECT_EQ(palette::on_theme(light, false), light);
        EXPECT_NE(palette::on_theme(light, true), light);
    }
    // A colour without a dark counterpart passes through unchanged.
    EXPECT_EQ(palette::on_theme("#123456", true), "#123456");
}

}  // namespace
