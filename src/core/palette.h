// The text colours of the header and the lists in the light and the dark theme, and the
// backgrounds they are drawn on, so that their contrast can be checked without a display.
#pragma once

#include <string>

namespace palette {

struct Rgb {
    double r, g, b;  // 0..1
};

enum class Ink { Safe, Caution, Risky, Unknown, Blue, Alert, Warn, Ok };
inline constexpr Ink kInks[] = {Ink::Safe, Ink::Caution, Ink::Risky, Ink::Unknown,
                                Ink::Blue, Ink::Alert,   Ink::Warn,  Ink::Ok};

Rgb ink(Ink which, bool dark);
std::string hex(Ink which, bool dark);
// The light theme's colour of a list cell ("#2A712E") as the dark theme shows it; other texts unchanged.
std::string on_theme(const std::string& light_hex, bool dark);

// The theme's own text colour and the grounds: list rows, the header's cards and the name plate
// on its aquarium.
Rgb foreground(bool dark);
Rgb list_ground(bool dark);
Rgb card_ground(bool dark);
Rgb plate_ground(bool dark);
// How strongly the header lays the theme's text colour over a card's ground (captions, figures'
// notes, "unknown") and over the name plate (the byline).
inline constexpr double kCardTextAlpha = 0.78;
inline constexpr double kPlateTextAlpha = 0.85;

Rgb over(const Rgb& top, double alpha, const Rgb& ground);
// The contrast ratio of two colours, 1 to 21, as WCAG defines it.
double contrast(const Rgb& a, const Rgb& b);

}  // namespace palette
