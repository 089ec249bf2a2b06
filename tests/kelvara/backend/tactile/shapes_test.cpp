#include "kelvara/backend/tactile/shapes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/backend/tactile/fill.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/xml.hpp"

namespace {

namespace tactile = kelvara::backend::tactile;
using kelvara::core::make_element;
using kelvara::ir::TactileRaster;
using tactile::State;
using Px = std::pair<std::int64_t, std::int64_t>;

TactileRaster blank(std::int64_t w = 60, std::int64_t h = 60) {
    return TactileRaster(w, h, 100.0, 25.4, 25.4);
}

std::set<Px> raised(const TactileRaster& r) {
    std::set<Px> out;
    for (std::int64_t y = 0; y < r.height(); ++y)
        for (std::int64_t x = 0; x < r.width(); ++x)
            if (r.get(x, y) > 0) out.emplace(x, y);
    return out;
}

// Smallest box around the raised pixels: lo_x, lo_y, hi_x, hi_y.
std::vector<std::int64_t> extent(const TactileRaster& r) {
    const auto px = raised(r);
    std::vector<std::int64_t> box{1 << 30, 1 << 30, -1, -1};
    for (const auto& [x, y] : px) {
        box[0] = std::min(box[0], x);
        box[1] = std::min(box[1], y);
        box[2] = std::max(box[2], x);
        box[3] = std::max(box[3], y);
    }
    return box;
}

std::int64_t count_in(const TactileRaster& r, int x0, int y0, int x1, int y1) {
    std::int64_t n = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) n += r.get(x, y) > 0;
    return n;
}

State state() {
    State st;
    st.tex_spacing = 4;
    st.tex_thickness = 1;
    return st;
}

using Attrs = std::vector<kelvara::core::XmlAttribute>;

void draw(tactile::Handler handler, const Attrs& attrs, TactileRaster& raster, const State& st,
          std::int64_t radius = 0, std::optional<std::string> fill = std::nullopt) {
    const auto elem = make_element("x", attrs);
    handler(*elem, raster, st, radius, fill);
}

TEST(Line, OneDiskPerBresenhamPoint) {
    auto raster = blank();
    draw(&tactile::h_line, {{"x1", "2"}, {"y1", "3"}, {"x2", "6"}, {"y2", "3"}}, raster, state());
    EXPECT_EQ(raised(raster), (std::set<Px>{{2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}}));
    EXPECT_EQ(raster.get(4, 3), 255);
    // No coordinates: one disk at the device point of (0, 0).
    auto origin = blank();
    draw(&tactile::h_line, {}, origin, state(), 1);
    EXPECT_EQ(raised(origin), (std::set<Px>{{0, 0}, {1, 0}, {0, 1}}));
}

TEST(Rect, OutlineAlwaysFillOnlyWithAFill) {
    const Attrs attrs{{"x", "10"}, {"y", "10"}, {"width", "20"}, {"height", "20"}, {"rx", "5"}};
    auto outline = blank();
    draw(&tactile::h_rect, attrs, outline, state());
    // Four sides of 21 pixels, corners shared; rx changes nothing.
    EXPECT_EQ(raised(outline).size(), 80u);
    EXPECT_GT(outline.get(10, 10), 0);
    EXPECT_GT(outline.get(30, 30), 0);
    EXPECT_EQ(outline.get(20, 20), 0);

    auto filled = blank();
    State st = state();
    draw(&tactile::h_rect, attrs, filled, st, 0, "#ff0000");
    auto expected = blank();
    const std::vector<tactile::Point> corners{{10, 10}, {30, 10}, {30, 30}, {10, 30}};
    tactile::fill_polygon(expected, corners, tactile::FillStyle{"hatch_forward", 4, 1, 255});
    tactile::draw_polyline(expected, corners, 0, 255, true);
    EXPECT_EQ(filled, expected);
    EXPECT_GT(raised(filled).size(), raised(outline).size());
}

TEST(Rect, DegenerateDrawsNothingAndTakesNoTexture) {
    for (const Attrs& attrs :
         {Attrs{{"width", "0"}, {"height", "5"}}, Attrs{{"width", "5"}, {"height", "-1"}},
          Attrs{{"width", "5"}}, Attrs{{"width", "abc"}, {"height", "5"}}}) {
        auto raster = blank();
        State st = state();
        draw(&tactile::h_rect, attrs, raster, st, 2, "#00ff00");
        EXPECT_EQ(raster.raised_count(), 0);
        EXPECT_TRUE(st.fill_map->empty());
        EXPECT_EQ(st.texture_for("#0000ff"), "hatch_forward");
    }
}

TEST(Rect, RotatedSquareIsTheRotatedQuadrilateral) {
    auto raster = blank();
    State st = state();
    st.ctm = tactile::parse_transform("translate(30,10) rotate(45)");
    draw(&tactile::h_rect, {{"width", "20"}, {"height", "20"}}, raster, st);
    // Corners (30,10), (44,24), (30,38), (16,24) after rounding.
    for (const Px& corner : std::vector<Px>{{30, 10}, {44, 24}, {30, 38}, {16, 24}}) {
        EXPECT_GT(raster.get(corner.first, corner.second), 0);
    }
    EXPECT_EQ(raster.get(16, 10), 0);  // the bounding box's corner stays flat
    EXPECT_EQ(extent(raster), (std::vector<std::int64_t>{16, 10, 44, 38}));
}

TEST(Circle, RadiusFollowsTheHorizontalScale) {
    auto circle = blank(200, 200);
    State st = state();
    st.sx = 2.0;
    st.sy = 4.0;
    draw(&tactile::h_circle, {{"cx", "40"}, {"cy", "20"}, {"r", "10"}}, circle, st);
    EXPECT_EQ(extent(circle), (std::vector<std::int64_t>{60, 60, 100, 100}));
    auto ellipse = blank(200, 200);
    draw(&tactile::h_ellipse, {{"cx", "40"}, {"cy", "20"}, {"rx", "10"}, {"ry", "10"}}, ellipse,
         st);
    EXPECT_EQ(extent(ellipse), (std::vector<std::int64_t>{60, 40, 100, 120}));
}

TEST(Circle, NonUniformTransformChangesSizeNotShape) {
    auto raster = blank();
    State st = state();
    st.ctm = tactile::parse_transform("scale(2, 1)");
    draw(&tactile::h_circle, {{"cx", "5"}, {"cy", "5"}, {"r", "10"}}, raster, st);
    // Centre (10, 5), radius 10 * sqrt(2) = 14.14 -> 14.
    EXPECT_EQ(extent(raster), (std::vector<std::int64_t>{0, 0, 24, 19}));
    EXPECT_GT(raster.get(24, 5), 0);
    EXPECT_GT(raster.get(10, 19), 0);
}

TEST(Circle, TinyFilledCircleIsOneDiskWithoutTexture) {
    auto raster = blank();
    State st = state();
    st.sx = st.sy = 0.01;
    draw(&tactile::h_circle, {{"cx", "2000"}, {"cy", "2000"}, {"r", "10"}}, raster, st, 2,
         "stipple");
    auto disk = blank();
    tactile::stamp_disk(disk, 20, 20, 2, 255);
    EXPECT_EQ(raster, disk);
}

TEST(Ellipse, RotationMovesOnlyTheCentre) {
    auto raster = blank(100, 100);
    State st = state();
    st.ctm = tactile::parse_transform("rotate(90 50 50)");
    draw(&tactile::h_ellipse, {{"cx", "50"}, {"cy", "40"}, {"rx", "20"}, {"ry", "5"}}, raster, st);
    // Centre (50, 40) turns to (60, 50); the long axis stays horizontal.
    EXPECT_EQ(extent(raster), (std::vector<std::int64_t>{40, 45, 80, 55}));
}

TEST(Polyline, NeverFilledNeverClosed) {
    auto raster = blank();
    State st = state();
    draw(&tactile::h_polyline, {{"points", "10,10 30,10 30,30"}}, raster, st, 0, "#f00");
    EXPECT_EQ(raised(raster).size(), 41u);
    EXPECT_EQ(raster.get(20, 20), 0);  // the closing diagonal is not drawn
    EXPECT_TRUE(st.fill_map->empty());
}

TEST(Polygon, FillNeedsThreePoints) {
    auto two = blank();
    State st = state();
    draw(&tactile::h_polygon, {{"points", "10 10 30 10 99"}}, two, st, 0, "#f00");
    EXPECT_EQ(raised(two).size(), 21u);  // the segment, drawn there and back
    EXPECT_TRUE(st.fill_map->empty());
    auto one = blank();
    draw(&tactile::h_polygon, {{"points", "5 5"}}, one, st, 1, "#f00");
    EXPECT_EQ(raised(one).size(), 5u);
    auto three = blank();
    draw(&tactile::h_polygon, {{"points", "10,10 50,10 10,50"}}, three, st, 0, "#f00");
    EXPECT_EQ(st.fill_map->size(), 1u);
    EXPECT_GT(count_in(three, 12, 12, 25, 25), 0);
}

TEST(Path, EvenOddRingsFillBeforeOutlines) {
    auto hole = blank();
    State st = state();
    draw(&tactile::h_path, {{"d", "M10 10 H50 V50 H10 Z M20 20 H40 V40 H20 Z"}}, hole, st, 0,
         "#f00");
    EXPECT_EQ(count_in(hole, 22, 22, 38, 38), 0);
    EXPECT_GT(count_in(hole, 12, 12, 18, 48), 0);
    EXPECT_GT(hole.get(20, 30), 0);  // the inner square is outlined
    EXPECT_EQ(st.fill_map->size(), 1u);

    auto overlap = blank();
    draw(&tactile::h_path, {{"d", "M10 10 H30 V30 H10 Z M20 20 H40 V40 H20 Z"}}, overlap, st, 0,
         "#f00");
    EXPECT_EQ(count_in(overlap, 21, 21, 29, 29), 0);
    EXPECT_GT(count_in(overlap, 11, 11, 19, 19), 0);
}

TEST(Path, ShortOrOutlinedSubpathsAreOnlyOutlined) {
    struct Case {
        const char* d;
        std::vector<tactile::Point> pts;
        bool closed;
        std::optional<std::string> fill;
        bool fills_open;  // print strokes no outline of it
    };
    const Case cases[] = {
        // An open outline print strokes, filled or not; one with no fill.
        {"M10 10 H30 V30 H10", {{10, 10}, {30, 10}, {30, 30}, {10, 30}}, false, "#f00", false},
        {"M10 10 H30 V30 H10", {{10, 10}, {30, 10}, {30, 30}, {10, 30}}, false, std::nullopt, true},
        {"M10 10 L30 10 Z", {{10, 10}, {30, 10}}, true, "#f00", true},
        {"M10 10 L30 10", {{10, 10}, {30, 10}}, false, "#f00", true},
        {"M5 5", {{5, 5}}, false, "#f00", true},
        // the last command is short of a number
        {"M0 0 L10 0 L20", {{0, 0}, {10, 0}}, false, "#f00", true},
    };
    for (const Case& c : cases) {
        auto raster = blank();
        State st = state();
        st.fills_open = c.fills_open;
        draw(&tactile::h_path, {{"d", c.d}}, raster, st, 1, c.fill);
        auto expected = blank();
        tactile::draw_polyline(expected, c.pts, 1, 255, c.closed);
        EXPECT_EQ(raster, expected) << c.d;
        EXPECT_TRUE(st.fill_map->empty()) << c.d;
    }
    auto none = blank();
    draw(&tactile::h_path, {}, none, state(), 3, "#f00");
    EXPECT_EQ(none.raised_count(), 0);
}

TEST(Path, AFilledOpenSubpathIsFilledAsIfClosed) {
    // Three sides of a square, filled, print stroking none: the area is the
    // closed square's, the fourth side (x = 10) is not drawn.
    auto open = blank();
    State st = state();
    st.fills_open = true;
    draw(&tactile::h_path, {{"d", "M10 10 H30 V30 H10"}}, open, st, 0, "#f00");
    EXPECT_EQ(st.fill_map->size(), 1u);
    auto closed = blank();
    draw(&tactile::h_path, {{"d", "M10 10 H30 V30 H10 Z"}}, closed, state(), 0, "#f00");
    const std::int64_t inside = count_in(closed, 12, 12, 28, 28);
    EXPECT_GT(inside, 0);
    EXPECT_EQ(count_in(open, 12, 12, 28, 28), inside);
    EXPECT_EQ(count_in(open, 11, 10, 59, 59), count_in(closed, 11, 10, 59, 59));
    EXPECT_LT(count_in(open, 10, 11, 10, 29), count_in(closed, 10, 11, 10, 29));

    // Thinner than a textured area may be, the closed square is raised
    // solid; the open one stays its three sides.
    State thin = state();
    thin.solid_symbol_px = 30.0;
    thin.fills_open = true;
    auto solid = blank();
    draw(&tactile::h_path, {{"d", "M10 10 H30 V30 H10 Z"}}, solid, thin, 0, "#f00");
    EXPECT_EQ(count_in(solid, 12, 12, 28, 28), 17 * 17);
    auto sides = blank();
    draw(&tactile::h_path, {{"d", "M10 10 H30 V30 H10"}}, sides, thin, 0, "#f00");
    auto expected = blank();
    tactile::draw_polyline(expected, {{10, 10}, {30, 10}, {30, 30}, {10, 30}}, 0, 255, false);
    EXPECT_EQ(sides, expected);
}

TEST(Shapes, ThicknessOfARingThatCrossesItselfIsThatOfWhatItCovers) {
    using Ring = std::vector<tactile::Point>;
    // A square of side 100 is 100 thick.
    EXPECT_NEAR(tactile::rings_thickness({Ring{{0, 0}, {100, 0}, {100, 100}, {0, 100}}}), 100.0,
                1e-9);
    // A bow tie: two triangles of 2500 wound opposite ways, whose signed
    // areas cancel; it covers 5000 within a perimeter of 200 + 200 x sqrt 2.
    const double bow = tactile::rings_thickness({Ring{{0, 0}, {100, 100}, {100, 0}, {0, 100}}});
    EXPECT_NEAR(bow, 4.0 * 5000.0 / (200.0 + 200.0 * std::sqrt(2.0)), 0.5);
    // A square with a square hole (even-odd rings) keeps its measure.
    EXPECT_NEAR(tactile::rings_thickness({Ring{{0, 0}, {100, 0}, {100, 100}, {0, 100}},
                                          Ring{{25, 25}, {75, 25}, {75, 75}, {25, 75}}}),
                4.0 * (10000.0 + 2500.0) / 600.0, 1e-9);
}

TEST(Shapes, NonFiniteGeometryReadsAsZero) {
    auto raster = blank();
    State st = state();
    draw(&tactile::h_line, {{"x1", "nan"}, {"y1", "1e999"}, {"x2", "inf"}, {"y2", "-inf"}}, raster,
         st);
    EXPECT_EQ(raised(raster), (std::set<Px>{{0, 0}}));
    st.ctm = tactile::parse_transform("scale(1e300)");
    auto huge = blank();
    draw(&tactile::h_line, {{"x1", "1e10"}, {"y1", "0"}, {"x2", "1e10"}, {"y2", "5"}}, huge, st);
    // x overflows to infinity and maps to column 0; y = 5e310 would too, but
    // 5e300 is finite and lands far below the page: the stroke runs down column 0.
    std::set<Px> column;
    for (std::int64_t y = 0; y < 60; ++y) column.emplace(0, y);
    EXPECT_EQ(raised(huge), column);
}

}  // namespace
