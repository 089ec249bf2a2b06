#pragma once
// Random edits for the reparsers' tests, and the check that a previous list
// vouched for as spanned is answered as one that is read to find out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "kelvara/core/text.hpp"
#include "kelvara/input/markdown_reparse.hpp"
#include "kelvara/ir/document.hpp"

namespace kelvara_test {

// One edit of `text` at its start, its end or anywhere: a delete of up to
// `longest_delete` characters or an insert of one of `pieces`. `what` gets
// the edit's description.
inline std::u32string random_edit(std::mt19937& gen, const std::u32string& text,
                                  const std::vector<std::string>& pieces,
                                  std::size_t longest_delete, std::string& what) {
    const std::size_t pick = gen() % 4;
    const std::size_t at = pick == 0   ? 0
                           : pick == 1 ? text.size()
                                       : (text.empty() ? 0 : gen() % (text.size() + 1));
    std::u32string next = text;
    what += " at " + std::to_string(at);
    if (gen() % 3 == 0 && at < next.size()) {
        next.erase(at, std::min<std::size_t>(1 + gen() % longest_delete, next.size() - at));
        what += " delete";
    } else {
        const std::string& piece = pieces[gen() % pieces.size()];
        next.insert(std::min(at, next.size()), kelvara::core::to_u32(piece));
        what += " insert '" + piece + "'";
    }
    return next;
}

// Reparses `after` with and without the promise that `previous` has every
// span (given when `spanned`), and checks that both answer alike and that
// every block of the answer has a span. `next` holds the blocks to go on
// from: left as it is when there is no answer, the answer's blocks else
// (`answered` counted).
template <class Reparse>
void expect_vouched_reparse_agrees(const Reparse& reparse, const std::string& before,
                                   const std::vector<kelvara::ir::BlockPtr>& previous,
                                   const std::string& after, bool spanned, const std::string& what,
                                   std::vector<kelvara::ir::BlockPtr>& next,
                                   std::size_t& answered) {
    const auto plain = reparse(before, previous, after, kelvara::input::MarkdownReparseOptions{});
    kelvara::input::MarkdownReparseOptions vouch;
    vouch.previous_spanned = spanned;
    const auto vouched = reparse(before, previous, after, vouch);
    ASSERT_EQ(plain.has_value(), vouched.has_value()) << what;
    if (!vouched) return;
    ++answered;
    ASSERT_EQ(vouched->blocks.size(), plain->blocks.size()) << what;
    for (std::size_t i = 0; i < plain->blocks.size(); ++i) {
        ASSERT_TRUE(*vouched->blocks[i] == *plain->blocks[i]) << what << " block " << i;
        ASSERT_TRUE(vouched->blocks[i]->span.has_value()) << what << " block " << i;
    }
    EXPECT_EQ(vouched->carried_from, plain->carried_from) << what;
    next = vouched->blocks;
}

}  // namespace kelvara_test
