// The plain-text reader's incremental parse against its full parse: chains
// of seeded random edits over generated texts, a table of edits where lines
// join and split, and the cases left to a full parse.
#include "kelvara/input/plain_reparse.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kelvara/core/text.hpp"
#include "kelvara/input/plain.hpp"
#include "kelvara/ir/serialize.hpp"
#include "reparse_test_support.hpp"

namespace {

namespace ir = kelvara::ir;
using kelvara::input::reparse_plain;

std::vector<ir::BlockPtr> full_parse(std::string_view text) {
    return kelvara::input::parse_plain(text, "zh", "cn_current").blocks;
}

// Checks one incremental parse against the full parse of `after`.
bool expect_like_full_parse(const std::string& before, const std::vector<ir::BlockPtr>& previous,
                            const std::string& after, const std::string& what,
                            std::vector<ir::BlockPtr>* result) {
    return kelvara_test::expect_reparse_like_full_parse(
        full_parse,
        [](const std::string& b, const std::vector<ir::BlockPtr>& p, const std::string& a) {
            return reparse_plain(b, p, a);
        },
        before, previous, after, what, result);
}

// Pieces an edit inserts: line breaks, white space of several kinds and
// characters of one to four UTF-8 bytes.
const std::vector<std::string> PIECES = {"\n", "\n\n", "\r\n", " ", "\t",   "\u3000", "x",
                                         "文", "文字", "𠀀",   "😀", " 段 ", "\n \n",  "。\n"};

// A text of `lines` lines drawn from short words, blank lines and padding.
std::string generated_text(std::mt19937& gen, int lines) {
    const std::vector<std::string> words = {"春天", "𠀀字", "abc", "。", "十二", "😀"};
    std::string out;
    for (int l = 0; l < lines; ++l) {
        const auto shape = gen() % 5;
        if (shape == 0) {
            out += gen() % 2 == 0 ? "" : "  \t";
        } else {
            if (shape == 1) out += "  ";
            for (unsigned w = 0; w <= gen() % 4; ++w) out += words[gen() % words.size()];
            if (shape == 2) out += " \r";
        }
        if (l + 1 < lines || gen() % 2 == 0) out += '\n';
    }
    return out;
}

TEST(PlainReparse, RandomEditChainsGiveTheFullParse) {
    std::mt19937 gen(20260);
    std::size_t edits = 0;
    std::size_t answered = 0;
    for (int doc = 0; doc < 40; ++doc) {
        const std::string source = generated_text(gen, 1 + static_cast<int>(gen() % 30));
        kelvara_test::run_random_edit_chain(gen, source, 40, PIECES, "doc " + std::to_string(doc),
                                            full_parse, expect_like_full_parse, edits, answered);
        if (::testing::Test::HasFailure()) return;
    }
    ASSERT_GT(edits, 1000u);
    // Only a blank text before or after the edit needs a full parse.
    EXPECT_GT(answered * 10, edits * 8) << answered << " of " << edits;
}

TEST(PlainReparse, EditsWhereLinesJoinAndSplit) {
    const std::string base = "第一行\n  第二行 \r\n\n\t𠀀第三行\n最后一行";
    struct Case {
        const char* what;
        std::string find, replace;
        bool answered;
    };
    const std::vector<Case> cases = {
        {"joins two lines", "第一行\n", "第一行", true},
        {"splits a line", "第二行", "第二\n行", true},
        {"blanks a line", "\t𠀀第三行", " ", true},
        {"fills a blank line", "\r\n\n", "\r\n新\n", true},
        {"edits the first character", "第一行", "😀第一行", true},
        {"edits the unended last line", "最后一行", "最后一行\n", true},
        {"removes every line break", base, "第一行第二行", true},
        {"leaves no paragraph", base, " \n\t\n", false},
        {"ill-formed inserted bytes", "第二行", "第二\xff行", false},
    };
    for (const auto& c : cases) {
        std::string after = base;
        const auto at = after.find(c.find);
        ASSERT_NE(at, std::string::npos) << c.what;
        after.replace(at, c.find.size(), c.replace);
        std::vector<ir::BlockPtr> result;
        EXPECT_EQ(expect_like_full_parse(base, full_parse(base), after, c.what, &result),
                  c.answered)
            << c.what;
    }
}

TEST(PlainReparse, UnchangedAndBlankTexts) {
    const std::string text = "一\n\n二\n";
    const auto previous = full_parse(text);
    const auto same = reparse_plain(text, previous, text);
    ASSERT_TRUE(same);
    ASSERT_EQ(same->blocks.size(), previous.size());
    for (std::size_t i = 0; i < previous.size(); ++i) {
        EXPECT_EQ(same->blocks[i].get(), previous[i].get());
        EXPECT_EQ(same->carried_from[i], static_cast<std::int64_t>(i));
    }
    EXPECT_FALSE(reparse_plain("", {}, "新"));
    // A blank text's one verbatim block is not a line's paragraph.
    EXPECT_FALSE(reparse_plain(" \n", full_parse(" \n"), " \n新"));
}

TEST(PlainReparse, SharedCopyingGivesTheSameBlocks) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "段落 " + std::to_string(i) + "\n\n";
    const auto previous = full_parse(text);
    const std::string after = "新的" + text;
    std::size_t shares = 0;
    const auto share = [&](const std::function<void()>& work, std::size_t helpers) {
        shares += helpers;
        std::vector<std::thread> threads;
        for (std::size_t h = 0; h < helpers; ++h) threads.emplace_back(work);
        work();
        for (auto& t : threads) t.join();
    };
    const auto got = reparse_plain(text, previous, after, {.share = share});
    ASSERT_TRUE(got);
    EXPECT_GT(shares, 0u);
    const auto expected = full_parse(after);
    ASSERT_EQ(got->blocks.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(*got->blocks[i] == *expected[i]) << i;
    }
}

}  // namespace

namespace {

// Lines of text, the n-th "第n行" with `extra` after the middle one's.
std::string numbered_lines(int count, const std::string& extra) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += "第" + std::to_string(i) + "行";
        if (i == count / 2) out += extra;
        out += "\n";
    }
    return out;
}

}  // namespace

// Left to the caller, the paragraphs after the edit are the previous objects
// as they stood, and moving them (shared out or not) gives the full parse:
// in place where only the two lists hold them, a copy where another holder
// reads one too. Edits that lengthen and shorten the text alike.
TEST(PlainReparse, DeferredMovesWaitForTheCallerAndMoveInPlaceWhatNobodyElseHolds) {
    struct Case {
        std::string before_extra;
        std::string after_extra;
        std::int64_t moved_by;
    };
    const std::vector<Case> cases = {
        {"", "加字", 2},
        {"删掉三字", "", -4},
        {"一", "𠀀二", 1},
    };
    const auto share = [](const std::function<void()>& work, std::size_t helpers) {
        std::vector<std::thread> running;
        for (std::size_t h = 0; h < helpers; ++h) running.emplace_back(work);
        work();
        for (auto& thread : running) thread.join();
    };
    for (const auto& c : cases) {
        for (const bool shared : {false, true}) {
            const int count = 20000;
            const std::string before = numbered_lines(count, c.before_extra);
            const std::string after = numbered_lines(count, c.after_extra);
            std::vector<ir::BlockPtr> previous = full_parse(before);
            const ir::BlockPtr held = previous.back();
            const auto held_span = held->span;
            std::vector<const ir::Block*> objects;
            for (const auto& block : previous) objects.push_back(block.get());
            kelvara::input::MarkdownReparseOptions options;
            options.defer_moves = true;
            if (shared) options.share = share;
            auto got = reparse_plain(before, previous, after, options);
            ASSERT_TRUE(got) << c.after_extra;
            ASSERT_EQ(got->moved_by, c.moved_by);
            const auto from = static_cast<std::size_t>(count / 2 + 1);
            ASSERT_EQ(got->moved_from, from);
            for (std::size_t i = from; i < got->blocks.size(); ++i) {
                ASSERT_EQ(got->blocks[i].get(), objects[i]);
                ASSERT_EQ(got->blocks[i]->span, previous[i]->span);
            }
            kelvara::input::move_deferred_blocks(got->blocks, got->moved_from, got->moved_by, 2,
                                                 options);
            const auto expected = full_parse(after);
            ASSERT_EQ(got->blocks.size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                ASSERT_TRUE(*got->blocks[i] == *expected[i]) << c.after_extra << " " << i;
            }
            for (std::size_t i = from; i + 1 < got->blocks.size(); ++i) {
                ASSERT_EQ(got->blocks[i].get(), objects[i]) << i;
            }
            EXPECT_NE(got->blocks.back().get(), held.get());
            EXPECT_EQ(held->span, held_span);
        }
    }
}

// As for Markdown: a list vouched for as spanned gets the answers it gets
// without the word, and each answer has every span.
TEST(PlainReparse, AListVouchedForAsSpannedGetsTheSameAnswersAndKeepsEverySpan) {
    std::mt19937 gen(3307);
    std::size_t answered = 0;
    for (int doc = 0; doc < 20; ++doc) {
        const std::string source = generated_text(gen, 1 + static_cast<int>(gen() % 30));
        std::u32string text = kelvara::core::to_u32(source);
        std::string before = source;
        std::vector<ir::BlockPtr> previous = full_parse(before);
        for (int step = 0; step < 20; ++step) {
            std::string what = "doc " + std::to_string(doc) + " step " + std::to_string(step);
            std::u32string next = kelvara_test::random_edit(gen, text, PIECES, 8, what);
            const std::string after = kelvara::core::to_utf8(next);
            const bool spanned = std::all_of(previous.begin(), previous.end(),
                                             [](const ir::BlockPtr& b) { return b && b->span; });
            std::vector<ir::BlockPtr> result = full_parse(after);
            kelvara_test::expect_vouched_reparse_agrees(
                [](const auto&... args) { return reparse_plain(args...); }, before, previous, after,
                spanned, what, result, answered);
            if (HasFatalFailure()) return;
            text = std::move(next);
            before = after;
            previous = std::move(result);
        }
    }
    EXPECT_GT(answered, 200u);
}

// What the editor tells of an edit's place gives the answer that comparing
// the two texts gives: edits at either end, deletions, pastes of several
// lines, a stretch told wider than the edit.
TEST(PlainReparse, KnownEditPlacesAnswerAsComparing) {
    std::mt19937 gen(9032);
    std::size_t edits = 0;
    for (int doc = 0; doc < 30; ++doc) {
        std::string before = generated_text(gen, 1 + static_cast<int>(gen() % 30));
        std::vector<ir::BlockPtr> previous = full_parse(before);
        for (int step = 0; step < 20; ++step) {
            std::string what = "doc " + std::to_string(doc) + " step " + std::to_string(step);
            const std::string after = kelvara::core::to_utf8(
                kelvara_test::random_edit(gen, kelvara::core::to_u32(before), PIECES, 10, what));
            const auto known = kelvara_test::told_stretch(gen, before, after);
            kelvara_test::expect_known_edit_agrees(reparse_plain, before, previous, after, known,
                                                   what);
            if (::testing::Test::HasFailure()) return;
            ++edits;
            before = after;
            previous = full_parse(before);
        }
    }
    ASSERT_GT(edits, 500u);
}

// Chains of edits answered with the list left to the caller: made from a
// copy of the previous list or from the list itself, each answer is the one
// the reparse makes whole, and the next edit builds on the list taken over.
TEST(PlainReparse, AListLeftToTheCallerIsMadeAsTheReparseMakesIt) {
    std::mt19937 gen(8117);
    std::size_t answered = 0;
    for (int doc = 0; doc < 12; ++doc) {
        std::string before = generated_text(gen, 1 + static_cast<int>(gen() % 40));
        std::vector<ir::BlockPtr> previous = full_parse(before);
        for (int step = 0; step < 16; ++step) {
            std::string what = "doc " + std::to_string(doc) + " step " + std::to_string(step);
            const std::u32string next =
                kelvara_test::random_edit(gen, kelvara::core::to_u32(before), PIECES, 8, what);
            const std::string after = kelvara::core::to_utf8(next);
            const auto known = kelvara_test::told_stretch(gen, before, after);
            if (kelvara_test::expect_left_list_agrees(
                    [](const auto&... args) { return reparse_plain(args...); }, before, previous,
                    after, known, what)) {
                ++answered;
            } else {
                previous = full_parse(after);
            }
            if (HasFailure()) return;
            before = after;
        }
    }
    EXPECT_GT(answered, 100u);
}
