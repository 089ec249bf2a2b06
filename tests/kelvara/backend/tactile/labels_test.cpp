#include "kelvara/backend/tactile/labels.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/core/json_value_json.hpp"

namespace {

using kelvara::backend::tactile::DotCenter;
using kelvara::backend::tactile::LabelStamper;
using kelvara::ir::BrailleCell;
using kelvara::ir::TactileRaster;
using Cells = std::vector<BrailleCell>;

TactileRaster page(std::int64_t w, std::int64_t h) {
    return TactileRaster::blank(w, h,
                                {.dpi = 100.0, .page_width_mm = 10.0, .page_height_mm = 10.0});
}

LabelStamper stamper(std::int64_t radius, double dot = 10.0, double cell = 14.5) {
    return LabelStamper{
        .translate = nullptr, .dot_radius = radius, .dot_dx = dot, .dot_dy = dot, .cell_dx = cell};
}

TEST(LabelStamper, LayoutAdvancesOverBlanksButNotOverMarkers) {
    const BrailleCell a{1};
    const BrailleCell b{1, 4};
    struct Case {
        Cells cells;
        std::vector<DotCenter> centres;
        std::int64_t advanced;
    };
    // x_px 10, cell_dx 14.5, dot_dx 10: the second cell's dot 1 lands on 24
    // (from 24.5) and its dot 4 on 34 (from 34.5), halves to even.
    const Case cases[] = {
        {{}, {}, 0},
        {{a, b}, {{10, 20}, {24, 20}, {34, 20}}, 2},
        {{a, BrailleCell({}, "space"), b}, {{10, 20}, {39, 20}, {49, 20}}, 3},
        {{a, BrailleCell({}, "line_break"), b}, {{10, 20}, {24, 20}, {34, 20}}, 2},
        {{a, BrailleCell({}, "hang_open"), b, BrailleCell({}, "hang_close")},
         {{10, 20}, {24, 20}, {34, 20}},
         2},
        // Equation-system cells take room like any character.
        {{BrailleCell({}, "cases_open"), a}, {{24, 20}}, 2},
        // Dots 7 and 8 sit on the fourth row, left and right.
        {{BrailleCell{3, 6, 7, 8}}, {{10, 40}, {20, 40}, {10, 50}, {20, 50}}, 1},
    };
    const LabelStamper s = stamper(1);
    for (const auto& c : cases) {
        EXPECT_EQ(s.dot_centers_from_cells(c.cells, 10, 20), c.centres);
        TactileRaster r = page(80, 80);
        EXPECT_EQ(s.stamp_cells(r, c.cells, 10, 20), c.advanced);
        // A radius-1 disk is five pixels; disks here never overlap.
        EXPECT_EQ(r.raised_count(), static_cast<std::int64_t>(5 * c.centres.size()));
    }
}

TEST(LabelStamper, StampsDisksAtItsLevelWithoutLowering) {
    const LabelStamper s = stamper(2);
    TactileRaster r = page(20, 20);
    r.set_raise(12, 10, 255);
    LabelStamper low = s;
    low.level = 100;
    EXPECT_EQ(low.stamp_cells(r, {BrailleCell{1}}, 10, 10), 1);
    EXPECT_EQ(r.get(10, 10), 100);
    EXPECT_EQ(r.get(12, 10), 255);  // never lowered
    EXPECT_EQ(r.get(11, 11), 100);
    EXPECT_EQ(r.get(12, 11), 0);  // 4 + 1 > 4
    EXPECT_EQ(r.raised_count(), 13);
    // Radius 0 raises the centre pixel alone.
    TactileRaster one = page(20, 20);
    stamper(0).stamp_cells(one, {BrailleCell{1, 2}}, 3, 4);
    EXPECT_EQ(one.raised_count(), 2);
    EXPECT_EQ(one.get(3, 4), 255);
    EXPECT_EQ(one.get(3, 14), 255);
}

TEST(LabelStamper, DotsOffTheRasterAreClipped) {
    TactileRaster r = page(15, 15);
    // Dot 1 at (10, 10), dot 4 at (20, 10): off the right edge.
    EXPECT_EQ(stamper(1).stamp_cells(r, {BrailleCell{1, 4}}, 10, 10), 1);
    EXPECT_EQ(r.raised_count(), 5);
}

TEST(LabelStamper, ProbeReadsTheWholeDisk) {
    const LabelStamper s = stamper(2);
    struct Case {
        std::int64_t x, y;
        bool hit;
    };
    const Case cases[] = {
        {12, 10, true}, {12, 11, false}, {10, 8, true}, {9, 9, true}, {7, 10, false}};
    for (const auto& c : cases) {
        TactileRaster r = page(20, 20);
        r.set_raise(c.x, c.y, 1);
        EXPECT_EQ(s.figure_under_dots(r, {{10, 10}}), c.hit) << c.x << "," << c.y;
    }
    TactileRaster flat = page(20, 20);
    EXPECT_FALSE(s.figure_under_dots(flat, {}));
    // Outside the raster reads as flat.
    EXPECT_FALSE(s.figure_under_dots(flat, {{-5, -5}, {30, 30}}));
    // Radius 0 reads exactly the centre.
    TactileRaster r = page(20, 20);
    r.set_raise(6, 5, 9);
    EXPECT_FALSE(stamper(0).figure_under_dots(r, {{5, 5}}));
    EXPECT_TRUE(stamper(0).figure_under_dots(r, {{6, 5}}));
}

}  // namespace
