#include "kelvara/backend/tactile/grid_thinning.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kelvara/backend/tactile/rasterizer.hpp"
#include "kelvara/core/xml.hpp"
#include "tests/support/tactile_profiles.hpp"

namespace {

namespace tactile = kelvara::backend::tactile;
using kelvara::core::WarningCollector;

std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(KELVARA_TEST_DATA) + "/backend/tactile/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Drawn {
    kelvara::ir::TactileRaster raster;
    std::vector<std::string> codes;
    std::vector<std::string> messages;
};

Drawn draw(const std::string& svg, double spacing_mm) {
    const auto root = kelvara::core::safe_fromstring(svg);
    WarningCollector sink;
    const auto profile = kelvara_test::tactile_test_profile({.min_feature_spacing_mm = spacing_mm});
    Drawn run{tactile::rasterize(*root, profile, &sink, {}), {}, {}};
    for (const auto& w : sink.warnings()) {
        run.codes.push_back(w.code);
        run.messages.push_back(w.message);
    }
    return run;
}

const std::string kThinned = "GRAPHICS_GRID_LINES_THINNED";

// log_grid.svg: two decades of a log scale's grid lines, 40 mm a decade, at
// one pixel a millimetre (rows 90, 78, 71, 66, 62, 59, 56, 54, 52 for 1 ... 9,
// 50 for 10, and so on up to 100 at row 10), under a black axis. The gaps in
// a decade: 12.0, 7.0, 5.0, 3.9, 3.2, 2.7, 2.3, 2.1, 1.8 mm. A grid line is
// raised one pixel across, so two stand apart when their centres are the
// least spacing and a pixel apart.
TEST(GridThinning, ALogScalesCrowdedMinorLinesAreLeftOut) {
    const std::string svg = read_fixture("log_grid.svg");
    ASSERT_FALSE(svg.empty());
    struct Case {
        double spacing_mm;
        std::vector<std::int64_t> kept;
        std::vector<std::int64_t> left_out;
    };
    const Case cases[] = {
        // 3 mm: a line goes when both gaps are under 4 px: 5 ... 9 and
        // 50 ... 90 (a gap of 3.9 beside 3.2 and less); 4 keeps its 5.0.
        {3.0, {90, 78, 71, 66, 50, 38, 31, 26, 10}, {62, 59, 56, 54, 52, 22, 19, 16, 14, 12}},
        // 13 mm: every gap is crowded, but the decade's own line and the
        // next stand beside the widest gap of their neighbourhood and stay.
        {13.0, {90, 78, 50, 38, 10}, {71, 66, 62, 59, 56, 54, 52, 31, 26, 22, 19, 16, 14, 12}},
    };
    for (const auto& c : cases) {
        const Drawn run = draw(svg, c.spacing_mm);
        for (const std::int64_t row : c.kept) {
            EXPECT_GT(run.raster.get(50, row), 0) << c.spacing_mm << " row " << row;
        }
        for (const std::int64_t row : c.left_out) {
            EXPECT_EQ(run.raster.get(50, row), 0) << c.spacing_mm << " row " << row;
        }
        const auto at = std::find(run.codes.begin(), run.codes.end(), kThinned);
        ASSERT_NE(at, run.codes.end()) << c.spacing_mm;
        EXPECT_EQ(run.messages[static_cast<std::size_t>(at - run.codes.begin())],
                  std::to_string(c.left_out.size()) +
                      " grid line(s) crowded between two others with less than " +
                      (c.spacing_mm == 3.0 ? "3.0" : "13.0") +
                      " mm of paper between them, as a logarithmic scale's minor lines crowd "
                      "toward the next decade, were left out, so that the grid lines kept and "
                      "the lines drawn over them can be told apart");
        // The axis is no grid line and stays.
        EXPECT_GT(run.raster.get(50, 95), 0);
    }
}

// Evenly spaced grid lines, however close, are left whole (each says as much
// as the next); so are crowded grey lines with no darker line beside them
// (they are the figure's own lines, not a grid).
TEST(GridThinning, EvenGridsAndTheFiguresOwnLinesStay) {
    const auto grey = [](const std::string& d) {
        return "<path d='" + d + "' fill='none' stroke='#b0b0b0'/>";
    };
    const std::string axis = "<line x1='10' y1='95' x2='90' y2='95' stroke='black'/>";
    std::string even;
    std::vector<std::int64_t> rows;
    for (std::int64_t y = 20; y <= 80; y += 3) {
        even += grey("M 10 " + std::to_string(y) + " L 90 " + std::to_string(y));
        rows.push_back(y);
    }
    std::string upright;
    std::vector<std::int64_t> columns;
    for (std::int64_t x = 20; x <= 80; x += 3) {
        upright += grey("M " + std::to_string(x) + " 10 V 90");
        columns.push_back(x);
    }
    std::string alone = read_fixture("log_grid.svg");
    alone.erase(alone.find("<line"), alone.find("</svg>") - alone.find("<line"));
    const std::string svg = "<svg width='100mm' height='100mm' viewBox='0 0 100 100'>";
    const std::vector<std::string> figures = {svg + even + axis + "</svg>",
                                              svg + upright + axis + "</svg>", alone};
    for (const auto& figure : figures) {
        const Drawn run = draw(figure, 3.0);
        EXPECT_EQ(std::count(run.codes.begin(), run.codes.end(), kThinned), 0) << figure;
    }
    const Drawn flat = draw(svg + even + axis + "</svg>", 3.0);
    for (const std::int64_t y : rows) EXPECT_GT(flat.raster.get(50, y), 0) << y;
    const Drawn tall = draw(svg + upright + axis + "</svg>", 3.0);
    for (const std::int64_t x : columns) EXPECT_GT(tall.raster.get(x, 50), 0) << x;
}

}  // namespace
