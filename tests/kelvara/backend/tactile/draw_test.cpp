#include "kelvara/backend/tactile/draw.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>
#include <vector>

namespace {

using kelvara::backend::tactile::draw_circle;
using kelvara::backend::tactile::draw_ellipse;
using kelvara::backend::tactile::draw_line;
using kelvara::backend::tactile::draw_polyline;
using kelvara::backend::tactile::Point;
using kelvara::backend::tactile::stamp_disk;
using kelvara::ir::TactileRaster;
namespace detail = kelvara::backend::tactile::detail;

TactileRaster blank(std::int64_t w, std::int64_t h) {
    return TactileRaster(w, h, 72.0, 10.0, 10.0);
}

std::set<Point> raised(const TactileRaster& r) {
    std::set<Point> out;
    for (std::int64_t y = 0; y < r.height(); ++y)
        for (std::int64_t x = 0; x < r.width(); ++x)
            if (r.get(x, y) > 0) out.emplace(x, y);
    return out;
}

TEST(StampDisk, FootprintsOnAnOpenPage) {
    const std::vector<std::pair<int, std::size_t>> cases{
        {1, 5}, {2, 13}, {3, 29}, {4, 49}, {5, 81}};
    for (const auto& [radius, count] : cases) {
        TactileRaster r = blank(30, 30);
        stamp_disk(r, 15, 15, radius, 255);
        EXPECT_EQ(raised(r).size(), count) << radius;
    }
}

TEST(StampDisk, ThinAndCornerStamps) {
    for (int radius : {0, -3}) {
        TactileRaster r = blank(5, 5);
        stamp_disk(r, 2, 3, radius, 255);
        EXPECT_EQ(raised(r), (std::set<Point>{{2, 3}}));
        TactileRaster off = blank(5, 5);
        stamp_disk(off, 7, 3, radius, 255);
        EXPECT_TRUE(raised(off).empty());
    }
    TactileRaster r = blank(5, 5);
    stamp_disk(r, 0, 0, 2, 255);
    EXPECT_EQ(raised(r), (std::set<Point>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {0, 2}}));
}

TEST(StampDisk, LevelsClampAndNeverGoDown) {
    TactileRaster r = blank(5, 5);
    stamp_disk(r, 2, 2, 1, 300);
    EXPECT_EQ(r.get(2, 2), 255);
    stamp_disk(r, 3, 2, 1, 40);
    EXPECT_EQ(r.get(2, 2), 255);
    EXPECT_EQ(r.get(4, 2), 40);
}

TEST(StampDisk, ExtremeCoordinatesAndRadiusStayBounded) {
    TactileRaster r = blank(4, 4);
    stamp_disk(r, INT64_MIN, INT64_MAX, INT64_MAX, 255);
    stamp_disk(r, 0, 0, INT64_MAX, 9);
    EXPECT_EQ(raised(r).size(), 16u);
}

TEST(Bresenham, WalksAsWritten) {
    const std::vector<std::pair<std::vector<std::int64_t>, std::vector<Point>>> cases{
        {{0, 0, 2, 1}, {{0, 0}, {1, 1}, {2, 1}}},
        {{2, 1, 0, 0}, {{2, 1}, {1, 0}, {0, 0}}},
        {{0, 0, 3, 1}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {{0, 1, 1, 2}, {{0, 1}, {1, 2}}},
        {{0, 0, 1, 2}, {{0, 0}, {1, 1}, {1, 2}}},
        {{1, 2, 0, 0}, {{1, 2}, {0, 1}, {0, 0}}},
        {{4, 4, 4, 4}, {{4, 4}}},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(detail::bresenham(in[0], in[1], in[2], in[3]), want) << in[0] << in[1];
    }
}

TEST(ClipSegment, LiangBarsky) {
    auto touch = detail::clip_segment(-1, -1, 0, 0, 0, 0, 9, 9);
    ASSERT_TRUE(touch);
    EXPECT_EQ(touch->x0, 0.0);
    EXPECT_EQ(touch->y0, 0.0);
    EXPECT_EQ(touch->x1, 0.0);
    EXPECT_EQ(touch->y1, 0.0);
    EXPECT_FALSE(detail::clip_segment(10, 5, 10, 5, 0, 0, 9, 9));
    auto across = detail::clip_segment(-5, 5, 15, 5, 0, 0, 9, 9);
    ASSERT_TRUE(across);
    EXPECT_EQ(across->x0, 0.0);
    EXPECT_EQ(across->y0, 5.0);
    EXPECT_EQ(across->x1, 9.0);
    EXPECT_EQ(across->y1, 5.0);
    auto slanted = detail::clip_segment(-5, 0, 15, 10, 0, 0, 9, 9);
    ASSERT_TRUE(slanted);
    EXPECT_EQ(slanted->x0, 0.0);
    EXPECT_EQ(slanted->y0, 2.5);
    EXPECT_EQ(slanted->x1, 9.0);
    EXPECT_EQ(slanted->y1, 7.0);
}

TEST(DrawLine, ClipsToThePageGrownByTheRadius) {
    TactileRaster thin = blank(10, 10);
    draw_line(thin, -10, 5, 20, 5, 0, 255);
    std::set<Point> row;
    for (int x = 0; x < 10; ++x) row.emplace(x, 5);
    EXPECT_EQ(raised(thin), row);

    TactileRaster thick = blank(10, 10);
    draw_line(thick, -10, 5, 20, 5, 2, 255);
    EXPECT_EQ(raised(thick).size(), 50u);
    for (const auto& [x, y] : raised(thick)) EXPECT_TRUE(y >= 3 && y <= 7);

    TactileRaster edge = blank(10, 10);
    draw_line(edge, -2, 0, -2, 9, 2, 255);
    std::set<Point> column;
    for (int y = 0; y < 10; ++y) column.emplace(0, y);
    EXPECT_EQ(raised(edge), column);

    TactileRaster outside = blank(10, 10);
    draw_line(outside, -3, 0, -3, 9, 2, 255);
    EXPECT_TRUE(raised(outside).empty());

    TactileRaster slanted = blank(10, 10);
    draw_line(slanted, -5, 0, 15, 10, 0, 255);
    EXPECT_EQ(raised(slanted),
              (std::set<Point>{
                  {0, 2}, {1, 3}, {2, 3}, {3, 4}, {4, 4}, {5, 5}, {6, 5}, {7, 6}, {8, 6}, {9, 7}}));
}

TEST(DrawLine, FarEndpointsWalkOnlyThePage) {
    TactileRaster r = blank(10, 10);
    draw_line(r, -4000000000000, 5, 4000000000000, 5, 0, 255);
    EXPECT_EQ(raised(r).size(), 10u);
}

TEST(DrawPolyline, SegmentsAndClosing) {
    TactileRaster none = blank(10, 10);
    draw_polyline(none, {}, 1, 255, true);
    EXPECT_TRUE(raised(none).empty());
    for (bool closed : {false, true}) {
        TactileRaster one = blank(10, 10);
        draw_polyline(one, {{4, 4}}, 1, 255, closed);
        EXPECT_EQ(raised(one).size(), 5u);
        TactileRaster two = blank(10, 10);
        draw_polyline(two, {{1, 1}, {5, 1}}, 0, 255, closed);
        EXPECT_EQ(raised(two).size(), 5u);
    }
    const std::vector<Point> square{{1, 1}, {8, 1}, {8, 8}, {1, 8}};
    TactileRaster open = blank(10, 10);
    draw_polyline(open, square, 0, 255, false);
    EXPECT_EQ(raised(open).size(), 22u);
    TactileRaster closed = blank(10, 10);
    draw_polyline(closed, square, 0, 255, true);
    EXPECT_EQ(raised(closed).size(), 28u);
}

TEST(DrawEllipse, WholeOutlineSampleCounts) {
    const std::vector<std::pair<int, std::int64_t>> cases{{1, 16}, {2, 16},  {3, 19},
                                                          {5, 32}, {10, 63}, {100, 629}};
    for (const auto& [r, samples] : cases) {
        TactileRaster raster = blank(400, 400);
        draw_circle(raster, 200, 200, r, 0, 255);
        EXPECT_EQ(detail::last_ellipse_samples(), samples) << r;
    }
}

TEST(DrawEllipse, DegenerateAxes) {
    TactileRaster dot = blank(20, 20);
    draw_ellipse(dot, 10, 10, 0, 0, 1, 255);
    EXPECT_EQ(raised(dot).size(), 5u);

    TactileRaster pos = blank(40, 40);
    TactileRaster neg = blank(40, 40);
    draw_ellipse(pos, 20, 20, 7, 4, 1, 255);
    draw_ellipse(neg, 20, 20, -7, -4, 1, 255);
    EXPECT_EQ(pos, neg);

    TactileRaster flat = blank(100, 100);
    draw_ellipse(flat, 50, 50, 10, 0, 0, 255);
    std::set<Point> want;
    for (int x = 40; x <= 60; ++x) want.emplace(x, 50);
    EXPECT_EQ(raised(flat), want);

    TactileRaster off = blank(100, 100);
    draw_ellipse(off, -5, 50, 0, 60, 0, 255);
    EXPECT_TRUE(raised(off).empty());
}

TEST(DrawEllipse, OnlyOnPageArcsAreSampled) {
    TactileRaster half = blank(100, 100);
    draw_circle(half, 0, 50, 10, 0, 255);
    EXPECT_EQ(detail::last_ellipse_samples(), 34);
    for (const auto& [x, y] : raised(half)) EXPECT_GE(x, 0);
    EXPECT_EQ(half.get(10, 50), 255);
    EXPECT_EQ(half.get(0, 40), 255);
    EXPECT_EQ(half.get(0, 60), 255);

    TactileRaster quarter = blank(100, 100);
    draw_circle(quarter, 0, 0, 10, 0, 255);
    EXPECT_EQ(detail::last_ellipse_samples(), 17);

    TactileRaster gone = blank(100, 100);
    draw_circle(gone, 200, 50, 10, 0, 255);
    EXPECT_EQ(detail::last_ellipse_samples(), 0);
    EXPECT_TRUE(raised(gone).empty());
}

TEST(DrawEllipse, HugeOutlineCostsOnlyItsVisiblePart) {
    TactileRaster r = blank(50, 50);
    draw_ellipse(r, 25, 25, 1000000000000, 20, 0, 255);
    EXPECT_LT(detail::last_ellipse_samples(), 1000);
}

}  // namespace
