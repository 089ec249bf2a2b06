#include "kelvara/backend/tactile/draw.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <numbers>
#include <set>
#include <utility>
#include <vector>

#include "kelvara/core/json_value_json.hpp"

namespace {

using kelvara::backend::tactile::draw_circle;
using kelvara::backend::tactile::draw_ellipse;
using kelvara::backend::tactile::draw_line;
using kelvara::backend::tactile::draw_polyline;
using kelvara::backend::tactile::draw_polylines;
using kelvara::backend::tactile::ellipse_work;
using kelvara::backend::tactile::Point;
using kelvara::backend::tactile::polylines_work;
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

// The drawing as it stood before strokes learnt to stop at a page-covering
// disk and to raise row runs: every pixel of every disk's box tested, a disk
// per Bresenham point of the clipped segment, a disk per sample of an outline
// lying on the page. The drawing must give the same pixels.
namespace reference {

void disk(TactileRaster& r, std::int64_t cx, std::int64_t cy, std::int64_t radius) {
    if (radius <= 0) {
        r.set_raise(cx, cy, 255);
        return;
    }
    for (std::int64_t y = std::max<std::int64_t>(0, cy - radius);
         y <= std::min(r.height() - 1, cy + radius); ++y) {
        for (std::int64_t x = std::max<std::int64_t>(0, cx - radius);
             x <= std::min(r.width() - 1, cx + radius); ++x) {
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius)
                r.set_raise(x, y, 255);
        }
    }
}

void line(TactileRaster& r, Point a, Point b, std::int64_t radius) {
    const double m = static_cast<double>(std::max<std::int64_t>(0, radius));
    const auto seg = detail::clip_segment(
        static_cast<double>(a.first), static_cast<double>(a.second), static_cast<double>(b.first),
        static_cast<double>(b.second), -m, -m, static_cast<double>(r.width() - 1) + m,
        static_cast<double>(r.height() - 1) + m);
    if (!seg) return;
    const auto round = [](double v) { return static_cast<std::int64_t>(std::nearbyint(v)); };
    for (const auto& [x, y] :
         detail::bresenham(round(seg->x0), round(seg->y0), round(seg->x1), round(seg->y1))) {
        disk(r, x, y, radius);
    }
}

// Only for a circle whose outline and disks stay inside the page grown by the radius.
void circle(TactileRaster& r, std::int64_t cx, std::int64_t cy, std::int64_t rad,
            std::int64_t radius) {
    const double two_pi = 2 * std::numbers::pi;
    const std::int64_t steps = std::max<std::int64_t>(
        16, static_cast<std::int64_t>(two_pi * static_cast<double>(rad)) + 1);
    for (std::int64_t i = 0; i < steps; ++i) {
        const double t = (two_pi * static_cast<double>(i)) / static_cast<double>(steps);
        disk(r,
             static_cast<std::int64_t>(
                 std::nearbyint(static_cast<double>(cx) + static_cast<double>(rad) * std::cos(t))),
             static_cast<std::int64_t>(
                 std::nearbyint(static_cast<double>(cy) + static_cast<double>(rad) * std::sin(t))),
             radius);
    }
}

}  // namespace reference

TEST(StampDisk, SameFootprintsAsTestingEveryPixelOfTheBox) {
    for (std::int64_t radius = -1; radius <= 14; ++radius) {
        for (const Point& c : {Point{10, 8}, Point{0, 0}, Point{-3, 5}, Point{22, 17},
                               Point{5, -12}, Point{30, 30}}) {
            TactileRaster got = blank(23, 17);
            TactileRaster want = blank(23, 17);
            stamp_disk(got, c.first, c.second, radius, 255);
            reference::disk(want, c.first, c.second, radius);
            EXPECT_EQ(raised(got), raised(want)) << radius << " at " << c.first << "," << c.second;
        }
    }
}

// Normal strokes, and strokes whose disks come to cover the whole page (from
// where the drawing stops stamping), give the pixels of the reference drawing.
TEST(DrawStrokes, SamePixelsAsTheReferenceDrawing) {
    struct Line {
        Point a, b;
        std::int64_t radius;
    };
    const Line lines[] = {
        {{2, 3}, {37, 21}, 1},      {{-40, 12}, {80, 15}, 2},    {{5, -30}, {30, 60}, 3},
        {{0, 0}, {39, 29}, 0},      {{-5, -5}, {-1, 40}, 4},     {{10, 10}, {10, 10}, 5},
        {{-90, 40}, {90, -20}, 30}, {{-200, 15}, {200, 15}, 60}, {{20, -100}, {21, 100}, 26},
    };
    for (const Line& l : lines) {
        TactileRaster got = blank(40, 30);
        TactileRaster want = blank(40, 30);
        draw_line(got, l.a.first, l.a.second, l.b.first, l.b.second, l.radius, 255);
        reference::line(want, l.a, l.b, l.radius);
        EXPECT_EQ(raised(got), raised(want)) << l.a.first << "," << l.a.second << " r" << l.radius;
    }
    const std::vector<Point> zigzag{{1, 1}, {30, 4}, {6, 20}, {38, 27}, {-10, 14}};
    for (std::int64_t radius : {0, 1, 3, 40}) {
        for (bool closed : {false, true}) {
            TactileRaster got = blank(40, 30);
            TactileRaster want = blank(40, 30);
            draw_polyline(got, zigzag, radius, 255, closed);
            for (std::size_t i = 0; i + 1 < zigzag.size(); ++i) {
                reference::line(want, zigzag[i], zigzag[i + 1], radius);
            }
            if (closed) reference::line(want, zigzag.back(), zigzag.front(), radius);
            EXPECT_EQ(raised(got), raised(want)) << radius << closed;
        }
    }
    struct Circle {
        std::int64_t cx, cy, r, radius;
    };
    const Circle circles[] = {{20, 15, 3, 0},   {20, 15, 9, 1},   {18, 14, 12, 2},
                              {20, 15, 40, 30}, {20, 15, 6, 25},  {0, 30, 15, 20},
                              {20, 15, 10, 45}, {20, 15, 25, 40}, {3, 2, 30, 38}};
    for (const Circle& c : circles) {
        TactileRaster got = blank(40, 30);
        TactileRaster want = blank(40, 30);
        draw_circle(got, c.cx, c.cy, c.r, c.radius, 255);
        reference::circle(want, c.cx, c.cy, c.r, c.radius);
        EXPECT_EQ(raised(got), raised(want)) << c.cx << "," << c.cy << " r" << c.r;
    }
}

TEST(DiskCoversPage, AllFourCornersInside) {
    struct Case {
        std::int64_t cx, cy, radius;
        bool covers;
    };
    // The page is 11 x 7: corners (0,0), (10,0), (0,6), (10,6).
    const Case cases[] = {
        {5, 3, 6, true},      // 5^2 + 3^2 = 34 <= 36
        {5, 3, 5, false},     // 34 > 25
        {0, 0, 12, true},     // 10^2 + 6^2 = 136 <= 144
        {-20, 3, 30, false},  // (10 + 20)^2 + 3^2 = 909 > 900
        {-20, 3, 31, true},   // 909 <= 961
        {5, 3, 0, false},    {INT64_MIN, INT64_MAX, INT64_MAX, false}, {5, 3, INT64_MAX, true},
    };
    for (const Case& c : cases) {
        const TactileRaster r = blank(11, 7);
        EXPECT_EQ(detail::disk_covers_page(r, c.cx, c.cy, c.radius), c.covers)
            << c.cx << "," << c.cy << " r" << c.radius;
    }
}

// The counted work of a stroke bounds the pixels it raises; counting one by
// one (when the quick bound is over the limit) never exceeds the quick bound;
// and a limit below the real work is reported as passed.
TEST(StrokeWork, BoundsTheDrawingAndRefusesPastTheLimit) {
    struct Case {
        std::vector<kelvara::backend::tactile::Polyline> lines;
        std::int64_t radius;
    };
    const Case cases[] = {
        {{{{{2, 3}, {37, 21}}, false}}, 1},
        {{{{{-40, 12}, {80, 15}, {20, -9}}, true}}, 4},
        {{{{{5, 5}}, false}, {{{1, 28}, {39, 1}}, false}}, 9},
        {{{{{-200, 15}, {200, 15}}, false}}, 60},
    };
    for (const Case& c : cases) {
        TactileRaster drawn = blank(40, 30);
        draw_polylines(drawn, c.lines, c.radius, 255);
        const double quick = polylines_work(drawn, c.lines, c.radius, 1e18);
        const double counted = polylines_work(drawn, c.lines, c.radius, quick - 1.0);
        EXPECT_GE(counted, static_cast<double>(raised(drawn).size())) << c.radius;
        EXPECT_LE(counted, quick) << c.radius;
        EXPECT_GT(polylines_work(drawn, c.lines, c.radius, counted / 2.0), counted / 2.0);
    }
}

// A stroke far wider than the page costs about one page (its pixels, rows and
// one step: a few pages at most), however long its outline: the drawing
// stops at the first disk that covers the page. Stamping each of the 25
// million samples of this outline would cost as many pages.
TEST(StrokeWork, PageCoveringStrokeCostsOnePage) {
    TactileRaster r = blank(40, 30);
    const double page = 40.0 * 30.0;
    const std::int64_t huge = std::int64_t{1} << 60;
    const double circle = ellipse_work(r, 20, 15, 4'000'000, 4'000'000, huge, 1e9);
    EXPECT_LT(circle, 4.0 * page);
    EXPECT_GE(circle, page);
    draw_circle(r, 20, 15, 4'000'000, huge, 255);
    EXPECT_EQ(raised(r).size(), 1200u);
    EXPECT_EQ(detail::last_ellipse_samples(), 1);

    // The outline of r = 500 with disks of 600: every disk holds the page.
    // Its quick bound fits a large limit; counted one by one (below that
    // bound) it costs one page.
    TactileRaster mid = blank(40, 30);
    const double mid_quick = ellipse_work(mid, 20, 15, 500, 500, 600, 1e18);
    EXPECT_LT(ellipse_work(mid, 20, 15, 500, 500, 600, mid_quick - 1.0), 4.0 * page);
    // A line that reaches the covering disks halfway costs its approach and
    // one page, and the segment after it nothing.
    const std::vector<Point> approach{{-1000, 15}, {20, 15}};
    const std::vector<Point> on{{-1000, 15}, {20, 15}, {3000, 15}};
    // Both are counted one by one below the shorter one's quick bound.
    const double limit = polylines_work(mid, {{approach, false}}, 70, 1e18) - 1.0;
    const double counted = polylines_work(mid, {{on, false}}, 70, limit);
    EXPECT_LE(counted, limit);
    EXPECT_EQ(counted, polylines_work(mid, {{approach, false}}, 70, limit));
}
