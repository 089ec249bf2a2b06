#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/span.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/frontend/zh/analyzer/adapters/auto.hpp"
#include "kelvara/frontend/zh/analyzer/adapters/char.hpp"
#include "kelvara/frontend/zh/analyzer/adapters/jieba.hpp"
#include "kelvara/frontend/zh/analyzer/registry.hpp"
#include "kelvara/frontend/zh/jieba_engine.hpp"
#include "kelvara/frontend/zh/word_joining.hpp"
#include "kelvara/plugin/context.hpp"
#include "support/error_message.hpp"

namespace kelvara::frontend::zh {
namespace {

using core::Span;
namespace fs = std::filesystem;

// A segmenter double that records what it was asked and answers a fixed list.
struct FakeSegmenter {
    std::vector<JiebaToken> answer;
    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();

    JiebaChineseAnalyzer::TokenizeFn fn() const {
        return [answer = answer, calls = calls](std::string_view text) {
            calls->emplace_back(text);
            return answer;
        };
    }
};

TEST(JiebaAnalyzer, EmptyTextNeverReachesTheSegmenter) {
    FakeSegmenter fake{{{"x", 0, 1}}};
    const JiebaChineseAnalyzer analyzer(fake.fn());
    EXPECT_TRUE(analyzer.analyze("", nullptr).empty());
    EXPECT_TRUE(fake.calls->empty());
    // Not even a record without a segmenter fails on empty text.
    EXPECT_TRUE(JiebaChineseAnalyzer().analyze("", nullptr).empty());
}

TEST(JiebaAnalyzer, WordsAndOffsetsPassThroughUnchanged) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<JiebaToken> words;
        std::vector<ChineseToken> expected;
    };
    const std::vector<Case> cases = {
        {"words with punctuation",
         "很好，很好",
         {{"很好", 0, 2}, {"，", 2, 3}, {"很好", 3, 5}},
         {{.surface = "很好", .span = Span(0, 2)},
          {.surface = "，", .span = Span(2, 3)},
          {.surface = "很好", .span = Span(3, 5)}}},
        // A pair that does not match its word is not repaired here; the
        // tokenization entry reports it.
        {"mismatching offsets kept",
         "北京",
         {{"南京", 0, 2}, {"多", 5, 9}},
         {{.surface = "南京", .span = Span(0, 2)}, {.surface = "多", .span = Span(5, 9)}}},
        {"segmenter gives nothing", "北京", {}, {}},
    };
    for (const auto& c : cases) {
        FakeSegmenter fake{c.words};
        const JiebaChineseAnalyzer analyzer(fake.fn());
        core::FrontendContext ctx("cn_current");
        EXPECT_EQ(analyzer.analyze(c.text, &ctx), c.expected) << c.what;
        EXPECT_EQ(analyzer.analyze(c.text, nullptr), c.expected) << c.what;
        // One call per analyze, with the whole text; nothing reported.
        EXPECT_EQ(*fake.calls, (std::vector<std::string>{c.text, c.text})) << c.what;
        EXPECT_TRUE(ctx.warnings->empty()) << c.what;
    }
}

TEST(JiebaAnalyzer, FailuresOfTheSegmenterAndBadOffsetsPropagate) {
    const JiebaChineseAnalyzer throwing([](std::string_view) -> std::vector<JiebaToken> {
        throw core::RuntimeError("segmenter broke");
    });
    EXPECT_EQ(
        kelvara_test::message_of<core::RuntimeError>([&] { throwing.analyze("中", nullptr); }),
        "segmenter broke");

    const JiebaChineseAnalyzer backwards([](std::string_view) {
        return std::vector<JiebaToken>{{"中", 3, 2}};
    });
    EXPECT_EQ(kelvara_test::message_of<core::ValueError>([&] { backwards.analyze("中", nullptr); }),
              "invalid span: start=3 end=2");

    EXPECT_THROW(JiebaChineseAnalyzer().analyze("中", nullptr), core::TypeError);
}

TEST(JiebaAnalyzer, RealLoaderSegmentsWithTheShippedDictionary) {
    ASSERT_TRUE(jieba_probe()());
    const auto analyzer = load_jieba_analyzer();
    ASSERT_NE(dynamic_cast<const JiebaChineseAnalyzer*>(analyzer.get()), nullptr);
    const std::vector<ChineseToken> expected = {
        {.surface = "我", .span = Span(0, 1)},
        {.surface = "来到", .span = Span(1, 3)},
        {.surface = "北京", .span = Span(3, 5)},
        {.surface = "清华大学", .span = Span(5, 9)},
    };
    EXPECT_EQ(analyzer->analyze("我来到北京清华大学", nullptr), expected);
    // Run after run, each text gets its own words and nothing of the last.
    const std::vector<ChineseToken> second = {{.surface = "北京", .span = Span(0, 2)}};
    EXPECT_EQ(analyzer->analyze("北京", nullptr), second);
    EXPECT_EQ(analyzer->analyze("我来到北京清华大学", nullptr), expected);
    // Its segmenter function cuts with the same engine.
    const auto& loaded = dynamic_cast<const JiebaChineseAnalyzer&>(*analyzer);
    ASSERT_TRUE(loaded.tokenize_fn);
    EXPECT_EQ(loaded.tokenize_fn("北京"), (std::vector<JiebaToken>{{"北京", 0, 2}}));
    EXPECT_NE(load_jieba_analyzer(), analyzer);  // each call builds a new one
}

// Texts of every kind the segmenter meets: the analyzer over the engine
// (surfaces taken from the text at the engine's cuts) and the one over the
// engine's word list (surfaces as the segmenter made them) give the same
// tokens, or fail alike.
const std::vector<std::string>& mixed_texts() {
    static const std::vector<std::string> texts = {
        "",
        "我来到北京清华大学",
        "𠀀和𪚥，😀北京",               // beyond U+FFFF
        "hello world C++ A_B#1",       // Latin
        "2024年3月5日，增长了3.5%。",  // digits
        "a\r\n\r b\t\n",               // white space, CR LF
        "「引号」（括号）——破折号……",  // punctuation only
        "他来到了网易杭研大厦ÅÉ",      // the tagger; two-byte letters
        std::string(1, 'x'),           // one byte
    };
    return texts;
}

TEST(JiebaAnalyzer, EngineCutsGiveTheTokensOfTheGeneralPath) {
    const auto& engine = JiebaEngine::shipped();
    const JiebaChineseAnalyzer direct(engine);
    const JiebaChineseAnalyzer general(
        [engine](std::string_view text) { return engine->tokenize(text); });
    for (const std::string& text : mixed_texts()) {
        const std::vector<ChineseToken> tokens = direct.analyze(text, nullptr);
        EXPECT_EQ(tokens, general.analyze(text, nullptr)) << text;
        // What the fast path claims: each token is the text under its span,
        // and the spans tile the text in order.
        const std::u32string cps = core::to_u32(text);
        std::int64_t at = 0;
        for (const ChineseToken& token : tokens) {
            ASSERT_TRUE(token.span) << text;
            EXPECT_EQ(token.span->start(), at) << text;
            EXPECT_EQ(token.surface,
                      core::to_utf8(cps.substr(token.span->start(), token.span->length())))
                << text;
            EXPECT_FALSE(token.pos || token.pinyin || token.confidence || token.user_division);
            at = token.span->end();
        }
        EXPECT_EQ(at, static_cast<std::int64_t>(cps.size())) << text;
    }
    // Ill-formed bytes fail both paths with the same error.
    for (const std::string& bad :
         {std::string("北京\xff\xfe"), std::string("\xe5\x8c"), std::string("ab\xc0\x80")}) {
        const std::string direct_error =
            kelvara_test::message_of<core::Utf8DecodeError>([&] { direct.analyze(bad, nullptr); });
        EXPECT_FALSE(direct_error.empty());
        EXPECT_EQ(direct_error, kelvara_test::message_of<core::Utf8DecodeError>(
                                    [&] { general.analyze(bad, nullptr); }));
    }
}

TEST(JiebaAnalyzer, OnlyTheEngineItselfVouchesForItsTokens) {
    const auto& engine = JiebaEngine::shipped();
    EXPECT_TRUE(JiebaChineseAnalyzer(engine).tokens_are_text());
    EXPECT_TRUE(load_jieba_analyzer()->tokens_are_text());
    // A segmenter function's words are checked where they enter.
    EXPECT_FALSE(JiebaChineseAnalyzer([engine](std::string_view text) {
                     return engine->tokenize(text);
                 }).tokens_are_text());
    EXPECT_FALSE(JiebaChineseAnalyzer().tokens_are_text());
    // The automatic choice says what its delegate says, once it has one.
    const AutoChineseAnalyzer automatic({.preferred = {"jieba"}});
    EXPECT_FALSE(automatic.tokens_are_text());
    EXPECT_EQ(automatic.analyze("北京", nullptr).size(), 1U);
    EXPECT_TRUE(automatic.tokens_are_text());
    const AutoChineseAnalyzer by_character({.preferred = {"char"}});
    EXPECT_FALSE(by_character.analyze("北京", nullptr).empty());
    EXPECT_FALSE(by_character.tokens_are_text());
}

// The entry's checks still run for a segmenter function: a word that is not
// the text under its span is reported, one past the text refused.
TEST(JiebaAnalyzer, TokensOfASegmenterFunctionAreStillChecked) {
    core::Registry<ChineseAnalyzer>& registry = analyzer_registry();
    const std::string name = "test_jieba_checked_fn";
    registry.register_adapter(name, []() -> std::shared_ptr<ChineseAnalyzer> {
        return std::make_shared<JiebaChineseAnalyzer>([](std::string_view text) {
            if (text == "北京") return std::vector<JiebaToken>{{"南京", 0, 2}};
            return std::vector<JiebaToken>{{"北", 0, 5}};
        });
    });
    core::FrontendContext ctx("cn_current");
    ctx.options.zh_analyzer = name;
    EXPECT_EQ(tokenize("北京", &ctx).size(), 1U);
    ASSERT_EQ(ctx.warnings->size(), 1U);
    EXPECT_EQ(ctx.warnings->warnings().front().code, "TOKEN_SPAN_MISMATCH");
    EXPECT_THROW(tokenize("北", &ctx), core::FrontendContractError);
    registry.unregister(name);
}

// The segmenter and the word list read the shipped dictionary through one
// mapping of its file, not one each (it is the largest file the engine reads,
// and a run touches most of it).
TEST(JiebaAnalyzer, SegmenterAndWordListShareOneMappingOfTheDictionary) {
    const auto analyzer = load_jieba_analyzer();
    const WordFrequency frequency = shipped_word_frequency();
    ASSERT_TRUE(frequency);
    EXPECT_GT(frequency("北京"), 0U);
    EXPECT_EQ(analyzer->analyze("北京", nullptr).size(), 1U);
    const std::string name = JiebaEngine::default_resource_path().filename().string();
    std::ifstream maps("/proc/self/maps");
    ASSERT_TRUE(maps);
    int mappings = 0;
    for (std::string line; std::getline(maps, line);) {
        if (line.ends_with("/" + name)) ++mappings;
    }
    EXPECT_EQ(mappings, 1);
    EXPECT_EQ(JiebaEngine::shipped(), JiebaEngine::shipped());
}

class MissingResource : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kelvara-jieba-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        missing_ = dir_ / "jieba.dict.bin";
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    fs::path missing_;
};

TEST_F(MissingResource, ProbeSaysAbsentAndLoaderReportsTheModule) {
    EXPECT_FALSE(jieba_probe(missing_)());
    try {
        load_jieba_analyzer(missing_);
        FAIL() << "no error";
    } catch (const core::ModuleNotFoundError& error) {
        EXPECT_EQ(error.name(), std::optional<std::string>("jieba"));
    }
    // A folder of that name is not the resource either.
    fs::create_directories(missing_);
    EXPECT_FALSE(jieba_probe(missing_)());
}

TEST_F(MissingResource, RegistryReportsTheMissingExtraAndAutoFallsToChar) {
    core::Registry<ChineseAnalyzer> registry("zh_analyzer", core::protocol_of<ChineseAnalyzer>());
    registry.register_adapter("char", load_char_analyzer);
    registry.register_adapter("jieba", [path = missing_] { return load_jieba_analyzer(path); },
                              {.extra = "jieba", .probe = jieba_probe(missing_)});
    EXPECT_FALSE(registry.available("jieba"));
    EXPECT_EQ(registry.available_names(), std::vector<std::string>{"char"});
    try {
        registry.get("jieba");
        FAIL() << "no error";
    } catch (const core::MissingExtraError& error) {
        EXPECT_EQ(error.adapter(), "jieba");
        EXPECT_EQ(error.extra(), "jieba");
        EXPECT_EQ(error.missing_module(), std::optional<std::string>("jieba"));
    }
    const AutoChineseAnalyzer automatic({.preferred = {"jieba", "char"}, .registry = &registry});
    EXPECT_EQ(automatic.load_delegate(), registry.get("char"));
    EXPECT_EQ(automatic.analyze("北京", nullptr).size(), 2U);
}

TEST_F(MissingResource, DamagedResourceStopsTheAutomaticWalk) {
    {
        std::ofstream out(missing_, std::ios::binary);
        out << "not a dictionary";
    }
    EXPECT_TRUE(jieba_probe(missing_)());  // present, so the probe says yes
    core::Registry<ChineseAnalyzer> registry("zh_analyzer");
    registry.register_adapter("char", load_char_analyzer);
    registry.register_adapter("jieba", [path = missing_] { return load_jieba_analyzer(path); },
                              {.extra = "jieba"});
    // A present but broken engine is not "unavailable": auto does not hide it.
    const AutoChineseAnalyzer automatic({.preferred = {"jieba", "char"}, .registry = &registry});
    EXPECT_THROW(automatic.load_delegate(), core::ConfigurationError);
}

}  // namespace
}  // namespace kelvara::frontend::zh
