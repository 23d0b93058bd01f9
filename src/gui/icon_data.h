// The application icon, a 128 x 128 RGBA PNG compiled in from data/orchardsweeper.png.
#pragma once

#include <cstddef>

namespace icon_data {
extern const unsigned char PNG[];
extern const std::size_t PNG_SIZE;
}  // namespace icon_data
