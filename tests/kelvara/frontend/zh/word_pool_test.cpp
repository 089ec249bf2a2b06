// The pool of words that tokens_to_inline shares is bounded: once it holds
// its capacity, further words are made for their runs, and the words pooled
// before stay shared. A process of its own, since it fills the pool.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kelvara/core/span.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/zh/analyzer.hpp"

namespace kelvara::frontend::zh {
namespace {

using core::Span;

ir::InlinePtr node_for(const std::string& surface, std::int64_t start) {
    ChineseToken token;
    token.surface = surface;
    token.span = Span(start, start + 1);
    return tokens_to_inline(std::vector<ChineseToken>{token}).front();
}

TEST(WordPool, StopsAtItsCapacityAndKeepsWhatItHolds) {
    set_word_pool_enabled(true);
    ASSERT_EQ(word_pool_size(), 0U);
    const ir::InlinePtr early = node_for("一", 0);
    EXPECT_EQ(early.use_count(), 0);
    EXPECT_EQ(word_pool_size(), 1U);

    // Distinct words (one hanzi at one offset each) until the pool is full.
    std::size_t made = 1;
    for (char32_t cp = U'\u4E8C'; made < WORD_POOL_CAPACITY; ++cp) {
        const std::string surface = core::to_utf8(cp);
        for (std::int64_t at = 0; at < WORD_POOL_OFFSETS && made < WORD_POOL_CAPACITY; ++at) {
            const ir::InlinePtr node = node_for(surface, at);
            ASSERT_EQ(node.use_count(), 0) << made;
            ++made;
        }
    }
    EXPECT_EQ(word_pool_size(), WORD_POOL_CAPACITY);

    // A new word is its run's own and whole; the pool grows no further.
    const ir::InlinePtr late = node_for("龍", 3);
    EXPECT_GT(late.use_count(), 0);
    EXPECT_EQ(*late, ir::Word("龍", Span(3, 4)));
    EXPECT_NE(node_for("龍", 3).get(), late.get());
    EXPECT_EQ(word_pool_size(), WORD_POOL_CAPACITY);

    // What was pooled is still found.
    EXPECT_EQ(node_for("一", 0).get(), early.get());
    EXPECT_EQ(*early, ir::Word("一", Span(0, 1)));
}

}  // namespace
}  // namespace kelvara::frontend::zh
