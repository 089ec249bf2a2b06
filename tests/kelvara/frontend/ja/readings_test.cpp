#include "kelvara/frontend/ja/readings.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/core/errors.hpp"

namespace {

using namespace kelvara;
using core::Span;
using frontend::ja::JapaneseToken;
using frontend::ja::ReadingOverrides;

JapaneseToken tok(std::string surface, std::optional<Span> span, std::string reading,
                  std::optional<std::string> pos) {
    return JapaneseToken{.surface = std::move(surface),
                         .reading = std::move(reading),
                         .pos = std::move(pos),
                         .span = span};
}

// surface[reading]@start-end for every token, blank-separated.
std::string shown(const std::vector<JapaneseToken>& tokens) {
    std::string out;
    for (const auto& t : tokens) {
        if (!out.empty()) out += ' ';
        out += t.surface + "[" + t.reading.value_or("") + "]";
        // A part of speech the table set is shown; the analyzer's are not.
        if (t.pos && t.pos->starts_with("接頭")) out += "<" + *t.pos + ">";
        if (t.span) {
            out += '@' + std::to_string(t.span->start()) + "-" + std::to_string(t.span->end());
        }
    }
    return out;
}

// A small table in the shipped format: one run of two morphemes, one
// morpheme limited by part of speech, one that needs a kanji noun before it.
ReadingOverrides fixture() {
    return ReadingOverrides::from_json(core::Json::parse(R"({
        "schema": "kelvara.ja.readings/1",
        "readings": [
            {"surface": "行", "pos": ["名詞,一般", "名詞,接尾"], "reading": "ギョー"},
            {"surfaces": ["空", "行"], "reading": "クーギョー", "note": "one word"},
            {"surface": "子", "pos": ["名詞,接尾"], "after_kanji_noun": true, "reading": "シ"},
            {"surface": "何", "before_pos": ["名詞"], "reading": "ナン", "set_pos": "接頭詞"},
            {"surface": "種", "after_pos": ["連体詞"], "reading": "シュ"},
            {"surface": "空", "after_pos": ["助詞"], "before_surface": ["で", "でも"], "reading": "カラ"},
            {"surface": "中", "after_pos": ["動詞"], "after_form": ["連用"], "reading": "チュー"},
            {"surface": "色", "pos": ["名詞,接尾"], "after_katakana": true, "reading": "イロ"},
            {"surface": "親", "pos": ["接頭詞"], "before_katakana": true, "reading": "オヤ"},
            {"surface": "空か", "pos": ["動詞,自立"], "before_nothing": true, "reading": "カラカ"},
            {"surface": "後", "pos": ["名詞,接尾"], "after_nothing": true, "reading": "アト"},
            {"surface": "数", "after_surface": ["正", "負"], "reading": "スー"}
        ]})"),
                                       "fixture");
}

TEST(ReadingOverrides, RulesApplyBySurfacePartOfSpeechAndNeighbour) {
    const ReadingOverrides table = fixture();
    const struct {
        const char* what;
        std::vector<JapaneseToken> tokens;
        const char* expected;
    } cases[] = {
        {"a listed part of speech takes the reading",
         {tok("行", Span(0, 1), "クダリ", "名詞,一般"), tok("の", Span(1, 2), "ノ", "助詞,連体化")},
         "行[ギョー]@0-1 の[ノ]@1-2"},
        {"a part of speech not listed keeps the analyzer's reading",
         {tok("行", Span(0, 1), "イキ", "動詞,自立")},
         "行[イキ]@0-1"},
        {"no part of speech never matches a rule that lists some",
         {tok("行", Span(0, 1), "クダリ", std::nullopt)},
         "行[クダリ]@0-1"},
        {"a run of two becomes one token with the run's reading, longest rule first",
         {tok("空", Span(3, 4), "ソラ", "名詞,一般"), tok("行", Span(4, 5), "クダリ", "名詞,一般"),
          tok("を", Span(5, 6), "ヲ", "助詞")},
         "空行[クーギョー]@3-5 を[ヲ]@5-6"},
        {"a conjugated form before the morpheme: 中 after a continuative form",
         {[] {
              JapaneseToken verb = tok("書き込み", Span(0, 4), "カキコミ", "動詞,自立");
              verb.conjugation = "連用形";
              return verb;
          }(),
          tok("中", Span(4, 5), "ナカ", "名詞,非自立")},
         "書き込み[カキコミ]@0-4 中[チュー]@4-5"},
        {"the same morpheme after a final form keeps its reading",
         {[] {
              JapaneseToken verb = tok("降る", Span(0, 2), "フル", "動詞,自立");
              verb.conjugation = "基本形";
              return verb;
          }(),
          tok("中", Span(2, 3), "ナカ", "名詞,非自立")},
         "降る[フル]@0-2 中[ナカ]@2-3"},
        {"a run with a gap is no run",
         {tok("空", Span(0, 1), "ソラ", "名詞,一般"), tok("行", Span(2, 3), "クダリ", "名詞,一般")},
         "空[ソラ]@0-1 行[ギョー]@2-3"},
        {"a suffix after a kanji noun",
         {tok("演算", Span(0, 2), "エンザン", "名詞,サ変接続"),
          tok("子", Span(2, 3), "コ", "名詞,接尾,一般")},
         "演算[エンザン]@0-2 子[シ]@2-3"},
        {"the same suffix after a verb keeps its reading",
         {tok("売り", Span(0, 2), "ウリ", "動詞,自立"),
          tok("子", Span(2, 3), "コ", "名詞,接尾,一般")},
         "売り[ウリ]@0-2 子[コ]@2-3"},
        {"a suffix after a word in katakana: 色 after a loanword",
         {tok("オレンジ", Span(0, 4), "オレンジ", "名詞,一般"),
          tok("色", Span(4, 5), "ショク", "名詞,接尾,一般")},
         "オレンジ[オレンジ]@0-4 色[イロ]@4-5"},
        {"the same suffix after kanji keeps its reading",
         {tok("背景", Span(0, 2), "ハイケイ", "名詞,一般"),
          tok("色", Span(2, 3), "ショク", "名詞,接尾,一般")},
         "背景[ハイケイ]@0-2 色[ショク]@2-3"},
        {"the same suffix after katakana mixed with kanji keeps its reading",
         {tok("ページ数", Span(0, 4), "ページスー", "名詞,一般"),
          tok("色", Span(4, 5), "ショク", "名詞,接尾,一般")},
         "ページ数[ページスー]@0-4 色[ショク]@4-5"},
        {"the same suffix first in the run keeps its reading",
         {tok("子", Span(0, 1), "コ", "名詞,接尾,一般")},
         "子[コ]@0-1"},
        {"a prefix before a word in katakana: 親 before a loanword",
         {tok("親", Span(0, 1), "シン", "接頭詞,名詞接続"),
          tok("ディレクトリ", Span(1, 7), "ディレクトリ", "名詞,一般")},
         "親[オヤ]<接頭詞,名詞接続>@0-1 ディレクトリ[ディレクトリ]@1-7"},
        {"the same prefix before kanji keeps its reading",
         {tok("親", Span(0, 1), "シン", "接頭詞,名詞接続"),
          tok("政府", Span(1, 3), "セイフ", "名詞,一般")},
         "親[シン]<接頭詞,名詞接続>@0-1 政府[セイフ]@1-3"},
        {"the loanword after the prefix must touch it",
         {tok("親", Span(0, 1), "シン", "接頭詞,名詞接続"),
          tok("テーブル", Span(2, 6), "テーブル", "名詞,一般")},
         "親[シン]<接頭詞,名詞接続>@0-1 テーブル[テーブル]@2-6"},
        {"the same prefix last in the run keeps its reading",
         {tok("親", Span(0, 1), "シン", "接頭詞,名詞接続")},
         "親[シン]<接頭詞,名詞接続>@0-1"},
        {"a neighbour after the morpheme: 何 before a counter",
         {tok("何", Span(0, 1), "ナニ", "名詞,代名詞"),
          tok("回", Span(1, 2), "カイ", "名詞,接尾,助数詞")},
         "何[ナン]<接頭詞>@0-1 回[カイ]@1-2"},
        {"the same morpheme before a particle keeps its reading",
         {tok("何", Span(0, 1), "ナニ", "名詞,代名詞"), tok("も", Span(1, 2), "モ", "助詞,係助詞")},
         "何[ナニ]@0-1 も[モ]@1-2"},
        {"the same morpheme last in the run keeps its reading",
         {tok("何", Span(0, 1), "ナニ", "名詞,代名詞")},
         "何[ナニ]@0-1"},
        {"the neighbour must touch it",
         {tok("何", Span(0, 1), "ナニ", "名詞,代名詞"),
          tok("回", Span(2, 3), "カイ", "名詞,接尾,助数詞")},
         "何[ナニ]@0-1 回[カイ]@2-3"},
        {"a neighbour before the morpheme: 種 after an adnominal",
         {tok("この", Span(0, 2), "コノ", "連体詞"), tok("種", Span(2, 3), "タネ", "名詞,一般")},
         "この[コノ]@0-2 種[シュ]@2-3"},
        {"the same morpheme after a particle keeps its reading",
         {tok("の", Span(0, 1), "ノ", "助詞,連体化"), tok("種", Span(1, 2), "タネ", "名詞,一般")},
         "の[ノ]@0-1 種[タネ]@1-2"},
        {"a listed surface after the morpheme, with its neighbour before: 値が空では",
         {tok("が", Span(0, 1), "ガ", "助詞,格助詞"), tok("空", Span(1, 2), "ソラ", "名詞,一般"),
          tok("で", Span(2, 3), "デ", "助詞,格助詞"), tok("は", Span(3, 4), "ワ", "助詞,係助詞")},
         "が[ガ]@0-1 空[カラ]@1-2 で[デ]@2-3 は[ワ]@3-4"},
        {"another listed surface: 空でも",
         {tok("は", Span(0, 1), "ワ", "助詞,係助詞"), tok("空", Span(1, 2), "ソラ", "名詞,一般"),
          tok("でも", Span(2, 4), "デモ", "助詞,副助詞")},
         "は[ワ]@0-1 空[カラ]@1-2 でも[デモ]@2-4"},
        {"a surface not listed after it keeps the reading: 空を",
         {tok("は", Span(0, 1), "ワ", "助詞,係助詞"), tok("空", Span(1, 2), "ソラ", "名詞,一般"),
          tok("を", Span(2, 3), "ヲ", "助詞,格助詞")},
         "は[ワ]@0-1 空[ソラ]@1-2 を[ヲ]@2-3"},
        {"the listed surface without the neighbour before keeps it: 空では first",
         {tok("空", Span(0, 1), "ソラ", "名詞,一般"), tok("で", Span(1, 2), "デ", "助詞,格助詞")},
         "空[ソラ]@0-1 で[デ]@1-2"},
        {"the listed surface must touch it",
         {tok("が", Span(0, 1), "ガ", "助詞,格助詞"), tok("空", Span(1, 2), "ソラ", "名詞,一般"),
          tok("で", Span(3, 4), "デ", "助詞,格助詞")},
         "が[ガ]@0-1 空[ソラ]@1-2 で[デ]@3-4"},
        {"the adnominal must touch it",
         {tok("この", Span(0, 2), "コノ", "連体詞"), tok("種", Span(3, 4), "タネ", "名詞,一般")},
         "この[コノ]@0-2 種[タネ]@3-4"},
        {"nothing after the morpheme in its stretch: 値が空か、",
         {tok("が", Span(0, 1), "ガ", "助詞,格助詞"), tok("空か", Span(1, 3), "スカ", "動詞,自立")},
         "が[ガ]@0-1 空か[カラカ]@1-3"},
        {"a morpheme after it keeps the reading: 空かない",
         {tok("空か", Span(0, 2), "スカ", "動詞,自立"), tok("ない", Span(2, 4), "ナイ", "助動詞")},
         "空か[スカ]@0-2 ない[ナイ]@2-4"},
        {"a morpheme after a gap is not after it: 空か, then text the run left out",
         {tok("空か", Span(0, 2), "スカ", "動詞,自立"), tok("ない", Span(3, 5), "ナイ", "助動詞")},
         "空か[カラカ]@0-2 ない[ナイ]@3-5"},
        {"nothing before the suffix in its stretch: 、後に",
         {tok("後", Span(0, 1), "ゴ", "名詞,接尾"), tok("に", Span(1, 2), "ニ", "助詞,格助詞")},
         "後[アト]@0-1 に[ニ]@1-2"},
        {"a word before the suffix keeps it: 起動後",
         {tok("起動", Span(0, 2), "キドー", "名詞,サ変接続"),
          tok("後", Span(2, 3), "ゴ", "名詞,接尾")},
         "起動[キドー]@0-2 後[ゴ]@2-3"},
        {"a word before a gap is not before it",
         {tok("起動", Span(0, 2), "キドー", "名詞,サ変接続"),
          tok("後", Span(3, 4), "ゴ", "名詞,接尾")},
         "起動[キドー]@0-2 後[アト]@3-4"},
        {"a listed surface before the morpheme: 数 after 正",
         {tok("正", Span(0, 1), "セイ", "名詞,一般"), tok("数", Span(1, 2), "カズ", "名詞,一般")},
         "正[セイ]@0-1 数[スー]@1-2"},
        {"a surface not listed before it keeps the reading: 属性数",
         {tok("属性", Span(0, 2), "ゾクセイ", "名詞,一般"),
          tok("数", Span(2, 3), "カズ", "名詞,一般")},
         "属性[ゾクセイ]@0-2 数[カズ]@2-3"},
        {"the listed surface must touch it",
         {tok("負", Span(0, 1), "フ", "名詞,一般"), tok("数", Span(2, 3), "カズ", "名詞,一般")},
         "負[フ]@0-1 数[カズ]@2-3"},
        {"a token without a span is left as it is",
         {tok("行", std::nullopt, "クダリ", "名詞,一般")},
         "行[クダリ]"},
    };
    for (const auto& c : cases) {
        std::vector<JapaneseToken> tokens = c.tokens;
        table.apply(tokens);
        EXPECT_EQ(shown(tokens), c.expected) << c.what;
    }
}

TEST(ReadingOverrides, FaultyTablesAreRefusedNamingTheEntry) {
    const struct {
        const char* table;
        const char* needle;
    } cases[] = {
        {R"({"schema": "other/1", "readings": []})", "schema"},
        {R"({"schema": "kelvara.ja.readings/1"})", "readings must be a list"},
        {R"({"schema": "kelvara.ja.readings/1", "readings": [{"reading": "ア"}]})",
         "readings[0] names no surface"},
        {R"({"schema": "kelvara.ja.readings/1", "readings": [{"surface": "値"}]})",
         "readings[0] gives no reading"},
        {R"({"schema": "kelvara.ja.readings/1", "readings": [{"surface": "値", "reading": "ア", "pos": "名詞"}]})",
         "pos must be a list"},
        {R"({"schema": "kelvara.ja.readings/1", "readings": [{"surface": "値", "reading": "ア", "after": 1}]})",
         "unknown field after"},
        {R"({"schema": "kelvara.ja.readings/1", "readings": [{"surface": "色", "reading": "イロ", "after_katakana": "yes"}]})",
         "readings[0] after_katakana must be true or false"},
        {R"({"schema": "kelvara.ja.readings/1", "readings": [{"surface": "親", "reading": "オヤ", "before_katakana": 1}]})",
         "readings[0] before_katakana must be true or false"},
        {R"({"schema": "kelvara.ja.readings/1", "readings": [{"surface": "空か", "reading": "カラカ", "before_nothing": 1}]})",
         "readings[0] before_nothing must be true or false"},
        {R"({"schema": "kelvara.ja.readings/1", "readings": [{"surface": "後", "reading": "アト", "after_nothing": "yes"}]})",
         "readings[0] after_nothing must be true or false"},
        {R"({"schema": "kelvara.ja.readings/1", "readings": [{"surface": "空", "reading": "カラ", "before_surface": "で"}]})",
         "before_surface must be a list"},
        {R"({"schema": "kelvara.ja.readings/1", "readings": [{"surface": "分", "reading": "プン", "after_reading_end": [""]}]})",
         "readings[0] after_reading_end entry must be a text"},
        {R"({"schema": "kelvara.ja.readings/1", "readings": [{"surface": "について", "reading": "ニ", "rest": {"surface": "ついて"}}]})",
         "readings[0] rest must be an object of surface, reading and pos"},
        {R"({"schema": "kelvara.ja.readings/1", "readings": [], "after_foreign": {}})",
         "after_foreign must be a list"},
        {R"({"schema": "kelvara.ja.readings/1", "readings": [], "after_foreign": [{"surface": "内", "reading": "ナイ"}]})",
         "after_foreign[0] must be an object of surface, native and reading"},
        {R"({"schema": "kelvara.ja.readings/1", "readings": [], "after_foreign": [{"surface": "内", "native": "", "reading": "ナイ"}]})",
         "after_foreign[0] native must be a text"},
        {R"({"schema": "kelvara.ja.readings/1", "readings": [], "after_foreign": [{"surface": "内", "native": "ウチ", "reading": "ナイ", "pos": 1}]})",
         "after_foreign[0] has an unknown field pos"},
        {R"({"schema": "kelvara.ja.readings/1", "readings": [], "after_foreign": [{"surface": "値", "native": "アタイ", "reading": "チ", "after_words_only": "yes"}]})",
         "after_foreign[0] after_words_only must be true or false"},
    };
    for (const auto& c : cases) {
        try {
            ReadingOverrides::from_json(core::Json::parse(c.table), "table.json");
            ADD_FAILURE() << "accepted " << c.table;
        } catch (const core::ConfigurationError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("table.json"), std::string::npos) << message;
            EXPECT_NE(message.find(c.needle), std::string::npos) << message;
        }
    }
}

// A suffix read as the native noun where a run opens: only the suffix and
// the kana after it take the suffix's reading; a word that only opens with it
// keeps its own.
TEST(ReadingOverrides, SuffixesAfterForeignTextTakeTheirReading) {
    const auto table =
        ReadingOverrides::from_json(core::Json::parse(R"({"schema": "kelvara.ja.readings/1",
        "readings": [], "after_foreign": [{"surface": "内", "native": "ウチ", "reading": "ナイ"},
                                          {"surface": "名", "native": "ナ", "reading": "メイ"}]})"),
                                    "table.json");
    const struct {
        const char* surface;
        const char* reading;
        std::optional<std::string> expected;
    } cases[] = {
        {"内", "ウチ", "ナイ"},
        {"内で", "ウチデ", "ナイデ"},
        {"名を", "ナヲ", "メイヲ"},
        {"名前", "ナマエ", std::nullopt},
        {"内側", "ウチガワ", std::nullopt},
        {"内部", "ナイブ", std::nullopt},
        {"内で", "ナイデ", std::nullopt},
        {"家", "イエ", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(table.reading_after_foreign(c.surface, c.reading), c.expected) << c.surface;
    }
    EXPECT_EQ(ReadingOverrides::shipped()->reading_after_foreign("内の", "ウチノ"), "ナイノ");
    // The shipped suffixes of names and kinds (A 様, B 君, int 型).
    const auto shipped = ReadingOverrides::shipped();
    EXPECT_EQ(shipped->reading_after_foreign("様", "ヨー"), "サマ");
    EXPECT_EQ(shipped->reading_after_foreign("君", "キミ"), "クン");
    EXPECT_EQ(shipped->reading_after_foreign("型", "カタ"), "ガタ");
    EXPECT_EQ(shipped->reading_after_foreign("型の", "カタノ"), "ガタノ");
    EXPECT_EQ(shipped->reading_after_foreign("型紙", "カタガミ"), std::nullopt);
    // 後 read as the noun where its stretch opens is the suffix after a number or
    // a placeholder (%d 後の, 10 秒後に).
    EXPECT_EQ(shipped->reading_after_foreign("後", "アト"), "ゴ");
    EXPECT_EQ(shipped->reading_after_foreign("後に", "アトニ"), "ゴニ");
    // 上 after a mark or a Latin word is as often the noun (0: 上, 上と同様).
    EXPECT_EQ(shipped->reading_after_foreign("上", "ウエ"), std::nullopt);
}

// A suffix read so only after a word (Nice 値 チ) keeps the noun's reading
// after a mark, where the noun stands for itself (<値>, printf: 値); the
// others take theirs after either.
TEST(ReadingOverrides, SuffixesAfterWordsOnlyKeepTheNounAfterAMark) {
    const auto table =
        ReadingOverrides::from_json(core::Json::parse(R"({"schema": "kelvara.ja.readings/1",
        "readings": [], "after_foreign": [{"surface": "値", "native": "アタイ", "reading": "チ",
                                           "after_words_only": true},
                                          {"surface": "名", "native": "ナ", "reading": "メイ"}]})"),
                                    "table.json");
    const struct {
        const char* surface;
        const char* reading;
        bool after_mark;
        std::optional<std::string> expected;
    } cases[] = {
        {"値", "アタイ", false, "チ"},        {"値で", "アタイデ", false, "チデ"},
        {"値", "アタイ", true, std::nullopt}, {"名", "ナ", true, "メイ"},
        {"名", "ナ", false, "メイ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(table.reading_after_foreign(c.surface, c.reading, c.after_mark), c.expected)
            << c.surface << " " << c.after_mark;
    }
    const auto shipped = ReadingOverrides::shipped();
    EXPECT_EQ(shipped->reading_after_foreign("値を", "アタイヲ"), "チヲ");
    EXPECT_EQ(shipped->reading_after_foreign("値", "アタイ", true), std::nullopt);
}

// The shipped table as the IPA dictionary's tokens meet it.
// A reading from the table is no dictionary entry's: the origin the first
// morpheme came with goes (空 ソラ is native, 空行 クーギョー is not).
TEST(ReadingOverrides, ATableReadingDropsTheDictionarysOrigin) {
    std::vector<JapaneseToken> tokens{tok("空", Span(0, 1), "ソラ", "名詞,一般,*,*"),
                                      tok("行", Span(1, 2), "クダリ", "名詞,一般,*,*"),
                                      tok("数", Span(2, 3), "スー", "名詞,接尾,一般,*")};
    tokens[0].origin = "和";
    tokens[2].origin = "漢";
    ReadingOverrides::shipped()->apply(tokens);
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].reading, std::optional<std::string>("クーギョー"));
    EXPECT_EQ(tokens[0].origin, std::nullopt);
    EXPECT_EQ(tokens[1].origin, std::optional<std::string>("漢"));
}

TEST(ReadingOverrides, ShippedTableReadsNounsInTheirProseSense) {
    const auto table = ReadingOverrides::shipped();
    const struct {
        const char* what;
        std::vector<JapaneseToken> tokens;
        const char* expected;
    } cases[] = {
        {"行 as a line of text",
         {tok("行", Span(0, 1), "クダリ", "名詞,一般,*,*"),
          tok("番号", Span(1, 3), "バンゴー", "名詞,一般,*,*")},
         "行[ギョー]@0-1 番号[バンゴー]@1-3"},
        {"行 as a suffix (コマンド行)",
         {tok("コマンド", Span(0, 4), "コマンド", "名詞,一般,*,*"),
          tok("行", Span(4, 5), "ユキ", "名詞,接尾,一般,*")},
         "コマンド[コマンド]@0-4 行[ギョー]@4-5"},
        {"空行 cut in two is one word",
         {tok("空", Span(0, 1), "ソラ", "名詞,一般,*,*"),
          tok("行", Span(1, 2), "クダリ", "名詞,一般,*,*")},
         "空行[クーギョー]@0-2"},
        {"ミリ秒 cut in two is one unit",
         {tok("ミリ", Span(0, 2), "ミリ", "名詞,一般,*,*"),
          tok("秒", Span(2, 3), "ビョウ", "名詞,接尾,助数詞,*")},
         "ミリ秒[ミリビョー]@0-3"},
        {"ギガバイト cut in two is one unit",
         {tok("ギガ", Span(0, 2), "ギガ", "名詞,一般,*,*"),
          tok("バイト", Span(2, 5), "バイト", "名詞,一般,*,*")},
         "ギガバイト[ギガバイト]@0-5"},
        {"値 as a value", {tok("値", Span(0, 1), "ネ", "名詞,一般,*,*")}, "値[アタイ]@0-1"},
        {"後 after の", {tok("後", Span(0, 1), "ノチ", "名詞,非自立,副詞可能,*")}, "後[アト]@0-1"},
        {"後 as a suffix stays ゴ (補完後)",
         {tok("補完", Span(0, 2), "ホカン", "名詞,サ変接続,*,*"),
          tok("後", Span(2, 3), "ゴ", "名詞,接尾,副詞可能,*")},
         "補完[ホカン]@0-2 後[ゴ]@2-3"},
        {"間 as between", {tok("間", Span(0, 1), "マ", "名詞,一般,*,*")}, "間[アイダ]@0-1"},
        {"形 as a grammatical form after a kanji noun",
         {tok("複数", Span(0, 2), "フクスー", "名詞,一般,*,*"),
          tok("形", Span(2, 3), "ガタ", "名詞,接尾,一般,*")},
         "複数[フクスー]@0-2 形[ケイ]@2-3"},
        {"何 before a particle stays ナニ",
         {tok("何", Span(0, 1), "ナニ", "名詞,代名詞,一般,*"),
          tok("か", Span(1, 2), "カ", "助詞,副助詞")},
         "何[ナニ]@0-1 か[カ]@1-2"},
        {"演算子",
         {tok("演算", Span(0, 2), "エンザン", "名詞,サ変接続,*,*"),
          tok("子", Span(2, 3), "コ", "名詞,接尾,一般,*")},
         "演算[エンザン]@0-2 子[シ]@2-3"},
        {"について is the particle and the verb after it",
         {tok("それ", Span(0, 2), "ソレ", "名詞,代名詞,一般,*"),
          tok("について", Span(2, 6), "ニツイテ", "助詞,格助詞,連語,*")},
         "それ[ソレ]@0-2 に[ニ]@2-3 ついて[ツイテ]@3-6"},
        {"という, its verb read イウ",
         {tok("という", Span(0, 3), "トユウ", "助詞,格助詞,連語,*")},
         "と[ト]@0-1 いう[イウ]@1-3"},
        {"に対して with a kanji verb",
         {tok("に対して", Span(0, 4), "ニタイシテ", "助詞,格助詞,連語,*")},
         "に[ニ]@0-1 対して[タイシテ]@1-4"},
        {"として",
         {tok("として", Span(5, 8), "トシテ", "助詞,格助詞,連語,*")},
         "と[ト]@5-6 して[シテ]@6-8"},
        // 分 after a numeral read with a final ン: ナンプン, サンプン; after
        // others (数分 スーフン) the dictionary's フン stands.
        {"何分 is ナンプン",
         {tok("何", Span(0, 1), "ナン", "名詞,数,*,*"),
          tok("分", Span(1, 2), "フン", "名詞,接尾,助数詞,*"),
          tok("後", Span(2, 3), "ゴ", "名詞,接尾,副詞可能,*")},
         "何[ナン]@0-1 分[プン]@1-2 後[ゴ]@2-3"},
        {"何分間 is ナンプンカン",
         {tok("何", Span(0, 1), "ナン", "名詞,数,*,*"),
          tok("分間", Span(1, 3), "フンカン", "名詞,接尾,助数詞,*")},
         "何[ナン]@0-1 分間[プンカン]@1-3"},
        {"数分 keeps フン",
         {tok("数", Span(0, 1), "スー", "名詞,数,*,*"),
          tok("分", Span(1, 2), "フン", "名詞,接尾,助数詞,*")},
         "数[スー]@0-1 分[フン]@1-2"},
        {"the numeral must touch it",
         {tok("何", Span(0, 1), "ナン", "名詞,数,*,*"),
          tok("分", Span(2, 3), "フン", "名詞,接尾,助数詞,*")},
         "何[ナン]@0-1 分[フン]@2-3"},
        {"何分 before a verb asks for minutes",
         {tok("何分", Span(0, 2), "ナニブン", "副詞,一般,*,*"),
          tok("待つ", Span(2, 4), "マツ", "動詞,自立,*,*")},
         "何分[ナンプン]@0-2 待つ[マツ]@2-4"},
        {"何分 before an adverb is the adverb ナニブン",
         {tok("何分", Span(0, 2), "ナニブン", "副詞,一般,*,*"),
          tok("よろしく", Span(2, 6), "ヨロシク", "副詞,一般,*,*")},
         "何分[ナニブン]@0-2 よろしく[ヨロシク]@2-6"},
        // 角: the corner カド as a noun before a particle, the angle カク
        // where nothing follows it in the run (角A, 角 30 度) and as a suffix.
        {"角 before a particle is the corner",
         {tok("角", Span(0, 1), "カク", "名詞,一般,*,*"),
          tok("を", Span(1, 2), "ヲ", "助詞,格助詞")},
         "角[カド]@0-1 を[ヲ]@1-2"},
        {"角 before の too",
         {tok("画面", Span(0, 2), "ガメン", "名詞,一般,*,*"),
          tok("の", Span(2, 3), "ノ", "助詞,連体化"),
          tok("角", Span(3, 4), "カク", "名詞,一般,*,*"),
          tok("に", Span(4, 5), "ニ", "助詞,格助詞")},
         "画面[ガメン]@0-2 の[ノ]@2-3 角[カド]@3-4 に[ニ]@4-5"},
        {"一番外側 cut into 一, 番外 and 側 is the adverb and 外側",
         {tok("一", Span(0, 1), "イチ", "名詞,数,*,*"),
          tok("番外", Span(1, 3), "バンガイ", "名詞,一般,*,*"),
          tok("側", Span(3, 4), "ガワ", "名詞,接尾,一般,*")},
         "一番[イチバン]@0-2 外側[ソトガワ]@2-4"},
        {"一月 before あたり is a month counted, ヒトツキ",
         {tok("一月", Span(0, 2), "イチガツ", "名詞,副詞可能,*,*"),
          tok("あたり", Span(2, 5), "アタリ", "名詞,接尾,一般,*")},
         "一月[ヒトツキ]@0-2 あたり[アタリ]@2-5"},
        {"角 before の and a numeral is the angle (角の二等分線)",
         {tok("角", Span(0, 1), "カク", "名詞,一般,*,*"),
          tok("の", Span(1, 2), "ノ", "助詞,連体化"), tok("二", Span(2, 3), "ニ", "名詞,数,*,*"),
          tok("等分", Span(3, 5), "トーブン", "名詞,接尾,助数詞,*")},
         "角[カク]@0-1 の[ノ]@1-2 二[ニ]@2-3 等分[トーブン]@3-5"},
        {"角 before の and a word of measure is the angle (角の大きさ)",
         {tok("角", Span(0, 1), "カク", "名詞,一般,*,*"),
          tok("の", Span(1, 2), "ノ", "助詞,連体化"),
          tok("大き", Span(2, 4), "オーキ", "形容詞,自立,*,*"),
          tok("さ", Span(4, 5), "サ", "名詞,接尾,特殊,*")},
         "角[カク]@0-1 の[ノ]@1-2 大き[オーキ]@2-4 さ[サ]@4-5"},
        {"角 before の and another noun stays the corner (角の丸み)",
         {tok("角", Span(0, 1), "カク", "名詞,一般,*,*"),
          tok("の", Span(1, 2), "ノ", "助詞,連体化"),
          tok("丸み", Span(2, 4), "マルミ", "名詞,一般,*,*")},
         "角[カド]@0-1 の[ノ]@1-2 丸み[マルミ]@2-4"},
        {"角 last in its run, before a label, stays the angle",
         {tok("角", Span(0, 1), "カク", "名詞,一般,*,*")},
         "角[カク]@0-1"},
        {"角 as a suffix stays the angle (視野角)",
         {tok("視野", Span(0, 2), "シヤ", "名詞,一般,*,*"),
          tok("角", Span(2, 3), "カク", "名詞,接尾,一般,*"),
          tok("を", Span(3, 4), "ヲ", "助詞,格助詞")},
         "視野[シヤ]@0-2 角[カク]@2-3 を[ヲ]@3-4"},
        {"角から taken for an adjective is the corner and the particle",
         {tok("角から", Span(0, 3), "カクカラ", "形容詞,自立,*,*")},
         "角[カド]@0-1 から[カラ]@1-3"},
        {"角 taken for a family name before a noun is the corner (角丸)",
         {tok("角", Span(0, 1), "スミ", "名詞,固有名詞,人名,姓"),
          tok("丸", Span(1, 2), "マル", "名詞,一般,*,*")},
         "角[カド]@0-1 丸[マル]@1-2"},
    };
    for (const auto& c : cases) {
        std::vector<JapaneseToken> tokens = c.tokens;
        table->apply(tokens);
        EXPECT_EQ(shown(tokens), c.expected) << c.what;
    }
}

}  // namespace
