#include "kelvara/backend/tactile/stroke_widths.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kelvara/backend/tactile/profile.hpp"
#include "kelvara/backend/tactile/rasterizer.hpp"
#include "kelvara/core/xml.hpp"
#include "tests/support/case_file.hpp"
#include "tests/support/tactile_profiles.hpp"

namespace {

namespace tactile = kelvara::backend::tactile;
using kelvara::ir::TactileRaster;

std::vector<double> numbers(const std::string& text) {
    std::vector<double> out;
    std::istringstream in(text);
    for (double v; in >> v;) out.push_back(v);
    return out;
}

tactile::TactileProfile profile(double dpi, double min_line_mm) {
    return kelvara_test::tactile_test_profile(
        {.name = "widths", .dpi = dpi, .min_line_width_mm = min_line_mm});
}

// The raised run of column `x` around row `y`.
std::int64_t raised_across(const TactileRaster& raster, std::int64_t x, std::int64_t y) {
    if (raster.get(x, y) == 0) return 0;
    std::int64_t lo = y, hi = y;
    while (raster.get(x, lo - 1) > 0) --lo;
    while (raster.get(x, hi + 1) > 0) ++hi;
    return hi - lo + 1;
}

TEST(StrokeWidths, FiguresKeepTheOrderAndStepsOfTheirLineWidths) {
    const auto cases = kelvara_test::read_line_cases(
        std::string(KELVARA_TEST_DATA) + "/backend/tactile/line_widths.txt",
        {.min_fields = 4, .max_fields = 4});
    ASSERT_GE(cases.size(), 9u);
    for (const auto& c : cases) {
        const double dpi = numbers(c.fields[0]).at(0);
        const double min_line = numbers(c.fields[1]).at(0);
        const std::vector<double> widths = numbers(c.fields[2]);
        const std::vector<double> expected = numbers(c.fields[3]);
        ASSERT_EQ(widths.size(), expected.size()) << "line " << c.line;
        // One horizontal line per width, 12 mm apart, across a 100 mm page.
        std::string svg = "<svg width='100mm' height='100mm' viewBox='0 0 100 100'>";
        for (std::size_t i = 0; i < widths.size(); ++i) {
            const std::string y = std::to_string(10 + 12 * i);
            std::ostringstream w;
            w << widths[i];
            svg += "<line x1='10' y1='" + y + "' x2='90' y2='" + y + "' stroke-width='" + w.str() +
                   "'/>";
        }
        svg += "</svg>";
        const auto root = kelvara::core::safe_fromstring(svg);
        const TactileRaster raster = tactile::rasterize(*root, profile(dpi, min_line));
        const double ppm = raster.dpi() / 25.4;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            const auto y = static_cast<std::int64_t>(std::llround((10 + 12 * i) * ppm));
            const auto x = static_cast<std::int64_t>(std::llround(50 * ppm));
            EXPECT_EQ(raised_across(raster, x, y), static_cast<std::int64_t>(expected[i]))
                << "line " << c.line << ": " << c.text << " (width " << widths[i] << ")";
        }
    }
}

TEST(StrokeWidths, ClassesFromHalfWidths) {
    // 100 dpi, 1 mm minimum: half 1.9685 px, floor radius 2.
    const double ppm = 100.0 / 25.4;
    const tactile::StrokeWidths none({}, 1.9685, 2, ppm);
    EXPECT_TRUE(none.classes().empty());
    EXPECT_EQ(none.radius_for(0.5), 2);
    EXPECT_EQ(none.radius_for(7.4), 7);

    const tactile::StrokeWidths w({2.4, 0.6, 0.6, 2.2, 8.0}, 1.9685, 2, ppm);
    ASSERT_EQ(w.classes().size(), 3u);
    EXPECT_EQ(w.radius_for(0.6), 2);
    // Raised 5 px, then at least 1.5 x 5 = 7.5 px: r 4 (9 px).
    EXPECT_EQ(w.radius_for(2.2), 4);
    EXPECT_EQ(w.radius_for(2.4), 4);
    EXPECT_EQ(w.radius_for(8.0), 8);
    // A width never collected joins the class above it, so order holds.
    EXPECT_EQ(w.radius_for(1.0), 4);
    EXPECT_EQ(w.radius_for(50.0), 50);
    // Widths no page could hold stay finite and ordered.
    const tactile::StrokeWidths huge({1e300, 1.0}, 1.9685, 2, ppm);
    EXPECT_EQ(huge.radius_for(1.0), 2);
    EXPECT_GT(huge.radius_for(1e300), 1000000);
}

TEST(StrokeWidths, LightLinesTakeTheLightestClassBesideTheOthers) {
    // 100 dpi, 1 mm minimum: floor radius 2 (5 px), steps of 1.5 times and
    // 0.5 mm (1.97 px).
    const double ppm = 100.0 / 25.4;
    // A grid as wide as the axes: the grid takes the floor, the axes the
    // next class (at least 7.5 px: r 4), the data the one above (13.5 px:
    // r 7).
    const tactile::StrokeWidths grid({0.6, 2.2}, {0.6}, 1.9685, 2, ppm);
    EXPECT_EQ(grid.radius_for(0.6, true), 2);
    EXPECT_EQ(grid.radius_for(0.6, false), 4);
    EXPECT_EQ(grid.radius_for(0.6), 4);
    EXPECT_EQ(grid.radius_for(2.2), 7);
    // A light line as wide as the widest other is still light.
    const tactile::StrokeWidths up_to({0.6, 2.2}, {2.2}, 1.9685, 2, ppm);
    EXPECT_EQ(up_to.radius_for(2.2, true), 2);
    EXPECT_EQ(up_to.radius_for(0.6), 4);
    // Wider than every other line, it is drawn by its width: no light class.
    const tactile::StrokeWidths wide({0.6}, {3.0}, 1.9685, 2, ppm);
    EXPECT_EQ(wide.radius_for(0.6), 2);
    EXPECT_EQ(wide.radius_for(3.0, true), 4);
    // Only light lines: classed as any lines are.
    const tactile::StrokeWidths only({}, {0.6, 2.2}, 1.9685, 2, ppm);
    EXPECT_EQ(only.radius_for(0.6, true), 2);
    EXPECT_EQ(only.radius_for(2.2, true), 4);
}

TEST(StrokeWidths, AGridLineIsRaisedLowerThanTheAxesAndTheData) {
    // BANA's tactile graphics guidelines keep grid lines below axes and data
    // lines. Lines at y 20, 40 and 60 (mm, 100 dpi, 1 mm minimum), measured
    // across at x 50: widths 0.8, 0.8 and 1.5 mm ask for half-widths 1.57,
    // 1.57 and 2.95 px. Light: floor (5 px); then r 4 (9 px), r 7 (15 px).
    // Otherwise the two 0.8 lines share the floor and 1.5 gets r 4.
    std::ifstream in(std::string(KELVARA_TEST_DATA) + "/backend/tactile/light_grid.svg",
                     std::ios::binary);
    std::stringstream fixture;
    fixture << in.rdbuf();
    ASSERT_FALSE(fixture.str().empty());
    const auto line = [](int y, const std::string& paint, double width) {
        std::ostringstream out;
        out << "<path d='M 10 " << y << " L 90 " << y << "' fill='none' " << paint
            << " stroke-width='" << width << "'/>";
        return out.str();
    };
    const std::string open = "<svg width='100mm' height='100mm' viewBox='0 0 100 100'>";
    struct Case {
        std::string svg;
        std::vector<std::int64_t> across;  // at y 20, 40, 60; 0: no line
    };
    std::ifstream guides(std::string(KELVARA_TEST_DATA) + "/backend/tactile/guide_class.svg",
                         std::ios::binary);
    std::stringstream guide_fixture;
    guide_fixture << guides.rdbuf();
    ASSERT_FALSE(guide_fixture.str().empty());
    const Case cases[] = {
        {fixture.str(), {5, 9, 15}},
        // pygal's dark dashed guide, named so by its class only.
        {guide_fixture.str(), {5, 9, 15}},
        // A dark line whose class names a grid line, in any case.
        {open + line(20, "stroke='black' class='chart GridLine'", 0.8) +
             line(40, "stroke='black'", 0.8) + line(60, "stroke='black'", 1.5) + "</svg>",
         {5, 9, 15}},
        // A class that only holds such a word is none of them.
        {open + line(20, "stroke='black' class='guides-legend'", 0.8) +
             line(40, "stroke='black'", 0.8) + line(60, "stroke='black'", 1.5) + "</svg>",
         {5, 5, 9}},
        // A box's closed outline named a guide is no grid line.
        {open +
             "<path d='M 10 20 L 90 20 L 90 21 Z' fill='none' stroke='black' class='guide' "
             "stroke-width='0.8'/>" +
             line(40, "stroke='black'", 0.8) + line(60, "stroke='black'", 1.5) + "</svg>",
         {-1, 5, 9}},
        // gnuplot's grid: currentColor of a grey group.
        {open + "<g color='gray' stroke='currentColor'>" + line(20, "", 0.8) + "</g>" +
             line(40, "stroke='black'", 0.8) + line(60, "stroke='black'", 1.5) + "</svg>",
         {5, 9, 15}},
        // Black faded to light grey by its opacity.
        {open + line(20, "stroke='black' stroke-opacity='0.3'", 0.8) +
             line(40, "stroke='black'", 0.8) + line(60, "stroke='black'", 1.5) + "</svg>",
         {5, 9, 15}},
        // A light colour that is no grey is no grid: it shares the axes'.
        {open + line(20, "stroke='#ff7f0e'", 0.8) + line(40, "stroke='black'", 0.8) +
             line(60, "stroke='black'", 1.5) + "</svg>",
         {5, 5, 9}},
        // A dark grey is no light line.
        {open + line(20, "stroke='#555555'", 0.8) + line(40, "stroke='black'", 0.8) +
             line(60, "stroke='black'", 1.5) + "</svg>",
         {5, 5, 9}},
        // A grey line wider than all the others (3 mm: 5.9 px half) keeps
        // its width's class: r 6 above the floor.
        {open + line(20, "stroke='#b0b0b0'", 3.0) + line(40, "stroke='black'", 0.8) + "</svg>",
         {13, 5, 0}},
        // The closed outline of a light box is not a grid line.
        {open +
             "<path d='M 10 20 L 90 20 L 90 21 Z' fill='none' stroke='#b0b0b0' "
             "stroke-width='0.8'/>" +
             line(40, "stroke='black'", 0.8) + line(60, "stroke='black'", 1.5) + "</svg>",
         {-1, 5, 9}},
        // All grey: nothing to be lighter than.
        {open + line(20, "stroke='#b0b0b0'", 0.8) + line(40, "stroke='#b0b0b0'", 1.5) + "</svg>",
         {5, 9, 0}},
    };
    for (const auto& c : cases) {
        const auto root = kelvara::core::safe_fromstring(c.svg);
        kelvara::core::strip_namespace(*root);
        const TactileRaster raster = tactile::rasterize(*root, profile(100.0, 1.0));
        const double ppm = raster.dpi() / 25.4;
        const auto x = static_cast<std::int64_t>(std::llround(50 * ppm));
        for (std::size_t i = 0; i < c.across.size(); ++i) {
            if (c.across[i] < 0) continue;
            const auto y = static_cast<std::int64_t>(std::llround((20 + 20 * i) * ppm));
            EXPECT_EQ(raised_across(raster, x, y), c.across[i]) << c.svg << " at y " << 20 + 20 * i;
        }
    }
}

TEST(StrokeWidths, TheWidthsAreCollectedAsTheWalkDrawsThem) {
    // Group widths and transforms are inherited; text, defs and pictures
    // draw no stroke.
    const auto root = kelvara::core::safe_fromstring(
        "<svg><g stroke-width='2' transform='scale(3)'><line/><rect stroke-width='1'/>"
        "<text>a</text></g><defs><line stroke-width='9'/></defs><image width='1' height='1'/>"
        "<circle/></svg>");
    tactile::State st;
    st.scale = 1.0;
    const auto halves = tactile::collect_half_widths(*root, st, 0.5);
    EXPECT_EQ(halves, (std::vector<double>{3.0, 1.5, 0.5}));
}

}  // namespace
