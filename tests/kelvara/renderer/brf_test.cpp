#include "kelvara/renderer/brf.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/renderer/renderer_test_support.hpp"
#include "support/error_message.hpp"

namespace kr = kelvara::renderer;
namespace ir = kelvara::ir;
using kelvara::core::ValueError;
using kelvara_test::message_of;

namespace {

TEST(BrfTable, HoldsEveryCharacterFromSpaceToUnderscoreOnce) {
    ASSERT_EQ(kr::NABCC.size(), 64u);
    std::set<char> seen(kr::NABCC.begin(), kr::NABCC.end());
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_EQ(*seen.begin(), 0x20);
    EXPECT_EQ(*seen.rbegin(), 0x5F);
}

TEST(BrfTable, EveryCharacterReadsBackToItsOwnCell) {
    for (const char ch : kr::NABCC) {
        const std::string text(1, ch);
        EXPECT_EQ(kr::dots_to_brf(kr::brf_to_dots(text)), ch) << text;
    }
    EXPECT_EQ(kr::brf_to_dots("A"), std::vector<int>{1});
    EXPECT_EQ(kr::brf_to_dots("#"), (std::vector<int>{3, 4, 5, 6}));
    EXPECT_EQ(kr::brf_to_dots(" "), std::vector<int>{});
}

TEST(BrfTable, BrfToDotsRefusesWhatIsNotInTheTable) {
    EXPECT_EQ(message_of<ValueError>([] { (void)kr::brf_to_dots("a"); }),
              "not a BRF (NABCC) character: 'a'");
    EXPECT_EQ(message_of<ValueError>([] { (void)kr::brf_to_dots("~"); }),
              "not a BRF (NABCC) character: '~'");
    EXPECT_EQ(message_of<ValueError>([] { (void)kr::brf_to_dots("\n"); }),
              "not a BRF (NABCC) character: '\\n'");
    EXPECT_EQ(message_of<ValueError>([] { (void)kr::brf_to_dots("\xC3\xA9"); }),
              "not a BRF (NABCC) character: '\xC3\xA9'");
    EXPECT_EQ(message_of<ValueError>([] { (void)kr::brf_to_dots(""); }),
              "expected one character, got 0");
    EXPECT_EQ(message_of<ValueError>([] { (void)kr::brf_to_dots("AB"); }),
              "expected one character, got 2");
}

std::string bytes_of(const kr::BrfRenderer& r, const ir::BrailleDocument& d) {
    return std::get<kelvara::core::RenderedBytes>(r.render(&d)).bytes;
}

TEST(BrfRenderer, BlocksAndForcedBreaksUseTheLineTerminator) {
    const kr::BrfRenderer renderer;
    ir::BrailleDocument two_blocks;
    two_blocks.blocks = {kelvara_test::block_of({ir::BrailleCell({1})}),
                         kelvara_test::block_of({ir::BrailleCell({1, 2})})};
    EXPECT_EQ(bytes_of(renderer, two_blocks), "A\r\nB");
    ir::BrailleDocument one_block;
    one_block.blocks = {kelvara_test::block_of(
        {ir::BrailleCell({1}), kelvara_test::role_cell("line_break"), ir::BrailleCell({1, 2})})};
    EXPECT_EQ(bytes_of(renderer, one_block), "A\r\nB");
    EXPECT_EQ(bytes_of(renderer, ir::BrailleDocument{}), "");

    const kr::BrfRenderer lf("brf", "\n");
    EXPECT_EQ(bytes_of(lf, two_blocks), "A\nB");
    EXPECT_EQ(bytes_of(lf, one_block), "A\nB");
}

TEST(BrfRenderer, EightDotCellsAndMarkersStayWithinBrailleAscii) {
    const kr::BrfRenderer renderer;
    ir::BrailleSequence seq;
    for (int mask = 0; mask < 256; ++mask) {
        seq.append(ir::BrailleCell::from_mask(static_cast<std::uint8_t>(mask)));
    }
    seq.append(kelvara_test::role_cell("cases_palette", 0x3F));
    seq.append(kelvara_test::role_cell("hang_open"));
    seq.append(kelvara_test::role_cell("line_break"));
    const std::string bytes = std::get<kelvara::core::RenderedBytes>(renderer.render(&seq)).bytes;
    ASSERT_EQ(bytes.size(), 256u + 2u);
    for (std::size_t i = 0; i < 256; ++i) {
        EXPECT_TRUE(bytes[i] >= 0x20 && bytes[i] <= 0x5F) << i;
        // Dots 7 and 8 are dropped: the cell encodes as its six-dot part.
        EXPECT_EQ(bytes[i], kr::NABCC[i & 0x3F]) << i;
    }
    EXPECT_EQ(bytes.substr(256), "\r\n");
}

}  // namespace
