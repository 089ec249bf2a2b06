#include "kelvara/frontend/ja/loanwords.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "kelvara/core/errors.hpp"

namespace {

using kelvara::frontend::ja::LoanwordRules;

TEST(LoanwordRules, ShippedTableKnowsWholeWordsAndPrefixesLongMarksAside) {
    const LoanwordRules& rules = LoanwordRules::shipped();
    const struct {
        const char* text;
        bool whole;
    } cases[] = {
        {"タイムアウト", true},    {"ワークスペース", true}, {"スーパーユーザー", true},
        {"スーパーユーザ", true},  {"ユーザーネーム", true}, {"ユーザネーム", true},
        {"データブロック", false}, {"タイム", false},        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(rules.is_whole(c.text), c.whole) << c.text;
    // A small vowel after ウ and its full-size kana are one spelling.
    for (const char* text : {"ハードウエア", "ファームウエア", "ミドルウエア"})
        EXPECT_TRUE(rules.is_whole(text)) << text;
    EXPECT_FALSE(rules.is_whole("ハードウア"));
    EXPECT_TRUE(rules.is_prefix("マルチ"));
    EXPECT_TRUE(rules.is_prefix("スーパー"));
    // A prefix is matched as written: the analyzer gives it as one morpheme.
    EXPECT_FALSE(rules.is_prefix("スーパ"));
    EXPECT_FALSE(rules.is_prefix("データ"));
}

TEST(LoanwordRules, FaultyTablesAreRefusedNamingTheField) {
    const struct {
        const char* table;
        const char* needle;
    } cases[] = {
        {R"([])", "the table must be an object"},
        {R"({"schema": "kelvara.ja.attached_words/1", "whole": [], "prefixes": []})", "schema"},
        {R"({"schema": "kelvara.ja.loanwords/1", "prefixes": []})", "whole must be a list"},
        {R"({"schema": "kelvara.ja.loanwords/1", "whole": [], "prefixes": "マルチ"})",
         "prefixes must be a list"},
        {R"({"schema": "kelvara.ja.loanwords/1", "whole": [1], "prefixes": []})",
         "whole must hold texts"},
        {R"({"schema": "kelvara.ja.loanwords/1", "whole": ["ー"], "prefixes": []})",
         "whole must hold texts that are not empty"},
        {R"({"schema": "kelvara.ja.loanwords/1", "whole": [], "prefixes": [], "parts": []})",
         "unknown field parts"},
    };
    for (const auto& c : cases) {
        try {
            LoanwordRules::from_json(kelvara::core::Json::parse(c.table), "table.json");
            ADD_FAILURE() << "accepted " << c.table;
        } catch (const kelvara::core::ConfigurationError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("table.json: "), std::string::npos) << message;
            EXPECT_NE(message.find(c.needle), std::string::npos) << message;
        }
    }
    const LoanwordRules rules = LoanwordRules::from_json(
        kelvara::core::Json::parse(R"({"schema": "kelvara.ja.loanwords/1", "_note": "x",
                                       "whole": ["キーバリュー"], "prefixes": ["メタ"]})"),
        "table.json");
    EXPECT_TRUE(rules.is_whole("キーバリュ"));
    EXPECT_FALSE(rules.is_whole("タイムアウト"));
    EXPECT_TRUE(rules.is_prefix("メタ"));
    // Tables without compounds and words know none.
    EXPECT_FALSE(rules.is_compound("データブロック"));
    EXPECT_FALSE(rules.is_word("レプリケーション"));
}

TEST(LoanwordRules, CompoundsAndWordsAreReadLongMarksAside) {
    const LoanwordRules rules = LoanwordRules::from_json(
        kelvara::core::Json::parse(R"({"schema": "kelvara.ja.loanwords/1", "whole": [],
                                       "prefixes": [], "compounds": ["データブロック"],
                                       "words": ["バッファー"], "common_nouns": ["ミラー"]})"),
        "table.json");
    EXPECT_TRUE(rules.is_common_noun("ミラ"));
    EXPECT_FALSE(rules.is_common_noun("バッファー"));
    EXPECT_TRUE(rules.is_compound("データブロック"));
    EXPECT_TRUE(rules.is_compound("データブロツク") == false);
    EXPECT_TRUE(rules.is_word("バッファ"));
    EXPECT_TRUE(rules.is_word("バッファー"));
    EXPECT_FALSE(rules.is_word("データブロック"));
    const LoanwordRules& shipped = LoanwordRules::shipped();
    EXPECT_TRUE(shipped.is_compound("データブロック"));
    EXPECT_TRUE(shipped.is_word("レプリケーション"));
    EXPECT_FALSE(shipped.is_word("データ"));
    for (
        const char* table :
        {R"({"schema": "kelvara.ja.loanwords/1", "whole": [], "prefixes": [], "words": "x"})",
         R"({"schema": "kelvara.ja.loanwords/1", "whole": [], "prefixes": [], "compounds": [2]})",
         R"({"schema": "kelvara.ja.loanwords/1", "whole": [], "prefixes": [], "common_nouns": [""]})"}) {
        EXPECT_THROW(LoanwordRules::from_json(kelvara::core::Json::parse(table), "table.json"),
                     kelvara::core::ConfigurationError)
            << table;
    }
}

// A word that ends with a compound head after a word of three morae or more
// is a compound to divide, long marks aside; the head alone or after a word of
// two morae is none.
TEST(LoanwordRules, CompoundHeadsMakeCompoundsAfterAWordOfThreeMorae) {
    const LoanwordRules rules = LoanwordRules::from_json(
        kelvara::core::Json::parse(R"({"schema": "kelvara.ja.loanwords/1", "whole": [],
                                       "prefixes": [], "compound_heads": ["ファイル", "サイズ"]})"),
        "table.json");
    const struct {
        const char* word;
        bool compound;
    } cases[] = {
        {"テキストファイル", true},   {"ベースファイル", true},    {"ファイルサイズ", true},
        {"プロファイル", false},      {"ファイル", false},         {"ミニサイズ", false},
        {"テキストファイルー", true}, {"テキストフアイル", false},
    };
    for (const auto& c : cases) EXPECT_EQ(rules.is_compound(c.word), c.compound) << c.word;
    const LoanwordRules& shipped = LoanwordRules::shipped();
    EXPECT_TRUE(shipped.is_compound("テキストファイル"));
    EXPECT_FALSE(shipped.is_compound("プロファイル"));
    EXPECT_THROW(
        LoanwordRules::from_json(kelvara::core::Json::parse(R"({"schema": "kelvara.ja.loanwords/1",
                         "whole": [], "prefixes": [], "compound_heads": "ファイル"})"),
                                 "table.json"),
        kelvara::core::ConfigurationError);
}

}  // namespace
