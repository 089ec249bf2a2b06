#include "kelvara/frontend/ja/katakana_runs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/ja/loanwords.hpp"

namespace {

using kelvara::core::Span;
using kelvara::frontend::ja::divide_katakana_runs;
using kelvara::frontend::ja::JapaneseAnalyzer;
using kelvara::frontend::ja::JapaneseToken;
using kelvara::frontend::ja::known_katakana_words;
using kelvara::frontend::ja::LoanwordRules;

// A dictionary of a few nouns (and one verb): a text it knows comes back as
// one token with a reading, anything else as one unknown noun. Each instance
// has a name of its own, so that what one test's analyzer answered is not
// remembered for another's.
class SmallDictionary : public JapaneseAnalyzer {
  public:
    explicit SmallDictionary(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    std::vector<JapaneseToken> analyze(
        std::string_view text, const kelvara::core::FrontendContext* = nullptr) const override {
        ++calls;
        static const std::map<std::string, std::string, std::less<>> words = {
            {"データ", "名詞,一般"},       {"ブロック", "名詞,サ変接続"},
            {"スロット", "名詞,一般"},     {"オン", "名詞,一般"},
            {"オンス", "名詞,一般"},       {"スクリーン", "名詞,一般"},
            {"クリーン", "名詞,一般"},     {"キーボード", "名詞,一般"},
            {"プラン", "名詞,一般"},       {"パー", "名詞,一般"},
            {"ミッション", "名詞,一般"},   {"ファイル", "名詞,一般"},
            {"イン", "名詞,一般"},         {"ポート", "名詞,一般"},
            {"インポート", "名詞,一般"},   {"タイム", "名詞,一般"},
            {"ゾーン", "名詞,一般"},       {"ロード", "動詞,自立"},
            {"ダウン", "名詞,一般"},       {"オブジェクト", "名詞,一般"},
            {"ページ", "名詞,一般"},       {"インク", "名詞,一般"},
            {"クリ", "名詞,一般"},         {"ディーン", "名詞,固有名詞,人名"},
            {"フォン", "名詞,一般"},       {"フォント", "名詞,一般"},
            {"トリック", "名詞,一般"},     {"トメ", "名詞,固有名詞,人名,名"},
            {"チェック", "名詞,サ変接続"}, {"サム", "名詞,固有名詞,人名,名"},
            {"エラー", "名詞,一般"},       {"データチェック", "名詞,一般"},
        };
        const auto length = static_cast<std::int64_t>(
            kelvara::core::to_u32(text, kelvara::core::OnInvalidUtf8::replace).size());
        const auto found = words.find(text);
        if (found == words.end())
            return {{.surface = std::string(text),
                     .pos = "名詞,固有名詞,組織",
                     .span = Span(0, length)}};
        return {{.surface = std::string(text),
                 .reading = std::string(text),
                 .pos = found->second,
                 .span = Span(0, length)}};
    }
    mutable std::atomic<int> calls = 0;

  private:
    std::string name_;
};

LoanwordRules rules() {
    return LoanwordRules::from_json(kelvara::core::Json::parse(R"({
        "schema": "kelvara.ja.loanwords/1",
        "whole": ["キーボードプラン", "チェックサム"],
        "prefixes": [],
        "compounds": ["データブロック"],
        "words": ["レプリケーション", "パーミッション"]})"),
                                    "table.json");
}

std::string cut_of(std::string_view run, const JapaneseAnalyzer& analyzer) {
    std::string out;
    for (const JapaneseToken& token :
         known_katakana_words(kelvara::core::to_u32(run, kelvara::core::OnInvalidUtf8::replace),
                              analyzer, rules())) {
        if (!out.empty()) out += '|';
        out += token.surface + "@" + std::to_string(token.span->start());
    }
    return out;
}

TEST(KnownKatakanaWords, CutsIntoTheFewestKnownWordsPreferringLongOnes) {
    const SmallDictionary analyzer("small-dictionary-cut");
    const struct {
        const char* run;
        const char* cut;
    } cases[] = {
        {"データブロック", "データ@0|ブロック@3"},
        // A word of the rules that the dictionary lacks is a part too.
        {"レプリケーションスロット", "レプリケーション@0|スロット@8"},
        // Three words either way: the longer words win.
        {"オンスクリーンキーボード", "オン@0|スクリーン@2|キーボード@7"},
        // Two words beat three (ファイル|パー|ミッション).
        {"ファイルパーミッション", "ファイル@0|パーミッション@4"},
        // A run that is a word of the rules is not cut.
        {"パーミッション", ""},
        // Only nouns count: ロード is a verb here, so ダウンロード has no cut.
        {"ダウンロード", ""},
        // Not covered: スロ is no word.
        {"データスロ", ""},
        // Not katakana, or too short to be two words.
        {"データ表", ""},
        {"データ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cut_of(c.run, analyzer), c.cut) << c.run;
}

TEST(KnownKatakanaWords, LeavesOneWordTheDictionaryLacksWhereTheCutIsSafe) {
    const SmallDictionary analyzer("small-dictionary-unknown-part");
    const struct {
        const char* run;
        const char* cut;
    } cases[] = {
        // An unknown first word of three morae before known words.
        {"ラージオブジェクト", "ラージ@0|オブジェクト@3"},
        {"ヒュージページ", "ヒュージ@0|ページ@4"},
        // A known first word before an unknown rest of four morae or more.
        {"ファイルディスクリプタ", "ファイル@0|ディスクリプタ@4"},
        // The known word クリ reaches across インク|リメント: one word.
        {"インクリメント", ""},
        // An unknown rest of three morae may be the end of one word.
        {"ファイルメント", ""},
        // An unknown part of two morae is no word of a compound.
        {"ヤパオブジェクト", ""},
        // A known part of two morae is not enough either.
        {"ヒュージクリ", ""},
        // A proper noun is no part to cut at (グレナ|ディーン).
        {"グレナディーン", ""},
        // A cut into known words through a given name of two kana (フォン|トメ|
        // トリック) gives way to a known word and an unknown rest cut inside
        // the name, a known word across the cut that is such a name aside.
        {"フォントメトリック", "フォント@0|メトリック@4"},
        // A cut at such a name's edge stands.
        {"フォンサムエラー", "フォン@0|サム@3|エラー@5"},
        // Among cuts into as many words, one without such a name wins over
        // longer words (データチェック|サム), and a word the rules keep whole
        // is a part of a longer run.
        {"データチェックサム", "データ@0|チェックサム@3"},
        {"チェックサムエラー", "チェックサム@0|エラー@6"},
    };
    for (const auto& c : cases) EXPECT_EQ(cut_of(c.run, analyzer), c.cut) << c.run;
    // The unknown part reads as it is spelled, a common noun.
    const std::vector<JapaneseToken> cut =
        known_katakana_words(U"ラージオブジェクト", analyzer, rules());
    ASSERT_EQ(cut.size(), 2U);
    EXPECT_EQ(cut[0].reading, "ラージ");
    EXPECT_EQ(cut[0].pos, "名詞,一般");
}

TEST(KnownKatakanaWords, RemembersTheAnalyzersAnswers) {
    const SmallDictionary analyzer("small-dictionary-memory");
    EXPECT_EQ(cut_of("データブロック", analyzer), "データ@0|ブロック@3");
    const int first = analyzer.calls.load();
    EXPECT_GT(first, 0);
    EXPECT_EQ(cut_of("データブロック", analyzer), "データ@0|ブロック@3");
    EXPECT_EQ(analyzer.calls.load(), first);
}

// Knows no word at all: every text is one unknown noun.
class EmptyDictionary : public JapaneseAnalyzer {
  public:
    explicit EmptyDictionary(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    std::vector<JapaneseToken> analyze(
        std::string_view text, const kelvara::core::FrontendContext* = nullptr) const override {
        const auto length = static_cast<std::int64_t>(
            kelvara::core::to_u32(text, kelvara::core::OnInvalidUtf8::replace).size());
        return {
            {.surface = std::string(text), .pos = "名詞,固有名詞,組織", .span = Span(0, length)}};
    }

  private:
    std::string name_;
};

TEST(KnownKatakanaWords, RemembersAnswersPerAnalyzerNotPerName) {
    // Two analyzers of one name with different dictionaries (a user's
    // dictionary loaded under the shipped name, say) each get their own
    // answers, in either order, and so does a copy made after the first ask.
    const SmallDictionary small("one-name");
    const EmptyDictionary empty("one-name");
    EXPECT_EQ(cut_of("データブロック", small), "データ@0|ブロック@3");
    EXPECT_EQ(cut_of("データブロック", empty), "");
    EXPECT_EQ(cut_of("スクリーンキーボード", empty), "");
    EXPECT_EQ(cut_of("スクリーンキーボード", small), "スクリーン@0|キーボード@5");
    const EmptyDictionary later("one-name");
    EXPECT_EQ(cut_of("データブロック", later), "");
    EXPECT_NE(small.instance(), empty.instance());
    const EmptyDictionary copy = empty;
    EXPECT_NE(copy.instance(), empty.instance());
}

TEST(DivideKatakanaRuns, CutsUnknownRunsAndListedCompoundsOnly) {
    const SmallDictionary analyzer("small-dictionary-divide");
    const std::vector<JapaneseToken> tokens = {
        {.surface = "を", .reading = "ヲ", .pos = "助詞,格助詞", .span = Span(0, 1)},
        // Unknown: cut, spans moved to the token's place.
        {.surface = "レプリケーションスロット", .pos = "名詞,固有名詞,組織", .span = Span(1, 13)},
        // Known and listed as a compound: cut.
        {.surface = "データブロック",
         .reading = "データブロック",
         .pos = "名詞,一般",
         .span = Span(13, 20)},
        // Known and not listed: kept.
        {.surface = "オンスクリーン",
         .reading = "オンスクリーン",
         .pos = "名詞,一般",
         .span = Span(20, 27)},
        // Unknown but kept whole by the rules.
        {.surface = "キーボードプラン", .pos = "名詞,一般", .span = Span(27, 35)},
        // Unknown and without a part of speech (the kana analyzer's): kept.
        {.surface = "データブロック", .span = Span(35, 42)},
    };
    const std::vector<JapaneseToken> out = divide_katakana_runs(tokens, analyzer, rules());
    std::vector<std::string> seen;
    for (const JapaneseToken& token : out) {
        seen.push_back(token.surface + "@" + std::to_string(token.span->start()) + "-" +
                       std::to_string(token.span->end()) + "/" + token.reading.value_or("-"));
    }
    const std::vector<std::string> expected = {
        "を@0-1/ヲ",
        "レプリケーション@1-9/レプリケーション",
        "スロット@9-13/スロット",
        "データ@13-16/データ",
        "ブロック@16-20/ブロック",
        "オンスクリーン@20-27/オンスクリーン",
        "キーボードプラン@27-35/-",
        "データブロック@35-42/-",
    };
    EXPECT_EQ(seen, expected);
}

TEST(DivideKatakanaRuns, RejoinsAWordTheAnalyzerCutInContext) {
    const SmallDictionary analyzer("small-dictionary-rejoin");
    const auto noun = [](const char* surface, std::int64_t start, std::int64_t end) {
        return JapaneseToken{
            .surface = surface, .reading = surface, .pos = "名詞,一般", .span = Span(start, end)};
    };
    const auto shown = [&](std::vector<JapaneseToken> tokens) {
        std::string out;
        for (const JapaneseToken& token :
             divide_katakana_runs(std::move(tokens), analyzer, rules())) {
            if (!out.empty()) out += ' ';
            out += token.surface + "@" + std::to_string(token.span->start());
        }
        return out;
    };
    // One word the analyzer knows alone.
    EXPECT_EQ(shown({noun("イン", 0, 2), noun("ポート", 2, 5)}), "インポート@0");
    // One word of the rules.
    EXPECT_EQ(shown({noun("パー", 3, 5), noun("ミッション", 5, 10)}), "パーミッション@3");
    // Two words that are two words stay so.
    EXPECT_EQ(shown({noun("タイム", 0, 3), noun("ゾーン", 3, 6)}), "タイム@0 ゾーン@3");
    // Nouns that do not touch are not joined.
    EXPECT_EQ(shown({noun("イン", 0, 2), noun("ポート", 3, 6)}), "イン@0 ポート@3");
    // A piece in katakana filed as a particle joins a noun into one known word
    // (強制デタッチ cut as デ|タッチ), and joins nothing else.
    const auto particle = [](const char* surface, std::int64_t start, std::int64_t end) {
        return JapaneseToken{.surface = surface,
                             .reading = surface,
                             .pos = "助詞,格助詞,一般",
                             .span = Span(start, end)};
    };
    EXPECT_EQ(shown({particle("パー", 0, 2), noun("ミッション", 2, 7)}), "パーミッション@0");
    EXPECT_EQ(shown({particle("デ", 0, 1), noun("タイム", 1, 4)}), "デ@0 タイム@1");
    EXPECT_EQ(shown({particle("デ", 0, 1), noun("データ", 1, 4), noun("ブロック", 4, 8)}),
              "デ@0 データ@1 ブロック@4");
}

TEST(KnownKatakanaWords, IsSafeFromSeveralThreads) {
    const SmallDictionary analyzer("small-dictionary-threads");
    std::vector<std::thread> threads;
    std::atomic<int> wrong = 0;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                if (cut_of("オンスクリーンキーボード", analyzer) !=
                    "オン@0|スクリーン@2|キーボード@7")
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
