#pragma once
// Shared fixtures of the pipeline's graphic and page tests: a tactile
// profile of one pixel per millimetre and a picture written by libpng.
#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kelvara/backend/tactile/profile.hpp"
#include "tests/support/tactile_profiles.hpp"

namespace kelvara_test {

// One pixel per millimetre, 100 mm wide and `height_mm` high.
inline kelvara::backend::tactile::TactileProfile mm_profile(double height_mm) {
    return tactile_test_profile(
        {.name = "mm", .page_height_mm = height_mm, .braille_dot_radius_mm = 0.4});
}

// A PNG whose every pixel is black, written by libpng.
inline std::string black_png(std::uint32_t w, std::uint32_t h) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_GRAY;
    const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h, 0);
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::string out(size, '\0');
    png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
    out.resize(size);
    return out;
}

}  // namespace kelvara_test
