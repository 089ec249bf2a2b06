#include "kelvara/frontend/zh/analyzer.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/span.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/zh/analyzer/adapters/auto.hpp"
#include "kelvara/frontend/zh/analyzer/registry.hpp"
#include "kelvara/frontend/zh/zh.hpp"
#include "kelvara/ir/reading_sharing.hpp"
#include "kelvara/plugin/context.hpp"
#include "support/error_message.hpp"

namespace kelvara::frontend::zh {
namespace {

using core::Span;
using Tokens = std::vector<ChineseToken>;

ChineseToken tok(std::string surface, std::optional<Span> span = std::nullopt) {
    return ChineseToken{.surface = std::move(surface), .span = span};
}

// A word of the user's segmentation dictionary.
ChineseToken mine(std::string surface, std::optional<Span> span = std::nullopt) {
    return ChineseToken{.surface = std::move(surface), .span = span, .user_division = true};
}

// An analyzer double: answers a fixed list and remembers what it was given.
struct Fixed final : ChineseAnalyzer {
    explicit Fixed(Tokens answer_) : answer(std::move(answer_)) {}
    Tokens analyze(std::string_view text, const core::FrontendContext* ctx) const override {
        seen_text = std::string(text);
        seen_ctx = ctx;
        return answer;
    }
    Tokens answer;
    mutable std::string seen_text;
    mutable const core::FrontendContext* seen_ctx = nullptr;
};

// Installs a Fixed analyzer under `name` in the process-wide registry for
// the life of the scope.
struct Installed {
    Installed(const std::string& name, Tokens answer)
        : analyzer(std::make_shared<Fixed>(std::move(answer))),
          scope(analyzer_registry().overriding(
              {.name = name, .loader = [a = analyzer] { return a; }})) {}
    std::shared_ptr<Fixed> analyzer;
    core::Registry<ChineseAnalyzer>::Scope scope;
};

core::FrontendContext context_for(const std::string& analyzer, std::string mode = "normal") {
    core::Options options;
    options.zh_analyzer = analyzer;
    return core::FrontendContext("cn_current", {.mode = mode, .options = options});
}

// ---- choosing the analyzer ---------------------------------------------------

TEST(Tokenize, DefaultsToAutoWhichSegmentsWithJieba) {
    const Tokens expected = {tok("我", Span(0, 1)), tok("来到", Span(1, 3)),
                             tok("北京", Span(3, 5)), tok("清华大学", Span(5, 9))};
    EXPECT_EQ(tokenize("我来到北京清华大学"), expected);
    core::FrontendContext ctx("cn_current");  // empty options: "auto" as well
    EXPECT_EQ(tokenize("我来到北京清华大学", &ctx), expected);
    EXPECT_TRUE(ctx.warnings->empty());
    EXPECT_EQ(facade::tokenize("我来到北京清华大学"), expected);
}

TEST(Tokenize, UsesTheNamedAnalyzerAndPassesTheContextOn) {
    Installed fake("fake", {tok("北京", Span(0, 2))});
    auto ctx = context_for("fake");
    EXPECT_EQ(tokenize("北京", &ctx), (Tokens{tok("北京", Span(0, 2))}));
    EXPECT_EQ(fake.analyzer->seen_text, "北京");
    EXPECT_EQ(fake.analyzer->seen_ctx, &ctx);
    auto by_char = context_for("char");
    EXPECT_EQ(tokenize("北京", &by_char), (Tokens{tok("北", Span(0, 1)), tok("京", Span(1, 2))}));
}

TEST(Tokenize, UnknownNameFailsAfterTheDictionaryIsNormalised) {
    for (const std::string name : {"nope", ""}) {
        auto ctx = context_for(name);
        ctx.options.user_seg_dict = std::map<std::string, std::vector<std::string>>{{"国", {"国"}}};
        EXPECT_THROW(tokenize("国家", &ctx), core::UnknownAdapterError) << name;
    }
}

TEST(Tokenize, EmptyResultIsValid) {
    Installed fake("fake", {});
    auto ctx = context_for("fake");
    EXPECT_TRUE(tokenize("北京", &ctx).empty());
    EXPECT_TRUE(ctx.warnings->empty());
}

// ---- contract refusals ---------------------------------------------------------

struct Refusal {
    const char* what;
    std::string text;
    Tokens tokens;
    std::string message;
};

class TokenizeRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(TokenizeRefuses, BrokenOutputWithTheExactMessageInEveryMode) {
    const Refusal& r = GetParam();
    Installed fake("fake", r.tokens);
    for (const char* mode : {"strict", "normal", "lenient"}) {
        auto ctx = context_for("fake", mode);
        EXPECT_EQ(
            kelvara_test::message_of<core::FrontendContractError>([&] { tokenize(r.text, &ctx); }),
            r.message)
            << r.what << " in " << mode;
        EXPECT_TRUE(ctx.warnings->empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenizeRefuses,
    ::testing::Values(
        Refusal{"spanless tokens laid out past the end",
                "北京",
                {tok("北京"), tok("市")},
                "zh analyzer 'fake' token 1 ('市') is laid out at Span(start=2, end=3), reaching "
                "past the end of the 2-character text it analyzed"},
        Refusal{"own span past the end",
                "北京",
                {tok("北京", Span(1, 3))},
                "zh analyzer 'fake' token 0 ('北京') has span Span(start=1, end=3), reaching past "
                "the end of the 2-character text it analyzed"},
        Refusal{"overlapping spans",
                "北京市",
                {tok("北京", Span(0, 2)), tok("京市", Span(1, 3))},
                "zh analyzer 'fake' token 1 ('京市') starts at 1, before the previous token ended "
                "at 2; tokens must be ordered and non-overlapping"},
        Refusal{"spanless first token then an own span inside it",
                "北京市",
                {tok("北京市"), tok("京", Span(1, 2))},
                "zh analyzer 'fake' token 1 ('京') starts at 1, before the previous token ended "
                "at 3; tokens must be ordered and non-overlapping"},
        Refusal{"surface quoted with double quotes when it holds a single quote",
                "ab",
                {tok("it's", Span(0, 3))},
                "zh analyzer 'fake' token 0 (\"it's\") has span Span(start=0, end=3), reaching "
                "past the end of the 2-character text it analyzed"},
        Refusal{"own span past the end after words that are the text",
                "北京市长江大桥",
                {tok("北京", Span(0, 2)), tok("市长", Span(2, 4)), tok("江", Span(4, 5)),
                 tok("大桥", Span(5, 8))},
                "zh analyzer 'fake' token 3 ('大桥') has span Span(start=5, end=8), reaching past "
                "the end of the 7-character text it analyzed"},
        Refusal{"overlap after words that are the text",
                "北京市长江",
                {tok("北京", Span(0, 2)), tok("市长", Span(2, 4)), tok("长江", Span(3, 5))},
                "zh analyzer 'fake' token 2 ('长江') starts at 3, before the previous token ended "
                "at 4; tokens must be ordered and non-overlapping"},
        Refusal{"spanless token laid out past the end after words that are the text",
                "北京市长江大桥",
                {tok("北京", Span(0, 2)), tok("市长", Span(2, 4)), tok("江大桥", Span(4, 7)),
                 tok("路")},
                "zh analyzer 'fake' token 3 ('路') is laid out at Span(start=7, end=8), reaching "
                "past the end of the 7-character text it analyzed"},
        Refusal{"the range is counted in code points",
                "𠀀",
                {tok("𠀀", Span(0, 2))},
                "zh analyzer 'fake' token 0 ('𠀀') has span Span(start=0, end=2), reaching past "
                "the end of the 1-character text it analyzed"}));

TEST(Tokenize, TheNameInMessagesIsTheOneRequested) {
    Installed fake("fake", {tok("北京", Span(0, 5))});
    // "auto" delegating to the fake: the message names "auto".
    auto scope = analyzer_registry().overriding(
        {.name = "auto", .loader = [] {
             return std::shared_ptr<ChineseAnalyzer>(std::make_shared<AutoChineseAnalyzer>(
                 AutoChineseAnalyzer::Fields{.preferred = {"fake"}}));
         }});
    EXPECT_EQ(
        kelvara_test::message_of<core::FrontendContractError>([] { tokenize("北京"); }),
        "zh analyzer 'auto' token 0 ('北京') has span Span(start=0, end=5), reaching past the "
        "end of the 2-character text it analyzed");
}

// ---- accepted output and the mismatch warning ----------------------------------

TEST(Tokenize, GapsAndZeroWidthTokensPass) {
    const Tokens tokens = {tok("北京", Span(0, 2)), tok("", Span(2, 2)), tok("市", Span(3, 4))};
    Installed fake("fake", tokens);
    auto ctx = context_for("fake");
    EXPECT_EQ(tokenize("北京 市", &ctx), tokens);
    EXPECT_TRUE(ctx.warnings->empty());
}

// Text that is not UTF-8 is refused at its first ill-formed byte, whatever
// the analyzer answered for it.
TEST(Tokenize, IllFormedTextIsRefusedAtItsFirstBadByte) {
    struct Case {
        std::string text;
        std::size_t start;
        std::size_t end;
        core::Utf8Fault fault;
    };
    const std::vector<Case> cases = {
        {"北京\xff市", 6, 7, core::Utf8Fault::invalid_start_byte},
        {"\x80北京", 0, 1, core::Utf8Fault::invalid_start_byte},
        {"北京市\xe4\xba", 9, 11, core::Utf8Fault::unexpected_end},
        {"北\xe4\x41京", 3, 4, core::Utf8Fault::invalid_continuation_byte},
        {"ab\xed\xa0\x80", 2, 3, core::Utf8Fault::invalid_continuation_byte},
    };
    Installed fake("fake", {tok("北京", Span(0, 2))});
    for (const Case& c : cases) {
        auto ctx = context_for("fake");
        try {
            tokenize(c.text, &ctx);
            ADD_FAILURE() << c.start << ": accepted";
        } catch (const core::Utf8DecodeError& e) {
            EXPECT_EQ(e.start(), c.start);
            EXPECT_EQ(e.end(), c.end) << c.start;
            EXPECT_EQ(e.fault(), c.fault) << c.start;
        }
    }
}

// Words that match the text around one that does not: the warning quotes
// the source under that word's own span, not under a neighbour's.
TEST(Tokenize, MismatchBetweenMatchingWordsQuotesItsOwnSource) {
    const Tokens tokens = {tok("北京", Span(0, 2)), tok("南", Span(2, 3)), tok("长", Span(3, 4)),
                           tok("江", Span(4, 5))};
    Installed fake("fake", tokens);
    auto ctx = context_for("fake");
    EXPECT_EQ(tokenize("北京市长沙", &ctx), tokens);
    ASSERT_EQ(ctx.warnings->size(), 2U);
    EXPECT_EQ(ctx.warnings->warnings()[0].message,
              "zh analyzer 'fake' token 1 claims surface '南' at Span(start=2, end=3), where the "
              "source reads '市'");
    EXPECT_EQ(ctx.warnings->warnings()[1].message,
              "zh analyzer 'fake' token 3 claims surface '江' at Span(start=4, end=5), where the "
              "source reads '沙'");
}

TEST(Tokenize, SurfaceThatDiffersFromTheSourceIsOnlyAWarning) {
    const Tokens tokens = {tok("南京", Span(0, 2)), tok("市", Span(2, 3))};
    Installed fake("fake", tokens);
    auto ctx = context_for("fake");
    EXPECT_EQ(tokenize("北京市", &ctx), tokens);  // spans kept as written
    ASSERT_EQ(ctx.warnings->size(), 1U);
    const core::Warning& w = ctx.warnings->warnings()[0];
    EXPECT_EQ(w.code, "TOKEN_SPAN_MISMATCH");
    EXPECT_EQ(w.message,
              "zh analyzer 'fake' token 0 claims surface '南京' at Span(start=0, end=2), where the "
              "source reads '北京'");
    EXPECT_EQ(w.level, core::WarningLevel::warn);
    EXPECT_EQ(w.surface, std::optional<std::string>("南京"));
    EXPECT_EQ(w.span, std::optional<Span>(Span(0, 2)));
    EXPECT_EQ(w.source, std::optional<std::string>("frontend.zh.analyzer"));

    // Without a context nothing is compared.
    auto scope = analyzer_registry().overriding(
        {.name = "auto", .loader = [a = fake.analyzer] { return a; }});
    EXPECT_EQ(tokenize("北京市"), tokens);

    // Strict mode turns the warning into its error.
    auto strict = context_for("fake", "strict");
    EXPECT_THROW(tokenize("北京市", &strict), core::StrictModeError);
}

TEST(Tokenize, MismatchCasesAreJudgedInPlace) {
    struct Case {
        const char* what;
        std::string text;
        Tokens tokens;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"span longer than the surface",
         "北京市",
         {tok("北京", Span(0, 3))},
         {"zh analyzer 'fake' token 0 claims surface '北京' at Span(start=0, end=3), where the "
          "source reads '北京市'"}},
        {"a spanless token is never compared", "北京", {tok("南京")}, {}},
        {"surface matching at a later offset",
         "a北京",
         {tok("a", Span(0, 1)), tok("北京", Span(1, 3))},
         {}},
        {"the text's quoted form escapes what it must",
         "a\tb",
         {tok("abc", Span(0, 3))},
         {"zh analyzer 'fake' token 0 claims surface 'abc' at Span(start=0, end=3), where the "
          "source reads 'a\\tb'"}},
        {"words of three-byte characters are read where they stand after one that differs",
         "北京市长江大桥",
         {tok("北京", Span(0, 2)), tok("市长", Span(2, 4)), tok("大江", Span(4, 6)),
          tok("桥", Span(6, 7))},
         {"zh analyzer 'fake' token 2 claims surface '大江' at Span(start=4, end=6), where the "
          "source reads '江大'"}},
        {"the text's bytes under too short a span",
         "北京市",
         {tok("北京市", Span(0, 2)), tok("", Span(3, 3))},
         {"zh analyzer 'fake' token 0 claims surface '北京市' at Span(start=0, end=2), where the "
          "source reads '北京'"}},
        {"a four-byte surface in a text of three-byte characters",
         "北京市",
         {tok("北京", Span(0, 2)), tok("𠀀", Span(2, 3))},
         {"zh analyzer 'fake' token 1 claims surface '𠀀' at Span(start=2, end=3), where the "
          "source reads '市'"}},
        {"a gap between words of three-byte characters",
         "北京市长",
         {tok("北", Span(0, 1)), tok("市长", Span(2, 4))},
         {}},
        {"later words are read where they stand, past gaps, spanless and astral words",
         "北京𠀀 上海市南京路",
         {tok("北京", Span(0, 2)), tok("𠀀"), tok("上海", Span(4, 6)), tok("市", Span(6, 7)),
          tok("东京", Span(7, 9)), tok("路", Span(9, 10))},
         {"zh analyzer 'fake' token 4 claims surface '东京' at Span(start=7, end=9), where the "
          "source reads '南京'"}},
    };
    for (const auto& c : cases) {
        Installed fake("fake", c.tokens);
        auto ctx = context_for("fake");
        EXPECT_EQ(tokenize(c.text, &ctx), c.tokens) << c.what;
        std::vector<std::string> messages;
        for (const auto& w : *ctx.warnings) messages.push_back(w.message);
        EXPECT_EQ(messages, c.messages) << c.what;
    }
}

// ---- the personal segmentation dictionary --------------------------------------

TEST(Tokenize, AppliesTheUserSegmentationDictionaryAfterTheChecks) {
    auto ctx = context_for("char");
    ctx.options.user_seg_dict = std::map<std::string, std::vector<std::string>>{
        {"北京", {"北京"}}, {"清华大学", {"清华", "大学"}}, {"国", {"国"}}};
    EXPECT_EQ(tokenize("北京的清华大学", &ctx),
              (Tokens{mine("北京", Span(0, 2)), tok("的", Span(2, 3)), mine("清华", Span(3, 5)),
                      mine("大学", Span(5, 7))}));
    // Through the default analyzer (jieba) as well.
    core::FrontendContext by_default("cn_current");
    by_default.options.user_seg_dict =
        std::map<std::string, std::vector<std::string>>{{"清华大学", {"清华", "大学"}}};
    EXPECT_EQ(tokenize("我来到北京清华大学", &by_default),
              (Tokens{tok("我", Span(0, 1)), tok("来到", Span(1, 3)), tok("北京", Span(3, 5)),
                      mine("清华", Span(5, 7)), mine("大学", Span(7, 9))}));
}

TEST(Tokenize, UnusableDictionaryLeavesTheTokensAsTheAnalyzerGaveThem) {
    const Tokens tokens = {ChineseToken{.surface = "国", .pos = "n", .span = Span(0, 1)},
                           ChineseToken{.surface = "家", .pos = "n", .span = Span(1, 2)}};
    Installed fake("fake", tokens);
    auto ctx = context_for("fake");
    ctx.options.user_seg_dict = std::map<std::string, std::vector<std::string>>{
        {"国家", {"国", "家", "们"}}, {"国", {"国"}}, {"家", {}}};
    EXPECT_EQ(tokenize("国家", &ctx), tokens);  // tags kept: no pass ran
    ctx.options.user_seg_dict = std::map<std::string, std::vector<std::string>>{};
    EXPECT_EQ(tokenize("国家", &ctx), tokens);
}

// ---- lifting spans -------------------------------------------------------------

TEST(ShiftTokenSpans, LiftsOwnAndLaidOutSpans) {
    const Tokens input = {tok("北京", Span(0, 2)), tok("市"), tok("海淀区")};
    const Tokens kept = input;
    EXPECT_EQ(shift_token_spans(input, 5),
              (Tokens{tok("北京", Span(5, 7)), tok("市", Span(7, 8)), tok("海淀区", Span(8, 11))}));
    EXPECT_EQ(input, kept);  // the caller's tokens are untouched
    // Base 0 with a spanless token: laid out just the same.
    EXPECT_EQ(shift_token_spans(Tokens{tok("北京"), tok("市")}, 0),
              (Tokens{tok("北京", Span(0, 2)), tok("市", Span(2, 3))}));
    // Own spans are kept as written even where they leave a gap.
    EXPECT_EQ(shift_token_spans(Tokens{tok("北", Span(1, 2)), tok("京")}, 3),
              (Tokens{tok("北", Span(4, 5)), tok("京", Span(5, 6))}));
    // Every other field comes along.
    const ChineseToken full{
        .surface = "行", .pos = "v", .span = Span(0, 1), .pinyin = "xing2", .confidence = 0.5};
    ChineseToken lifted = full;
    lifted.span = Span(2, 3);
    EXPECT_EQ(shift_token_spans(Tokens{full}, 2), Tokens{lifted});
}

TEST(ShiftTokenSpans, BaseZeroWithEverySpanReturnsTheSameVector) {
    Tokens input = {tok("北京", Span(0, 2)), tok("市", Span(2, 3))};
    const Tokens kept = input;
    const ChineseToken* buffer = input.data();
    const Tokens out = shift_token_spans(std::move(input), 0);
    EXPECT_EQ(out, kept);
    EXPECT_EQ(out.data(), buffer);
    EXPECT_TRUE(shift_token_spans(Tokens{}, 0).empty());
}

TEST(ShiftTokenSpans, NegativeResultIsRefusedBySpan) {
    EXPECT_EQ(kelvara_test::message_of<core::ValueError>(
                  [] { shift_token_spans(Tokens{tok("北京", Span(0, 2))}, -1); }),
              "invalid span: start=-1 end=1");
    EXPECT_EQ(shift_token_spans(Tokens{tok("北京", Span(3, 5))}, -3),
              (Tokens{tok("北京", Span(0, 2))}));
}

// ---- tokens into inline nodes --------------------------------------------------

// "W s..e reading" for a Word, "_ s..e" for a Space.
std::vector<std::string> describe(const std::vector<ir::InlinePtr>& nodes) {
    std::vector<std::string> out;
    for (const auto& node : nodes) {
        std::string line;
        const std::string where = node->span ? std::to_string(node->span->start()) + ".." +
                                                   std::to_string(node->span->end())
                                             : "none";
        if (node->kind() == ir::InlineKind::word) {
            const auto& word = static_cast<const ir::Word&>(*node);
            line = "W '" + node->surface + "' " + where + " " + word.reading.value_or("-");
        } else if (node->kind() == ir::InlineKind::space) {
            line = "_ '" + node->surface + "' " + where;
        } else {
            line = "? " + std::string(node->tag());
        }
        out.push_back(line);
    }
    return out;
}

TEST(TokensToInline, WordsAlternateWithZeroWidthSpaces) {
    struct Case {
        const char* what;
        Tokens tokens;
        std::vector<std::string> nodes;
    };
    ChineseToken read = tok("北京", Span(10, 12));
    read.pinyin = "bei3 jing1";
    read.pos = "ns";
    read.confidence = 0.9;
    const std::vector<Case> cases = {
        {"no tokens", {}, {}},
        {"one token, reading carried", {read}, {"W '北京' 10..12 bei3 jing1"}},
        {"three adjacent",
         {tok("北京", Span(10, 12)), tok("的", Span(12, 13)), tok("大学", Span(13, 15))},
         {"W '北京' 10..12 -", "_ '' 12..12", "W '的' 12..13 -", "_ '' 13..13",
          "W '大学' 13..15 -"}},
        {"a gap: the space sits at the end of the earlier word",
         {tok("北京", Span(0, 2)), tok("大学", Span(3, 5))},
         {"W '北京' 0..2 -", "_ '' 2..2", "W '大学' 3..5 -"}},
        {"spanless tokens laid out from a cursor",
         {tok("北京"), tok("的"), tok("清华园")},
         {"W '北京' 0..2 -", "_ '' 2..2", "W '的' 2..3 -", "_ '' 3..3", "W '清华园' 3..6 -"}},
        {"an empty token is still a word between two spaces",
         {tok("北京", Span(0, 2)), tok("", Span(2, 2)), tok("，", Span(2, 3))},
         {"W '北京' 0..2 -", "_ '' 2..2", "W '' 2..2 -", "_ '' 2..2", "W '，' 2..3 -"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(tokens_to_inline(c.tokens)), c.nodes) << c.what;
        EXPECT_EQ(describe(facade::tokens_to_inline(c.tokens)), c.nodes) << c.what;
    }
}

TEST(TokensToInline, BuildsPlainWordAndSpaceNodes) {
    ChineseToken read = tok("北京", Span(0, 2));
    read.pinyin = "bei3 jing1";
    const auto nodes = tokens_to_inline(Tokens{read, tok("市", Span(2, 3))});
    ASSERT_EQ(nodes.size(), 3U);
    EXPECT_EQ(*nodes[0], ir::Word("北京", Span(0, 2), "bei3 jing1"));
    EXPECT_EQ(*nodes[1], ir::Space("", Span(2, 2)));
    EXPECT_EQ(*nodes[2], ir::Word("市", Span(2, 3)));
}

TEST(TokensToInline, WordsOfOneRunShareOneOwnerAndOutliveTheList) {
    // Laid out past the pooled offsets, so that every word is the run's own.
    const std::int64_t base = WORD_POOL_OFFSETS;
    Tokens tokens;
    std::int64_t at = base;
    for (int i = 0; i < 200; ++i) {
        const std::int64_t length = i % 2 == 0 ? 2 : 1;
        tokens.push_back(tok(i % 2 == 0 ? "北京" : "的", Span(at, at + length)));
        at += length;
    }
    ir::InlinePtr kept;
    ir::InlinePtr first;
    {
        const auto nodes = tokens_to_inline(tokens);
        ASSERT_EQ(nodes.size(), 399U);
        // One owner for the words of the whole run: no allocation and count
        // per node.
        for (std::size_t i = 0; i < nodes.size(); i += 2) {
            EXPECT_FALSE(nodes[i].owner_before(nodes.front()) ||
                         nodes.front().owner_before(nodes[i]))
                << i;
        }
        EXPECT_GT(nodes.front().use_count(), 0);
        kept = nodes[396];
        first = nodes[0];
    }
    // The list is gone; the nodes taken from it are whole.
    EXPECT_EQ(*kept, ir::Word("北京", Span(base + 297, base + 299)));
    EXPECT_EQ(*first, ir::Word("北京", Span(base, base + 2)));
    // A second run has an owner of its own.
    const auto other = tokens_to_inline(Tokens{tok("市", Span(base, base + 1))});
    EXPECT_TRUE(other.front().owner_before(kept) || kept.owner_before(other.front()));
}

// Whether readings are shared or each word's is held in its run, from tokens
// lent or given up: every word reads its own reading, and keeps it once the
// tokens and the list are gone.
TEST(TokensToInline, ReadingsOfARunStayWholeWithSharingOnOrOff) {
    const std::int64_t base = WORD_POOL_OFFSETS;  // past the pool: the run's own words
    const std::vector<std::pair<std::string, std::optional<std::string>>> words = {
        {"北京", "bei3 jing1"},
        {"的", "de5"},
        {"市", std::nullopt},
        {"中华人民共和国", "zhong1 hua2 ren2 min2 gong4 he2 guo2"},
        {"", ""},
    };
    const bool was_sharing = ir::reading_sharing();
    for (const bool sharing : {false, true}) {
        for (const bool given : {false, true}) {
            SCOPED_TRACE(std::string(sharing ? "sharing" : "not sharing") +
                         (given ? ", tokens given up" : ", tokens lent"));
            ir::set_reading_sharing(sharing);
            std::vector<ir::InlinePtr> kept;
            {
                Tokens tokens;
                std::int64_t at = base;
                for (const auto& [surface, pinyin] : words) {
                    const auto length = static_cast<std::int64_t>(core::cp_length(surface));
                    ChineseToken token = tok(surface, Span(at, at + length));
                    token.pinyin = pinyin;
                    tokens.push_back(std::move(token));
                    at += length;
                }
                const auto nodes =
                    given ? tokens_to_inline(std::move(tokens)) : tokens_to_inline(tokens);
                ASSERT_EQ(nodes.size(), 2 * words.size() - 1);
                for (std::size_t i = 0; i < nodes.size(); i += 2) kept.push_back(nodes[i]);
            }
            std::vector<ir::Word> expected;
            std::int64_t at = base;
            for (const auto& [surface, pinyin] : words) {
                const auto length = static_cast<std::int64_t>(core::cp_length(surface));
                expected.emplace_back(surface, Span(at, at + length), pinyin);
                at += length;
            }
            // A copy made now must not lean on the run, which goes with its
            // last word.
            const ir::Word copy = static_cast<const ir::Word&>(*kept[3]);
            ASSERT_EQ(kept.size(), expected.size());
            for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(*kept[i], expected[i]) << i;
            kept.clear();
            EXPECT_EQ(copy, expected[3]);
            EXPECT_EQ(copy.reading, words[3].second);
        }
    }
    ir::set_reading_sharing(was_sharing);
}

TEST(TokensToInline, WithThePoolOffEveryRunHasItsOwnWords) {
    // A run that drops its nodes once written gains nothing from the pool:
    // the same word at the same place is a node of each run, and the pool
    // takes nothing.
    set_word_pool_enabled(false);
    const std::size_t pooled = word_pool_size();
    const auto a = tokens_to_inline(Tokens{tok("天津", Span(8, 10))});
    const auto b = tokens_to_inline(Tokens{tok("天津", Span(8, 10))});
    EXPECT_NE(a[0].get(), b[0].get());
    EXPECT_GT(a[0].use_count(), 0);
    EXPECT_EQ(*a[0], *b[0]);
    EXPECT_EQ(word_pool_size(), pooled);
    set_word_pool_enabled(true);
    const auto c = tokens_to_inline(Tokens{tok("天津", Span(8, 10))});
    const auto d = tokens_to_inline(Tokens{tok("天津", Span(8, 10))});
    EXPECT_EQ(c[0].get(), d[0].get());
    EXPECT_EQ(word_pool_size(), pooled + 1);
}

TEST(TokensToInline, ShortWordsNearTheLeafStartAreOneNodeAcrossRuns) {
    // The same word with the same reading at the same offset in two runs is
    // one pooled node with no owner to count; it stays whole after both runs
    // are gone. Another reading, surface or span is another node.
    set_word_pool_enabled(true);
    ChineseToken read = tok("北京", Span(4, 6));
    read.pinyin = "bei3 jing1";
    ChineseToken other_reading = read;
    other_reading.pinyin = "bei3 jing4";
    ir::InlinePtr kept;
    {
        const auto a = tokens_to_inline(Tokens{tok("上海", Span(2, 4)), read});
        const auto b = tokens_to_inline(Tokens{tok("的", Span(3, 4)), read, tok("人", Span(6, 7))});
        const auto c = tokens_to_inline(Tokens{other_reading});
        const auto d = tokens_to_inline(Tokens{tok("北京", Span(4, 6))});
        const auto e = tokens_to_inline(Tokens{tok("北京", Span(5, 7))});
        ASSERT_EQ(a.size(), 3U);
        ASSERT_EQ(b.size(), 5U);
        EXPECT_EQ(a[2].get(), b[2].get());
        EXPECT_EQ(a[2].use_count(), 0);
        EXPECT_NE(a[2].get(), c[0].get());
        EXPECT_NE(a[2].get(), d[0].get());
        EXPECT_NE(d[0].get(), e[0].get());
        EXPECT_EQ(*c[0], ir::Word("北京", Span(4, 6), "bei3 jing4"));
        EXPECT_EQ(*d[0], ir::Word("北京", Span(4, 6)));
        EXPECT_EQ(*e[0], ir::Word("北京", Span(5, 7)));
        kept = b[2];
    }
    EXPECT_EQ(*kept, ir::Word("北京", Span(4, 6), "bei3 jing1"));
    EXPECT_EQ(tokens_to_inline(Tokens{read}).front().get(), kept.get());
}

TEST(TokensToInline, LongWordsAndWordsFarIntoALeafAreTheRunsOwn) {
    set_word_pool_enabled(true);
    // A surface or reading longer than 15 bytes, or a start at or past the
    // pooled offsets: a node of the run, equal to the word and made anew
    // for each run.
    ChineseToken long_reading = tok("中华人民", Span(0, 4));
    long_reading.pinyin = "zhong1 hua2 ren2 min2";
    const Tokens cases[] = {
        {tok("中华人民共和国", Span(0, 7))},
        {long_reading},
        {tok("北京", Span(WORD_POOL_OFFSETS, WORD_POOL_OFFSETS + 2))},
    };
    for (const Tokens& tokens : cases) {
        const auto first = tokens_to_inline(tokens);
        const auto second = tokens_to_inline(tokens);
        ASSERT_EQ(first.size(), 1U);
        EXPECT_GT(first.front().use_count(), 0) << tokens.front().surface;
        EXPECT_NE(first.front().get(), second.front().get()) << tokens.front().surface;
        EXPECT_EQ(*first.front(),
                  ir::Word(tokens.front().surface, tokens.front().span, tokens.front().pinyin));
    }
}

TEST(TokensToInline, ThreadsInterningTheSameWordsGetTheSameNodes) {
    // Compile threads meet in the pool: every thread gets the one node of
    // each word, and each node is whole.
    set_word_pool_enabled(true);
    constexpr int threads = 8;
    constexpr int words = 300;
    std::vector<std::vector<ir::InlinePtr>> seen(threads);
    std::latch start(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < words; ++i) {
                ChineseToken token = tok("词", Span(i, i + 1));
                token.pinyin = "ci2";
                seen[static_cast<std::size_t>(t)].push_back(
                    tokens_to_inline(Tokens{token}).front());
            }
        });
    }
    for (auto& worker : workers) worker.join();
    for (int i = 0; i < words; ++i) {
        const auto& first = seen.front()[static_cast<std::size_t>(i)];
        EXPECT_EQ(*first, ir::Word("词", Span(i, i + 1), "ci2"));
        for (int t = 1; t < threads; ++t) {
            EXPECT_EQ(seen[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)].get(),
                      first.get())
                << t << " " << i;
        }
    }
}

TEST(TokensToInline, SpacesAtOneOffsetAreOneNodeAcrossRuns) {
    // Two runs of different words whose second word starts at offset 2: the
    // space before it is the same object in both, and stays whole after
    // both runs are gone.
    ir::InlinePtr space;
    {
        const auto a = tokens_to_inline(Tokens{tok("北京"), tok("市")});
        const auto b = tokens_to_inline(Tokens{tok("上海"), tok("人"), tok("的")});
        ASSERT_EQ(a.size(), 3U);
        ASSERT_EQ(b.size(), 5U);
        EXPECT_EQ(a[1].get(), b[1].get());
        EXPECT_NE(b[1].get(), b[3].get());
        EXPECT_EQ(*b[3], ir::Space("", Span(3, 3)));
        space = a[1];
    }
    EXPECT_EQ(*space, ir::Space("", Span(2, 2)));
}

TEST(TokensToInline, SpacesFarIntoALeafGetTheirOwnNodes) {
    // A leaf-local start far beyond the shared offsets: each space is a node
    // of its own, at the right place, and outlives the list.
    const std::int64_t base = 100000;
    ir::InlinePtr space;
    {
        const auto nodes = tokens_to_inline(
            Tokens{tok("北京", Span(base, base + 2)), tok("市", Span(base + 2, base + 3))});
        ASSERT_EQ(nodes.size(), 3U);
        EXPECT_EQ(*nodes[1], ir::Space("", Span(base + 2, base + 2)));
        const auto again = tokens_to_inline(
            Tokens{tok("上海", Span(base, base + 2)), tok("人", Span(base + 2, base + 3))});
        EXPECT_NE(nodes[1].get(), again[1].get());
        space = nodes[1];
    }
    EXPECT_EQ(*space, ir::Space("", Span(base + 2, base + 2)));
}

// ---- the facade ------------------------------------------------------------------

TEST(Facade, ListsEveryAnalyzerAndRunsTheBoundaryPass) {
    EXPECT_EQ(facade::list_analyzers(),
              (std::vector<std::string>{"auto", "char", "hanlp", "jieba", "thulac"}));
    EXPECT_EQ(facade::shift_token_spans(Tokens{tok("北")}, 1), Tokens{tok("北", Span(1, 2))});
    std::vector<ir::InlinePtr> one = {std::make_shared<const ir::Word>("北", Span(0, 1))};
    EXPECT_EQ(facade::insert_cross_kind_boundary_spaces(one, {}).size(), 1U);
}

}  // namespace
}  // namespace kelvara::frontend::zh
