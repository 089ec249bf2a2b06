#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kelvara/core/span.hpp"
#include "kelvara/frontend/zh/analyzer/adapters/char.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::frontend::zh {
namespace {

using core::Span;

struct CharCase {
    const char* what;
    std::string text;
    std::vector<std::string> surfaces;
};

class CharAnalyzerTable : public ::testing::TestWithParam<CharCase> {};

// Every code point is one token with span [i, i + 1), no tag, no reading;
// the surfaces joined give the text back.
TEST_P(CharAnalyzerTable, OneTokenPerCodePoint) {
    const CharCase& c = GetParam();
    const CharChineseAnalyzer analyzer;
    core::FrontendContext ctx("cn_current");
    for (const core::FrontendContext* context : {static_cast<const core::FrontendContext*>(nullptr),
                                                 static_cast<const core::FrontendContext*>(&ctx)}) {
        const auto tokens = analyzer.analyze(c.text, context);
        ASSERT_EQ(tokens.size(), c.surfaces.size()) << c.what;
        std::string joined;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            const auto at = static_cast<std::int64_t>(i);
            EXPECT_EQ(tokens[i], (ChineseToken{.surface = c.surfaces[i], .span = Span(at, at + 1)}))
                << c.what << " token " << i;
            joined += tokens[i].surface;
        }
        EXPECT_EQ(joined, c.text);
    }
    EXPECT_TRUE(ctx.warnings->empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CharAnalyzerTable,
    ::testing::Values(CharCase{"letters, a blank and a hanzi", "ab 中", {"a", "b", " ", "中"}},
                      CharCase{"empty text", "", {}},
                      CharCase{"outside the Basic Multilingual Plane", "𠀀", {"𠀀"}},
                      CharCase{"base and combining mark are two", "e\xCC\x81", {"e", "\xCC\x81"}},
                      CharCase{
                          "punctuation and digits", "你好，3。", {"你", "好", "，", "3", "。"}},
                      CharCase{"line break kept", "a\r\nb", {"a", "\r", "\n", "b"}}));

TEST(CharAnalyzer, LoaderGivesTheDefaultName) {
    const auto loaded = load_char_analyzer();
    const auto* analyzer = dynamic_cast<const CharChineseAnalyzer*>(loaded.get());
    ASSERT_NE(analyzer, nullptr);
    EXPECT_EQ(analyzer->name, "char");
    EXPECT_NE(load_char_analyzer(), loaded);  // a new instance per call
    EXPECT_EQ(CharChineseAnalyzer("mine").name, "mine");
}

}  // namespace
}  // namespace kelvara::frontend::zh
