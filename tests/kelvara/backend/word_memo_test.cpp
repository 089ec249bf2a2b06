// The thread's memo of words' cells: what it keeps it gives back, its spans
// laid from 0, however many words it has grown to hold.
#include "kelvara/backend/word_memo.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kelvara/core/span.hpp"
#include "kelvara/ir/braille.hpp"

namespace kb = kelvara::backend;
namespace ir = kelvara::ir;
namespace core = kelvara::core;

namespace {

// The word of number `k`: its surface and reading, and two cells, the
// second's dots told by the number, laid at `start`.
std::string numbered(char lead, std::size_t k) {
    std::string out(1, lead);
    out += std::to_string(k);
    return out;
}
std::string surface_of(std::size_t k) { return numbered('w', k); }
std::string reading_of(std::size_t k) { return numbered('r', k % 7); }
std::uint8_t mask_of(std::size_t k) { return static_cast<std::uint8_t>(k % 255 + 1); }
std::vector<ir::BrailleCell> cells_of(std::size_t k, std::int64_t start) {
    return {ir::BrailleCell::from_mask(0x01, "initial", core::Span(start, start + 1), "w"),
            ir::BrailleCell::from_mask(mask_of(k), "final", core::Span(start + 1, start + 2),
                                       surface_of(k))};
}

// Every word kept is found with its own cells, from the first few (before
// the slots first grow) to the sixteen thousandth, and a word never kept, or
// kept with another reading, is not.
TEST(WordMemo, KeepsEveryWordItHasRoomFor) {
    constexpr std::size_t WORDS = 16384;
    kb::WordMemo memo;
    EXPECT_TRUE(memo.find(surface_of(0), reading_of(0)).cells.empty());
    for (std::size_t k = 0; k < WORDS; ++k) {
        const auto start = static_cast<std::int64_t>(3 * k);
        memo.keep(surface_of(k), reading_of(k), cells_of(k, start), start);
        // The first word stays found while the slots grow under it.
        ASSERT_FALSE(memo.find(surface_of(0), reading_of(0)).cells.empty()) << "after " << k;
    }
    for (std::size_t k = 0; k < WORDS; ++k) {
        const kb::WordMemo::Found found = memo.find(surface_of(k), reading_of(k));
        ASSERT_EQ(found.cells.size(), 2U) << surface_of(k);
        EXPECT_EQ(found.cells[1].dot_mask(), mask_of(k)) << surface_of(k);
        EXPECT_EQ(found.cells[0].source_span(), core::Span(0, 1)) << surface_of(k);
        EXPECT_EQ(found.cells[1].source_span(), core::Span(1, 2)) << surface_of(k);
        EXPECT_EQ(found.cells[1].source_text(), surface_of(k));
    }
    EXPECT_TRUE(memo.find(surface_of(WORDS), reading_of(WORDS)).cells.empty());
    EXPECT_TRUE(memo.find(surface_of(5), reading_of(6)).cells.empty());
    // Emptied, it holds nothing, and keeps words again.
    memo.clear();
    EXPECT_TRUE(memo.find(surface_of(1), reading_of(1)).cells.empty());
    memo.keep(surface_of(1), reading_of(1), cells_of(1, 10), 10);
    EXPECT_EQ(memo.find(surface_of(1), reading_of(1)).cells.size(), 2U);
}

}  // namespace
