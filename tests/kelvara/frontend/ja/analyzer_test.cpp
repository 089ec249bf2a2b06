#include "kelvara/frontend/ja/analyzer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/frontend/ja/registry.hpp"
#include "kelvara/plugin/context.hpp"

namespace {

using namespace kelvara;
using core::Span;
using frontend::ja::JapaneseAnalyzer;
using frontend::ja::JapaneseToken;

// Returns the tokens it was built with and remembers the text it saw.
class FixedAnalyzer final : public JapaneseAnalyzer {
  public:
    explicit FixedAnalyzer(std::vector<JapaneseToken> tokens) : tokens_(std::move(tokens)) {}
    std::string name() const override { return "fixed"; }
    std::vector<JapaneseToken> analyze(std::string_view text,
                                       const core::FrontendContext*) const override {
        *seen_ = std::string(text);
        return tokens_;
    }
    std::shared_ptr<std::string> seen_ = std::make_shared<std::string>();

  private:
    std::vector<JapaneseToken> tokens_;
};

JapaneseToken tok(std::string surface, std::optional<Span> span,
                  std::optional<std::string> reading = std::nullopt,
                  std::optional<std::string> pos = std::nullopt) {
    return JapaneseToken{.surface = std::move(surface),
                         .reading = std::move(reading),
                         .pos = std::move(pos),
                         .span = span};
}

// A verb in the conjugated form `form`.
JapaneseToken verb(std::string surface, Span span, std::string reading, std::string form) {
    JapaneseToken token = tok(std::move(surface), span, std::move(reading), "動詞,自立");
    token.conjugation = std::move(form);
    return token;
}

std::string contract_message(const std::vector<JapaneseToken>& tokens, const std::string& text,
                             const core::FrontendContext* ctx = nullptr) {
    try {
        frontend::ja::check_analyzer_output(tokens, text, "fixed", ctx);
    } catch (const core::FrontendContractError& error) {
        return error.what();
    }
    return "";
}

TEST(JapaneseToken, SurfaceAloneLeavesTheRestAbsent) {
    const JapaneseToken token{.surface = "あ"};
    EXPECT_EQ(token.reading, std::nullopt);
    EXPECT_EQ(token.pos, std::nullopt);
    EXPECT_EQ(token.span, std::nullopt);
}

TEST(AnalyzerChoice, OptionNamesTheAnalyzerAndAutoIsTheDefault) {
    auto fixed =
        std::make_shared<FixedAnalyzer>(std::vector<JapaneseToken>{tok("かな", Span(0, 2))});
    auto scope = frontend::ja::analyzer_registry().overriding(
        {.name = "fixed", .loader = [fixed] { return fixed; }});

    core::FrontendContext ctx("test");
    ctx.options.ja_analyzer = "fixed";
    const auto tokens = frontend::ja::analyze("かな", &ctx);
    EXPECT_EQ(*fixed->seen_, "かな");
    EXPECT_EQ(tokens, (std::vector<JapaneseToken>{tok("かな", Span(0, 2))}));

    // Without a context or without the option: "auto", which ends at the kana
    // analyzer or an engine; either way the fixed analyzer is not asked.
    *fixed->seen_ = "";
    core::FrontendContext plain("test");
    EXPECT_NO_THROW(frontend::ja::analyze("かな", &plain));
    EXPECT_NO_THROW(frontend::ja::analyze("かな"));
    EXPECT_EQ(*fixed->seen_, "");
}

TEST(AnalyzerChoice, UnknownNameFailsWithTheRegistrysMessage) {
    core::FrontendContext ctx("test");
    ctx.options.ja_analyzer = "nope";
    try {
        frontend::ja::analyze("かな", &ctx);
        FAIL() << "no error";
    } catch (const core::UnknownAdapterError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "no adapter named 'nope' registered for subsystem 'ja_analyzer'; available: "
                  "['auto', 'fugashi', 'janome', 'kana', 'sudachi']");
    }
}

TEST(AnalyzerChoice, ContractViolationNamesTheRequestedAnalyzerInEveryMode) {
    auto broken = std::make_shared<FixedAnalyzer>(
        std::vector<JapaneseToken>{tok("あい", Span(0, 2)), tok("いう", Span(1, 3))});
    auto scope = frontend::ja::analyzer_registry().overriding(
        {.name = "broken", .loader = [broken] { return broken; }});
    for (const auto mode : {core::RunMode::strict, core::RunMode::normal, core::RunMode::lenient}) {
        core::FrontendContext ctx("test", {.mode = mode});
        ctx.options.ja_analyzer = "broken";
        try {
            frontend::ja::analyze("あいう", &ctx);
            FAIL() << "no error";
        } catch (const core::FrontendContractError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "ja analyzer 'broken' token 1 ('いう') starts at 1, before the previous "
                      "token ended at 2; tokens must be ordered and non-overlapping");
        }
    }
}

TEST(ContractCheck, SpansMustStayInsideTheText) {
    EXPECT_EQ(contract_message({tok("あい", Span(1, 3))}, "あいう"), "");
    EXPECT_EQ(contract_message({tok("あいう", Span(1, 4))}, "あいう"),
              "ja analyzer 'fixed' token 0 ('あいう') has span Span(start=1, end=4) reaching past "
              "the end of the 3-character text it analyzed");
}

TEST(ContractCheck, SpansMustBeOrderedAndNotOverlap) {
    const struct {
        std::vector<JapaneseToken> tokens;
        const char* message;
    } cases[] = {
        {{tok("あい", Span(0, 2)), tok("いう", Span(1, 3))},
         "ja analyzer 'fixed' token 1 ('いう') starts at 1, before the previous token ended at 2; "
         "tokens must be ordered and non-overlapping"},
        {{tok("あい", Span(0, 2)), tok("うえ", Span(2, 4))}, ""},
        {{tok("", Span(1, 1)), tok("", Span(1, 1))}, ""},
        // A span-less token neither takes part in nor resets the order test.
        {{tok("あい", Span(0, 2)), tok("x", std::nullopt), tok("い", Span(1, 2))},
         "ja analyzer 'fixed' token 2 ('い') starts at 1, before the previous token ended at 2; "
         "tokens must be ordered and non-overlapping"},
        {{tok("x", std::nullopt), tok("y", std::nullopt), tok("あ", Span(0, 1))}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(contract_message(c.tokens, "あいうえ"), c.message);
}

TEST(ContractCheck, SurfaceThatDiffersFromItsSpanOnlyWarnsWithAContext) {
    auto warnings = std::make_shared<core::WarningCollector>();
    core::FrontendContext ctx("test", {.warnings = warnings});
    EXPECT_EQ(contract_message({tok("ｱ", Span(0, 1)), tok("", Span(1, 1))}, "アイ", &ctx), "");
    ASSERT_EQ(warnings->size(), 1u);
    const auto& warning = warnings->warnings()[0];
    EXPECT_EQ(warning.code, "TOKEN_SPAN_MISMATCH");
    EXPECT_EQ(warning.level, core::WarningLevel::warn);
    EXPECT_EQ(warning.message,
              "ja analyzer 'fixed' token 0 claims surface 'ｱ' at Span(start=0, end=1), where the "
              "source reads 'ア'");
    EXPECT_EQ(warning.surface, "ｱ");
    EXPECT_EQ(warning.span, Span(0, 1));
    EXPECT_EQ(warning.source, "frontend.ja.analyzer");

    EXPECT_EQ(contract_message({tok("ｱ", Span(0, 1))}, "アイ"), "");  // no context: no test

    core::FrontendContext strict("test", {.mode = core::RunMode::strict});
    EXPECT_THROW(
        frontend::ja::check_analyzer_output({tok("アイ", Span(0, 1))}, "アイ", "fixed", &strict),
        core::StrictModeError);
}

// "surface[reading]" for a word ("[]" without a reading), "_" for a Space,
// each followed by "@start-end" when it has a span.
std::string show(const std::vector<ir::InlinePtr>& nodes) {
    std::string out;
    for (const auto& node : nodes) {
        if (!out.empty()) out += ' ';
        if (node->kind() == ir::InlineKind::space) {
            out += "_";
        } else {
            const auto& word = static_cast<const ir::Word&>(*node);
            out += word.surface + "[" + word.reading.value_or("") + "]";
        }
        if (node->span) {
            out +=
                '@' + std::to_string(node->span->start()) + "-" + std::to_string(node->span->end());
        }
    }
    return out;
}

std::string inline_of(const std::vector<JapaneseToken>& tokens, std::int64_t base = 0) {
    return show(frontend::ja::tokens_to_inline(tokens, base));
}

TEST(TokensToInline, WordsTakeReadingsAndSpansShiftedByBase) {
    EXPECT_EQ(inline_of({tok("本", Span(0, 1), "ホン", "名詞"), tok("を", Span(1, 2), "ヲ", "助詞"),
                         tok("読む", Span(2, 4), "ヨム", "動詞")},
                        10),
              "本[ホン]@10-11 を[ヲ]@11-12 _@12-12 読む[ヨム]@12-14");
    // The end comes from the surface, not from the analyzer's span.
    EXPECT_EQ(inline_of({tok("本", Span(0, 3), "ホン", "名詞")}), "本[ホン]@0-1");
    EXPECT_EQ(inline_of({tok("本", std::nullopt, "ホン", "名詞")}), "本[ホン]");
}

TEST(TokensToInline, TokensWithoutReadingBecomeOneWordPerCharacter) {
    EXPECT_EQ(inline_of({tok("漢字", Span(0, 2))}, 5), "漢[]@5-6 字[]@6-7");
    EXPECT_EQ(inline_of({tok("漢字", std::nullopt)}), "漢[] 字[]");
    // Once a token has no reading none of its characters is read, kana included.
    EXPECT_EQ(inline_of({tok("食べ", Span(0, 2))}), "食[]@0-1 べ[]@1-2");
    // An all-kana surface reads as itself, absent or empty reading alike.
    EXPECT_EQ(inline_of({tok("さくら", Span(0, 3))}), "さくら[さくら]@0-3");
    EXPECT_EQ(inline_of({tok("サクラ", Span(0, 3), "")}), "サクラ[サクラ]@0-3");
    EXPECT_EQ(inline_of({tok("", Span(0, 0))}), "");
}

TEST(TokensToInline, BunsetsuSpacing) {
    const struct {
        const char* what;
        std::vector<JapaneseToken> tokens;
        const char* expected;
    } cases[] = {
        {"over-segmented kana word stays whole",
         {tok("ワタ", Span(0, 2), "ワタ", "名詞"), tok("シ", Span(2, 3), "シ", "名詞")},
         "ワタ[ワタ]@0-2 シ[シ]@2-3"},
        {"a gap keeps the boundary",
         {tok("ワタ", Span(0, 2), "ワタ", "名詞"), tok("シ", Span(3, 4), "シ", "名詞")},
         "ワタ[ワタ]@0-2 _@3-3 シ[シ]@3-4"},
        {"a particle ends its bunsetsu even before kana",
         {tok("は", Span(0, 1), "ワ", "助詞,係助詞"), tok("ひと", Span(1, 3), "ヒト", "名詞")},
         "は[ワ]@0-1 _@1-1 ひと[ヒト]@1-3"},
        {"a formal noun after a kana verb is a word of its own",
         {tok("する", Span(0, 2), "スル", "動詞,自立"),
          tok("こと", Span(2, 4), "コト", "名詞,非自立,一般"),
          tok("が", Span(4, 5), "ガ", "助詞,格助詞")},
         "する[スル]@0-2 _@2-2 こと[コト]@2-4 が[ガ]@4-5"},
        {"ため likewise",
         {tok("する", Span(0, 2), "スル", "動詞,自立"),
          tok("ため", Span(2, 4), "タメ", "名詞,非自立,副詞可能")},
         "する[スル]@0-2 _@2-2 ため[タメ]@2-4"},
        {"よう likewise (なるように)",
         {tok("なる", Span(0, 2), "ナル", "動詞,自立"),
          tok("よう", Span(2, 4), "ヨー", "名詞,非自立,助動詞語幹"),
          tok("に", Span(4, 5), "ニ", "助詞,副詞化")},
         "なる[ナル]@0-2 _@2-2 よう[ヨー]@2-4 に[ニ]@4-5"},
        {"の after a kana verb is no formal noun of its own",
         {tok("する", Span(0, 2), "スル", "動詞,自立"),
          tok("の", Span(2, 3), "ノ", "名詞,非自立,一般")},
         "する[スル]@0-2 の[ノ]@2-3"},
        {"an auxiliary never starts a bunsetsu",
         {tok("学生", Span(0, 2), "ガクセイ", "名詞"), tok("です", Span(2, 4), "デス", "助動詞")},
         "学生[ガクセイ]@0-2 です[デス]@2-4"},
        {"a suffix attaches to the word before",
         {tok("田中", Span(0, 2), "タナカ", "名詞"),
          tok("さん", Span(2, 4), "サン", "名詞,接尾,人名")},
         "田中[タナカ]@0-2 さん[サン]@2-4"},
        {"a word after a prefix attaches to it",
         {tok("ご", Span(0, 1), "ゴ", "接頭詞,名詞接続"), tok("飯", Span(1, 2), "ハン", "名詞")},
         "ご[ゴ]@0-1 飯[ハン]@1-2"},
        {"no part of speech, no space",
         {tok("私", Span(0, 1), "ワタシ"), tok("学生", Span(1, 3), "ガクセイ", "")},
         "私[ワタシ]@0-1 学生[ガクセイ]@1-3"},
        {"the first token never has a space",
         {tok("本", Span(0, 1), "ホン", "名詞")},
         "本[ホン]@0-1"},
        {"a token without span has no space",
         {tok("本", Span(0, 1), "ホン", "名詞"), tok("棚", std::nullopt, "ダナ", "名詞")},
         "本[ホン]@0-1 棚[ダナ]"},
        {"an empty surface gives no word but may take the space",
         {tok("本", Span(0, 1), "ホン", "名詞"), tok("", Span(1, 1), std::nullopt, "名詞")},
         "本[ホン]@0-1 _@1-1"},
        {"the previous token, not node, decides: after a reading-less kanji",
         {tok("漢字", Span(0, 2), std::nullopt, "名詞"), tok("を", Span(2, 3), "ヲ", "助詞"),
          tok("書く", Span(3, 5), "カク", "動詞")},
         "漢[]@0-1 字[]@1-2 を[ヲ]@2-3 _@3-3 書く[カク]@3-5"},
        {"kana after an adnominal is a new word (この|コーヒー)",
         {tok("この", Span(0, 2), "コノ", "連体詞"),
          tok("コーヒー", Span(2, 6), "コーヒー", "名詞,一般")},
         "この[コノ]@0-2 _@2-2 コーヒー[コーヒー]@2-6"},
        {"kana after an adverb is a new word (とても|おいしい)",
         {tok("とても", Span(0, 3), "トテモ", "副詞,助詞類接続"),
          tok("おいしい", Span(3, 7), "オイシイ", "形容詞,自立")},
         "とても[トテモ]@0-3 _@3-3 おいしい[オイシイ]@3-7"},
        {"two adverbs in kana are two words (どうぞ|よろしく)",
         {tok("どうぞ", Span(0, 3), "ドーゾ", "副詞,一般"),
          tok("よろしく", Span(3, 7), "ヨロシク", "副詞,一般")},
         "どうぞ[ドーゾ]@0-3 _@3-3 よろしく[ヨロシク]@3-7"},
        {"kana of two scripts are two words",
         {tok("ばら", Span(0, 2), "バラ", "名詞"), tok("ローズ", Span(2, 5), "ローズ", "名詞")},
         "ばら[バラ]@0-2 _@2-2 ローズ[ローズ]@2-5"},
        {"a long mark goes with kana of either script",
         {tok("すご", Span(0, 2), "スゴ", "形容詞"), tok("ー", Span(2, 3), "ー", "名詞"),
          tok("い", Span(3, 4), "イ", "名詞")},
         "すご[スゴ]@0-2 ー[ー]@2-3 い[イ]@3-4"},
        {"the auxiliary verb ござる opens a unit (おはよう|ございます)",
         {tok("おはよう", Span(0, 4), "オハヨー", "感動詞"),
          tok("ござい", Span(4, 7), "ゴザイ", "助動詞"), tok("ます", Span(7, 9), "マス", "助動詞")},
         "おはよう[オハヨー]@0-4 _@4-4 ござい[ゴザイ]@4-7 ます[マス]@7-9"},
        {"する stays with its noun (保存して)",
         {tok("保存", Span(0, 2), "ホゾン", "名詞,サ変接続"),
          tok("し", Span(2, 3), "シ", "動詞,自立"), tok("て", Span(3, 4), "テ", "助詞,接続助詞")},
         "保存[ホゾン]@0-2 し[シ]@2-3 て[テ]@3-4"},
        {"する after a particle opens its unit",
         {tok("保存", Span(0, 2), "ホゾン", "名詞,サ変接続"), tok("を", Span(2, 3), "ヲ", "助詞"),
          tok("する", Span(3, 5), "スル", "動詞,自立")},
         "保存[ホゾン]@0-2 を[ヲ]@2-3 _@3-3 する[スル]@3-5"},
        {"する stays with a loanword in katakana that the dictionary files as a plain noun",
         {tok("インストール", Span(0, 6), "インストール", "名詞,一般"),
          tok("さ", Span(6, 7), "サ", "動詞,自立"), tok("れ", Span(7, 8), "レ", "動詞,接尾")},
         "インストール[インストール]@0-6 さ[サ]@6-7 れ[レ]@7-8"},
        {"a proper name in katakana keeps する apart",
         {tok("ソニー", Span(0, 3), "ソニー", "名詞,固有名詞,組織"),
          tok("する", Span(3, 5), "スル", "動詞,自立")},
         "ソニー[ソニー]@0-3 _@3-3 する[スル]@3-5"},
        {"the ある of である opens a unit (無効で|ある)",
         {tok("無効", Span(0, 2), "ムコー", "名詞,形容動詞語幹"),
          tok("で", Span(2, 3), "デ", "助動詞"), tok("ある", Span(3, 5), "アル", "助動詞")},
         "無効[ムコー]@0-2 で[デ]@2-3 _@3-3 ある[アル]@3-5"},
        {"kana after a verb in its te-form is a word of its own (ついて|この)",
         {tok("に", Span(0, 1), "ニ", "助詞,格助詞,一般"),
          tok("ついて", Span(1, 4), "ツイテ", "動詞,自立"),
          tok("この", Span(4, 6), "コノ", "連体詞")},
         "に[ニ]@0-1 _@1-1 ついて[ツイテ]@1-4 _@4-4 この[コノ]@4-6"},
        {"another verb after a する-noun opens its unit",
         {tok("保存", Span(0, 2), "ホゾン", "名詞,サ変接続"),
          tok("でき", Span(2, 4), "デキ", "動詞,自立")},
         "保存[ホゾン]@0-2 _@2-2 でき[デキ]@2-4"},
        {"the auxiliary ない stays with its verb (食べない)",
         {tok("食べ", Span(0, 2), "タベ", "動詞,自立"), tok("ない", Span(2, 4), "ナイ", "助動詞")},
         "食べ[タベ]@0-2 ない[ナイ]@2-4"},
        {"ない after a particle is a unit of its own (ナイヨーデワ|ナク)",
         {tok("内容", Span(0, 2), "ナイヨー", "名詞,一般"),
          tok("で", Span(2, 3), "デ", "助詞,格助詞"), tok("は", Span(3, 4), "ワ", "助詞,係助詞"),
          tok("なく", Span(4, 6), "ナク", "助動詞")},
         "内容[ナイヨー]@0-2 で[デ]@2-3 は[ワ]@3-4 _@4-4 なく[ナク]@4-6"},
        {"ない after the く of an adjective in kana (おいしく|ない)",
         {tok("おいしく", Span(0, 4), "オイシク", "形容詞,自立"),
          tok("なかっ", Span(4, 7), "ナカッ", "助動詞"), tok("た", Span(7, 8), "タ", "助動詞")},
         "おいしく[オイシク]@0-4 _@4-4 なかっ[ナカッ]@4-7 た[タ]@7-8"},
        {"ない after the く of an adjective-like auxiliary (食べたく|ない)",
         {tok("食べ", Span(0, 2), "タベ", "動詞,自立"), tok("たく", Span(2, 4), "タク", "助動詞"),
          tok("ない", Span(4, 6), "ナイ", "助動詞")},
         "食べ[タベ]@0-2 たく[タク]@2-4 _@4-4 ない[ナイ]@4-6"},
        {"ない after the copula's で (静かで|ない)",
         {tok("静か", Span(0, 2), "シズカ", "名詞,形容動詞語幹"),
          tok("で", Span(2, 3), "デ", "助動詞"), tok("ない", Span(3, 5), "ナイ", "助動詞")},
         "静か[シズカ]@0-2 で[デ]@2-3 _@3-3 ない[ナイ]@3-5"},
        {"an auxiliary verb after the particle て opens a unit (食べて|いる)",
         {tok("食べ", Span(0, 2), "タベ", "動詞,自立"),
          tok("て", Span(2, 3), "テ", "助詞,接続助詞"),
          tok("いる", Span(3, 5), "イル", "動詞,非自立")},
         "食べ[タベ]@0-2 て[テ]@2-3 _@3-3 いる[イル]@3-5"},
        {"a contraction that holds the て stays with its verb (食べてる)",
         {tok("食べ", Span(0, 2), "タベ", "動詞,自立"),
          tok("てる", Span(2, 4), "テル", "動詞,非自立")},
         "食べ[タベ]@0-2 てる[テル]@2-4"},
        {"a compound verb is one word (読み始める, UniDic's 非自立可能)",
         {tok("読み", Span(0, 2), "ヨミ", "動詞,一般"),
          tok("始める", Span(2, 5), "ハジメル", "動詞,非自立可能")},
         "読み[ヨミ]@0-2 始める[ハジメル]@2-5"},
        {"a compound verb the dictionary gives as two independent verbs is one word (並べ替えて)",
         {verb("並べ", Span(0, 2), "ナラベ", "連用形"), verb("替え", Span(2, 4), "カエ", "連用形"),
          tok("て", Span(4, 5), "テ", "助詞,接続助詞")},
         "並べ[ナラベ]@0-2 替え[カエ]@2-4 て[テ]@4-5"},
        {"so in UniDic's name of the form (巻き戻す)",
         {verb("巻き", Span(0, 2), "マキ", "連用形-一般"),
          verb("戻す", Span(2, 4), "モドス", "終止形-一般")},
         "巻き[マキ]@0-2 戻す[モドス]@2-4"},
        {"a verb after a verb in another form is a word of its own (対する 誤った)",
         {verb("対する", Span(0, 3), "タイスル", "基本形"),
          verb("誤っ", Span(3, 5), "アヤマッ", "連用タ接続"),
          tok("た", Span(5, 6), "タ", "助動詞")},
         "対する[タイスル]@0-3 _@3-3 誤っ[アヤマッ]@3-5 た[タ]@5-6"},
        {"a compound adjective is one word (食べやすい)",
         {tok("食べ", Span(0, 2), "タベ", "動詞,自立"),
          tok("やすい", Span(2, 5), "ヤスイ", "形容詞,非自立")},
         "食べ[タベ]@0-2 やすい[ヤスイ]@2-5"},
        {"a verb that can stand alone opens a unit after a particle (本を|見る)",
         {tok("本", Span(0, 1), "ホン", "名詞"), tok("を", Span(1, 2), "ヲ", "助詞"),
          tok("見る", Span(2, 4), "ミル", "動詞,非自立可能")},
         "本[ホン]@0-1 を[ヲ]@1-2 _@2-2 見る[ミル]@2-4"},
        {"a kanji noun of two morae joins the noun after it (行番号 ギョーバンゴー)",
         {tok("行", Span(0, 1), "ギョー", "名詞,一般"),
          tok("番号", Span(1, 3), "バンゴー", "名詞,一般")},
         "行[ギョー]@0-1 番号[バンゴー]@1-3"},
        {"a kanji noun of two morae joins the noun before it (表示色 ヒョージイロ)",
         {tok("表示", Span(0, 2), "ヒョージ", "名詞,サ変接続"),
          tok("色", Span(2, 3), "イロ", "名詞,一般")},
         "表示[ヒョージ]@0-2 色[イロ]@2-3"},
        {"small ya, yu, yo fuse: ヒョ is one mora, so the single kanji 表 (ヒョー) joins",
         {tok("表", Span(0, 1), "ヒョー", "名詞,一般"),
          tok("計算", Span(1, 3), "ケイサン", "名詞,サ変接続")},
         "表[ヒョー]@0-1 計算[ケイサン]@1-3"},
        {"a word of two kanji is a part of its own even in two morae (許可 設定)",
         {tok("許可", Span(0, 2), "キョカ", "名詞,サ変接続"),
          tok("設定", Span(2, 4), "セッテイ", "名詞,サ変接続")},
         "許可[キョカ]@0-2 _@2-2 設定[セッテイ]@2-4"},
        {"parts of three morae or more stay apart (標準 出力)",
         {tok("標準", Span(0, 2), "ヒョージュン", "名詞,一般"),
          tok("出力", Span(2, 4), "シュツリョク", "名詞,サ変接続")},
         "標準[ヒョージュン]@0-2 _@2-2 出力[シュツリョク]@2-4"},
        {"a numeral is no compound part",
         {tok("百", Span(0, 1), "ヒャク", "名詞,数"),
          tok("番号", Span(1, 3), "バンゴー", "名詞,一般")},
         "百[ヒャク]@0-1 _@1-1 番号[バンゴー]@1-3"},
        {"a noun in katakana is a compound part too: two morae join (ドアバンゴー)",
         {tok("ドア", Span(0, 2), "ドア", "名詞,一般"),
          tok("番号", Span(2, 4), "バンゴー", "名詞,一般")},
         "ドア[ドア]@0-2 番号[バンゴー]@2-4"},
        {"a noun in hiragana alone is no compound part",
         {tok("かな", Span(0, 2), "カナ", "名詞,一般"),
          tok("番号", Span(2, 4), "バンゴー", "名詞,一般")},
         "かな[カナ]@0-2 _@2-2 番号[バンゴー]@2-4"},
        {"the part before is the whole unit so far (モジレツ テイスー)",
         {tok("文字", Span(0, 2), "モジ", "名詞,一般"), tok("列", Span(2, 3), "レツ", "名詞,一般"),
          tok("定数", Span(3, 5), "テイスー", "名詞,一般")},
         "文字[モジ]@0-2 列[レツ]@2-3 _@3-3 定数[テイスー]@3-5"},
        {"a short suffix belongs to the word before it (ファイルメイ テンカイ)",
         {tok("ファイル", Span(0, 4), "ファイル", "名詞,一般"),
          tok("名", Span(4, 5), "メイ", "名詞,接尾,一般"),
          tok("展開", Span(5, 7), "テンカイ", "名詞,サ変接続")},
         "ファイル[ファイル]@0-4 名[メイ]@4-5 _@5-5 展開[テンカイ]@5-7"},
        {"a counter is no compound part (3カイ シテイ)",
         {tok("回", Span(1, 2), "カイ", "名詞,接尾,助数詞"),
          tok("指定", Span(2, 4), "シテイ", "名詞,サ変接続")},
         "回[カイ]@1-2 _@2-2 指定[シテイ]@2-4"},
        {"UniDic's nouns that may count are compound parts (行番号)",
         {tok("行", Span(0, 1), "ギョー", "名詞,普通名詞,助数詞可能"),
          tok("番号", Span(1, 3), "バンゴー", "名詞,普通名詞,一般")},
         "行[ギョー]@0-1 番号[バンゴー]@1-3"},
        {"UniDic's numerals are no compound part",
         {tok("百", Span(0, 1), "ヒャク", "名詞,数詞"),
          tok("番号", Span(1, 3), "バンゴー", "名詞,普通名詞,一般")},
         "百[ヒャク]@0-1 _@1-1 番号[バンゴー]@1-3"},
        {"a gap keeps short nouns apart",
         {tok("行", Span(0, 1), "ギョー", "名詞,一般"),
          tok("番号", Span(2, 4), "バンゴー", "名詞,一般")},
         "行[ギョー]@0-1 _@2-2 番号[バンゴー]@2-4"},
        {"other auxiliaries after a particle stay attached",
         {tok("本", Span(0, 1), "ホン", "名詞"), tok("で", Span(1, 2), "デ", "助詞"),
          tok("す", Span(2, 3), "ス", "助動詞")},
         "本[ホン]@0-1 で[デ]@1-2 す[ス]@2-3"},
    };
    for (const auto& c : cases) EXPECT_EQ(inline_of(c.tokens), c.expected) << c.what;
}

// The Space a run leaves at its end for the boundary pass: after a word that
// ends a bunsetsu, never after a prefix or a token without part of speech.
// Where the dictionary records a word's origin, a native word of two kanji
// is no 2字漢語: in two morae it joins its neighbour (2字2拍の和語は続ける).
TEST(TokensToInline, ANativeWordOfTwoKanjiAndTwoMoraeJoinsItsNeighbour) {
    const auto from = [](JapaneseToken token, std::optional<std::string> origin) {
        token.origin = std::move(origin);
        return token;
    };
    const struct {
        const char* what;
        std::vector<JapaneseToken> tokens;
        const char* expected;
    } cases[] = {
        {"a native word before a noun (部屋番号 ヘヤバンゴー)",
         {from(tok("部屋", Span(0, 2), "ヘヤ", "名詞,普通名詞,一般"), "和"),
          from(tok("番号", Span(2, 4), "バンゴー", "名詞,普通名詞,一般"), "漢")},
         "部屋[ヘヤ]@0-2 番号[バンゴー]@2-4"},
        {"a native word after a noun (会議部屋 カイギベヤ)",
         {from(tok("会議", Span(0, 2), "カイギ", "名詞,普通名詞,サ変可能"), "漢"),
          from(tok("部屋", Span(2, 4), "ベヤ", "名詞,普通名詞,一般"), "和")},
         "会議[カイギ]@0-2 部屋[ベヤ]@2-4"},
        {"a Sino-Japanese word stays a part of its own (地図 番号)",
         {from(tok("地図", Span(0, 2), "チズ", "名詞,普通名詞,一般"), "漢"),
          from(tok("番号", Span(2, 4), "バンゴー", "名詞,普通名詞,一般"), "漢")},
         "地図[チズ]@0-2 _@2-2 番号[バンゴー]@2-4"},
        {"a native word of three morae stays apart (名前 空間)",
         {from(tok("名前", Span(0, 2), "ナマエ", "名詞,普通名詞,一般"), "和"),
          from(tok("空間", Span(2, 4), "クーカン", "名詞,普通名詞,一般"), "漢")},
         "名前[ナマエ]@0-2 _@2-2 空間[クーカン]@2-4"},
        {"without a recorded origin, a reading that is not the on readings of its kanji is "
         "a native word's",
         {tok("部屋", Span(0, 2), "ヘヤ", "名詞,一般"),
          tok("番号", Span(2, 4), "バンゴー", "名詞,一般")},
         "部屋[ヘヤ]@0-2 番号[バンゴー]@2-4"},
        {"without a recorded origin, a reading that is the on readings of its kanji is "
         "Sino-Japanese (地図 チ + ズ)",
         {tok("地図", Span(0, 2), "チズ", "名詞,一般"),
          tok("番号", Span(2, 4), "バンゴー", "名詞,一般")},
         "地図[チズ]@0-2 _@2-2 番号[バンゴー]@2-4"},
        {"a recorded origin wins over the readings (部屋 filed as Sino-Japanese)",
         {from(tok("部屋", Span(0, 2), "ヘヤ", "名詞,普通名詞,一般"), "漢"),
          from(tok("番号", Span(2, 4), "バンゴー", "名詞,普通名詞,一般"), "漢")},
         "部屋[ヘヤ]@0-2 _@2-2 番号[バンゴー]@2-4"},
    };
    for (const auto& c : cases) EXPECT_EQ(inline_of(c.tokens), c.expected) << c.what;
}

// A compound of parts in different scripts, one of them kanji, divides as
// one of kanji does: only between parts of three morae or more.
TEST(TokensToInline, CompoundsOfKatakanaAndKanjiDivideBetweenPartsOfThreeMorae) {
    const struct {
        const char* what;
        std::vector<JapaneseToken> tokens;
        const char* expected;
    } cases[] = {
        {"a katakana part of two morae joins the kanji noun after it (ログ出力)",
         {tok("ログ", Span(0, 2), "ログ", "名詞,サ変接続"),
          tok("出力", Span(2, 4), "シュツリョク", "名詞,サ変接続")},
         "ログ[ログ]@0-2 出力[シュツリョク]@2-4"},
        {"a kanji part of two morae joins the katakana noun before it (システム列)",
         {tok("システム", Span(0, 4), "システム", "名詞,一般"),
          tok("列", Span(4, 5), "レツ", "名詞,一般")},
         "システム[システム]@0-4 列[レツ]@4-5"},
        {"and the katakana noun after it (行セキュリティ)",
         {tok("行", Span(0, 1), "ギョー", "名詞,一般"),
          tok("セキュリティ", Span(1, 7), "セキュリティ", "名詞,一般")},
         "行[ギョー]@0-1 セキュリティ[セキュリティ]@1-7"},
        {"a katakana word the dictionary has no reading for counts its kana (ビュー列)",
         {tok("ビュー", Span(0, 3), std::nullopt, "名詞,一般"),
          tok("列", Span(3, 4), "レツ", "名詞,一般")},
         "ビュー[ビュー]@0-3 列[レツ]@3-4"},
        {"a kanji part after a noun of kanji and kana (問い合わせ文)",
         {tok("問い合わせ", Span(0, 5), "トイアワセ", "名詞,サ変接続"),
          tok("文", Span(5, 6), "ブン", "名詞,一般")},
         "問い合わせ[トイアワセ]@0-5 文[ブン]@5-6"},
        {"parts of three morae or more stay apart (システム 設定)",
         {tok("システム", Span(0, 4), "システム", "名詞,一般"),
          tok("設定", Span(4, 6), "セッテイ", "名詞,サ変接続")},
         "システム[システム]@0-4 _@4-4 設定[セッテイ]@4-6"},
        {"a katakana part of two morae joins even a word of two kanji (キー位置)",
         {tok("キー", Span(0, 2), "キー", "名詞,一般"),
          tok("位置", Span(2, 4), "イチ", "名詞,一般")},
         "キー[キー]@0-2 位置[イチ]@2-4"},
        {"a katakana word of two kana is not taken for a word of two kanji (番号ログ)",
         {tok("番号", Span(0, 2), "バンゴー", "名詞,一般"),
          tok("ログ", Span(2, 4), "ログ", "名詞,サ変接続")},
         "番号[バンゴー]@0-2 ログ[ログ]@2-4"},
        {"a suffix on a katakana word is counted with it (ファイル量 メモ量)",
         {tok("ファイル", Span(0, 4), "ファイル", "名詞,一般"),
          tok("量", Span(4, 5), "リョー", "名詞,接尾,一般"),
          tok("メモ", Span(5, 7), "メモ", "名詞,サ変接続"),
          tok("量", Span(7, 8), "リョー", "名詞,接尾,一般")},
         "ファイル[ファイル]@0-4 量[リョー]@4-5 _@5-5 メモ[メモ]@5-7 量[リョー]@7-8"},
        {"a katakana word written on a short katakana word opens the part with it (保存 "
         "ミリコード)",
         {tok("保存", Span(0, 2), "ホゾン", "名詞,サ変接続"),
          tok("ミリ", Span(2, 4), "ミリ", "名詞,一般"),
          tok("コード", Span(4, 7), "コード", "名詞,一般")},
         "保存[ホゾン]@0-2 _@2-2 ミリ[ミリ]@2-4 コード[コード]@4-7"},
        {"but not on a kanji, which ends the part before it (文字列中)",
         {tok("文字", Span(0, 2), "モジ", "名詞,一般"), tok("列", Span(2, 3), "レツ", "名詞,一般"),
          tok("中", Span(3, 4), "チュー", "名詞,接尾,副詞可能")},
         "文字[モジ]@0-2 列[レツ]@2-3 中[チュー]@3-4"},
        {"a proper name is no part of such a compound",
         {tok("トヨタ", Span(0, 3), "トヨタ", "名詞,固有名詞,組織"),
          tok("車", Span(3, 4), "クルマ", "名詞,一般")},
         "トヨタ[トヨタ]@0-3 _@3-3 車[クルマ]@3-4"},
    };
    for (const auto& c : cases) EXPECT_EQ(inline_of(c.tokens), c.expected) << c.what;
}

TEST(RunToInline, ASpaceAtTheEndOfARunThatEndsAUnit) {
    const auto run = [](std::vector<JapaneseToken> tokens, std::int64_t base) {
        std::string out;
        for (const auto& node : frontend::ja::run_to_inline(tokens, base)) {
            if (!out.empty()) out += ' ';
            out += node->kind() == ir::InlineKind::space ? "_" : node->surface;
            if (node->span) {
                out += '@' + std::to_string(node->span->start()) + "-" +
                       std::to_string(node->span->end());
            }
        }
        return out;
    };
    EXPECT_EQ(
        run({tok("今日", Span(0, 2), "キョー", "名詞"), tok("は", Span(2, 3), "ワ", "助詞")}, 4),
        "今日@4-6 は@6-7 _@7-7");
    EXPECT_EQ(run({tok("第", Span(0, 1), "ダイ", "接頭詞,数接続")}, 0), "第@0-1");
    EXPECT_EQ(run({tok("私", Span(0, 1), "ワタシ")}, 0), "私@0-1");
    EXPECT_EQ(run({tok("私", std::nullopt, "ワタシ", "名詞")}, 0), "私");
    EXPECT_EQ(run({}, 0), "");
}

TEST(ListAnalyzers, EveryBuiltInNameWhateverIsInstalled) {
    EXPECT_EQ(frontend::ja::list_analyzers(),
              (std::vector<std::string>{"auto", "fugashi", "janome", "kana", "sudachi"}));
}

}  // namespace
