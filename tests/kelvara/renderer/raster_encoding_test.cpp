#include "kelvara/renderer/raster_encoding.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/renderer/bmp.hpp"
#include "kelvara/renderer/pdf.hpp"
#include "kelvara/renderer/png.hpp"

namespace {

using kelvara::ir::TactileRaster;
using kelvara::renderer::INVERT_LEVELS;
using kelvara::renderer::pixels_per_metre;
namespace detail = kelvara::renderer::detail;

TEST(InvertLevels, MapsLevelToGrey) {
    EXPECT_EQ(INVERT_LEVELS.size(), 256u);
    const std::vector<std::pair<int, int>> cases{
        {0, 255}, {1, 254}, {127, 128}, {128, 127}, {255, 0}};
    for (const auto& [level, grey] : cases) EXPECT_EQ(INVERT_LEVELS[level], grey);
}

TEST(AxisDensity, RoundsHalfToEvenAndNeverStatesZero) {
    const std::vector<std::tuple<std::int64_t, double, std::int64_t>> cases{
        {3, 3.0, 1000},
        {2000, 210.0, 9524},
        {1, 400.0, 2},
        {7, 2000.0, 4},
        {1, 4000.0, 1},
        {0, 10.0, 1},
        {2147483647, 1000.0, 2147483647},
    };
    for (const auto& [pixels, mm, want] : cases) {
        EXPECT_EQ(detail::axis_density(pixels, mm, "page_width_mm"), want) << pixels << " " << mm;
    }
}

std::string density_message(std::int64_t pixels, double mm, const char* field = "page_width_mm") {
    try {
        (void)detail::axis_density(pixels, mm, field);
    } catch (const kelvara::core::ValueError& e) {
        return e.what();
    }
    return "accepted";
}

TEST(AxisDensity, RefusesWhatAHeaderCannotState) {
    EXPECT_EQ(density_message(1000, 0.0001),
              "1000 px across page_width_mm=0.0001 needs 1e+10 pixels per metre, past the "
              "2147483647 a container's density header can state; give the raster the page size "
              "it is really drawn at");
    EXPECT_EQ(density_message(2147483648, 1000.0),
              "2147483648 px across page_width_mm=1000.0 needs 2.14748e+09 pixels per metre, past "
              "the 2147483647 a container's density header can state; give the raster the page "
              "size it is really drawn at");
    EXPECT_NE(density_message(5, 1e-320, "page_height_mm").find("needs inf pixels"),
              std::string::npos);
}

TEST(PixelsPerMetre, NamesTheFirstAxisThatOverflows) {
    const TactileRaster both(1000, 1000, 72.0, 0.0001, 0.0001);
    const TactileRaster tall(10, 1000, 72.0, 10.0, 0.0001);
    const TactileRaster fine(3, 2, 72.0, 3.0, 2.0);
    EXPECT_EQ(pixels_per_metre(fine), (std::pair<std::int64_t, std::int64_t>{1000, 1000}));
    try {
        (void)pixels_per_metre(both);
        FAIL();
    } catch (const kelvara::core::ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("page_width_mm=0.0001"), std::string::npos);
    }
    try {
        (void)pixels_per_metre(tall);
        FAIL();
    } catch (const kelvara::core::ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("page_height_mm=0.0001"), std::string::npos);
    }
}

// A grid shared with another holder can be shortened after the raster was
// made; every encoder refuses it instead of reading past its end.
TEST(CheckedLevels, EveryEncoderRefusesAShortenedGrid) {
    using kelvara::core::Json;
    auto grid = std::make_shared<kelvara::ir::ByteGrid>(12, 200);
    const TactileRaster shared(Json(4), Json(3), Json(300), Json(10.0), Json(10.0), grid);
    EXPECT_EQ(kelvara::renderer::checked_levels(shared).size(), 12u);
    grid->resize(5);
    const std::vector<std::function<void()>> encoders = {
        [&] { kelvara::renderer::raster_to_png(shared); },
        [&] { kelvara::renderer::raster_to_bmp(shared, {.bit_depth = 8}); },
        [&] { kelvara::renderer::raster_to_bmp(shared, {.bit_depth = 1}); },
        [&] { kelvara::renderer::raster_to_pdf(shared); }};
    for (std::size_t i = 0; i < encoders.size(); ++i) {
        try {
            encoders[i]();
            ADD_FAILURE() << "encoder " << i << " read a shortened grid";
        } catch (const kelvara::core::IndexError& e) {
            EXPECT_EQ(std::string(e.what()), "raster grid holds 5 levels, not 4x3") << i;
        }
    }
}

}  // namespace
