#include "kelvara/backend/tactile/markers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "kelvara/backend/tactile/rasterizer.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/graphics/normalizer.hpp"
#include "tests/support/tactile_profiles.hpp"

namespace {

namespace tactile = kelvara::backend::tactile;
using kelvara::core::ElementPtr;
using kelvara::core::WarningCollector;
using tactile::MarkerRole;
using tactile::MarkerVertex;

constexpr double kPi = std::numbers::pi;

ElementPtr svg(const std::string& text) { return kelvara::core::safe_fromstring(text); }

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(KELVARA_TEST_DATA) + "/backend/tactile/markers/" + name,
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// 100 mm square pages at 101.6 dpi: 4 pixels to the millimetre, which the
// fixtures' user unit is.
tactile::TactileProfile profile() {
    return kelvara_test::tactile_test_profile({.dpi = 101.6, .min_feature_spacing_mm = 1.5});
}

bool raised(const kelvara::ir::TactileRaster& r, double x, double y) {
    return r.get(static_cast<std::int64_t>(std::lround(x * 4.0)),
                 static_cast<std::int64_t>(std::lround(y * 4.0))) > 0;
}

TEST(MarkerVertices, CommandEndsNotTheCurvesCutPoints) {
    struct Case {
        const char* element;
        std::vector<std::pair<double, double>> at;
    };
    const Case cases[] = {
        {R"(<line x1="1" y1="2" x2="5" y2="2"/>)", {{1, 2}, {5, 2}}},
        {R"(<polyline points="0,0 4,0 4,3"/>)", {{0, 0}, {4, 0}, {4, 3}}},
        // The closing vertex, back at the first point.
        {R"(<polygon points="0,0 4,0 4,3"/>)", {{0, 0}, {4, 0}, {4, 3}, {0, 0}}},
        {R"(<path d="M0,0 C 2,5 8,5 10,0 L 10,4"/>)", {{0, 0}, {10, 0}, {10, 4}}},
        {R"(<path d="M0,0 h4 v3 z M9,9 l1,0"/>)",
         {{0, 0}, {4, 0}, {4, 3}, {0, 0}, {9, 9}, {10, 9}}},
        {R"(<rect width="4" height="3"/>)", {}},
    };
    for (const Case& c : cases) {
        const ElementPtr elem = svg(c.element);
        const std::vector<MarkerVertex> got = tactile::marker_vertices(*elem, 1.0);
        ASSERT_EQ(got.size(), c.at.size()) << c.element;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_DOUBLE_EQ(got[i].x, c.at[i].first) << c.element << " " << i;
            EXPECT_DOUBLE_EQ(got[i].y, c.at[i].second) << c.element << " " << i;
        }
    }
}

TEST(MarkerVertices, DirectionsInAndOut) {
    // A closed square: the first vertex arrives along the closing segment,
    // the closing vertex leaves along the first.
    const ElementPtr square = svg(R"(<path d="M0,0 L4,0 L4,4 L0,4 Z"/>)");
    const auto v = tactile::marker_vertices(*square, 1.0);
    ASSERT_EQ(v.size(), 5u);
    ASSERT_TRUE(v[0].in && v[0].out);
    EXPECT_NEAR(*v[0].in, -kPi / 2, 1e-9);  // upwards, from (0,4)
    EXPECT_NEAR(*v[0].out, 0.0, 1e-9);
    ASSERT_TRUE(v[2].in && v[2].out);
    EXPECT_NEAR(*v[2].in, kPi / 2, 1e-9);
    EXPECT_NEAR(std::abs(*v[2].out), kPi, 1e-9);
    ASSERT_TRUE(v[4].in && v[4].out);
    EXPECT_NEAR(*v[4].out, 0.0, 1e-9);
    // An open line: nothing arrives at its start, nothing leaves its end.
    const ElementPtr line = svg(R"(<line x1="0" y1="0" x2="0" y2="5"/>)");
    const auto l = tactile::marker_vertices(*line, 1.0);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_FALSE(l[0].in);
    EXPECT_FALSE(l[1].out);
    EXPECT_NEAR(*l[0].out, kPi / 2, 1e-9);
}

TEST(MarkerPlacement, RefPointViewBoxUnitsAndOrient) {
    // Where a marker's content points land in the element's user space,
    // worked from SVG 1.1 §11.6.2 by hand.
    struct Case {
        const char* marker;
        MarkerRole role;
        double stroke_width;
        double in_x, in_y;    // a point of the marker's content
        double out_x, out_y;  // where it is drawn
    };
    const MarkerVertex east{10, 20, 0.0, 0.0};
    const Case cases[] = {
        // No viewBox: marker units; refX, refY at the vertex; scaled by the
        // stroke width.
        {R"(<marker refX="1" refY="2"/>)", MarkerRole::end, 2, 1, 2, 10, 20},
        {R"(<marker refX="1" refY="2"/>)", MarkerRole::end, 2, 3, 2, 14, 20},
        {R"(<marker refX="1" refY="2" markerUnits="userSpaceOnUse"/>)", MarkerRole::end, 2, 3, 2,
         12, 20},
        // viewBox 0 0 20 10 on 4 x 4: meet scales by 0.2 and centres the
        // 4 x 2 content vertically, so the ref point (0, 5) is at (0, 2).
        {R"(<marker markerWidth="4" markerHeight="4" viewBox="0 0 20 10" refY="5"/>)",
         MarkerRole::end, 1, 20, 5, 14, 20},
        {R"(<marker markerWidth="4" markerHeight="4" viewBox="0 0 20 10" refY="5"
                    preserveAspectRatio="none"/>)",
         MarkerRole::end, 1, 20, 10, 14, 22},
        // Fixed angle: 90 degrees turns the content's x axis downwards.
        {R"(<marker orient="90"/>)", MarkerRole::end, 1, 3, 0, 10, 23},
        {R"(<marker orient="0.5turn"/>)", MarkerRole::end, 1, 3, 0, 7, 20},
        // auto-start-reverse turns the start marker round, not the end one.
        {R"(<marker orient="auto-start-reverse"/>)", MarkerRole::start, 1, 3, 0, 7, 20},
        {R"(<marker orient="auto-start-reverse"/>)", MarkerRole::end, 1, 3, 0, 13, 20},
        // A web page's lower-case refx reads as refX.
        {R"(<marker refx="1"/>)", MarkerRole::end, 1, 1, 0, 10, 20},
    };
    for (const Case& c : cases) {
        const ElementPtr marker = svg(c.marker);
        const auto m = tactile::marker_placement(*marker, east, c.role, c.stroke_width);
        ASSERT_TRUE(m) << c.marker;
        const auto [x, y] = m->apply(c.in_x, c.in_y);
        EXPECT_NEAR(x, c.out_x, 1e-9) << c.marker;
        EXPECT_NEAR(y, c.out_y, 1e-9) << c.marker;
    }
    // A bend of 90 degrees: auto takes the bisector.
    const MarkerVertex corner{0, 0, 0.0, kPi / 2};
    const ElementPtr autom = svg(R"(<marker orient="auto"/>)");
    EXPECT_NEAR(tactile::marker_angle(*autom, corner, MarkerRole::mid), kPi / 4, 1e-9);
    for (const char* none : {R"(<marker markerWidth="0"/>)", R"(<marker viewBox="0 0 0 5"/>)"}) {
        EXPECT_FALSE(tactile::marker_placement(*svg(none), east, MarkerRole::end, 1)) << none;
    }
}

TEST(MarkerDrawing, ArrowheadsStandAtTheVertexPointingTheirWay) {
    // Each head is the triangle (0,0) (10,5) (0,10) of a 10-unit viewBox on
    // 4 x 4 marker units, refX 0, refY 5: its base, 4 wide, stands across
    // the vertex and its tip 4 user units (a 1-unit stroke) on along `u`.
    const ElementPtr root = kelvara::frontend::graphics::normalize(fixture("arrows.svg"));
    WarningCollector sink;
    const auto r = tactile::rasterize(*root, profile(), &sink);
    ASSERT_EQ(r.width(), 400);
    EXPECT_TRUE(sink.empty());
    const double d = std::sqrt(0.5);
    struct Case {
        const char* what;
        double vx, vy, ux, uy;
        double length;
        bool sides;  // whether the base's width is clear of the lines to test
    };
    const Case cases[] = {
        {"line east", 30, 10, 1, 0, 4, true},
        {"path south", 50, 20, 0, 1, 4, true},
        {"polyline north-west", 75, 20, -d, -d, 4, true},
        {"orient 90 on a line east", 30, 40, 0, 1, 4, true},
        {"auto-start-reverse at the start", 60, 45, -1, 0, 4, true},
        {"mid marker on the bisector", 30, 70, d, d, 4, false},
        {"userSpaceOnUse: not scaled by the 2-unit stroke", 80, 70, 1, 0, 4, false},
        {"marker-end inherited from a group", 80, 90, 1, 0, 4, true},
    };
    for (const Case& c : cases) {
        const double L = c.length;
        const auto at = [&](double along, double across) {
            return raised(r, c.vx + along * c.ux - across * c.uy,
                          c.vy + along * c.uy + across * c.ux);
        };
        EXPECT_TRUE(at(0.6 * L, 0)) << c.what;
        EXPECT_FALSE(at(1.5 * L, 0)) << c.what;
        for (const double side : {1.0, -1.0}) {
            if (!c.sides && side > 0) continue;
            // Wide at the base, narrow near the tip.
            EXPECT_TRUE(at(0.05 * L, side * 0.3 * L)) << c.what << " " << side;
            EXPECT_FALSE(at(0.875 * L, side * 0.3 * L)) << c.what << " " << side;
        }
    }
}

TEST(MarkerDrawing, MidMarkersOnlyAtVerticesAndMissingOnesSaid) {
    // The curve has no middle vertex: its dot marker stands nowhere; the
    // straight path's middle vertex (50, 95) takes one, 6 units across.
    const ElementPtr root = kelvara::frontend::graphics::normalize(fixture("curve.svg"));
    WarningCollector sink;
    const auto r = tactile::rasterize(*root, profile(), &sink);
    EXPECT_TRUE(sink.empty());
    EXPECT_TRUE(raised(r, 50, 92.5));
    EXPECT_FALSE(raised(r, 50, 90));
    // Along the top of the curve (its middle at (50, 35)), nothing above it.
    EXPECT_FALSE(raised(r, 50, 31.5));
    const ElementPtr missing = kelvara::frontend::graphics::normalize(
        R"x(<svg xmlns="http://www.w3.org/2000/svg" width="100mm" height="100mm" viewBox="0 0 100 100">)x"
        R"x(<line x1="10" y1="10" x2="50" y2="10" stroke="black" marker-end="url(#nothing)"/></svg>)x");
    WarningCollector said;
    tactile::rasterize(*missing, profile(), &said);
    ASSERT_EQ(said.warnings().size(), 1u);
    EXPECT_EQ(said.warnings()[0].code, "GRAPHICS_UNSUPPORTED_ELEMENT");
    EXPECT_NE(said.warnings()[0].message.find("#nothing"), std::string::npos);
}

TEST(MarkerDrawing, AHeadOfTwoOpenSidesIsFilledAsIfClosed) {
    // sympy's arrowhead: the open path (2,2) (2,6) (6,4), filled, its ref
    // point (2, 4) at the line's end (70, 50). The point (3.25, 3.25) of it
    // lies inside the triangle, clear of the two sides drawn, at (71.25, 49.25).
    const ElementPtr root = kelvara::frontend::graphics::normalize(fixture("open_head.svg"));
    WarningCollector sink;
    const auto r = tactile::rasterize(*root, profile(), &sink);
    EXPECT_TRUE(sink.empty());
    EXPECT_TRUE(raised(r, 71.25, 49.25));
    EXPECT_TRUE(raised(r, 73, 50));
    EXPECT_FALSE(raised(r, 76, 50));
}

TEST(MarkerDrawing, AnInkscapeStyleHeadTurnsItsOwnContentBack) {
    // The dart (0,0) (5,-5) (-12.5,0) (5,5) under scale(0.8) rotate(180)
    // translate(12.5,0), on a stroke 0.5 wide at the end (70, 50) of a path
    // drawn east: (65,50) (63,52) (70,50) (63,48), its tip on the vertex and
    // its barbs behind it along the line.
    const ElementPtr root = kelvara::frontend::graphics::normalize(fixture("inkscape_arrow.svg"));
    WarningCollector sink;
    const auto r = tactile::rasterize(*root, profile(), &sink);
    EXPECT_TRUE(sink.empty());
    EXPECT_TRUE(raised(r, 64.7, 51.25));
    EXPECT_TRUE(raised(r, 64.7, 48.75));
    EXPECT_FALSE(raised(r, 74, 50));
    EXPECT_FALSE(raised(r, 66, 53.5));
}

TEST(MarkerDrawing, ContentPastTheViewportIsClippedUnlessOverflowIsVisible) {
    // SVG 1.1 §11.6.2: a marker's overflow is hidden unless it says
    // otherwise, and hidden clips its content at its viewport. Each cross
    // reaches 10 units past a 10-unit viewport whose corner stands on the
    // line's end; an auto-oriented viewport turns with the line. Points are
    // taken on the cross's arms, 6 units past a side or 5 inside it.
    const ElementPtr root = kelvara::frontend::graphics::normalize(fixture("overflow.svg"));
    WarningCollector sink;
    const auto r = tactile::rasterize(*root, profile(), &sink);
    ASSERT_EQ(r.width(), 400);
    EXPECT_TRUE(sink.empty());
    const double d = std::sqrt(0.5);
    struct Case {
        const char* what;
        double x, y;
        bool raised;
    };
    // The cross's arm across the line at marker (a, b) = (a, 5): south-east,
    // the vertex (60, 80) + a (d, d) + 5 (-d, d).
    const auto south_east = [&](double a) {
        return std::pair<double, double>{60 + a * d - 5 * d, 80 + a * d + 5 * d};
    };
    const Case cases[] = {
        {"hidden: inside the viewport", 35, 25, true},
        {"hidden: past its right side", 46, 25, false},
        {"hidden: above it", 35, 14, false},
        {"hidden: behind the vertex", 24, 25, false},
        {"visible: inside", 35, 65, true},
        {"visible: past its right side", 46, 65, true},
        {"visible: above it", 35, 54, true},
        {"turned south: inside", 65, 35, true},
        {"turned south: past its far side", 65, 46, false},
        {"turned south: across the line from it", 76, 35, false},
        {"turned south-east: inside", south_east(5).first, south_east(5).second, true},
        {"turned south-east: past its far side", south_east(16).first, south_east(16).second,
         false},
        {"turned south-east: behind the vertex", south_east(-6).first, south_east(-6).second,
         false},
    };
    for (const Case& c : cases) EXPECT_EQ(raised(r, c.x, c.y), c.raised) << c.what;
}

}  // namespace
