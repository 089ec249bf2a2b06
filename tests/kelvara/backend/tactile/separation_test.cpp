#include "kelvara/backend/tactile/separation.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kelvara::backend::tactile::BBox;
using kelvara::backend::tactile::bbox_gap;
using kelvara::backend::tactile::ClosePair;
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

}  // namespace
