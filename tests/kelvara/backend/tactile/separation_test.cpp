#include "kelvara/backend/tactile/separation.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/backend/tactile/profile.hpp"
#include "kelvara/backend/tactile/rasterizer.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/core/xml.hpp"
#include "tests/support/tactile_profiles.hpp"

namespace {

using kelvara::backend::tactile::BBox;
using kelvara::backend::tactile::bbox_gap;
using kelvara::backend::tactile::ClosePair;
using kelvara::backend::tactile::count_run_together;
using kelvara::backend::tactile::find_too_close;
using kelvara::backend::tactile::NamedBox;

TEST(BBoxGap, EdgesCornersAndOverlaps) {
    struct Case {
        BBox a, b;
        double gap;
    };
    const Case cases[] = {
        {{0, 0, 10, 10}, {13, 14, 20, 20}, 5.0},  // dx 3, dy 4
        {{0, 0, 10, 10}, {10, 5, 20, 8}, 0.0},    // shared column
        {{0, 0, 10, 10}, {11, 0, 20, 10}, 1.0},   // neighbouring columns
        {{0, 0, 10, 10}, {2, 2, 4, 4}, 0.0},      // one inside the other
        {{0, 0, 10, 10}, {3, 20, 5, 30}, 10.0},   // apart on y only
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(bbox_gap(c.a, c.b), c.gap);
        EXPECT_DOUBLE_EQ(bbox_gap(c.b, c.a), c.gap);
    }
}

TEST(FindTooClose, StrictTestAndTouching) {
    const std::vector<NamedBox> touching{{"a", {0, 0, 10, 10}}, {"b", {10, 0, 20, 10}}};
    EXPECT_TRUE(find_too_close(touching, 6, true).empty());
    EXPECT_EQ(find_too_close(touching, 6, false), (std::vector<ClosePair>{{"a", "b", 0.0}}));
    const std::vector<NamedBox> one_apart{{"a", {0, 0, 10, 10}}, {"b", {11, 0, 20, 10}}};
    EXPECT_EQ(find_too_close(one_apart, 6, true).size(), 1u);
    EXPECT_EQ(find_too_close(one_apart, 6, false).size(), 1u);
    const std::vector<NamedBox> six_apart{{"a", {0, 0, 10, 10}}, {"b", {16, 0, 20, 10}}};
    EXPECT_TRUE(find_too_close(six_apart, 6, false).empty());
    EXPECT_TRUE(find_too_close(one_apart, 0, false).empty());
}

TEST(FindTooClose, PairsInOrderSameNamesIncluded) {
    const std::vector<NamedBox> boxes{
        {"A", {0, 0, 1, 1}}, {"B", {3, 0, 4, 1}}, {"C", {6, 0, 7, 1}}, {"C", {9, 0, 10, 1}}};
    const auto close = find_too_close(boxes, 100, true);
    std::vector<std::pair<std::string, std::string>> names;
    for (const auto& p : close) names.emplace_back(p.first, p.second);
    EXPECT_EQ(names, (std::vector<std::pair<std::string, std::string>>{
                         {"A", "B"}, {"A", "C"}, {"A", "C"}, {"B", "C"}, {"B", "C"}, {"C", "C"}}));
    EXPECT_DOUBLE_EQ(close[0].gap, 2.0);
}

using Line = std::pair<std::vector<std::pair<std::int64_t, std::int64_t>>, bool>;

Line segment(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
    return {{{x0, y0}, {x1, y1}}, false};
}

TEST(CountRunTogether, ParallelStrokesWithLessThanTheGapBetweenTheirRaisedEdges) {
    // With half-width r a stroke raises 2 r + 1 pixels across; two parallel
    // strokes whose centre lines are d apart leave d - (2 r + 1) flat
    // pixels between them, and run together below the gap of 2.
    struct Case {
        const char* what;
        std::vector<Line> lines;
        std::int64_t radius;
        std::size_t together;
    };
    const Case cases[] = {
        {"one pixel lines 2 apart: 1 flat", {segment(10, 0, 10, 30), segment(12, 0, 12, 30)}, 0, 2},
        {"one pixel lines 3 apart: 2 flat", {segment(10, 0, 10, 30), segment(13, 0, 13, 30)}, 0, 0},
        {"three pixel lines 4 apart: 1 flat",
         {segment(10, 0, 10, 30), segment(14, 30, 14, 0)},
         1,
         2},
        {"three pixel lines 5 apart: 2 flat",
         {segment(10, 0, 10, 30), segment(15, 0, 15, 30)},
         1,
         0},
        {"a comb of five, 2 apart",
         {segment(0, 20, 0, 5), segment(2, 20, 2, 8), segment(4, 20, 4, 3), segment(6, 20, 6, 9),
          segment(8, 20, 8, 1)},
         0,
         5},
        {"the third of a comb stands 6 further",
         {segment(0, 20, 0, 5), segment(2, 20, 2, 8), segment(8, 20, 8, 3)},
         0,
         2},
        {"horizontal, 1 apart", {segment(0, 10, 40, 10), segment(5, 11, 30, 11)}, 0, 2},
        {"diagonal, 1.4 apart across", {segment(0, 0, 20, 20), segment(0, 2, 20, 22)}, 0, 2},
        {"one centre line drawn twice", {segment(10, 0, 10, 30), segment(10, 5, 10, 20)}, 0, 0},
        {"side by side but not beside each other",
         {segment(10, 0, 10, 10), segment(12, 20, 12, 30)},
         0,
         0},
        {"crossing", {segment(10, 0, 10, 30), segment(0, 15, 30, 15)}, 0, 0},
        {"one line", {segment(10, 0, 10, 30)}, 0, 0},
        {"a closed or bent outline is no straight stroke",
         {{{{10, 0}, {10, 30}}, true}, {{{12, 0}, {12, 30}, {20, 30}}, false}},
         0,
         0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(count_run_together(c.lines, c.radius, 2.0), c.together) << c.what;
    }
}

TEST(CountRunTogether, AFigureWarnsOfImpulsesRaisedAsOneBlock) {
    // One pixel per millimetre: the 1 mm minimum line is one pixel wide, and
    // the profile wants 2 mm of flat paper between features.
    const kelvara::backend::tactile::TactileProfile mm =
        kelvara_test::tactile_test_profile({.name = "mm", .page_height_mm = 40.0});
    struct Case {
        const char* body;
        std::string message;  // empty: no warning
    };
    const Case cases[] = {
        // Impulses as gnuplot writes them: one path, a stroke per sample,
        // 2 mm apart, a thin print line each.
        {"<path stroke-width='0.3' d='M10,35 L10,20 M12,35 L12,10 M14,35 L14,5 M16,35 L16,12'/>",
         "4 parallel line(s) drawn side by side lie closer than the 2.0 mm a finger needs between "
         "lines "
         "and are raised as one block; draw fewer of them, spread them further apart or show "
         "them as an area"},
        // 3 mm apart: 2 mm of flat paper between the one-pixel lines.
        {"<path stroke-width='0.3' d='M10,35 L10,20 M13,35 L13,10 M16,35 L16,5'/>", ""},
        // Separate elements are measured by the element spacing check.
        {"<line x1='10' y1='35' x2='10' y2='5'/><line x1='12' y1='35' x2='12' y2='5'/>", ""},
    };
    for (const Case& c : cases) {
        const auto root = kelvara::core::safe_fromstring(
            "<svg width='100mm' height='40mm' viewBox='0 0 100 40' stroke='black'>" +
            std::string(c.body) + "</svg>");
        kelvara::core::WarningCollector sink;
        (void)kelvara::backend::tactile::rasterize(*root, mm, &sink);
        std::vector<std::string> got;
        for (const auto& w : sink.warnings()) {
            if (w.code == "GRAPHICS_LINES_RUN_TOGETHER") got.push_back(w.message);
        }
        EXPECT_EQ(got, c.message.empty() ? std::vector<std::string>{}
                                         : std::vector<std::string>{c.message})
            << c.body;
    }
}

}  // namespace
