// Span recovery for engines that return words without offsets.
#include "kelvara/frontend/zh/analyzer/spans.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/plugin/context.hpp"

namespace {

using kelvara::core::FrontendContext;
using kelvara::core::Span;
using kelvara::frontend::zh::ChineseToken;
using kelvara::frontend::zh::EngineWord;
using kelvara::frontend::zh::recover_spans_by_cursor;
using kelvara::frontend::zh::SpanRecoveryOptions;

constexpr SpanRecoveryOptions HANLP{
    .code_prefix = "HANLP", .source = "zh.hanlp", .engine = "HanLP"};
constexpr SpanRecoveryOptions THULAC{
    .code_prefix = "THULAC", .source = "zh.thulac", .engine = "THULAC", .skip_blank = true};

std::vector<EngineWord> words_of(const std::vector<std::string>& surfaces) {
    std::vector<EngineWord> out;
    for (const auto& s : surfaces) out.push_back(EngineWord{.surface = s});
    return out;
}

std::vector<Span> spans_of(const std::vector<ChineseToken>& tokens) {
    std::vector<Span> out;
    for (const auto& t : tokens) {
        EXPECT_TRUE(t.span.has_value()) << t.surface;
        if (t.span) out.push_back(*t.span);
    }
    return out;
}

struct SpanCase {
    const char* name;
    std::string text;
    std::vector<std::string> words;
    bool skip_blank;
    std::vector<std::string> surfaces;  // of the tokens kept
    std::vector<Span> spans;
    std::vector<std::string> warning_codes;
};

class SpanRecoveryTable : public ::testing::TestWithParam<SpanCase> {};

TEST_P(SpanRecoveryTable, SpansSurfacesAndWarningCodes) {
    const SpanCase& c = GetParam();
    FrontendContext ctx("test");
    SpanRecoveryOptions options = HANLP;
    options.skip_blank = c.skip_blank;
    const auto tokens = recover_spans_by_cursor(words_of(c.words), c.text, &ctx, options);
    std::vector<std::string> surfaces;
    for (const auto& t : tokens) {
        surfaces.push_back(t.surface);
        EXPECT_FALSE(t.pinyin.has_value());
        EXPECT_FALSE(t.confidence.has_value());
    }
    EXPECT_EQ(surfaces, c.surfaces);
    EXPECT_EQ(spans_of(tokens), c.spans);
    std::vector<std::string> codes;
    for (const auto& w : ctx.warnings->warnings()) codes.push_back(w.code);
    EXPECT_EQ(codes, c.warning_codes);

    // Without a context the tokens are the same and nothing is reported.
    EXPECT_EQ(recover_spans_by_cursor(words_of(c.words), c.text, nullptr, options), tokens);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpanRecoveryTable,
    ::testing::Values(SpanCase{"empty_words", "很好", {}, false, {}, {}, {}},
                      SpanCase{"repeated_word_takes_next_occurrence",
                               "很好，很好",
                               {"很好", "，", "很好"},
                               false,
                               {"很好", "，", "很好"},
                               {Span(0, 2), Span(2, 3), Span(3, 5)},
                               {}},
                      SpanCase{"gap_is_reported_not_tokenized",
                               "ab c",
                               {"ab", "c"},
                               false,
                               {"ab", "c"},
                               {Span(0, 2), Span(3, 4)},
                               {"HANLP_SKIPPED_CHARS"}},
                      SpanCase{"missing_word_cut_at_text_end",
                               "abcde",
                               {"abc", "xyz"},
                               false,
                               {"abc", "xyz"},
                               {Span(0, 3), Span(3, 5)},
                               {"HANLP_WORD_NOT_IN_TEXT"}},
                      SpanCase{"missing_word_at_end_is_zero_width",
                               "很好，很好",
                               {"很好", "，", "很好", "很"},
                               false,
                               {"很好", "，", "很好", "很"},
                               {Span(0, 2), Span(2, 3), Span(3, 5), Span(5, 5)},
                               {"HANLP_WORD_NOT_IN_TEXT"}},
                      SpanCase{"missing_word_moves_cursor_past_its_place",
                               "abcabc",
                               {"zz", "c", "a"},
                               false,
                               {"zz", "c", "a"},
                               {Span(0, 2), Span(2, 3), Span(3, 4)},
                               {"HANLP_WORD_NOT_IN_TEXT"}},
                      SpanCase{"blank_surfaces_dropped_when_skipping",
                               "a b",
                               {"", "a", " ", "\t", "\n", "\u3000", "\u2029", "\x1c", "b"},
                               true,
                               {"a", "b"},
                               {Span(0, 1), Span(2, 3)},
                               {"HANLP_SKIPPED_CHARS"}},
                      SpanCase{"blank_surfaces_kept_without_skipping",
                               "a b",
                               {"a", "", " ", "b"},
                               false,
                               {"a", "", " ", "b"},
                               {Span(0, 1), Span(1, 1), Span(1, 2), Span(2, 3)},
                               {}},
                      SpanCase{"non_breaking_letters_are_not_blank",
                               "a\u200bb",
                               {"a", "\u200b", "b"},
                               true,
                               {"a", "\u200b", "b"},
                               {Span(0, 1), Span(1, 2), Span(2, 3)},
                               {}},
                      SpanCase{"offsets_count_code_points_outside_the_bmp",
                               "𠀀好𠀁",
                               {"𠀀", "好", "𠀁"},
                               false,
                               {"𠀀", "好", "𠀁"},
                               {Span(0, 1), Span(1, 2), Span(2, 3)},
                               {}}),
    [](const ::testing::TestParamInfo<SpanCase>& info) { return std::string(info.param.name); });

TEST(SpanRecovery, SkippedCharsWarningCarriesGapTextSpanAndCount) {
    FrontendContext ctx("test");
    recover_spans_by_cursor(words_of({"很好", "好"}), "很好，好", &ctx, THULAC);
    ASSERT_EQ(ctx.warnings->size(), 1u);
    const auto& w = ctx.warnings->warnings().front();
    EXPECT_EQ(w.code, "THULAC_SKIPPED_CHARS");
    EXPECT_EQ(w.message, "THULAC skipped 1 char(s) before word '好'; gap text: '，'");
    EXPECT_EQ(w.surface, std::optional<std::string>("，"));
    EXPECT_EQ(w.span, std::optional<Span>(Span(2, 3)));
    EXPECT_EQ(w.source, std::optional<std::string>("zh.thulac"));
    EXPECT_EQ(w.level, kelvara::core::WarningLevel::warn);
    EXPECT_TRUE(w.candidates.empty());
    EXPECT_FALSE(w.anchor.has_value());
}

TEST(SpanRecovery, GapOfSeveralCharsQuotesControlCharacters) {
    FrontendContext ctx("test");
    recover_spans_by_cursor(words_of({"x"}), " \tx", &ctx, HANLP);
    ASSERT_EQ(ctx.warnings->size(), 1u);
    const auto& w = ctx.warnings->warnings().front();
    EXPECT_EQ(w.message, "HanLP skipped 2 char(s) before word 'x'; gap text: ' \\t'");
    EXPECT_EQ(w.surface, std::optional<std::string>(" \t"));
    EXPECT_EQ(w.span, std::optional<Span>(Span(0, 2)));
}

TEST(SpanRecovery, WordNotInTextWarningSpanIsNotCut) {
    FrontendContext ctx("test");
    const auto tokens = recover_spans_by_cursor(words_of({"abc", "xyz"}), "abcde", &ctx, HANLP);
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[1].span, std::optional<Span>(Span(3, 5)));
    ASSERT_EQ(ctx.warnings->size(), 1u);
    const auto& w = ctx.warnings->warnings().front();
    EXPECT_EQ(w.code, "HANLP_WORD_NOT_IN_TEXT");
    EXPECT_EQ(w.message, "HanLP returned word 'xyz' not found in source at cursor 3");
    EXPECT_EQ(w.surface, std::optional<std::string>("xyz"));
    EXPECT_EQ(w.span, std::optional<Span>(Span(3, 6)));
    EXPECT_EQ(w.source, std::optional<std::string>("zh.hanlp"));
}

TEST(SpanRecovery, WordNotInTextQuotesWithDoubleQuotesWhenNeeded) {
    FrontendContext ctx("test");
    recover_spans_by_cursor(words_of({"it's"}), "abc", &ctx, THULAC);
    ASSERT_EQ(ctx.warnings->size(), 1u);
    EXPECT_EQ(ctx.warnings->warnings().front().code, "THULAC_WORD_NOT_IN_TEXT");
    EXPECT_EQ(ctx.warnings->warnings().front().message,
              "THULAC returned word \"it's\" not found in source at cursor 0");
}

TEST(SpanRecovery, PosPassesThroughUntouched) {
    const std::vector<EngineWord> words{{"很", "d"}, {"好", std::nullopt}};
    const auto tokens = recover_spans_by_cursor(words, "很好", nullptr, HANLP);
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].pos, std::optional<std::string>("d"));
    EXPECT_FALSE(tokens[1].pos.has_value());
}

TEST(SpanRecovery, UnknownPrefixFailsOnlyWhenAWarningIsDue) {
    const SpanRecoveryOptions unknown{.code_prefix = "JIEBA", .source = "zh.x", .engine = "X"};
    FrontendContext ctx("test");
    // Every word found back to back: the prefix is never consulted.
    EXPECT_EQ(recover_spans_by_cursor(words_of({"a", "b"}), "ab", &ctx, unknown).size(), 2u);
    // Without a context nothing is emitted, so nothing fails either.
    EXPECT_EQ(recover_spans_by_cursor(words_of({"b"}), "ab", nullptr, unknown).size(), 1u);
    try {
        recover_spans_by_cursor(words_of({"b"}), "ab", &ctx, unknown);
        FAIL() << "an unknown prefix must be refused when a warning is due";
    } catch (const kelvara::core::ValueError& error) {
        EXPECT_STREQ(error.what(),
                     "unknown code_prefix 'JIEBA': register its warning codes in _CODES_BY_PREFIX "
                     "so the i18n scanner can see them");
        EXPECT_EQ(kelvara::core::cause_of(error), nullptr);
    }
    EXPECT_TRUE(ctx.warnings->empty());
}

TEST(SpanRecovery, StrictModeRaisesAtTheFirstWarning) {
    FrontendContext ctx("test", {.mode = "strict"});
    try {
        recover_spans_by_cursor(words_of({"a", "c"}), "abc", &ctx, HANLP);
        FAIL() << "strict mode must raise";
    } catch (const kelvara::core::StrictModeError& error) {
        EXPECT_EQ(error.warning().code, "HANLP_SKIPPED_CHARS");
    }
}

}  // namespace
