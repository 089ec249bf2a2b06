#include "kelvara/backend/tactile/raster_cap.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kelvara/core/errors.hpp"

namespace {

using kelvara::backend::tactile::clamp_raster_pixels;
using kelvara::backend::tactile::ClampedSize;
using kelvara::backend::tactile::MAX_RASTER_PIXELS;
using kelvara::core::RunMode;
using kelvara::core::WarningCollector;

TEST(ClampRasterPixels, WorkedSizes) {
    struct Case {
        std::int64_t w, h;
        ClampedSize expected;
    };
    const Case cases[] = {
        {6000, 5000, {6000, 5000, false}},  // exactly at the cap
        {6000, 5001, {5999, 5000, true}},
        {20000, 20000, {5477, 5477, true}},
        {8268, 11693, {4605, 6513, true}},
        {1, 40000000, {1, 34641016, true}},  // the short side stays 1
        {1, 1, {1, 1, false}},
        // Sides whose product overflows 64 bits are still seen as too large.
        {std::int64_t{1} << 40, std::int64_t{1} << 40, {5477, 5477, true}},
    };
    for (const Case& c : cases) {
        WarningCollector sink;
        EXPECT_EQ(clamp_raster_pixels(c.w, c.h, &sink), c.expected) << c.w << "x" << c.h;
        EXPECT_EQ(sink.size(), c.expected.clamped ? 1u : 0u) << c.w << "x" << c.h;
    }
}

TEST(ClampRasterPixels, WarningNamesBothSizesAndTheCap) {
    WarningCollector sink;
    clamp_raster_pixels(20000, 20000, &sink, {.max_pixels = MAX_RASTER_PIXELS});
    ASSERT_EQ(sink.size(), 1u);
    const auto& w = sink.warnings()[0];
    EXPECT_EQ(w.code, "GRAPHICS_RASTER_CLAMPED");
    EXPECT_EQ(w.message, "raster 20000x20000 exceeds the 30000000 pixel cap; scaled to 5477x5477");
    EXPECT_EQ(w.level, kelvara::core::WarningLevel::warn);
    EXPECT_EQ(w.source, "backend.tactile");
}

TEST(ClampRasterPixels, SmallerCapAndOwnSource) {
    WarningCollector sink;
    EXPECT_EQ(clamp_raster_pixels(20, 20, &sink, {.max_pixels = 100, .source = "pages"}),
              (ClampedSize{10, 10, true}));
    ASSERT_EQ(sink.size(), 1u);
    EXPECT_EQ(sink.warnings()[0].message,
              "raster 20x20 exceeds the 100 pixel cap; scaled to 10x10");
    EXPECT_EQ(sink.warnings()[0].source, "pages");
}

TEST(ClampRasterPixels, WithoutCollectorStillScales) {
    EXPECT_EQ(clamp_raster_pixels(6000, 5001), (ClampedSize{5999, 5000, true}));
}

TEST(ClampRasterPixels, StrictCollectorRaisesInsteadOfReturning) {
    WarningCollector strict(RunMode::strict);
    EXPECT_THROW(clamp_raster_pixels(6000, 5001, &strict), kelvara::core::StrictModeError);
    EXPECT_NO_THROW(clamp_raster_pixels(6000, 5000, &strict));
}

}  // namespace
