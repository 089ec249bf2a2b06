#include "kelvara/frontend/ja/adapters/kana.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara/frontend/ja/analyzer.hpp"
#include "kelvara/plugin/context.hpp"

namespace {

using namespace kelvara;
using core::Span;
using frontend::ja::JapaneseToken;
using frontend::ja::KanaJapaneseAnalyzer;

// "surface[reading]@start-end" per token ("[]" without a reading).
std::string show(const std::vector<JapaneseToken>& tokens) {
    std::string out;
    for (const auto& t : tokens) {
        if (!out.empty()) out += ' ';
        out += t.surface + "[" + t.reading.value_or("") + "]";
        if (t.pos) out += "!pos";
        if (t.span)
            out += '@' + std::to_string(t.span->start()) + "-" + std::to_string(t.span->end());
    }
    return out;
}

TEST(KanaAnalyzer, KanaRunsReadAsWrittenOtherCharactersAlone) {
    const KanaJapaneseAnalyzer analyzer;
    EXPECT_EQ(analyzer.name(), "kana");
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"ひらがなカタカナ", "ひらがなカタカナ[ひらがなカタカナ]@0-8"},
        {"私はコーヒー", "私[]@0-1 はコーヒー[はコーヒー]@1-6"},
        {"東京", "東[]@0-1 京[]@1-2"},
        {"コーヒー・ブレイク", "コーヒー[コーヒー]@0-4 ・[]@4-5 ブレイク[ブレイク]@5-9"},
        {"あゝい", "あ[あ]@0-1 ゝ[]@1-2 い[い]@2-3"},
        {"A1 あ", "A[]@0-1 1[]@1-2  []@2-3 あ[あ]@3-4"},
        {"きってとしゃしん", "きってとしゃしん[きってとしゃしん]@0-8"},
    };
    for (const auto& c : cases) EXPECT_EQ(show(analyzer.analyze(c.text)), c.expected) << c.text;
}

TEST(KanaAnalyzer, OutputPassesTheContractWithoutWarnings) {
    const KanaJapaneseAnalyzer analyzer;
    auto warnings = std::make_shared<core::WarningCollector>();
    core::FrontendContext ctx("test", {.warnings = warnings});
    const std::string text = "私はコーヒーを飲む・ゝ𠮷";
    EXPECT_NO_THROW(
        frontend::ja::check_analyzer_output(analyzer.analyze(text), text, "kana", &ctx));
    EXPECT_TRUE(warnings->empty());
}

TEST(KanaAnalyzer, LoaderBuildsANewAnalyzerNamedKana) {
    const auto a = frontend::ja::load_kana_analyzer();
    const auto b = frontend::ja::load_kana_analyzer();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->name(), "kana");
}

}  // namespace
