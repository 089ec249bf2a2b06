// Dashed and dotted strokes: the drawing layer raises only the dashes of a
// pattern, and the rasterizer makes an author's stroke-dasharray
// touch-readable (dashes long enough to feel, gaps wide enough to feel).
// Stroke properties are read from style declarations as from attributes, and
// a shape the print does not paint raises nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/backend/tactile/draw.hpp"
#include "kelvara/backend/tactile/profile.hpp"
#include "kelvara/backend/tactile/rasterizer.hpp"
#include "kelvara/backend/tactile/walk.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/core/xml.hpp"
#include "tests/support/tactile_profiles.hpp"

namespace {

namespace tactile = kelvara::backend::tactile;
using kelvara::ir::TactileRaster;
using tactile::DashPattern;
using Runs = std::vector<std::pair<std::int64_t, std::int64_t>>;

TactileRaster blank(std::int64_t w, std::int64_t h) {
    return TactileRaster(w, h, 100.0, 25.4, 25.4);
}

// The raised runs [first, last] of row y.
Runs row_runs(const TactileRaster& raster, std::int64_t y) {
    Runs out;
    for (std::int64_t x = 0; x < raster.width(); ++x) {
        if (raster.get(x, y) == 0) continue;
        if (!out.empty() && out.back().second == x - 1) {
            out.back().second = x;
        } else {
            out.emplace_back(x, x);
        }
    }
    return out;
}

TEST(DashedStrokes, DashesHoldBothEndsAndGapsNeither) {
    TactileRaster raster = blank(60, 3);
    tactile::draw_dashed_polylines(raster, {{{{0, 1}, {59, 1}}, false}}, 0, 255,
                                   DashPattern{{10, 10}, 0.0});
    EXPECT_EQ(row_runs(raster, 1), (Runs{{0, 10}, {20, 30}, {40, 50}}));
    EXPECT_EQ(raster.raised_count(), 33);
}

TEST(DashedStrokes, ZeroLengthDashesAreDotsAndTheOffsetShiftsThePattern) {
    TactileRaster dots = blank(40, 3);
    tactile::draw_dashed_polylines(dots, {{{{0, 1}, {39, 1}}, false}}, 0, 255,
                                   DashPattern{{0, 10}, 0.0});
    EXPECT_EQ(row_runs(dots, 1), (Runs{{0, 0}, {10, 10}, {20, 20}, {30, 30}}));

    TactileRaster shifted = blank(40, 3);
    tactile::draw_dashed_polylines(shifted, {{{{0, 1}, {39, 1}}, false}}, 0, 255,
                                   DashPattern{{10, 10}, 15.0});
    // 15 into the pattern: the gap's last 5, then a dash from 5 to 15.
    EXPECT_EQ(row_runs(shifted, 1), (Runs{{5, 15}, {25, 35}}));
}

TEST(DashedStrokes, ThePatternRunsOnAroundCornersAndRestartsPerRun) {
    // Down 5 then right: the dash from 0 to 8 turns the corner at 5.
    TactileRaster raster = blank(30, 30);
    tactile::draw_dashed_polylines(raster, {{{{0, 0}, {0, 5}, {20, 5}}, false}}, 0, 255,
                                   DashPattern{{8, 6}, 0.0});
    for (std::int64_t y = 0; y <= 5; ++y) EXPECT_GT(raster.get(0, y), 0) << y;
    EXPECT_EQ(row_runs(raster, 5), (Runs{{0, 3}, {9, 17}}));
    // A second run starts the pattern afresh.
    TactileRaster two = blank(30, 10);
    tactile::draw_dashed_polylines(two, {{{{0, 2}, {12, 2}}, false}, {{{0, 6}, {12, 6}}, false}}, 0,
                                   255, DashPattern{{4, 4}, 0.0});
    EXPECT_EQ(row_runs(two, 2), row_runs(two, 6));
}

TEST(DashedStrokes, FarOffPageStretchesCostNothingAndKeepThePhase) {
    // A line from a trillion pixels off the page: only its part on the page
    // is walked, and the dashes there sit where the pattern puts them.
    TactileRaster raster = blank(50, 3);
    const std::int64_t start = -1'000'000'000'005;
    // Half a pixel of offset keeps every dash end between two pixels, clear
    // of the rounding a trillion-pixel distance carries.
    tactile::draw_dashed_polylines(raster, {{{{start, 1}, {49, 1}}, false}}, 0, 255,
                                   DashPattern{{10, 10}, 0.5});
    EXPECT_EQ(row_runs(raster, 1), (Runs{{0, 4}, {15, 24}, {35, 44}}));
}

TEST(DashedStrokes, AnUnusablePatternDrawsTheSolidStroke) {
    for (const DashPattern& bad : {DashPattern{{}, 0.0}, DashPattern{{3}, 0.0},
                                   DashPattern{{0, 0}, 0.0}, DashPattern{{-1, 4}, 0.0}}) {
        TactileRaster raster = blank(20, 3);
        tactile::draw_dashed_polylines(raster, {{{{0, 1}, {19, 1}}, false}}, 0, 255, bad);
        EXPECT_EQ(row_runs(raster, 1), (Runs{{0, 19}}));
    }
}

TEST(DashedStrokes, AnEllipseOutlineIsDashedAlongItsLength) {
    TactileRaster solid = blank(100, 100);
    tactile::draw_ellipse(solid, 50, 50, 30, 30, 0, 255);
    TactileRaster dashed = blank(100, 100);
    tactile::draw_dashed_ellipse(dashed, 50, 50, 30, 30, 0, 255, DashPattern{{10, 10}, 0.0});
    // About half the outline, every dashed pixel on the solid outline.
    const double share =
        static_cast<double>(dashed.raised_count()) / static_cast<double>(solid.raised_count());
    EXPECT_GT(share, 0.4);
    EXPECT_LT(share, 0.65);
    for (std::int64_t y = 0; y < 100; ++y) {
        for (std::int64_t x = 0; x < 100; ++x) {
            if (dashed.get(x, y) > 0) {
                EXPECT_GT(solid.get(x, y), 0) << x << "," << y;
            }
        }
    }
    // The outline starts at angle 0 with a dash: (80, 50) raised.
    EXPECT_GT(dashed.get(80, 50), 0);

    // Half off the page: only the arcs on it are sampled, dashed as well.
    TactileRaster half = blank(100, 100);
    tactile::draw_ellipse(half, 0, 50, 30, 30, 0, 255);
    TactileRaster half_dashed = blank(100, 100);
    tactile::draw_dashed_ellipse(half_dashed, 0, 50, 30, 30, 0, 255, DashPattern{{10, 10}, 0.0});
    const double half_share =
        static_cast<double>(half_dashed.raised_count()) / static_cast<double>(half.raised_count());
    EXPECT_GT(half_share, 0.3);
    EXPECT_LT(half_share, 0.7);
    for (std::int64_t y = 0; y < 100; ++y) {
        for (std::int64_t x = 0; x < 100; ++x) {
            if (half_dashed.get(x, y) > 0) {
                EXPECT_GT(half.get(x, y), 0) << x << "," << y;
            }
        }
    }
}

TEST(TouchDashes, DashesAndGapsGrowToWhatAFingerTellsApart) {
    tactile::State st;
    st.scale = 1.0;
    st.dash_min_px = 12.0;
    st.dash_gap_px = 8.0;
    // radius 2: the line is 5 pixels wide, a gap needs 8 + 5 between centres.
    struct Case {
        const char* dasharray;
        std::vector<double> lengths;
    };
    const Case cases[] = {
        {"20 3", {20, 13}},
        {"6,20", {12, 20}},                  // a short dash grows to the least dash
        {"2 2", {0, 13}},                    // no longer than the line is wide: a dot
        {"5mm 30", {0, 30}},                 // units are dropped (user units)
        {"4 1 30", {0, 13, 30, 13, 0, 30}},  // an odd list is repeated
        {" 15 , 15 ", {15, 15}},
    };
    for (const Case& c : cases) {
        const auto pattern = tactile::touch_dashes(c.dasharray, nullptr, st, 2);
        ASSERT_TRUE(pattern) << c.dasharray;
        EXPECT_EQ(pattern->lengths, c.lengths) << c.dasharray;
    }
    for (const char* solid : {"none", "", "0 0", "-1 2", "50%", "abc"}) {
        EXPECT_FALSE(tactile::touch_dashes(solid, nullptr, st, 2)) << solid;
    }
    // A list too long to follow by touch is drawn solid, warned once.
    kelvara::core::WarningCollector sink;
    st.warnings = &sink;
    std::string many;
    for (int i = 0; i < 33; ++i) many += "5 ";
    EXPECT_FALSE(tactile::touch_dashes(many, nullptr, st, 2));
    EXPECT_FALSE(tactile::touch_dashes(std::string(600, '1'), nullptr, st, 2));
    EXPECT_EQ(sink.warnings().size(), 1u);
    EXPECT_TRUE(tactile::touch_dashes(many.substr(2), nullptr, st, 2));
    st.warnings = nullptr;
    // The offset keeps its share of the grown pattern: 10 of 23 is 10 of 33.
    const std::string offset = "10";
    const auto shifted = tactile::touch_dashes("20 3", &offset, st, 2);
    ASSERT_TRUE(shifted);
    EXPECT_DOUBLE_EQ(shifted->offset, 10.0 * 33.0 / 23.0);
    // Lengths are in the element's user units: scale and transform apply.
    st.scale = 2.0;
    st.ctm = tactile::parse_transform("scale(3)");
    EXPECT_EQ(tactile::touch_dashes("5 5", nullptr, st, 2)->lengths, (std::vector<double>{30, 30}));
}

// A line raised heavier than printed (its width class) keeps the dashes
// its print shows: a dash is measured against the printed width or the
// least line (radius 2, 5 px), whichever is wider, never more than the
// raised width (radius 4, 9 px). Gaps still leave 8 px of flat paper
// between the raised ends (8 + 9).
TEST(TouchDashes, ALineRaisedHeavierThanPrintedKeepsItsDashes) {
    tactile::State st;
    st.scale = 1.0;
    st.dash_min_px = 12.0;
    st.dash_gap_px = 8.0;
    st.min_radius = 2;
    struct Case {
        const char* dasharray;
        std::int64_t radius;
        std::optional<double> printed;
        std::vector<double> lengths;
    };
    const Case cases[] = {
        {"7 3", 4, 2.0, {12, 17}},          // longer than printed: a dash, grown
        {"2 3", 4, 2.0, {0, 17}},           // no longer than printed: a dot
        {"7 3", 4, 8.0, {0, 17}},           // printed as wide as it is long
        {"7 3", 4, std::nullopt, {0, 17}},  // no printed width: the raised one
        {"4 3", 2, 0.5, {0, 13}},           // a hairline: the least line decides
        {"6 3", 2, 0.5, {12, 13}},          // longer than the least line
    };
    for (const Case& c : cases) {
        const auto pattern = tactile::touch_dashes(c.dasharray, nullptr, st, c.radius, c.printed);
        ASSERT_TRUE(pattern) << c.dasharray;
        EXPECT_EQ(pattern->lengths, c.lengths) << c.dasharray;
    }
}

// The least line counts at the profile's own width, not at the whole
// pixels that raise it: at 100 dpi the 1 mm least line is 3.94 px, raised
// 5 px wide (radius 2). A hairline's dash of 4.2 px (1.07 mm, as TikZ's and
// R's dashed lines print) is longer than the least line: a dash, where the
// raised width made it a dot; one of 3.5 px is not.
TEST(TouchDashes, TheLeastLineDecidesAtItsOwnWidth) {
    tactile::State st;
    st.scale = 1.0;
    st.dash_min_px = 12.0;
    st.dash_gap_px = 8.0;
    st.min_radius = 2;
    st.min_line_px = 100.0 / 25.4;
    struct Case {
        const char* dasharray;
        std::vector<double> lengths;
    };
    const Case cases[] = {
        {"4.2 3", {12, 13}},
        {"3.5 3", {0, 13}},
        {"3.9 3", {0, 13}},
    };
    for (const Case& c : cases) {
        const auto pattern = tactile::touch_dashes(c.dasharray, nullptr, st, 2, 0.5);
        ASSERT_TRUE(pattern) << c.dasharray;
        EXPECT_EQ(pattern->lengths, c.lengths) << c.dasharray;
    }
}

TEST(TouchDashes, APrintedDashedLineStaysDashedAtTheProfilesResolution) {
    // 100 dpi, a 100 x 40 mm page: 3.94 px to the millimetre. A hairline
    // dashed 1.05 mm on, 1.05 off is raised as dashes of at least 3 mm;
    // one dotted 0.8 mm on stays a row of dots.
    const auto root = kelvara::core::safe_fromstring(
        "<svg width='100mm' height='40mm' viewBox='0 0 100 40'>"
        "<line x1='5' y1='10' x2='95' y2='10' stroke-width='0.15' stroke-dasharray='1.05 1.05'/>"
        "<line x1='5' y1='30' x2='95' y2='30' stroke-width='0.15' stroke-dasharray='0.8 2'/>"
        "</svg>");
    const TactileRaster raster = tactile::rasterize(
        *root, kelvara_test::tactile_test_profile({.dpi = 100.0, .page_height_mm = 40.0}));
    const auto row = [&](double mm) { return static_cast<std::int64_t>(mm * 100.0 / 25.4); };
    const Runs dashes = row_runs(raster, row(10));
    ASSERT_GE(dashes.size(), 5u);
    for (std::size_t i = 0; i + 1 < dashes.size(); ++i) {
        EXPECT_GE(dashes[i].second - dashes[i].first + 1, 11) << i;
    }
    const Runs dots = row_runs(raster, row(30));
    ASSERT_GE(dots.size(), 10u);
    for (std::size_t i = 0; i + 1 < dots.size(); ++i) {
        EXPECT_LE(dots[i].second - dots[i].first + 1, 5) << i;
    }
}

tactile::TactileProfile generic_mm() {
    return kelvara_test::tactile_test_profile({.name = "mm", .page_height_mm = 40.0});
}

TEST(TouchDashes, ARasterizedDashedLineHasFeelableDashesAndGaps) {
    // One pixel per millimetre: the 1 mm minimum line is one pixel wide (half
    // 0.5 rounds to 0), dashes are at least 3 pixels and gaps leave at least
    // the 2 mm feature spacing flat. The author's 1 mm dashes with 0.5 mm
    // gaps would feel solid; they become dots with 2 pixels of flat paper
    // between them.
    const auto root = kelvara::core::safe_fromstring(
        "<svg width='100mm' height='40mm' viewBox='0 0 100 40'>"
        "<line x1='5' y1='10' x2='95' y2='10' stroke-dasharray='1 0.5'/>"
        "<g stroke-dasharray='8 4'><line x1='5' y1='30' x2='95' y2='30'/>"
        "<line x1='5' y1='20' x2='95' y2='20' stroke-dasharray='none'/></g></svg>");
    const TactileRaster raster = tactile::rasterize(*root, generic_mm());
    const Runs dots = row_runs(raster, 10);
    ASSERT_GE(dots.size(), 10u);
    for (std::size_t i = 0; i < dots.size(); ++i) {
        EXPECT_EQ(dots[i].second - dots[i].first, 0) << i;  // a dot is one pixel wide
        if (i > 0) {
            EXPECT_GE(dots[i].first - dots[i - 1].second - 1, 2) << i;
        }
    }
    // Inherited from the group: 8 mm dashes, 4 mm gaps.
    const Runs dashes = row_runs(raster, 30);
    ASSERT_GE(dashes.size(), 7u);
    EXPECT_EQ(dashes[0], (std::pair<std::int64_t, std::int64_t>{5, 13}));
    EXPECT_EQ(dashes[1].first - dashes[0].second - 1, 3);
    // "none" turns the inherited dashes off.
    EXPECT_EQ(row_runs(raster, 20), (Runs{{5, 95}}));
}

// --- Dashes and widths written in style declarations -------------------------

// A figure of 100 x 40 mm on the millimetre profile (one pixel per mm).
TactileRaster figure(const std::string& body, kelvara::core::WarningCollector* sink = nullptr) {
    const auto root = kelvara::core::safe_fromstring(
        "<svg width='100mm' height='40mm' viewBox='0 0 100 40'>" + body + "</svg>");
    return tactile::rasterize(*root, generic_mm(), sink);
}

// The raised runs a dash pattern (dash, gap, dash, gap, ...) gives pixels
// x0 to x1 of a straight stroke that starts at x0: a pixel is raised when its
// distance from the start, moved by the offset, falls on a dash, both ends
// included.
Runs expected_runs(std::int64_t x0, std::int64_t x1, const std::vector<double>& pattern,
                   double offset) {
    double period = 0.0;
    for (const double v : pattern) period += v;
    Runs out;
    for (std::int64_t x = x0; x <= x1; ++x) {
        double phase = std::fmod(static_cast<double>(x - x0) + offset, period);
        bool raised = false;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            // A dash holds both its ends, a gap neither.
            const bool dash = i % 2 == 0;
            if (dash ? phase <= pattern[i] : phase < pattern[i]) {
                raised = dash;
                break;
            }
            phase -= pattern[i];
        }
        if (!raised) continue;
        if (!out.empty() && out.back().second == x - 1) {
            out.back().second = x;
        } else {
            out.emplace_back(x, x);
        }
    }
    return out;
}
Runs expected_runs(std::int64_t x0, std::int64_t x1, double dash, double gap, double offset) {
    return expected_runs(x0, x1, std::vector<double>{dash, gap}, offset);
}

// The raised pixels of column x from row y0 to y1, as runs.
Runs column_runs(const TactileRaster& raster, std::int64_t x, std::int64_t y0, std::int64_t y1) {
    Runs out;
    for (std::int64_t y = y0; y <= y1; ++y) {
        if (raster.get(x, y) == 0) continue;
        if (!out.empty() && out.back().second == y - 1) {
            out.back().second = y;
        } else {
            out.emplace_back(y, y);
        }
    }
    return out;
}

std::size_t count_code(const kelvara::core::WarningCollector& sink, const std::string& code) {
    std::size_t n = 0;
    for (const auto& w : sink.warnings()) n += w.code == code;
    return n;
}

constexpr const char* kLengthened = "GRAPHICS_DASHES_LENGTHENED";

TEST(StyledDashes, AStyleDeclarationDashesTheLineAsTheAttributeDoes) {
    // The line runs from x 5 to 95 on row 10, one pixel wide. Dashes of at
    // least 3 mm and gaps leaving at least the 2 mm feature spacing flat
    // between the one-pixel ends (3 mm) are felt as written.
    struct Case {
        const char* body;
        std::vector<double> pattern;  // empty: drawn solid
        double offset;
        bool lengthened;
    };
    const Case cases[] = {
        {"<line x1='5' y1='10' x2='95' y2='10' stroke-dasharray='8 4'/>", {8, 4}, 0, false},
        {"<line x1='5' y1='10' x2='95' y2='10' style='stroke-dasharray: 8,4'/>", {8, 4}, 0, false},
        // As matplotlib writes a dashed plot line.
        {"<line x1='5' y1='10' x2='95' y2='10' style='fill: none; stroke-dasharray: 8,4; "
         "stroke-dashoffset: 0; stroke: #1f77b4'/>",
         {8, 4},
         0,
         false},
        {"<line x1='5' y1='10' x2='95' y2='10' style='STROKE-DASHARRAY:8 4;"
         "stroke-dashoffset:3'/>",
         {8, 4},
         3,
         false},
        // The declaration wins over the attribute, for the offset too.
        {"<line x1='5' y1='10' x2='95' y2='10' stroke-dasharray='2 30' stroke-dashoffset='7' "
         "style='stroke-dasharray: 8 4; stroke-dashoffset: 5'/>",
         {8, 4},
         5,
         false},
        // Inherited from a group's style; an odd list is repeated.
        {"<g style='stroke-dasharray: 6 3 6'><line x1='5' y1='10' x2='95' y2='10'/></g>",
         {6, 3, 6, 6, 3, 6},
         0,
         false},
        {"<g style='stroke-dashoffset: 4' stroke-dasharray='8 4'>"
         "<line x1='5' y1='10' x2='95' y2='10'/></g>",
         {8, 4},
         4,
         false},
        // Lengths and offset are user units, scaled by the transform (the
        // width too: half a unit keeps the line one pixel wide).
        {"<g transform='scale(2)'><line x1='2.5' y1='5' x2='47.5' y2='5' stroke-width='0.5' "
         "style='stroke-dasharray: 4 2; stroke-dashoffset: 1'/></g>",
         {8, 4},
         2,
         false},
        // "none" in a style turns the group's dashes off; so do unusable lists.
        {"<g stroke-dasharray='8 4'><line x1='5' y1='10' x2='95' y2='10' "
         "style='stroke-dasharray: none'/></g>",
         {},
         0,
         false},
        {"<line x1='5' y1='10' x2='95' y2='10' style='stroke-dasharray: 0 0'/>", {}, 0, false},
        {"<line x1='5' y1='10' x2='95' y2='10' style='stroke-dasharray: 4 -1'/>", {}, 0, false},
        // Too short to feel: 2 mm dashes grow to 3, 1 mm gaps to 3.
        {"<line x1='5' y1='10' x2='95' y2='10' style='stroke-dasharray: 2 1'/>", {3, 3}, 0, true},
        // Only the gap too short: 8 mm dashes keep their length.
        {"<line x1='5' y1='10' x2='95' y2='10' style='stroke-dasharray: 8 1'/>", {8, 3}, 0, true},
    };
    for (const Case& c : cases) {
        kelvara::core::WarningCollector sink;
        const TactileRaster raster = figure(c.body, &sink);
        const Runs want =
            c.pattern.empty() ? Runs{{5, 95}} : expected_runs(5, 95, c.pattern, c.offset);
        const Runs got = row_runs(raster, 10);
        EXPECT_EQ(got, want) << c.body;
        std::int64_t on_row = 0;
        for (const auto& [a, b] : got) on_row += b - a + 1;
        EXPECT_EQ(raster.raised_count(), on_row) << c.body;  // nothing off the line
        EXPECT_EQ(count_code(sink, kLengthened), c.lengthened ? 1u : 0u) << c.body;
    }
}

TEST(StyledDashes, CurvesRectanglesAndPathsAreDashedAlongTheirLength) {
    // A quadratic curve whose control point lies on its chord is flattened
    // into points along row 30: its dashes fall where a straight line's do.
    const TactileRaster curve = figure(
        "<path d='M 5 30 Q 50 30 95 30' style='fill: none; stroke: #000; stroke-dasharray: 8 4'/>");
    EXPECT_EQ(row_runs(curve, 30), expected_runs(5, 95, 8, 4, 0));

    // A rectangle's outline starts at its top left corner and runs clockwise:
    // along the top from x 5 to 65, then down the right side, 60 further on.
    const TactileRaster box = figure(
        "<rect x='5' y='5' width='60' height='20' style='fill:none; stroke:#000; stroke-dasharray: "
        "8 4; "
        "stroke-dashoffset: 2'/>");
    EXPECT_EQ(row_runs(box, 5), expected_runs(5, 65, 8, 4, 2));
    EXPECT_EQ(column_runs(box, 65, 5, 25), expected_runs(5, 25, 8, 4, 60 + 2));
}

TEST(StyledDashes, EveryOutlineKindRaisesOnlyPartOfItsSolidOutline) {
    // Dashes of 8 with gaps of 4 raise 9 of every 12 pixels along an outline
    // one pixel wide; every dashed pixel lies on the solid outline.
    const char* shapes[] = {
        "<line x1='5' y1='5' x2='90' y2='35' STYLE/>",
        "<polyline points='5,5 50,35 95,5' fill='none' stroke='black' STYLE/>",
        "<polygon points='5,5 95,5 50,35' fill='none' stroke='black' STYLE/>",
        "<rect x='10' y='5' width='80' height='30' fill='none' stroke='black' STYLE/>",
        "<circle cx='50' cy='20' r='15' fill='none' stroke='black' STYLE/>",
        "<ellipse cx='50' cy='20' rx='40' ry='15' fill='none' stroke='black' STYLE/>",
        "<path d='M 5 35 C 30 -10 70 -10 95 35' fill='none' stroke='black' STYLE/>",
        "<path d='M 10 20 A 40 15 0 0 1 90 20' fill='none' stroke='black' STYLE/>",
    };
    for (const char* shape : shapes) {
        std::string solid_body = shape, dashed_body = shape;
        solid_body.replace(solid_body.find("STYLE"), 5, "");
        dashed_body.replace(dashed_body.find("STYLE"), 5, "style='stroke-dasharray: 8 4'");
        const TactileRaster solid = figure(solid_body);
        const TactileRaster dashed = figure(dashed_body);
        ASSERT_GT(solid.raised_count(), 40) << shape;
        const double share =
            static_cast<double>(dashed.raised_count()) / static_cast<double>(solid.raised_count());
        EXPECT_GT(share, 0.6) << shape;
        EXPECT_LT(share, 0.9) << shape;
        for (std::int64_t y = 0; y < dashed.height(); ++y) {
            for (std::int64_t x = 0; x < dashed.width(); ++x) {
                if (dashed.get(x, y) > 0) {
                    EXPECT_GT(solid.get(x, y), 0) << shape << x << "," << y;
                }
            }
        }
    }
}

TEST(StyledDashes, LengtheningIsWarnedOncePerFigure) {
    kelvara::core::WarningCollector sink;
    figure(
        "<line x1='5' y1='10' x2='95' y2='10' style='stroke-dasharray: 1 0.5'/>"
        "<line x1='5' y1='20' x2='95' y2='20' stroke-dasharray='2,2'/>"
        "<line x1='5' y1='30' x2='95' y2='30' style='stroke-dasharray: 8 4'/>",
        &sink);
    ASSERT_EQ(count_code(sink, kLengthened), 1u);
    for (const auto& w : sink.warnings()) {
        if (w.code == kLengthened) {
            EXPECT_EQ(w.source, "backend.tactile");
        }
    }
    // Dots (dashes no longer than the line is wide) with gaps wide enough
    // lengthen nothing.
    kelvara::core::WarningCollector dots;
    const TactileRaster raster =
        figure("<line x1='5' y1='10' x2='95' y2='10' style='stroke-dasharray: 0.5 6'/>", &dots);
    EXPECT_EQ(count_code(dots, kLengthened), 0u);
    EXPECT_EQ(row_runs(raster, 10), expected_runs(5, 95, 0, 6, 0));
}

TEST(StyledWidths, AStrokeWidthInAStyleWidensTheLine) {
    // Alone in its figure, a 6 mm stroke keeps its width: half 3 -> 7 px
    // raised; without a width, the 1 mm minimum: 1 px.
    struct Case {
        const char* body;
        std::int64_t rows;
    };
    const Case cases[] = {
        {"<line x1='5' y1='20' x2='95' y2='20' stroke-width='6'/>", 7},
        {"<line x1='5' y1='20' x2='95' y2='20' style='stroke-width: 6'/>", 7},
        {"<line x1='5' y1='20' x2='95' y2='20' style='stroke: #000; stroke-width:6px'/>", 7},
        {"<line x1='5' y1='20' x2='95' y2='20' stroke-width='1' style='stroke-width: 6'/>", 7},
        {"<g style='stroke-width: 6'><line x1='5' y1='20' x2='95' y2='20'/></g>", 7},
        {"<g stroke-width='6'><line x1='5' y1='20' x2='95' y2='20'/></g>", 7},
        {"<g style='stroke-width: 6'><line x1='5' y1='20' x2='95' y2='20' "
         "style='stroke-width: 1'/></g>",
         1},
        {"<line x1='5' y1='20' x2='95' y2='20' style='stroke: #000'/>", 1},
    };
    for (const Case& c : cases) {
        const TactileRaster raster = figure(c.body);
        const std::int64_t half = (c.rows - 1) / 2;
        EXPECT_EQ(column_runs(raster, 50, 0, 39), (Runs{{20 - half, 20 + half}})) << c.body;
    }
    // A rectangle's outline takes its style's width on every side.
    const TactileRaster box = figure(
        "<rect x='10' y='10' width='80' height='20' style='fill: none; stroke: #000; "
        "stroke-width: 6'/>");
    EXPECT_EQ(column_runs(box, 50, 0, 39), (Runs{{7, 13}, {27, 33}}));
    EXPECT_EQ(row_runs(box, 20), (Runs{{7, 13}, {87, 93}}));
    // Widths from style and attribute are ordered together: the thin line
    // stays thinner than the thick one.
    const TactileRaster both = figure(
        "<line x1='5' y1='10' x2='95' y2='10' style='stroke-width: 0.5'/>"
        "<line x1='5' y1='30' x2='95' y2='30' style='stroke-width: 6'/>");
    EXPECT_LT(
        column_runs(both, 50, 0, 19).at(0).second - column_runs(both, 50, 0, 19).at(0).first,
        column_runs(both, 50, 20, 39).at(0).second - column_runs(both, 50, 20, 39).at(0).first);
}

TEST(InvisibleShapes, AShapeThePrintDoesNotPaintRaisesNothing) {
    // Each figure holds one shape; `raised` says whether the print shows it
    // (a stroke, or a fill: an absent fill prints black, so it is outlined).
    struct Case {
        const char* body;
        bool raised;
    };
    const Case cases[] = {
        {"<rect x='10' y='10' width='50' height='20' fill='none' stroke='none'/>", false},
        {"<rect x='10' y='10' width='50' height='20' style='fill: none; stroke: none'/>", false},
        {"<rect x='10' y='10' width='50' height='20' fill='none' style='stroke:NONE'/>", false},
        {"<g stroke='none' fill='none'><circle cx='50' cy='20' r='10'/></g>", false},
        {"<g style='stroke: none'><ellipse cx='50' cy='20' rx='20' ry='10' fill='none'/></g>",
         false},
        {"<path d='M 10 10 L 90 30' fill='none' stroke='transparent'/>", false},
        {"<polygon points='10,10 90,10 50,30' fill='transparent' stroke='none'/>", false},
        {"<line x1='5' y1='20' x2='95' y2='20' stroke='none'/>", false},
        // A fill of none with no stroke set anywhere: SVG's initial stroke
        // is none.
        {"<rect x='10' y='10' width='50' height='20' fill='none'/>", false},
        {"<g fill='none'><circle cx='50' cy='20' r='10'/></g>", false},
        {"<path d='M 10 10 L 90 30 L 50 35 Z' style='fill: None'/>", false},
        {"<polyline points='10,10 90,10 50,30' fill='transparent'/>", false},
        // The print paints these.
        {"<rect x='10' y='10' width='50' height='20' stroke='none'/>", true},
        {"<rect x='10' y='10' width='50' height='20' fill='#1f77b4' stroke='none'/>", true},
        {"<g stroke='#000'><rect x='10' y='10' width='50' height='20' fill='none'/></g>", true},
        {"<rect x='10' y='10' width='50' height='20' fill='none' stroke='currentColor'/>", true},
        // A line with no stroke keeps its outline: primitives and generated
        // figures write none.
        {"<line x1='5' y1='20' x2='95' y2='20'/>", true},
        {"<g stroke='none'><rect x='10' y='10' width='50' height='20' fill='none' "
         "stroke='black'/></g>",
         true},
        {"<g fill='none' stroke='none'><rect x='10' y='10' width='50' height='20' "
         "style='stroke: #000'/></g>",
         true},
        {"<line x1='5' y1='20' x2='95' y2='20' style='stroke: #000'/>", true},
    };
    for (const Case& c : cases) {
        const TactileRaster raster = figure(c.body);
        EXPECT_EQ(raster.raised_count() > 0, c.raised) << c.body;
    }
    // Nor does its width take part in the figure's line-width classes: a
    // 1.2 mm stroke would share a class with the 1 mm line and widen it to
    // 3 px (half 0.6); unpainted, the line keeps its own 1 px.
    const TactileRaster line = figure(
        "<rect x='10' y='30' width='50' height='5' stroke-width='1.2' fill='none' "
        "stroke='none'/><line x1='5' y1='20' x2='95' y2='20' stroke-width='1'/>");
    EXPECT_EQ(line.raised_count(), 91);
    const TactileRaster shown = figure(
        "<rect x='10' y='30' width='50' height='5' stroke-width='1.2' fill='none' stroke='black'/>"
        "<line x1='5' y1='20' x2='95' y2='20' stroke-width='1'/>");
    EXPECT_EQ(column_runs(shown, 50, 0, 25), (Runs{{19, 21}}));
}

}  // namespace

namespace {

// dashes_heavier_class.svg on the millimetre profile: the 0.8 mm axis is
// the least line (1 px), the 1.5 mm curve the next width class (radius 1,
// 3 px across). Its 2.5 mm dashes, longer than the curve is printed, stay
// dashes: 3 px of centre line (the least dash) raise 3 + 3 px, more than
// the line is wide, with the 2 mm feature spacing flat between them.
TEST(TouchDashes, ADashedCurveOfAHeavierClassIsNotDots) {
    std::ifstream in(std::string(KELVARA_TEST_DATA) + "/backend/tactile/dashes_heavier_class.svg",
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty());
    const auto root = kelvara::core::safe_fromstring(text.str());
    const TactileRaster raster = tactile::rasterize(*root, generic_mm());
    EXPECT_EQ(row_runs(raster, 10), (Runs{{5, 95}}));
    const Runs dashes = row_runs(raster, 30);
    ASSERT_GE(dashes.size(), 8u);
    for (std::size_t i = 0; i + 1 < dashes.size(); ++i) {
        EXPECT_GE(dashes[i].second - dashes[i].first + 1, 6) << i;
        if (i > 0) {
            EXPECT_GE(dashes[i].first - dashes[i - 1].second - 1, 2) << i;
        }
    }
}

}  // namespace
