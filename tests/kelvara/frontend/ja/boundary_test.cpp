#include "kelvara/frontend/ja/boundary.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kelvara/core/config/profile.hpp"
#include "kelvara/frontend/ja/attached_words.hpp"
#include "kelvara/frontend/ja/readings.hpp"
#include "tests/support/inline_show.hpp"

namespace {

using namespace kelvara;
using core::Span;
using frontend::ja::ja_boundary;
using frontend::ja::needs_tsunagi;
using frontend::ja::read_after_foreign;
using frontend::ja::read_counters;
using frontend::ja::read_marks;
using frontend::ja::settle_run_ends;

using kelvara_test::blank_at;
using kelvara_test::latin_at;
using kelvara_test::mark_at;
using kelvara_test::number;
using kelvara_test::word;
ir::InlinePtr space(std::int64_t at) { return std::make_shared<const ir::Space>("", Span(at, at)); }

TEST(NeedsTsunagi, OnlyPlainARowAndRaRowKanaAfterANumber) {
    const auto three = number("3", Span(0, 1));
    const struct {
        std::optional<std::string> reading;
        bool expected;
    } cases[] = {
        {"アメ", true},  {"イヌ", true}, {"ウシ", true}, {"エキ", true}, {"オト", true},
        {"ラク", true},  {"リス", true}, {"ルス", true}, {"レイ", true}, {"ロク", true},
        {"あめ", true},  {"いぬ", true}, {"うし", true}, {"えき", true}, {"おと", true},
        {"らく", true},  {"りす", true}, {"るす", true}, {"れい", true}, {"ろく", true},
        {"カサ", false}, {"ぁ", false},  {"ァ", false},  {"ガ", false},  {"ヴァ", false},
        {"ー", false},   {"ワ", false},  {"ン", false},  {"", false},    {std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(needs_tsunagi(*three, *word("x", c.reading)), c.expected)
            << c.reading.value_or("(none)");
    }
    // Only the reading counts, never the surface.
    EXPECT_TRUE(needs_tsunagi(*three, *word("雨", "アメ")));
    EXPECT_FALSE(needs_tsunagi(*three, *word("あめ", "カサ")));
    // Order and kinds.
    EXPECT_FALSE(needs_tsunagi(*word("雨", "アメ"), *three));
    EXPECT_FALSE(needs_tsunagi(*three, *number("4", Span(1, 2))));
    EXPECT_FALSE(needs_tsunagi(*word("三", "サン"), *word("雨", "アメ")));
}

// Latin letters share their cells with kana of every row: any word read in
// kana straight after a Latin word is kept apart by the connector.
TEST(NeedsTsunagi, EveryReadWordAfterALatinWord) {
    const ir::InlinePtr cd = std::make_shared<const ir::LatinWord>("CD", Span(0, 2));
    for (const char* reading : {"ヲ", "デス", "シャツ", "アメ", "ー"}) {
        EXPECT_TRUE(needs_tsunagi(*cd, *word("x", std::string(reading)))) << reading;
    }
    EXPECT_FALSE(needs_tsunagi(*cd, *word("x", std::nullopt)));
    EXPECT_FALSE(needs_tsunagi(*cd, *word("x", std::string())));
    EXPECT_FALSE(needs_tsunagi(*cd, *space(2)));
    EXPECT_FALSE(needs_tsunagi(*word("を", "ヲ"), *cd));
}

// "#digits" for a number, "+" for a connector, "_" for a space, the surface
// for a word; each with "@start-end" when it has a span.
std::string show(const std::vector<ir::InlinePtr>& nodes) {
    std::string out;
    for (const auto& node : nodes) {
        if (!out.empty()) out += ' ';
        switch (node->kind()) {
            case ir::InlineKind::number:
                out += "#" + node->surface;
                break;
            case ir::InlineKind::connector:
                out += "+" + node->surface;
                break;
            case ir::InlineKind::space:
                out += "_";
                break;
            default:
                out += node->surface;
        }
        if (node->span) {
            out +=
                '@' + std::to_string(node->span->start()) + "-" + std::to_string(node->span->end());
        }
    }
    return out;
}

TEST(JaBoundary, ConnectorGoesAtTheEndOfTheNumber) {
    const struct {
        const char* what;
        std::vector<ir::InlinePtr> nodes;
        const char* expected;
    } cases[] = {
        {"3 then アメ",
         {number("3", Span(0, 1)), word("雨", "アメ", Span(1, 2))},
         "#3@0-1 +@1-1 雨@1-2"},
        {"no connector before カ",
         {number("3", Span(0, 1)), word("傘", "カサ", Span(1, 2))},
         "#3@0-1 傘@1-2"},
        {"a space keeps it out",
         {number("3", Span(0, 1)), space(1), word("雨", "アメ", Span(1, 2))},
         "#3@0-1 _@1-1 雨@1-2"},
        {"word then number",
         {word("雨", "アメ", Span(0, 1)), number("3", Span(1, 2))},
         "雨@0-1 #3@1-2"},
        {"a number without span",
         {number("3", std::nullopt), word("雨", "アメ", Span(1, 2))},
         "#3 +@0-0 雨@1-2"},
        {"a reading-less placeholder",
         {number("3", Span(0, 1)), word("雨", std::nullopt, Span(1, 2))},
         "#3@0-1 雨@1-2"},
        {"one connector after each number",
         {number("12", Span(0, 2)), word("円", "エン", Span(2, 3)), space(3),
          number("5", Span(4, 5)), word("両", "リョー", Span(5, 6))},
         "#12@0-2 +@2-2 円@2-3 _@3-3 #5@4-5 +@5-5 両@5-6"},
    };
    for (const auto& c : cases) EXPECT_EQ(show(ja_boundary(c.nodes)), c.expected) << c.what;
}

// The foreign-letter sign holds across ASCII signs written straight on after
// Latin letters, also where segmentation took a sign for an operator; a
// bracket, ? or ! or a blank ends it, and so does anything but a sign.
TEST(JaBoundary, ConnectorAfterSignsThatEndNoLatinWord) {
    const auto op = [](const char* sign, std::int64_t at) -> ir::InlinePtr {
        return std::make_shared<const ir::MathInline>(sign, Span(at, at + 1));
    };
    const struct {
        const char* what;
        std::vector<ir::InlinePtr> nodes;
        const char* expected;
    } cases[] = {
        {"C#を",
         {latin_at("C", 0, 1), mark_at("#", 1), word("を", "ヲ", Span(2, 3))},
         "C@0-1 #@1-2 +@2-2 を@2-3"},
        {"C++で, the signs read as operators",
         {latin_at("C", 0, 1), op("+", 1), op("+", 2), word("で", "デ", Span(3, 4))},
         "C@0-1 +@1-2 +@2-3 +@3-3 で@3-4"},
        {"bin/に",
         {latin_at("bin", 0, 3), mark_at("/", 3), word("に", "ニ", Span(4, 5))},
         "bin@0-3 /@3-4 +@4-4 に@4-5"},
        {"Box<T>の: letters again inside",
         {latin_at("Box", 0, 3), op("<", 3), latin_at("T", 4, 1), op(">", 5),
          word("の", "ノ", Span(6, 7))},
         "Box@0-3 <@3-4 T@4-5 >@5-6 +@6-6 の@6-7"},
        {"(GNU)で: a bracket closes the word",
         {mark_at("(", 0), latin_at("GNU", 1, 3), mark_at(")", 4), word("で", "デ", Span(5, 6))},
         "(@0-1 GNU@1-4 )@4-5 で@5-6"},
        {"asm!マクロ: ! ends a phrase",
         {latin_at("asm", 0, 3), mark_at("!", 3), word("マクロ", "マクロ", Span(4, 7))},
         "asm@0-3 !@3-4 マクロ@4-7"},
        {"a/ を: a blank in between",
         {latin_at("a", 0, 1), mark_at("/", 1), blank_at(2), word("を", "ヲ", Span(3, 4))},
         "a@0-1 /@1-2 _@2-3 を@3-4"},
        {"値/に: no Latin word before the sign",
         {word("値", "アタイ", Span(0, 1)), mark_at("/", 1), word("に", "ニ", Span(2, 3))},
         "値@0-1 /@1-2 に@2-3"},
        {"x: 5を: a sign after a blank holds nothing",
         {latin_at("x", 0, 1), blank_at(1), mark_at(":", 2), word("を", "ヲ", Span(3, 4))},
         "x@0-1 _@1-2 :@2-3 を@3-4"},
        {"X-方向: the hyphen's cell 3-6 ends the letters itself",
         {latin_at("X", 0, 1), mark_at("-", 1), word("方向", "ホーコー", Span(2, 4))},
         "X@0-1 -@1-2 方向@2-4"},
        {"--force-<事象: so does a hyphen that ends the word",
         {latin_at("--force-", 0, 8), mark_at("<", 8), word("事象", "ジショー", Span(9, 11))},
         "--force-@0-8 <@8-9 事象@9-11"},
        {"a/bを: after the second word as after the first",
         {latin_at("a", 0, 1), mark_at("/", 1), latin_at("b", 2, 1), word("を", "ヲ", Span(3, 4))},
         "a@0-1 /@1-2 b@2-3 +@3-3 を@3-4"},
    };
    for (const auto& c : cases) EXPECT_EQ(show(ja_boundary(c.nodes)), c.expected) << c.what;
}

TEST(JaBoundary, ShortListsComeBackAsGivenAndNodesAreShared) {
    EXPECT_TRUE(ja_boundary({}).empty());
    const auto alone = number("3", Span(0, 1));
    const auto one = ja_boundary({alone});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], alone);

    const std::vector<ir::InlinePtr> input = {number("3", Span(0, 1)),
                                              word("雨", "アメ", Span(1, 2))};
    const auto out = ja_boundary(input);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], input[0]);
    EXPECT_EQ(out[2], input[1]);
    EXPECT_EQ(input.size(), 2u);
}

TEST(JaBoundary, ProfileIsNotRead) {
    const core::config::BrailleProfile profile(
        core::config::BrailleProfileFields{.name = "test", .language = "ja-JP"});
    const std::vector<ir::InlinePtr> input = {number("3", Span(0, 1)),
                                              word("雨", "アメ", Span(1, 2))};
    EXPECT_EQ(show(ja_boundary(input, profile)), show(ja_boundary(input)));
}

}  // namespace

namespace {

using kelvara_test::show_read;

// Numbers with 年, 月 and 日 become one date; other counters take their
// reading after the numeral; words that are no counters stay as they are.
TEST(ReadCounters, DatesAndCountersAfterNumbers) {
    {
        // 3月5日に: the analyzer read 月 ツキ and 日 ヒ on their own.
        const auto got = read_counters({number("3", Span(0, 1)), word("月", "ツキ", Span(1, 2)),
                                        number("5", Span(2, 3)), word("日", "ヒ", Span(3, 4)),
                                        word("に", "ニ", Span(4, 5))});
        EXPECT_EQ(show_read(got), "<date 3月[ガツ]@0-2 5日[カ]@2-4> に[ニ]@4-5");
        EXPECT_EQ(got.front()->span, Span(0, 4));
        EXPECT_EQ(got.front()->surface, "3月5日");
    }
    // A unit out of order starts no second component.
    EXPECT_EQ(show_read(read_counters({number("5", Span(0, 1)), word("日", "ヒ", Span(1, 2)),
                                       number("3", Span(2, 3)), word("月", "ツキ", Span(3, 4))})),
              "<date 5日[カ]@0-2> <date 3月[ガツ]@2-4>");
    // A number with a separator is no date, but 日 still reads ニチ.
    EXPECT_EQ(show_read(read_counters({number("3.5", Span(0, 3)), word("日", "ヒ", Span(3, 4))})),
              "#3.5 日[ニチ]@3-4");
    // 時に, joined by the analyzer, is cut into the counter and the particle.
    EXPECT_EQ(show_read(read_counters({number("3", Span(0, 1)), word("時に", "トキニ", Span(1, 3)),
                                       space(3), word("起きた", "オキタ", Span(3, 6))})),
              "#3 時[ジ]@1-2 に[ニ]@2-3 _ 起きた[オキタ]@3-6");
    // 分 is ブン as the denominator of a fraction, a numeral after its の
    // (5分の1, across the Space the run ends with; 3分の一); before any other
    // の it counts minutes (10分の休憩, 5分の).
    EXPECT_EQ(
        show_read(read_counters({number("5", Span(0, 1)), word("分", "ブン", Span(1, 2)),
                                 word("の", "ノ", Span(2, 3)), space(3), number("1", Span(3, 4))})),
        "#5 分[ブン]@1-2 の[ノ]@2-3 _ #1");
    EXPECT_EQ(show_read(read_counters({number("3", Span(0, 1)), word("分の", "ブンノ", Span(1, 3)),
                                       word("一", "イチ", Span(3, 4))})),
              "#3 分[ブン]@1-2 の[ノ]@2-3 一[イチ]@3-4");
    EXPECT_EQ(show_read(read_counters({number("10", Span(0, 2)), word("分の", "ブンノ", Span(2, 4)),
                                       space(4), word("休憩", "キューケイ", Span(4, 6))})),
              "#10 分[プン]@2-3 の[ノ]@3-4 _ 休憩[キューケイ]@4-6");
    EXPECT_EQ(show_read(read_counters({number("10", Span(0, 2)), word("分の", "ブンノ", Span(2, 4)),
                                       space(4), blank_at(4), latin_at("N", 5, 1)})),
              "#10 分[ブン]@2-3 の[ノ]@3-4 _ _ <N>");
    EXPECT_EQ(show_read(read_counters({number("10", Span(0, 2)), word("分の", "ブンノ", Span(2, 4)),
                                       latin_at("API", 4, 3)})),
              "#10 分[プン]@2-3 の[ノ]@3-4 <API>");
    EXPECT_EQ(show_read(read_counters({number("5", Span(0, 1)), word("分", "ブン", Span(1, 2)),
                                       word("の", "ノ", Span(2, 3))})),
              "#5 分[フン]@1-2 の[ノ]@2-3");
    EXPECT_EQ(show_read(read_counters({number("5", Span(0, 1)), word("分", "ブン", Span(1, 2)),
                                       word("のみ", "ノミ", Span(2, 4)), space(4),
                                       number("1", Span(4, 5))})),
              "#5 分[フン]@1-2 のみ[ノミ]@2-4 _ #1");
    // Kinds, spans of minutes and the ordinal of the native count after a
    // numeral: the analyzer, which does not see the number, reads them タネ,
    // フンカン and as the auxiliary つ with the noun 目.
    EXPECT_EQ(show_read(read_counters({number("3", Span(0, 1)), word("種", "タネ", Span(1, 2))})),
              "#3 種[シュ]@1-2");
    EXPECT_EQ(
        show_read(read_counters({number("10", Span(0, 2)), word("分間", "フンカン", Span(2, 4))})),
        "#10 分間[プンカン]@2-4");
    EXPECT_EQ(
        show_read(read_counters({number("3", Span(0, 1)), word("人目", "ヒトメ", Span(1, 3))})),
        "#3 人目[ニンメ]@1-3");
    EXPECT_EQ(show_read(read_counters({number("10", Span(0, 2)), word("分", "ブン", Span(2, 3))})),
              "#10 分[プン]@2-3");
    // Not after a number, or not a counter: unchanged.
    EXPECT_EQ(show_read(read_counters({word("月", "ツキ", Span(0, 1)), number("3", Span(1, 2))})),
              "月[ツキ]@0-1 #3");
    EXPECT_EQ(show_read(read_counters(
                  {number("3", Span(0, 1)), space(1), word("月", "ツキ", Span(1, 2))})),
              "#3 _ 月[ツキ]@1-2");
    EXPECT_EQ(show_read(read_counters({number("3", Span(0, 1)), word("雨", "アメ", Span(1, 2))})),
              "#3 雨[アメ]@1-2");
}

// The word after a Latin word, a number or an ASCII mark, with at most a
// print blank between, re-reads a suffix the analyzer took for a noun.
TEST(ReadAfterForeign, SuffixesAfterLatinWordsNumbersAndMarks) {
    const auto& readings = *frontend::ja::ReadingOverrides::shipped();
    EXPECT_EQ(show_read(read_after_foreign(
                  {latin_at("syslog", 0, 6), word("内で", "ウチデ", Span(6, 8))}, readings)),
              "<syslog> 内で[ナイデ]@6-8");
    EXPECT_EQ(
        show_read(read_after_foreign(
            {latin_at("DLL", 0, 3), blank_at(3), word("名を", "ナヲ", Span(4, 6))}, readings)),
        "<DLL> _ 名を[メイヲ]@4-6");
    EXPECT_EQ(
        show_read(read_after_foreign({mark_at(")", 0), word("名", "ナ", Span(1, 2))}, readings)),
        "<)> 名[メイ]@1-2");
    // After Japanese, or a word with a reading of its own: unchanged.
    EXPECT_EQ(
        show_read(read_after_foreign(
            {word("家の", "イエノ", Span(0, 2)), word("内で", "ウチデ", Span(2, 4))}, readings)),
        "家の[イエノ]@0-2 内で[ウチデ]@2-4");
    EXPECT_EQ(show_read(read_after_foreign(
                  {latin_at("DNS", 0, 3), word("名前", "ナマエ", Span(3, 5))}, readings)),
              "<DNS> 名前[ナマエ]@3-5");
}

// A word that is just a listed prefix, right before a Latin word with a
// print blank or the word boundary between, takes the prefix's reading.
TEST(ReadAfterForeign, PrefixesBeforeLatinWords) {
    const auto& readings = *frontend::ja::ReadingOverrides::shipped();
    EXPECT_EQ(show_read(read_after_foreign(
                  {word("実", "ミ", Span(0, 1)), blank_at(1), latin_at("UID", 2, 5)}, readings)),
              "実[ジツ]@0-1 _ <UID>");
    EXPECT_EQ(show_read(read_after_foreign({word("実", "ミ", Span(0, 1)), latin_at("GID", 1, 4)},
                                           readings)),
              "実[ジツ]@0-1 <GID>");
    // Before Japanese, at the end, or inside a longer word: unchanged.
    EXPECT_EQ(show_read(read_after_foreign(
                  {word("実", "ミ", Span(0, 1)), word("を", "ヲ", Span(1, 2))}, readings)),
              "実[ミ]@0-1 を[ヲ]@1-2");
    EXPECT_EQ(show_read(read_after_foreign({word("実", "ミ", Span(0, 1))}, readings)),
              "実[ミ]@0-1");
    EXPECT_EQ(show_read(read_after_foreign(
                  {word("木の実", "コノミ", Span(0, 3)), latin_at("ABC", 3, 6)}, readings)),
              "木の実[コノミ]@0-3 <ABC>");
}

// A suffix the analyzer read into a longer word where its run opened (化さ,
// the verb 化す) is cut from it after a Latin word or a number, with or
// without a print blank between; a word that only starts with the character
// of a suffix (用いる, 化学), or one that is the suffix already, stays whole.
TEST(ReadAfterForeign, CutsASuffixTheAnalyzerReadIntoAVerb) {
    const auto& readings = *frontend::ja::ReadingOverrides::shipped();
    const auto& suffixes = frontend::ja::shipped_suffixes();
    const struct {
        std::vector<ir::InlinePtr> nodes;
        const char* expected;
    } cases[] = {
        {{latin_at("shadow", 0, 6), blank_at(6), word("化さ", "カサ", Span(7, 9)),
          word("れ", "レ", Span(9, 10))},
         "<shadow> _ 化[カ]@7-8 さ[サ]@8-9 れ[レ]@9-10"},
        {{latin_at("XML", 0, 3), word("化し", "カシ", Span(3, 5)), word("た", "タ", Span(5, 6))},
         "<XML> 化[カ]@3-4 し[シ]@4-5 た[タ]@5-6"},
        {{number("8", Span(0, 1)), blank_at(1), word("化さ", "カサ", Span(2, 4)),
          word("れる", "レル", Span(4, 6))},
         "#8 _ 化[カ]@2-3 さ[サ]@3-4 れる[レル]@4-6"},
        {{latin_at("RSA", 0, 3), blank_at(3), word("用いる", "モチイル", Span(4, 7))},
         "<RSA> _ 用いる[モチイル]@4-7"},
        {{latin_at("Linux", 0, 5), blank_at(5), word("化学", "カガク", Span(6, 8))},
         "<Linux> _ 化学[カガク]@6-8"},
        {{latin_at("root", 0, 4), blank_at(4), word("用", "ヨー", Span(5, 6)),
          word("の", "ノ", Span(6, 7))},
         "<root> _ 用[ヨー]@5-6 の[ノ]@6-7"},
        // After Japanese the analyzer had the word before it: unchanged.
        {{word("暗号", "アンゴー", Span(0, 2)), word("化さ", "カサ", Span(2, 4))},
         "暗号[アンゴー]@0-2 化さ[カサ]@2-4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show_read(read_after_foreign(c.nodes, readings, suffixes)), c.expected)
            << c.expected;
    }
    // Without suffixes to look for, nothing is cut.
    EXPECT_EQ(show_read(read_after_foreign(
                  {latin_at("XML", 0, 3), word("化し", "カシ", Span(3, 5))}, readings, {})),
              "<XML> 化し[カシ]@3-5");
}

// A print blank between a number and its counter (2 回, 1 つしか) is dropped,
// and the counter takes its reading after the numeral; a blank before a word
// that counts nothing stays. A kanji word of two characters straight after
// the counter opens a unit of its own; one kanji stays with it.
// A word the analyzer made of a counter and a listed noun of place or suffix
// (階上 カイジョー, 年上 トシウエ, 月末 ゲツマツ) is, after a number, the counter
// with its reading after numerals and that word: the noun apart (3カイ ウエ),
// the suffix written on (3ガツマツ). Without a number, or with another word
// after the counter, it stays whole.
TEST(ReadCounters, CounterReadIntoOneWordWithANounOrSuffixIsCut) {
    const struct {
        const char* surface;
        const char* reading;
        const char* expected;
    } cases[] = {
        {"階上", "カイジョー", "#3 階[カイ]@1-2 _ 上[ウエ]@2-3"},
        {"階下", "カイカ", "#3 階[カイ]@1-2 _ 下[シタ]@2-3"},
        {"段上", "ダンジョー", "#3 段[ダン]@1-2 _ 上[ウエ]@2-3"},
        {"年上", "トシウエ", "<date 3年[ネン]@0-2> _ 上[ウエ]@2-3"},
        {"月末", "ゲツマツ", "<date 3月[ガツ]@0-2> 末[マツ]@2-3"},
        {"階段", "カイダン", "#3 階段[カイダン]@1-3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show_read(read_counters(
                      {number("3", Span(0, 1)), word(c.surface, c.reading, Span(1, 3))})),
                  c.expected)
            << c.surface;
    }
    EXPECT_EQ(show_read(read_counters({word("階上", "カイジョー", Span(0, 2))})),
              "階上[カイジョー]@0-2");
    // A listed word of two kanji after the counter is a unit of its own.
    EXPECT_EQ(show_read(read_counters(
                  {number("3", Span(0, 1)), word("月末日", "ゲツマツジツ", Span(1, 4))})),
              "<date 3月[ガツ]@0-2> _ 末日[マツジツ]@2-4");
}

TEST(ReadCounters, PrintBlankBeforeACounterIsDropped) {
    const struct {
        std::vector<ir::InlinePtr> nodes;
        const char* expected;
    } cases[] = {
        {{number("2", Span(0, 1)), blank_at(1), word("回", "マワ", Span(2, 3))}, "#2 回[カイ]@2-3"},
        {{number("1", Span(0, 1)), blank_at(1), word("つしか", "ツシカ", Span(2, 5))},
         "#1 つ[ツ]@2-3 しか[シカ]@3-5"},
        {{number("10", Span(0, 2)), blank_at(2), word("種類", "シュルイ", Span(3, 5))},
         "#10 種類[シュルイ]@3-5"},
        {{number("3", Span(0, 1)), blank_at(1), word("雨", "アメ", Span(2, 3))},
         "#3 _ 雨[アメ]@2-3"},
        {{word("は", "ワ", Span(0, 1)), blank_at(1), word("回", "カイ", Span(2, 3))},
         "は[ワ]@0-1 _ 回[カイ]@2-3"},
        {{number("2", Span(0, 1)), word("回", "カイ", Span(1, 2)),
          word("指定", "シテイ", Span(2, 4))},
         "#2 回[カイ]@1-2 _ 指定[シテイ]@2-4"},
        {{number("3", Span(0, 1)), word("回", "カイ", Span(1, 2)), word("目", "メ", Span(2, 3))},
         "#3 回[カイ]@1-2 目[メ]@2-3"},
        {{number("2", Span(0, 1)), word("回", "カイ", Span(1, 2)),
          word("指定", "シテイ", Span(3, 5))},
         "#2 回[カイ]@1-2 指定[シテイ]@3-5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show_read(read_counters(c.nodes)), c.expected);
    }
}

}  // namespace

namespace {

// The Space an analyzed run leaves at its end stays only before a number, a
// date or a Latin word; a Space before a word is the bunsetsu rule's.
TEST(SettleRunEnds, KeptOnlyWhereAUnitOfItsOwnFollows) {
    const auto latin = std::make_shared<const ir::LatinWord>("CD", Span(3, 5));
    const auto punct = std::make_shared<const ir::Punct>("。", Span(3, 4));
    const auto blank = std::make_shared<const ir::Space>(" ", Span(3, 4));
    const struct {
        const char* what;
        std::vector<ir::InlinePtr> nodes;
        const char* expected;
    } cases[] = {
        {"before a number",
         {word("は", "ワ", Span(2, 3)), space(3), number("5", Span(3, 4))},
         "は@2-3 _@3-3 #5@3-4"},
        {"before Latin letters",
         {word("は", "ワ", Span(2, 3)), space(3), latin},
         "は@2-3 _@3-3 CD@3-5"},
        {"at the end of the leaf", {word("は", "ワ", Span(2, 3)), space(3)}, "は@2-3"},
        {"before punctuation", {word("は", "ワ", Span(2, 3)), space(3), punct}, "は@2-3 。@3-4"},
        {"before a blank of the text",
         {word("は", "ワ", Span(2, 3)), space(3), blank},
         "は@2-3 _@3-4"},
        {"a bunsetsu space before a word stays",
         {word("を", "ヲ", Span(0, 1)), space(1), word("読む", "ヨム", Span(1, 3))},
         "を@0-1 _@1-1 読む@1-3"},
        {"at the start of the leaf", {space(0), number("5", Span(0, 1))}, "#5@0-1"},
        {"before the % of a placeholder: a blank of the text's own",
         {word("鍵", "カギ", Span(0, 1)), space(1), mark_at("%", 1), latin_at("s", 2, 1)},
         "鍵@0-1 _@1-1 %@1-2 s@2-3"},
        {"before the % of a numbered placeholder",
         {word("で", "デ", Span(0, 1)), space(1), mark_at("%", 1), number("1", Span(2, 3))},
         "で@0-1 _@1-1 %@1-2 #1@2-3"},
        {"before a % that opens nothing",
         {word("の", "ノ", Span(0, 1)), space(1), mark_at("%", 1)},
         "の@0-1 %@1-2"},
        {"before a % with a blank after it",
         {word("の", "ノ", Span(0, 1)), space(1), mark_at("%", 1), blank_at(2),
          latin_at("s", 3, 1)},
         "の@0-1 %@1-2 _@2-3 s@3-4"},
        {"between two numbers that 対 pairs: one unit",
         {number("1", Span(0, 1)), word("対", "タイ", Span(1, 2)), space(2),
          number("1", Span(2, 3))},
         "#1@0-1 対@1-2 #1@2-3"},
        {"the numbers 対 pairs after a run end that went",
         {word("は", "ワ", Span(0, 1)), space(1), mark_at("。", 1), number("3", Span(2, 3)),
          word("対", "タイ", Span(3, 4)), space(4), number("2", Span(4, 5))},
         "は@0-1 。@1-2 #3@2-3 対@3-4 #2@4-5"},
        {"a blank before a placeholder after a run end that went",
         {word("は", "ワ", Span(0, 1)), space(1), mark_at("。", 1), word("で", "デ", Span(2, 3)),
          space(3), mark_at("%", 3), latin_at("s", 4, 1)},
         "は@0-1 。@1-2 で@2-3 _@3-3 %@3-4 s@4-5"},
    };
    for (const auto& c : cases) EXPECT_EQ(show(settle_run_ends(c.nodes)), c.expected) << c.what;
    // The blank before a placeholder is one the backend keeps before a mark.
    const auto kept = settle_run_ends(
        {word("鍵", "カギ", Span(0, 1)), space(1), mark_at("%", 1), latin_at("s", 2, 1)});
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[1]->surface, " ");
}

}  // namespace

namespace {

// Iteration marks read into their word; a hyphen between numbers is the hyphen
// mark, an operator anywhere else stays as it was.
TEST(ReadMarks, IterationMarksAndTheHyphen) {
    const auto punct = [](const char* mark, std::int64_t at) -> ir::InlinePtr {
        return std::make_shared<const ir::Punct>(mark, Span(at, at + 1));
    };
    const auto op = [](const char* mark, std::int64_t at) -> ir::InlinePtr {
        return std::make_shared<const ir::MathInline>(mark, Span(at, at + 1));
    };
    // ゝ repeats the last kana, ゞ voiced; the run's end Space in between goes.
    EXPECT_EQ(show_read(read_marks({word("こ", "コ", Span(0, 1)), space(1), punct("ゝ", 1),
                                    word("ろ", "ロ", Span(2, 3))})),
              "こゝ[ココ]@0-2 ろ[ロ]@2-3");
    EXPECT_EQ(show_read(read_marks({word("いす", "いす", Span(0, 2)), punct("ゞ", 2)})),
              "いすゞ[イスズ]@0-3");
    EXPECT_EQ(show_read(read_marks({word("ハ", "ハ", Span(0, 1)), punct("ヾ", 1)})),
              "ハヾ[ハバ]@0-2");
    // A mark with no word straight before it, or after a word without a
    // reading, stays a mark.
    EXPECT_EQ(show_read(read_marks({punct("々", 0), word("人", "ヒト", Span(1, 2))})),
              "<々> 人[ヒト]@1-2");
    EXPECT_EQ(show_read(read_marks({word("人", std::nullopt, Span(0, 1)), punct("々", 1)})),
              "人[]@0-1 <々>");
    EXPECT_EQ(show_read(read_marks({word("人", "ヒト", Span(0, 1)), punct("々", 2)})),
              "人[ヒト]@0-1 <々>");
    // The hyphen between digit groups.
    const auto hyphen =
        read_marks({number("03", Span(0, 2)), op("-", 2), number("1234", Span(3, 7))});
    ASSERT_EQ(hyphen.size(), 3u);
    EXPECT_EQ(hyphen[1]->kind(), ir::InlineKind::punct);
    EXPECT_EQ(hyphen[1]->surface, "－");
    EXPECT_EQ(hyphen[1]->span, Span(2, 3));
    const auto minus =
        read_marks({word("x", "エックス", Span(0, 1)), op("-", 1), number("1", Span(2, 3))});
    EXPECT_EQ(minus[1]->kind(), ir::InlineKind::math_inline);
}

}  // namespace

namespace {

// Each node as kind and surface: L for a Latin word, P for a mark, W for a
// word, _ for a Space (its surface in quotes when it is a blank of the text).
std::string show_quotes(const std::vector<ir::InlinePtr>& nodes) {
    std::string out;
    for (const auto& node : nodes) {
        if (!out.empty()) out += ' ';
        switch (node->kind()) {
            case ir::InlineKind::latin_word:
                out += "L:" + node->surface;
                break;
            case ir::InlineKind::punct:
                out += "P:" + node->surface;
                break;
            case ir::InlineKind::space:
                out += node->surface.empty() ? "_" : "' '";
                break;
            case ir::InlineKind::number:
                out += "#" + node->surface;
                break;
            default:
                out += "W:" + node->surface;
        }
        if (node->span)
            out +=
                '@' + std::to_string(node->span->start()) + "-" + std::to_string(node->span->end());
    }
    return out;
}

// Print quotations around Latin text become the foreign-language quotation,
// around Japanese the kagi; several Latin words without quotation marks go
// inside the foreign-language quotation; ASCII . and , after Japanese are 。
// and 、.
TEST(ReadQuotes, ForeignQuotationKagiAndAsciiMarks) {
    const struct {
        const char* what;
        std::vector<ir::InlinePtr> nodes;
        const char* expected;
    } cases[] = {
        {"straight quotes around English: the opening mark opens the Latin run",
         {mark_at("\"", 0), latin_at("Hello", 1, 5), blank_at(6), latin_at("world", 7, 5),
          mark_at("\"", 12), word("と", "ト", Span(13, 14))},
         "L:“@0-1 L:Hello@1-6 ' '@6-7 L:world@7-12 P:”@12-13 W:と@13-14"},
        {"a backtick opens what an apostrophe closes",
         {mark_at("`", 0), latin_at("foo", 1, 3), mark_at("'", 4), word("と", "ト", Span(5, 6))},
         "L:“@0-1 L:foo@1-4 P:”@4-5 W:と@5-6"},
        {"one quoted Latin word is a foreign quotation too",
         {word("は", "ワ", Span(0, 1)), space(1), mark_at("＂", 1), latin_at("hello", 2, 5),
          mark_at("＂", 7)},
         "W:は@0-1 _@1-1 L:“@1-2 L:hello@2-7 P:”@7-8"},
        {"a number among the quoted Latin words",
         {mark_at("\"", 0), latin_at("Windows", 1, 7), blank_at(8), number("10", Span(9, 11)),
          mark_at("\"", 11)},
         "L:“@0-1 L:Windows@1-8 ' '@8-9 #10@9-11 P:”@11-12"},
        {"quotes around Japanese are the kagi",
         {mark_at("\"", 0), word("テスト", "テスト", Span(1, 4)), mark_at("\"", 4)},
         "P:「@0-1 W:テスト@1-4 P:」@4-5"},
        {"curly quotes around Japanese are the kagi",
         {mark_at("“", 0), word("本", "ホン", Span(1, 2)), mark_at("”", 2)},
         "P:「@0-1 W:本@1-2 P:」@2-3"},
        {"an unpaired quote stays", {mark_at("\"", 0), latin_at("a", 1, 1)}, "P:\"@0-1 L:a@1-2"},
        {"several Latin words without quotes, a mark among them",
         {word("は", "ワ", Span(0, 1)), space(1), latin_at("Mr", 1, 2), mark_at(".", 3),
          blank_at(4), latin_at("Smith", 5, 5), blank_at(10), word("です", "デス", Span(11, 13))},
         "W:は@0-1 _@1-1 L:“@1-1 L:Mr@1-3 P:.@3-4 ' '@4-5 L:Smith@5-10 P:”@10-10 ' '@10-11 "
         "W:です@11-13"},
        {"one Latin word alone keeps its foreign-letter sign",
         {latin_at("CD", 0, 2), word("を", "ヲ", Span(2, 3))},
         "L:CD@0-2 W:を@2-3"},
        {"Latin words parted by a Japanese mark are not one run",
         {latin_at("A", 0, 1), mark_at("、", 1), latin_at("B", 2, 1)},
         "L:A@0-1 P:、@1-2 L:B@2-3"},
        {"ASCII marks after Japanese, past the run's end Space",
         {word("です", "デス", Span(0, 2)), space(2), mark_at(",", 2), word("ね", "ネ", Span(3, 4)),
          mark_at(".", 4)},
         "W:です@0-2 _@2-2 P:、@2-3 W:ね@3-4 P:。@4-5"},
        {"a comma after a number is the Japanese one",
         {number("3", Span(0, 1)), mark_at(",", 1), blank_at(2), number("4", Span(3, 4))},
         "#3@0-1 P:、@1-2 ' '@2-3 #4@3-4"},
        {"ASCII marks after a Latin word stay",
         {latin_at("example", 0, 7), mark_at(".", 7), latin_at("com", 8, 3)},
         "L:example@0-7 P:.@7-8 L:com@8-11"},
        {"placeholders of several words: the quotation opens before the first %",
         {mark_at("%", 0), latin_at("s", 1, 1), mark_at(":", 2), blank_at(3), mark_at("%", 4),
          latin_at("s", 5, 1), mark_at(":", 6)},
         "L:“@0-0 P:%@0-1 L:s@1-2 P::@2-3 ' '@3-4 P:%@4-5 L:s@5-6 P:”@6-6 P::@6-7"},
        {"a % parted from the word by a blank stays outside",
         {mark_at("%", 0), blank_at(1), latin_at("a", 2, 1), blank_at(3), latin_at("b", 4, 1)},
         "P:%@0-1 ' '@1-2 L:“@2-2 L:a@2-3 ' '@3-4 L:b@4-5 P:”@5-5"},
        {"ASCII marks inside the foreign quotation stay",
         {mark_at("\"", 0), latin_at("Yes", 1, 3), mark_at(",", 4), blank_at(5),
          latin_at("sir", 6, 3), mark_at(".", 9), mark_at("\"", 10)},
         "L:“@0-1 L:Yes@1-4 P:,@4-5 ' '@5-6 L:sir@6-9 P:.@9-10 P:”@10-11"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show_quotes(frontend::ja::read_quotes(c.nodes)), c.expected) << c.what;
    }
}

// Quotation marks pair with their own kind as they nest, and the
// foreign-language quotation of a Latin run never crosses an ASCII bracket:
// it ends before a bracket it leaves open or one it did not open, and takes
// in the bracket written straight before it that it closes.
TEST(ReadQuotes, MarksPairAsTheyNestAndNeverCrossABracket) {
    const struct {
        const char* what;
        std::vector<ir::InlinePtr> nodes;
        const char* expected;
    } cases[] = {
        {"single quotes around English inside double quotes around Japanese",
         {mark_at("\"", 0), word("設定", "セッテイ", Span(1, 3)), blank_at(3), mark_at("'", 4),
          latin_at("foo", 5, 3), blank_at(8), latin_at("bar", 9, 3), mark_at("'", 12),
          word("を", "ヲ", Span(13, 14)), mark_at("\"", 14)},
         "P:「@0-1 W:設定@1-3 ' '@3-4 L:“@4-5 L:foo@5-8 ' '@8-9 L:bar@9-12 P:”@12-13 W:を@13-14 "
         "P:」@14-15"},
        {"a backtick closed by a backtick",
         {mark_at("`", 0), latin_at("cd", 1, 2), mark_at("`", 3), word("の", "ノ", Span(4, 5))},
         "L:“@0-1 L:cd@1-3 P:”@3-4 W:の@4-5"},
        {"a bracket the run leaves open: the quotation ends before it",
         {latin_at("a", 0, 1), blank_at(1), latin_at("b", 2, 1), blank_at(3), mark_at("[", 4),
          latin_at("c", 5, 1), blank_at(6), word("キー", "キー", Span(7, 9)), mark_at("]", 9)},
         "L:“@0-0 L:a@0-1 ' '@1-2 L:b@2-3 P:”@3-3 ' '@3-4 P:[@4-5 L:c@5-6 ' '@6-7 W:キー@7-9 "
         "P:]@9-10"},
        {"a bracket opened before the run and closed in it: the quotation ends inside it",
         {mark_at("(", 0), word("は", "ワ", Span(1, 2)), blank_at(2), latin_at("a", 3, 1),
          blank_at(4), latin_at("b", 5, 1), mark_at(")", 6), blank_at(7), latin_at("c", 8, 1)},
         "P:(@0-1 W:は@1-2 ' '@2-3 L:“@3-3 L:a@3-4 ' '@4-5 L:b@5-6 P:”@6-6 P:)@6-7 ' '@7-8 "
         "L:c@8-9"},
        {"one word before the open bracket stays outside, the words after it are quoted",
         {latin_at("x", 0, 1), mark_at("[", 1), latin_at("y", 2, 1), blank_at(3),
          latin_at("z", 4, 1), word("で", "デ", Span(5, 6))},
         "L:x@0-1 P:[@1-2 L:“@2-2 L:y@2-3 ' '@3-4 L:z@4-5 P:”@5-5 W:で@5-6"},
        {"a sign taken for an operator inside quotes around Latin text is one of its marks",
         {mark_at("'", 0), std::make_shared<const ir::MathInline>("+", Span(1, 2)),
          latin_at("M", 2, 1), mark_at("'", 3), word("を", "ヲ", Span(4, 5))},
         "L:“@0-1 P:+@1-2 L:M@2-3 P:”@3-4 W:を@4-5"},
        {"a bracket before a placeholder the run closes is taken in",
         {mark_at("(", 0), mark_at("%", 1), latin_at("s", 2, 1), mark_at(")", 3), mark_at(":", 4),
          blank_at(5), mark_at("%", 6), latin_at("s", 7, 1)},
         "L:“@0-0 P:(@0-1 P:%@1-2 L:s@2-3 P:)@3-4 P::@4-5 ' '@5-6 P:%@6-7 L:s@7-8 P:”@8-8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show_quotes(frontend::ja::read_quotes(c.nodes)), c.expected) << c.what;
    }
}

// A full stop that opens a Latin name (a file's extension, a hidden file)
// becomes that name's first character; elsewhere it stays the mark it was.
TEST(JoinLeadingDots, AFullStopOpeningALatinNameIsPartOfIt) {
    const struct {
        const char* what;
        std::vector<ir::InlinePtr> nodes;
        const char* expected;
    } cases[] = {
        {"at the start of the text",
         {mark_at(".", 0), latin_at("bashrc", 1, 6), word("を", "ヲ", Span(7, 8))},
         "L:.bashrc@0-7 W:を@7-8"},
        {"after a print blank",
         {word("は", "ワ", Span(0, 1)), blank_at(1), mark_at(".", 2), latin_at("dpkg-old", 3, 8)},
         "W:は@0-1 ' '@1-2 L:.dpkg-old@2-11"},
        {"after an opening parenthesis",
         {mark_at("(", 0), mark_at(".", 1), latin_at("conf", 2, 4), mark_at(")", 6)},
         "P:(@0-1 L:.conf@1-6 P:)@6-7"},
        {"after a Japanese word it stays the full stop",
         {word("終わり", "オワリ", Span(0, 3)), mark_at(".", 3), latin_at("Next", 4, 4)},
         "W:終わり@0-3 P:.@3-4 L:Next@4-8"},
        {"after a Latin word it stays the mark inside the address",
         {latin_at("example", 0, 7), mark_at(".", 7), latin_at("com", 8, 3)},
         "L:example@0-7 P:.@7-8 L:com@8-11"},
        {"a blank between the full stop and the word keeps them apart",
         {mark_at(".", 0), blank_at(1), latin_at("txt", 2, 3)},
         "P:.@0-1 ' '@1-2 L:txt@2-5"},
        {"before digits it is no name",
         {blank_at(0), mark_at(".", 1), number("5", Span(2, 3))},
         "' '@0-1 P:.@1-2 #5@2-3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show_quotes(frontend::ja::join_leading_dots(c.nodes)), c.expected) << c.what;
    }
}

}  // namespace

namespace {

// A Latin word after another outside the foreign-language quotation, with
// only marks, blanks or numbers between them, gets an empty word before it
// to end the backend's Latin run; inside the quotation the run goes on.
TEST(EndLatinRuns, EachLatinWordOutsideTheQuotationOpensItsOwnRun) {
    const struct {
        const char* what;
        std::vector<ir::InlinePtr> nodes;
        const char* expected;
    } cases[] = {
        {"across a Japanese mark (CD・DVD)",
         {latin_at("CD", 0, 2), mark_at("・", 2), latin_at("DVD", 3, 3)},
         "L:CD@0-2 P:・@2-3 W:@3-3 L:DVD@3-6"},
        {"across a number",
         {latin_at("A", 0, 1), number("4", Span(1, 2)), latin_at("B", 2, 1)},
         "L:A@0-1 #4@1-2 W:@2-2 L:B@2-3"},
        {"a mail address is one word: its marks carry the run",
         {latin_at("faith", 0, 5), mark_at("@", 5), latin_at("cs", 6, 2), mark_at(".", 8),
          latin_at("edu", 9, 3)},
         "L:faith@0-5 P:@@5-6 L:cs@6-8 P:.@8-9 L:edu@9-12"},
        {"a blank after the mark ends the word",
         {latin_at("A", 0, 1), mark_at("/", 1), blank_at(2), latin_at("B", 3, 1)},
         "L:A@0-1 P:/@1-2 ' '@2-3 W:@3-3 L:B@3-4"},
        {"a Japanese word already ends the run",
         {latin_at("CD", 0, 2), word("と", "ト", Span(2, 3)), latin_at("DVD", 3, 3)},
         "L:CD@0-2 W:と@2-3 L:DVD@3-6"},
        {"inside the foreign-language quotation the run goes on",
         {latin_at("“", 0, 1), latin_at("Hello", 1, 5), blank_at(6), latin_at("world", 7, 5),
          mark_at("”", 12), mark_at("、", 13), latin_at("CD", 14, 2)},
         "L:“@0-1 L:Hello@1-6 ' '@6-7 L:world@7-12 P:”@12-13 P:、@13-14 W:@14-14 L:CD@14-16"},
        {"an ASCII parenthesis ends the word: the word inside opens its own run",
         {latin_at("OS", 0, 2), mark_at("(", 2), latin_at("Linux", 3, 5), mark_at(")", 8)},
         "L:OS@0-2 P:(@2-3 W:@3-3 L:Linux@3-8 P:)@8-9"},
        {"so does a closing bracket before the next bracketed word",
         {mark_at("(", 0), latin_at("Linux", 1, 5), mark_at(")", 6), mark_at("[", 7),
          latin_at("GNU", 8, 3), mark_at("]", 11)},
         "P:(@0-1 L:Linux@1-6 P:)@6-7 P:[@7-8 W:@8-8 L:GNU@8-11 P:]@11-12"},
        {"a brace too",
         {latin_at("a", 0, 1), mark_at("{", 1), latin_at("b", 2, 1), mark_at("}", 3)},
         "L:a@0-1 P:{@1-2 W:@2-2 L:b@2-3 P:}@3-4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show_quotes(frontend::ja::end_latin_runs(c.nodes)), c.expected) << c.what;
    }
}

}  // namespace

namespace {

// Each node's surface, a space's in brackets ("[  ]"), with "@start-end".
std::string show_gaps(const std::vector<ir::InlinePtr>& nodes) {
    std::string out;
    for (const auto& node : nodes) {
        if (!out.empty()) out += ' ';
        out += node->kind() == ir::InlineKind::space ? "[" + node->surface + "]" : node->surface;
        if (node->span) {
            out +=
                '@' + std::to_string(node->span->start()) + "-" + std::to_string(node->span->end());
        }
    }
    return out;
}

ir::InlinePtr spaced(const char* text, std::int64_t at, std::int64_t length) {
    return std::make_shared<const ir::Space>(text, Span(at, at + length));
}

// A question or exclamation mark that ends its sentence takes two blanks, one
// inside a sentence one (文末の？！の後ろは二マス、文中は一マス).
TEST(WidenSentenceEnds, TwoBlanksWhereAnotherSentenceOpens) {
    const auto& particles = frontend::ja::shipped_particles();
    const struct {
        const char* what;
        std::vector<ir::InlinePtr> nodes;
        const char* expected;
    } cases[] = {
        {"雨か？ 傘: the print blank becomes two",
         {word("雨か", "アメカ", Span(0, 2)), mark_at("？", 2), blank_at(3),
          word("傘", "カサ", Span(4, 5))},
         "雨か@0-2 ？@2-3 [  ]@3-4 傘@4-5"},
        {"雨か？傘: two blanks where print has none",
         {word("雨か", "アメカ", Span(0, 2)), mark_at("？", 2), word("傘", "カサ", Span(3, 4))},
         "雨か@0-2 ？@2-3 [  ]@3-3 傘@3-4"},
        {"すごい！　雨: an ideographic space as well",
         {word("すごい", "スゴイ", Span(0, 3)), mark_at("！", 3), spaced("　", 4, 1),
          word("雨", "アメ", Span(5, 6))},
         "すごい@0-3 ！@3-4 [  ]@4-5 雨@5-6"},
        {"か？「: before an opening kagi",
         {word("か", "カ", Span(0, 1)), mark_at("？", 1), mark_at("「", 2)},
         "か@0-1 ？@1-2 [  ]@2-2 「@2-3"},
        {"ます? 次: an ASCII mark after a Japanese word",
         {word("ます", "マス", Span(0, 2)), mark_at("?", 2), blank_at(3),
          word("次", "ツギ", Span(4, 5))},
         "ます@0-2 ?@2-3 [  ]@3-4 次@4-5"},
        {"か？ 3: before a number",
         {word("か", "カ", Span(0, 1)), mark_at("？", 1), blank_at(2), number("3", Span(3, 4))},
         "か@0-1 ？@1-2 [  ]@2-3 3@3-4"},
        {"か？と: a particle goes on with the sentence",
         {word("か", "カ", Span(0, 1)), mark_at("？", 1), word("と", "ト", Span(2, 3))},
         "か@0-1 ？@1-2 と@2-3"},
        {"か？ とか: so do particles together",
         {word("か", "カ", Span(0, 1)), mark_at("？", 1), blank_at(2),
          word("とか", "トカ", Span(3, 5))},
         "か@0-1 ？@1-2 [ ]@2-3 とか@3-5"},
        {"か？（: a parenthesis decides nothing",
         {word("か", "カ", Span(0, 1)), mark_at("？", 1), mark_at("（", 2)},
         "か@0-1 ？@1-2 （@2-3"},
        {"か？」: nor does a closing bracket",
         {word("か", "カ", Span(0, 1)), mark_at("？", 1), mark_at("」", 2)},
         "か@0-1 ？@1-2 」@2-3"},
        {"か？: nor the end of the leaf",
         {word("か", "カ", Span(0, 1)), mark_at("？", 1), blank_at(2)},
         "か@0-1 ？@1-2 [ ]@2-3"},
        {"asm! x: an ASCII mark after a Latin word is the Latin text's",
         {latin_at("asm", 0, 3), mark_at("!", 3), blank_at(4), latin_at("x", 5, 1)},
         "asm@0-3 !@3-4 [ ]@4-5 x@5-6"},
        {"か？  次: two print blanks stay as they are",
         {word("か", "カ", Span(0, 1)), mark_at("？", 1), spaced("  ", 2, 2),
          word("次", "ツギ", Span(4, 5))},
         "か@0-1 ？@1-2 [  ]@2-4 次@4-5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show_gaps(frontend::ja::widen_sentence_ends(c.nodes, particles)), c.expected)
            << c.what;
    }
}

}  // namespace

namespace {

// Two box-drawing lines ── typed for the dash become one dash line with a
// blank before it; one alone and a longer run (a rule, a table border) stay
// the marks they are.
// The normalizer joins two touching box-drawing lines into one mark; that
// mark is the dash line, and lines left apart stay marks.
TEST(SetOffDashLines, APairOfBoxLinesIsTheDashLine) {
    const auto box = [](std::int64_t at) -> ir::InlinePtr {
        return std::make_shared<const ir::Punct>("─", Span(at, at + 1));
    };
    const auto pair = [](std::int64_t at) -> ir::InlinePtr {
        return std::make_shared<const ir::Punct>("──", Span(at, at + 2));
    };
    struct Case {
        const char* what;
        std::vector<ir::InlinePtr> nodes;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"a pair after a word",
         {word("だ", "ダ", Span(0, 1)), pair(1)},
         "W:だ@0-1 ' '@1-1 P:──@1-3"},
        {"one alone", {word("だ", "ダ", Span(0, 1)), box(1)}, "W:だ@0-1 P:─@1-2"},
        {"a run of three",
         {word("だ", "ダ", Span(0, 1)), box(1), box(2), box(3)},
         "W:だ@0-1 P:─@1-2 P:─@2-3 P:─@3-4"},
        {"two pairs apart",
         {pair(0), word("だ", "ダ", Span(2, 3)), pair(3)},
         "P:──@0-2 W:だ@2-3 ' '@3-3 P:──@3-5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show_quotes(frontend::ja::read_quotes(c.nodes)), c.expected) << c.what;
}

}  // namespace
