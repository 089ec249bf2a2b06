#include "kelvara/frontend/zh/pinyin/align.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::frontend::zh {
namespace {

ChineseToken token(std::string surface, std::int64_t start, std::int64_t end,
                   std::optional<std::string> pos = std::nullopt) {
    return ChineseToken{
        .surface = std::move(surface), .pos = std::move(pos), .span = core::Span(start, end)};
}

std::vector<std::optional<std::string>> readings(const std::vector<ChineseToken>& tokens) {
    std::vector<std::optional<std::string>> out;
    for (const auto& t : tokens) out.push_back(t.pinyin);
    return out;
}

const AlignmentOptions PLAIN{.source = "pinyin.pypinyin", .engine = "pypinyin"};

TEST(CharAlignment, EmptyTokensGiveNothingAndWarnNothing) {
    core::FrontendContext ctx("cn_current");
    const std::vector<std::string> syllables = {"a1", "b2"};
    const auto out = resolve_by_char_alignment({}, syllables, &ctx, PLAIN);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(ctx.warnings->empty());
}

TEST(CharAlignment, SlicesSyllablesPerTokenAndKeepsIdentity) {
    const std::vector<ChineseToken> tokens = {token("重庆", 0, 2, "ns"), token("的", 2, 3),
                                              token("银行家", 3, 6)};
    const std::vector<std::string> syllables = {"chong2", "qing4", "de5", "yin2", "hang2", "jia1"};
    const auto out = resolve_by_char_alignment(tokens, syllables, nullptr, PLAIN);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(readings(out),
              (std::vector<std::optional<std::string>>{"chong2 qing4", "de5", "yin2 hang2 jia1"}));
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].surface, tokens[i].surface);
        EXPECT_EQ(out[i].span, tokens[i].span);
        EXPECT_EQ(out[i].pos, tokens[i].pos);
        EXPECT_FALSE(out[i].confidence);
    }
    // The input is never written.
    EXPECT_FALSE(tokens[0].pinyin);
}

TEST(CharAlignment, EmptyEntriesAreSkippedAndAllEmptyGivesNoReading) {
    struct Case {
        std::vector<std::string> syllables;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{"a1", "", "c3"}, "a1 c3"},
        {{"", "", ""}, std::nullopt},
        {{"", "b2", ""}, "b2"},
    };
    for (const auto& c : cases) {
        const std::vector<ChineseToken> tokens = {token("中x国", 0, 3)};
        const auto out = resolve_by_char_alignment(tokens, c.syllables, nullptr, PLAIN);
        EXPECT_EQ(out[0].pinyin, c.expected);
    }
}

TEST(CharAlignment, CountsHandedInAreTakenAsTheyAre) {
    // One count per token is used as given; any other number of counts is
    // ignored and the surfaces are counted.
    struct Case {
        std::vector<std::size_t> lengths;
        std::vector<std::optional<std::string>> expected;
    };
    const std::vector<std::string_view> syllables = {"chong2", "qing4", "de5"};
    const std::vector<Case> cases = {
        {{2, 1}, {"chong2 qing4", "de5"}},
        {{1, 2}, {"chong2", "qing4 de5"}},
        {{0, 3}, {std::nullopt, "chong2 qing4 de5"}},
        {{3}, {"chong2 qing4", "de5"}},
        {{}, {"chong2 qing4", "de5"}},
    };
    for (const auto& c : cases) {
        std::vector<ChineseToken> tokens = {token("重庆", 0, 2), token("的", 2, 3)};
        AlignmentOptions options = PLAIN;
        options.lengths = std::span<const std::size_t>(c.lengths);
        fill_by_char_alignment(tokens, syllables, nullptr, options);
        EXPECT_EQ(readings(tokens), c.expected) << c.lengths.size();
    }
}

TEST(CharAlignment, CountsHandedInThatDisagreeWithTheSyllablesDropEveryReading) {
    core::FrontendContext ctx("cn_current");
    std::vector<ChineseToken> tokens = {token("重庆", 0, 2), token("的", 2, 3)};
    const std::vector<std::string_view> syllables = {"chong2", "qing4", "de5"};
    const std::vector<std::size_t> lengths = {2, 2};
    AlignmentOptions options = PLAIN;
    options.lengths = std::span<const std::size_t>(lengths);
    fill_by_char_alignment(tokens, syllables, &ctx, options);
    EXPECT_EQ(readings(tokens),
              (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
    ASSERT_EQ(ctx.warnings->size(), 1u);
    EXPECT_EQ(ctx.warnings->warnings()[0].code, "PINYIN_LENGTH_MISMATCH");
    EXPECT_EQ(ctx.warnings->warnings()[0].message,
              "pypinyin returned 3 syllables for 4-char input; dropping pinyin");
}

// Syllables of every length from one byte to past eight (the copy reads a
// short one in two reads that meet or overlap) are joined whole, each after
// the one before it, in place and in copies, with empty entries skipped.
TEST(CharAlignment, SyllablesOfEveryLengthAreJoinedWhole) {
    std::vector<std::string> syllables;
    for (std::size_t size = 1; size <= 12; ++size) {
        std::string syllable;
        for (std::size_t i = 0; i < size; ++i) syllable += static_cast<char>('a' + (size + i) % 26);
        syllables.push_back(syllable);
    }
    // Every pair of lengths side by side in a two-character word, with an
    // empty entry (a character without a reading) after the first.
    for (std::size_t a = 0; a < syllables.size(); ++a) {
        for (std::size_t b = 0; b < syllables.size(); ++b) {
            const std::vector<std::string_view> given = {syllables[a], syllables[b], "",
                                                         syllables[a]};
            std::vector<ChineseToken> tokens = {token("\u4e2d\u56fd", 0, 2),
                                                token("a\U00020000", 2, 4)};
            fill_by_char_alignment(tokens, given, nullptr, PLAIN);
            ASSERT_EQ(tokens.size(), 2u);
            EXPECT_EQ(tokens[0].pinyin, syllables[a] + " " + syllables[b]) << a << " " << b;
            EXPECT_EQ(tokens[1].pinyin, syllables[a]) << a << " " << b;
            const std::vector<std::string> owned(given.begin(), given.end());
            const auto copies = resolve_by_char_alignment(tokens, owned, nullptr, PLAIN);
            EXPECT_EQ(readings(copies), readings(tokens));
        }
    }
}

// A long word's reading is as long as its syllables make it: words from one
// character to far past a dozen, of long syllables, one syllable alone longer
// than a whole sentence's reading, with an empty entry among them, are
// joined whole in place and in copies.
TEST(CharAlignment, ReadingsOfLongWordsAreJoinedWhole) {
    const std::string lengthy(150, 'x');
    for (const std::size_t count : {1u, 8u, 12u, 13u, 14u, 15u, 20u, 40u, 100u}) {
        for (const bool with_lengthy : {false, true}) {
            std::vector<std::string_view> given;
            std::string surface;
            std::string expected;
            for (std::size_t i = 0; i < count; ++i) {
                surface += "庄";
                if (i == 1) {
                    given.emplace_back();
                    continue;
                }
                const std::string_view syllable =
                    with_lengthy && i + 1 == count ? std::string_view(lengthy) : "zhuang1";
                given.push_back(syllable);
                if (!expected.empty()) expected += ' ';
                expected += syllable;
            }
            std::vector<ChineseToken> tokens = {
                token("中", 0, 1), token(surface, 1, static_cast<std::int64_t>(count) + 1),
                token("国", static_cast<std::int64_t>(count) + 1,
                      static_cast<std::int64_t>(count) + 2)};
            given.insert(given.begin(), "zhong1");
            given.push_back("guo2");
            fill_by_char_alignment(tokens, given, nullptr, PLAIN);
            const std::vector<std::optional<std::string>> wanted = {
                "zhong1", expected.empty() ? std::nullopt : std::optional(expected), "guo2"};
            EXPECT_EQ(readings(tokens), wanted) << count << " " << with_lengthy;
            const std::vector<std::string> owned(given.begin(), given.end());
            EXPECT_EQ(readings(resolve_by_char_alignment(tokens, owned, nullptr, PLAIN)), wanted)
                << count << " " << with_lengthy;
        }
    }
}

TEST(CharAlignment, EmptySurfaceTakesNoSlotAndIsNeverReported) {
    core::FrontendContext ctx("cn_current");
    const std::vector<ChineseToken> tokens = {token("中", 0, 1), token("", 1, 1),
                                              token("国", 1, 2)};
    const std::vector<std::string> syllables = {"zhong1", "guo2"};
    const std::vector<double> confidences = {0.1, 0.2};
    const auto out = resolve_by_char_alignment(tokens, syllables, &ctx,
                                               {.source = "pinyin.g2pw",
                                                .engine = "g2pW",
                                                .confidences = confidences,
                                                .low_confidence_threshold = 0.75});
    EXPECT_EQ(readings(out),
              (std::vector<std::optional<std::string>>{"zhong1", std::nullopt, "guo2"}));
    EXPECT_FALSE(out[1].confidence);
    ASSERT_EQ(ctx.warnings->size(), 2u);
    EXPECT_EQ(ctx.warnings->warnings()[0].surface, "中");
    EXPECT_EQ(ctx.warnings->warnings()[1].surface, "国");
}

TEST(CharAlignment, AstralHanziTakesOneSlot) {
    // U+20000 (CJK Extension B) is four bytes and one character.
    const std::vector<ChineseToken> tokens = {token("\U00020000中", 0, 2), token("国", 2, 3)};
    const std::vector<std::string> syllables = {"he1", "zhong1", "guo2"};
    const auto out = resolve_by_char_alignment(tokens, syllables, nullptr, PLAIN);
    EXPECT_EQ(readings(out), (std::vector<std::optional<std::string>>{"he1 zhong1", "guo2"}));
}

struct MismatchCase {
    const char* name;
    std::vector<std::string> syllables;
    std::optional<std::vector<double>> confidences;
    const char* message;
};

TEST(CharAlignment, CountDivergenceClearsEveryReadingAndWarnsOnce) {
    const std::vector<MismatchCase> cases = {
        {"one short",
         {"yin2", "hang2", "yin1"},
         std::nullopt,
         "g2pW returned 3 syllables for 4-char input; dropping pinyin"},
        {"one long",
         {"a1", "b1", "c1", "d1", "e1"},
         std::nullopt,
         "g2pW returned 5 syllables for 4-char input; dropping pinyin"},
        {"confidences of another length",
         {"yin2", "hang2", "yin1", "yue4"},
         std::vector<double>{0.9, 0.9, 0.9},
         "g2pW returned 4 syllables for 4-char input; dropping pinyin"},
        {"empty", {}, std::nullopt, "g2pW returned 0 syllables for 4-char input; dropping pinyin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::FrontendContext ctx("cn_current");
        const std::vector<ChineseToken> tokens = {token("银行", 0, 2), token("音乐", 2, 4)};
        AlignmentOptions options{
            .source = "pinyin.g2pw", .engine = "g2pW", .low_confidence_threshold = 0.99};
        if (c.confidences) options.confidences = std::span<const double>(*c.confidences);
        const auto out = resolve_by_char_alignment(tokens, c.syllables, &ctx, options);
        ASSERT_EQ(out.size(), 2u);
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_FALSE(out[i].pinyin);
            EXPECT_FALSE(out[i].confidence);
            EXPECT_EQ(out[i].span, tokens[i].span);
        }
        ASSERT_EQ(ctx.warnings->size(), 1u);
        const auto& w = ctx.warnings->warnings()[0];
        EXPECT_EQ(w.code, "PINYIN_LENGTH_MISMATCH");
        EXPECT_EQ(w.message, c.message);
        EXPECT_EQ(w.surface, "银行音乐");
        EXPECT_FALSE(w.span);
        EXPECT_EQ(w.source, "pinyin.g2pw");
        EXPECT_EQ(w.level, core::WarningLevel::warn);
    }
}

TEST(CharAlignment, DivergenceWithoutContextStillClears) {
    const std::vector<ChineseToken> tokens = {token("银行", 0, 2)};
    const std::vector<std::string> syllables = {"yin2"};
    const auto out = resolve_by_char_alignment(tokens, syllables, nullptr, PLAIN);
    EXPECT_FALSE(out[0].pinyin);
}

TEST(CharAlignment, TokenConfidenceIsTheMinimumAndBelowThresholdWarns) {
    struct Case {
        std::vector<double> confidences;
        double expected;
        bool warns;
    };
    const std::vector<Case> cases = {
        {{0.9, 0.6}, 0.6, true},
        {{0.75, 0.9}, 0.75, false},  // equal to the threshold: not reported
        {{0.74, 1.0}, 0.74, true},
        {{1.0, 1.0}, 1.0, false},
    };
    for (const auto& c : cases) {
        core::FrontendContext ctx("cn_current");
        const std::vector<ChineseToken> tokens = {token("长大", 4, 6)};
        const std::vector<std::string> syllables = {"zhang3", "da4"};
        const auto out = resolve_by_char_alignment(tokens, syllables, &ctx,
                                                   {.source = "pinyin.g2pw",
                                                    .engine = "g2pW",
                                                    .confidences = c.confidences,
                                                    .low_confidence_threshold = 0.75});
        EXPECT_EQ(out[0].confidence, c.expected);
        ASSERT_EQ(ctx.warnings->size(), c.warns ? 1u : 0u);
        if (c.warns) {
            const auto& w = ctx.warnings->warnings()[0];
            EXPECT_EQ(w.code, "LOW_CONFIDENCE_PINYIN");
            EXPECT_EQ(w.message, "polyphone reading has low confidence: 长大");
            EXPECT_EQ(w.surface, "长大");
            EXPECT_EQ(w.span, core::Span(4, 6));
            EXPECT_EQ(w.source, "pinyin.g2pw");
        }
    }
}

TEST(CharAlignment, ConfidenceWithoutThresholdOrContextNeverWarns) {
    const std::vector<ChineseToken> tokens = {token("长大", 0, 2)};
    const std::vector<std::string> syllables = {"zhang3", "da4"};
    const std::vector<double> confidences = {0.1, 0.2};
    core::FrontendContext ctx("cn_current");
    const auto no_threshold = resolve_by_char_alignment(
        tokens, syllables, &ctx, {.source = "s", .engine = "e", .confidences = confidences});
    EXPECT_EQ(no_threshold[0].confidence, 0.1);
    EXPECT_TRUE(ctx.warnings->empty());
    const auto no_ctx = resolve_by_char_alignment(tokens, syllables, nullptr,
                                                  {.source = "s",
                                                   .engine = "e",
                                                   .confidences = confidences,
                                                   .low_confidence_threshold = 0.75});
    EXPECT_EQ(no_ctx[0].confidence, 0.1);
}

TEST(CharAlignment, NotANumberAnywhereInTheSliceReachesTheToken) {
    // Wherever it sits, the token's confidence shows it, so that the
    // annotation entry refuses it.
    for (const auto& confidences : {std::vector<double>{NAN, 0.9}, std::vector<double>{0.9, NAN}}) {
        const std::vector<ChineseToken> tokens = {token("长大", 0, 2)};
        const std::vector<std::string> syllables = {"zhang3", "da4"};
        const auto out = resolve_by_char_alignment(
            tokens, syllables, nullptr, {.source = "s", .engine = "e", .confidences = confidences});
        ASSERT_TRUE(out[0].confidence);
        EXPECT_TRUE(std::isnan(*out[0].confidence));
    }
}

TEST(CharAlignment, ViewsOfTheSyllablesAlignAsStringsDo) {
    // Calls of different sizes one after another on one thread, the longest
    // first, so that nothing of an earlier call shows through in a later one.
    struct Case {
        const char* name;
        std::vector<ChineseToken> tokens;
        std::vector<std::string> syllables;
    };
    const std::vector<Case> cases = {
        {"three tokens",
         {token("重庆", 0, 2, "ns"), token("的", 2, 3), token("银行家", 3, 6)},
         {"chong2", "qing4", "de5", "yin2", "hang2", "jia1"}},
        {"long reading and gaps",
         {token("中华人民共和国x", 0, 8)},
         {"zhong1", "hua2", "ren2", "min2", "gong4", "he2", "guo2", ""}},
        {"one token", {token("长", 0, 1)}, {"chang2"}},
        {"mismatch", {token("银行", 0, 2), token("音乐", 2, 4)}, {"yin2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string_view> views(c.syllables.begin(), c.syllables.end());
        core::FrontendContext by_string("cn_current");
        core::FrontendContext by_view("cn_current");
        const auto want = resolve_by_char_alignment(c.tokens, c.syllables, &by_string, PLAIN);
        const auto got = resolve_by_char_alignment(
            c.tokens, std::span<const std::string_view>(views), &by_view, PLAIN);
        EXPECT_EQ(got, want);
        ASSERT_EQ(by_view.warnings->size(), by_string.warnings->size());
        for (std::size_t i = 0; i < by_view.warnings->size(); ++i)
            EXPECT_EQ(by_view.warnings->warnings()[i].message,
                      by_string.warnings->warnings()[i].message);
    }
    const auto reading =
        resolve_by_char_alignment(cases[1].tokens, cases[1].syllables, nullptr, PLAIN)[0].pinyin;
    EXPECT_EQ(reading, "zhong1 hua2 ren2 min2 gong4 he2 guo2");
}

TEST(CharAlignment, StrictModeRaisesAtTheWarning) {
    core::FrontendContext ctx("cn_current", {.mode = core::RunMode::strict});
    const std::vector<ChineseToken> tokens = {token("银行", 0, 2)};
    const std::vector<std::string> syllables = {"yin2"};
    EXPECT_THROW(resolve_by_char_alignment(tokens, syllables, &ctx, PLAIN), core::StrictModeError);
}

}  // namespace
}  // namespace kelvara::frontend::zh
