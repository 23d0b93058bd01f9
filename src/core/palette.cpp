/*
 * Holds the text colours for both themes and computes the grounds they are drawn on. ink and hex
 * read the same table, and the ground functions build theirs by laying translucent colours over
 * one another with over. contrast then compares any two of the results, which must be opaque by
 * that point because Rgb carries no alpha.
 */
#include "core/palette.h"

#include <cmath>
#include <cstdio>

namespace palette {
namespace {

struct InkRow {
    Ink which;
    unsigned light, dark;  // 0xRRGGBB
};
// Entry 3 must remain Unknown, as row falls back to it by index.
constexpr InkRow kTable[] = {
    {Ink::Safe, 0x2A712E, 0x81C784},    {Ink::Caution, 0x8A5300, 0xFFB74D}, {Ink::Risky, 0xC62828, 0xEF9A9A},
    {Ink::Unknown, 0x666666, 0xBDBDBD}, {Ink::Blue, 0x1C5FD6, 0x8AB4F8},    {Ink::Alert, 0xB71C1C, 0xF6AEA9},
    {Ink::Warn, 0x8A5300, 0xFDD663},    {Ink::Ok, 0x2A712E, 0x81C995},
};

// Adwaita's text, view and window colours.
constexpr unsigned kForeground[] = {0x2E3436, 0xEEEEEC};
constexpr unsigned kView[] = {0xFFFFFF, 0x2D2D2D};
constexpr unsigned kWindow[] = {0xF6F5F4, 0x353535};

Rgb rgb(unsigned v) {
    // 0x8A5300 splits into 138, 83 and 0, each divided by 255.
    return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0};
}

const InkRow& row(Ink which) {
    for (const auto& r : kTable)
        if (r.which == which) return r;
    return kTable[3];
}

// Undoes the sRGB curve, because luminance may only be summed from linear values.
double channel(double c) {
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const Rgb& c) {
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

}  // namespace

Rgb ink(Ink which, bool dark) {
    return rgb(dark ? row(which).dark : row(which).light);
}

std::string hex(Ink which, bool dark) {
    // Room for "#", six digits and the closing zero.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%06X", dark ? row(which).dark : row(which).light);
    return buf;
}

std::string on_theme(const std::string& light_hex, bool dark) {
    if (!dark) return light_hex;
    // Some light colours occur twice, and the first in kInks wins: "#8A5300" becomes Caution's
    // "#FFB74D", not Warn's "#FDD663". The match is exact, so lower-case digits are left
    // unchanged.
    for (Ink which : kInks)
        if (hex(which, false) == light_hex) return hex(which, true);
    return light_hex;
}

Rgb foreground(bool dark) {
    // The bool is the index: 0 for light, 1 for dark.
    return rgb(kForeground[dark]);
}

Rgb list_ground(bool dark) {
    return rgb(kView[dark]);
}

// The header paints its cards with a faint veil over the window's colour: black in the light
// theme, white in the dark one.
Rgb card_ground(bool dark) {
    return over(dark ? Rgb{1, 1, 1} : Rgb{0, 0, 0}, dark ? 0.06 : 0.035, rgb(kWindow[dark]));
}

// The name plate: the card, the water's middle tone, then the plate's own veil.
Rgb plate_ground(bool dark) {
    Rgb water = over({0.22, 0.48, 0.73}, 0.23, card_ground(dark));
    return over(dark ? Rgb{0.08, 0.10, 0.14} : Rgb{1, 1, 1}, 0.55, water);
}

// Black at 0.035 over white gives 0.965 in each channel.
Rgb over(const Rgb& top, double alpha, const Rgb& ground) {
    return {alpha * top.r + (1 - alpha) * ground.r, alpha * top.g + (1 - alpha) * ground.g,
            alpha * top.b + (1 - alpha) * ground.b};
}

double contrast(const Rgb& a, const Rgb& b) {
    double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so argument order doesn't matter. Black against white gives
    // 1.05 / 0.05 = 21.
    return (std::fmax(la, lb) + 0.05) / (std::fmin(la, lb) + 0.05);
}

}  // namespace palette
