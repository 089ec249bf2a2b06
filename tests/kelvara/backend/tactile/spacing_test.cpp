#include "kelvara/backend/tactile/spacing.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kelvara/core/xml.hpp"

namespace {

namespace tactile = kelvara::backend::tactile;
using kelvara::core::make_element;
using kelvara::core::WarningCollector;
using tactile::BBox;
using tactile::NamedBox;
using tactile::State;
using Attrs = std::vector<kelvara::core::XmlAttribute>;

std::optional<BBox> box_of(const char* tag, const Attrs& attrs, const State& st,
                           std::int64_t radius = 0) {
    const auto elem = make_element(tag, attrs);
    return tactile::device_bbox(*elem, tag, st, radius);
}

TEST(DeviceBBox, ExtentRules) {
    State st;
    EXPECT_EQ(box_of("line", {{"x1", "3"}, {"y1", "4"}, {"x2", "3"}, {"y2", "4"}}, st, 2),
              (BBox{1, 2, 5, 6}));
    EXPECT_EQ(box_of("rect", {{"x", "1"}, {"y", "2"}, {"width", "10"}, {"height", "5"}}, st, 1),
              (BBox{0, 1, 12, 8}));
    EXPECT_EQ(box_of("image", {{"width", "4"}, {"height", "4"}}, st), (BBox{0, 0, 4, 4}));
    EXPECT_EQ(box_of("polygon", {{"points", "5,1 2,8 9,3"}}, st), (BBox{2, 1, 9, 8}));
    EXPECT_EQ(box_of("path", {{"d", "M1 1 L7 2 M3 9"}}, st), (BBox{1, 1, 7, 9}));
    for (const auto& [tag, attrs] : std::vector<std::pair<const char*, Attrs>>{
             {"circle", {{"r", "0"}}},
             {"rect", {{"width", "0"}, {"height", "3"}}},
             {"rect", {{"width", "3"}, {"height", "0"}}},
             {"ellipse", {{"rx", "3"}}},
             {"polyline", {}},
             {"path", {}},
             {"text", {{"x", "1"}}},
         }) {
        EXPECT_FALSE(box_of(tag, attrs, st, 2)) << tag;
    }
}

TEST(DeviceBBox, CircleSquareEllipsePerAxis) {
    State st;
    st.sx = 2.0;
    st.sy = 4.0;
    EXPECT_EQ(box_of("circle", {{"cx", "10"}, {"cy", "10"}, {"r", "5"}}, st),
              (BBox{10, 30, 30, 50}));
    EXPECT_EQ(box_of("ellipse", {{"cx", "10"}, {"cy", "10"}, {"rx", "5"}, {"ry", "5"}}, st),
              (BBox{10, 20, 30, 60}));
}

TEST(DeviceBBox, RotatedRectGetsTheBoxOfItsCorners) {
    State st;
    st.ctm = tactile::parse_transform("rotate(45)");
    // Corners (0,0), (7.07,7.07), (0,14.14), (-7.07,7.07).
    EXPECT_EQ(box_of("rect", {{"width", "10"}, {"height", "10"}}, st), (BBox{-7, 0, 7, 14}));
}

TEST(CheckSpacing, OneWarningForAllClosePairs) {
    const double ppm = 100.0 / 25.4;
    const std::int64_t feature_px = 6;  // 1.5 mm at 100 dpi, rounded
    const std::vector<NamedBox> boxes{
        {"line", {0, 0, 10, 10}},        {"rect", {14, 0, 20, 10}},  // 4 apart
        {"circle", {0, 15, 10, 20}},                                 // 5 below the first
        {"path", {25, 0, 30, 10}},                                   // 5 right of the rect
        {"image", {100, 100, 110, 110}},
    };
    WarningCollector sink;
    tactile::check_spacing(boxes, feature_px, 1.5, ppm, &sink);
    ASSERT_EQ(sink.size(), 1u);
    EXPECT_EQ(sink.warnings()[0].code, "GRAPHICS_FEATURES_TOO_CLOSE");
    EXPECT_EQ(sink.warnings()[0].source, "backend.tactile");
    EXPECT_EQ(sink.warnings()[0].message,
              "3 element pair(s) are closer than 1.5 mm (min 1.02 mm); features may not be "
              "distinguishable by touch");
    WarningCollector whole;
    tactile::check_spacing({{"a", {0, 0, 1, 1}}, {"b", {3, 0, 4, 1}}}, 3, 2.0, 0.0, &whole);
    EXPECT_EQ(whole.warnings().at(0).message,
              "1 element pair(s) are closer than 2.0 mm (min 0.00 mm); features may not be "
              "distinguishable by touch");
}

TEST(CheckSpacing, CapAndCollector) {
    std::vector<NamedBox> boxes;
    for (int i = 0; i < 2000; ++i) boxes.push_back({"line", {i * 3, 0, i * 3 + 1, 1}});
    WarningCollector at_cap;
    tactile::check_spacing(boxes, 6, 1.5, 4.0, &at_cap);
    EXPECT_EQ(at_cap.size(), 1u);
    boxes.push_back({"line", {0, 5, 1, 6}});
    WarningCollector over;
    tactile::check_spacing(boxes, 6, 1.5, 4.0, &over);
    EXPECT_TRUE(over.empty());
    tactile::check_spacing(boxes, 6, 1.5, 4.0, nullptr);  // nothing to report to
}

}  // namespace
