// The two pictures of the permission notice, 332 x 140 PNG images compiled in from
// data/permission_before.png (the clean-up list empty, 0 B to clean) and
// data/permission_after.png (rotated log files ticked, a large total).
#pragma once

#include <cstddef>

namespace permission_before {
extern const unsigned char PNG[];
extern const std::size_t PNG_SIZE;
}  // namespace permission_before

namespace permission_after {
extern const unsigned char PNG[];
extern const std::size_t PNG_SIZE;
}  // namespace permission_after

namespace permission_images {

struct Png {
    const unsigned char* data;
    const std::size_t& size;
};

inline constexpr Png BEFORE{permission_before::PNG, permission_before::PNG_SIZE};
inline constexpr Png AFTER{permission_after::PNG, permission_after::PNG_SIZE};

}  // namespace permission_images
