#pragma once
// Random edits for the reparsers' tests, and the check that a previous list
// vouched for as spanned is answered as one that is read to find out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/text.hpp"
#include "kelvara/input/markdown_reparse.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/serialize.hpp"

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

// Checks one incremental parse (`reparse`) against the full parse
// (`full_parse`) of `after`; returns whether an incremental answer was given
// (absent is always allowed) and leaves in `result` the blocks to build on.
template <class FullParse, class Reparse>
bool expect_reparse_like_full_parse(const FullParse& full_parse, const Reparse& reparse,
                                    const std::string& before,
                                    const std::vector<kelvara::ir::BlockPtr>& previous,
                                    const std::string& after, const std::string& what,
                                    std::vector<kelvara::ir::BlockPtr>* result) {
    const auto expected = full_parse(after);
    const auto got = reparse(before, previous, after);
    *result = expected;
    if (!got) return false;
    EXPECT_EQ(got->blocks.size(), expected.size()) << what;
    EXPECT_EQ(got->carried_from.size(), got->blocks.size()) << what;
    if (got->blocks.size() != expected.size() || got->carried_from.size() != got->blocks.size()) {
        return true;
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!(*got->blocks[i] == *expected[i])) {
            ADD_FAILURE() << what << ": block " << i << "\n got " << to_dict(*got->blocks[i]).dump()
                          << "\n want " << to_dict(*expected[i]).dump();
            return true;
        }
        const auto from = got->carried_from[i];
        if (from < 0) continue;
        EXPECT_LT(static_cast<std::size_t>(from), previous.size()) << what;
        const auto& old = previous[static_cast<std::size_t>(from)];
        EXPECT_EQ(old->text, got->blocks[i]->text) << what;
        // A carried block is the previous object itself when it did not move.
        if (old->span == got->blocks[i]->span) {
            EXPECT_EQ(old.get(), got->blocks[i].get()) << what;
        }
    }
    *result = got->blocks;
    return true;
}

// A chain of `steps` seeded random edits of `source` (each deletes 1..8 code
// points, inserts one of `pieces`, or both), each checked by `check` (as
// expect_reparse_like_full_parse) and built on the answer before it, as the
// studio's edits are. Counts the edits and the answered ones; stops at the
// first failure.
template <class FullParse, class Check>
void run_random_edit_chain(std::mt19937& gen, const std::string& source, int steps,
                           const std::vector<std::string>& pieces, const std::string& label,
                           const FullParse& full_parse, const Check& check, std::size_t& edits,
                           std::size_t& answered) {
    std::u32string text = kelvara::core::to_u32(source);
    std::string before = source;
    std::vector<kelvara::ir::BlockPtr> previous = full_parse(before);
    for (int step = 0; step < steps; ++step) {
        const std::size_t at = text.empty() ? 0 : gen() % (text.size() + 1);
        const std::size_t kind = gen() % 3;
        std::u32string next = text;
        std::string what = label + " step " + std::to_string(step) + " at " + std::to_string(at);
        if (kind != 1 && !next.empty()) {
            const std::size_t count =
                std::min<std::size_t>(1 + gen() % 8, next.size() - std::min(at, next.size()));
            next.erase(std::min(at, next.size()), count);
            what += " delete " + std::to_string(count);
        }
        if (kind != 0) {
            const std::string& piece = pieces[gen() % pieces.size()];
            next.insert(std::min(at, next.size()), kelvara::core::to_u32(piece));
            what += " insert '" + piece + "'";
        }
        const std::string after = kelvara::core::to_utf8(next);
        std::vector<kelvara::ir::BlockPtr> result;
        if (check(before, previous, after, what, &result)) ++answered;
        if (::testing::Test::HasFailure()) return;
        ++edits;
        text = std::move(next);
        before = after;
        previous = std::move(result);
    }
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

// Reparses `after` with `known` as the edit's place and without, and checks
// that both answer alike: the same blocks, carried alike, moved alike.
template <class Reparse>
void expect_known_edit_agrees(const Reparse& reparse, const std::string& before,
                              const std::vector<kelvara::ir::BlockPtr>& previous,
                              const std::string& after, const kelvara::input::KnownEdit& known,
                              const std::string& what) {
    const auto compared =
        reparse(before, previous, after, kelvara::input::MarkdownReparseOptions{});
    kelvara::input::MarkdownReparseOptions told;
    told.known_edit = known;
    const auto placed = reparse(before, previous, after, told);
    ASSERT_EQ(placed.has_value(), compared.has_value()) << what;
    if (!placed) return;
    ASSERT_EQ(placed->blocks.size(), compared->blocks.size()) << what;
    for (std::size_t i = 0; i < compared->blocks.size(); ++i) {
        ASSERT_TRUE(*placed->blocks[i] == *compared->blocks[i]) << what << " block " << i;
    }
    EXPECT_EQ(placed->carried_from, compared->carried_from) << what;
    EXPECT_EQ(placed->moved_from, compared->moved_from) << what;
    EXPECT_EQ(placed->moved_by, compared->moved_by) << what;
}

// One byte edit of `before` (`removed` bytes at `at` replaced by
// `inserted`, on character boundaries) and the stretch an editor would tell
// for it, widened by `wider_before` bytes before and `wider_after` after
// (each cut back to fit the text and to a character boundary).
struct ByteEdit {
    std::string after;
    kelvara::input::KnownEdit known;
};

inline ByteEdit byte_edit(const std::string& before, std::size_t at, std::size_t removed,
                          const std::string& inserted, std::size_t wider_before = 0,
                          std::size_t wider_after = 0) {
    const auto boundary = [](const std::string& text, std::size_t i) {
        return i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    };
    ByteEdit out;
    out.after = before.substr(0, at) + inserted + before.substr(at + removed);
    std::size_t prefix = at - std::min(at, wider_before);
    while (!boundary(before, prefix)) --prefix;
    std::size_t grow = std::min(wider_after, before.size() - at - removed);
    while (!boundary(before, at + removed + grow)) --grow;
    out.known = {
        .prefix = prefix, .old_end = at + removed + grow, .new_end = at + inserted.size() + grow};
    return out;
}

// The least byte stretch holding every difference of the two texts (its
// ends not cut to characters), at random widened as an editor's joined record
// of several changes may be.
inline kelvara::input::KnownEdit told_stretch(std::mt19937& gen, const std::string& before,
                                              const std::string& after) {
    const std::size_t shorter = std::min(before.size(), after.size());
    std::size_t prefix = 0;
    while (prefix < shorter && before[prefix] == after[prefix]) ++prefix;
    std::size_t suffix = 0;
    while (suffix < shorter - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
        ++suffix;
    }
    const std::size_t back = gen() % 3 == 0 ? gen() % 40 : 0;
    const std::size_t ahead = gen() % 3 == 0 ? std::min<std::size_t>(gen() % 40, suffix) : 0;
    return {.prefix = prefix - std::min(prefix, back),
            .old_end = before.size() - suffix + ahead,
            .new_end = after.size() - suffix + ahead};
}

// Reparses `after` told to leave its list (with `known` as the edit's place
// and the code points before it counted on the text before the edit, which
// is alike there) and checks the list made from a copy of `previous` and
// from `previous` taken over against the answer that makes its own. Leaves
// in `previous` the list taken over, for the next edit of a chain; returns
// whether an answer was given.
template <class Reparse>
bool expect_left_list_agrees(const Reparse& reparse, const std::string& before,
                             std::vector<kelvara::ir::BlockPtr>& previous, const std::string& after,
                             const kelvara::input::KnownEdit& known, const std::string& what) {
    const auto made = reparse(before, previous, after, kelvara::input::MarkdownReparseOptions{});
    kelvara::input::MarkdownReparseOptions leave;
    leave.leave_list = true;
    leave.known_edit = known;
    std::size_t counted = 0;
    leave.count_before = [&](std::size_t at) {
        ++counted;
        return kelvara::core::valid_cp_length(std::string_view(before).substr(0, at));
    };
    auto left = reparse(before, previous, after, leave);
    EXPECT_EQ(left.has_value(), made.has_value()) << what;
    if (!left || !made) return false;
    EXPECT_TRUE(left->list_left) << what;
    EXPECT_EQ(left->carried_from, made->carried_from) << what;
    EXPECT_LE(counted, 1u) << what;
    std::vector<kelvara::core::Json> forms;
    for (const auto& block : previous) forms.push_back(to_dict(*block));
    const auto expect_made = [&](const std::vector<kelvara::ir::BlockPtr>& blocks,
                                 const std::string& how) {
        ASSERT_EQ(blocks.size(), made->blocks.size()) << what << how;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            ASSERT_TRUE(*blocks[i] == *made->blocks[i]) << what << how << " block " << i;
            ASSERT_EQ(blocks[i]->span, made->blocks[i]->span) << what << how << " block " << i;
        }
    };
    // From a copy: the previous list and its blocks are left as they were.
    auto copied = *left;
    std::vector<kelvara::ir::BlockPtr> list = previous;
    kelvara::input::complete_reparse(copied, list, false);
    EXPECT_FALSE(copied.list_left) << what;
    expect_made(copied.blocks, " copied");
    for (std::size_t i = 0; i < previous.size(); ++i) {
        EXPECT_EQ(to_dict(*previous[i]), forms[i]) << what << " previous " << i;
    }
    // Taken over: the blocks before the edit stay the same objects.
    std::vector<const kelvara::ir::Block*> objects;
    for (const auto& block : previous) objects.push_back(block.get());
    list.clear();
    copied = {};
    const std::size_t kept = left->kept;
    kelvara::input::complete_reparse(*left, previous, true);
    EXPECT_TRUE(previous.empty()) << what;
    expect_made(left->blocks, " taken over");
    for (std::size_t i = 0; i < kept; ++i) {
        EXPECT_EQ(left->blocks[i].get(), objects[i]) << what << " kept " << i;
    }
    previous = std::move(left->blocks);
    return true;
}

}  // namespace kelvara_test
