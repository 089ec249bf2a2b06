#include "kelvara/backend/tactile/clip.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace {

namespace tactile = kelvara::backend::tactile;
using Runs = std::vector<std::pair<std::int64_t, std::int64_t>>;

Runs row(const kelvara::ir::ClipRuns& runs, std::int64_t y) {
    const auto span = runs.row(y);
    return Runs(span.begin(), span.end());
}

tactile::ClipShape square(double lo, double hi) {
    return {.rings = {{{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}}}};
}

TEST(ClipRuns, AShapeLetsThroughItsInsideAndItsOutline) {
    // A diamond around (50, 50), half-diagonal 28: row 50 is x 22..78, row
    // 40 x 32..68; row 21 is above its top.
    const tactile::ClipShape diamond{.rings = {{{50, 22}, {78, 50}, {50, 78}, {22, 50}}}};
    const auto runs = tactile::shape_runs(diamond, 0, 100, 100);
    EXPECT_EQ(row(runs, 50), (Runs{{22, 78}}));
    EXPECT_EQ(row(runs, 40), (Runs{{32, 68}}));
    EXPECT_EQ(row(runs, 22), (Runs{{50, 50}}));
    EXPECT_EQ(row(runs, 21), Runs{});
    EXPECT_EQ(row(runs, 79), Runs{});
}

TEST(ClipRuns, TheRadiusGrowsTheShapeRoundItsCorners) {
    // The square 10..20 grown by 2: straight out along the sides, round at
    // the corners ((9, 9) is 1.4 from the corner, (8, 9) 2.2).
    const auto runs = tactile::shape_runs(square(10, 20), 2, 100, 100);
    EXPECT_EQ(row(runs, 15), (Runs{{8, 22}}));
    EXPECT_EQ(row(runs, 10), (Runs{{8, 22}}));
    EXPECT_EQ(row(runs, 9), (Runs{{9, 21}}));
    EXPECT_EQ(row(runs, 8), (Runs{{10, 20}}));
    EXPECT_EQ(row(runs, 7), Runs{});
    EXPECT_EQ(row(runs, 22), (Runs{{10, 20}}));
}

TEST(ClipRuns, AHoleFollowsTheFillRule) {
    // The square 10..90 with the square 30..70 inside: drawn the other way
    // round it is a hole under either rule, drawn the same way only under
    // even-odd. Each outline's own pixels stay.
    const std::vector<std::pair<double, double>> outer = {{10, 10}, {90, 10}, {90, 90}, {10, 90}};
    const std::vector<std::pair<double, double>> same = {{30, 30}, {70, 30}, {70, 70}, {30, 70}};
    const std::vector<std::pair<double, double>> reversed = {
        {30, 30}, {30, 70}, {70, 70}, {70, 30}};
    const Runs hole{{10, 30}, {70, 90}};
    EXPECT_EQ(row(tactile::shape_runs({.rings = {outer, reversed}}, 0, 100, 100), 50), hole);
    EXPECT_EQ(row(tactile::shape_runs({.rings = {outer, same}}, 0, 100, 100), 50),
              (Runs{{10, 90}}));
    EXPECT_EQ(row(tactile::shape_runs({.rings = {outer, same}, .even_odd = true}, 0, 100, 100), 50),
              hole);
}

TEST(ClipRuns, RunsAreCutToTheRasterAndShapesMeet) {
    const auto cut = tactile::shape_runs(square(-10, 200), 0, 50, 40);
    EXPECT_EQ(cut.y0, 0);
    EXPECT_EQ(cut.rows.size(), 40U);
    EXPECT_EQ(row(cut, 39), (Runs{{0, 49}}));
    // Two squares limit together: only where both let through; the result
    // is kept for the next element of that radius and raster.
    tactile::ClipShapes both{.shapes = {square(10, 40), square(30, 60)}, .cached = {}};
    const auto met = tactile::clip_runs(both, 0, 100, 100);
    EXPECT_EQ(row(*met, 35), (Runs{{30, 40}}));
    EXPECT_EQ(row(*met, 20), Runs{});
    EXPECT_EQ(row(*met, 45), Runs{});
    EXPECT_EQ(tactile::clip_runs(both, 0, 100, 100), met);
    EXPECT_NE(tactile::clip_runs(both, 1, 100, 100), met);
}

}  // namespace
