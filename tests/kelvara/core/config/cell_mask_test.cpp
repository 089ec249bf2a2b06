// Cells as masks: one byte, bit n-1 for dot n, the same bits the braille IR
// uses, with the dots listed back in ascending order.
#include "kelvara/core/config/cell_mask.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/ir/braille.hpp"

namespace kelvara::core::config {
namespace {

struct MaskCase {
    CellMask cell;
    std::uint8_t mask;
    std::vector<int> ascending;
};

TEST(CellMask, DotsMapToTheirBitsAndListAscending) {
    const MaskCase cases[] = {
        {CellMask{}, 0x00, {}},
        {CellMask{1}, 0x01, {1}},
        {CellMask{4, 1}, 0x09, {1, 4}},
        {CellMask{3, 4, 5, 6}, 0x3C, {3, 4, 5, 6}},
        {CellMask{8, 7}, 0xC0, {7, 8}},
        {CellMask{8, 6, 4, 2, 7, 5, 3, 1}, 0xFF, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const MaskCase& c : cases) {
        const CellMask cell = c.cell;
        EXPECT_EQ(cell.mask(), c.mask);
        EXPECT_EQ(std::vector<int>(cell.begin(), cell.end()), c.ascending);
        EXPECT_EQ(cell.size(), c.ascending.size());
        EXPECT_EQ(cell.empty(), c.ascending.empty());
        EXPECT_EQ(CellMask::from_mask(c.mask), cell);
        // The same bits the braille IR reads.
        EXPECT_EQ(ir::BrailleCell::from_mask(cell.mask()).dots(), c.ascending);
    }
}

TEST(CellMask, HasAnswersOnlyForRaisedDots) {
    const CellMask cell{2, 5};
    for (int dot = -1; dot <= 10; ++dot) EXPECT_EQ(cell.has(dot), dot == 2 || dot == 5) << dot;
}

TEST(CellMask, BadDotListsAreRefused) {
    EXPECT_THROW((CellMask{0}), ValueError);
    EXPECT_THROW((CellMask{9}), ValueError);
    EXPECT_THROW((CellMask{1, 1}), ValueError);
    EXPECT_THROW((CellMask{-1}), ValueError);
}

TEST(CellMask, IsOneByteAndOrdersForSets) {
    static_assert(sizeof(CellMask) == 1);
    static_assert(sizeof(Cells::value_type) == 1);
    const std::set<CellMask> cells{CellMask{1}, CellMask{1}, CellMask{2}, CellMask{}};
    EXPECT_EQ(cells.size(), 3u);
    EXPECT_EQ(*cells.begin(), CellMask{});
}

}  // namespace
}  // namespace kelvara::core::config
