// Numbers written in kanji: their value, and the analyzer's numeral
// morphemes read as digits, as a native count in kana or as a word.
#include "kelvara/frontend/ja/kanji_numerals.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/text.hpp"

namespace {

using kelvara::core::Span;
using kelvara::frontend::ja::JapaneseToken;
using kelvara::frontend::ja::kanji_numeral_value;
using kelvara::frontend::ja::read_kanji_numerals;

TEST(KanjiNumeralValue, PlacesAndUnits) {
    const struct {
        const char32_t* text;
        long long value;
    } cases[] = {
        {U"三", 3},          {U"十", 10},
        {U"三十", 30},       {U"二十五", 25},
        {U"十四", 14},       {U"百", 100},
        {U"千", 1000},       {U"三千五百", 3500},
        {U"百二", 102},      {U"千九百九十九", 1999},
        {U"二〇二四", 2024}, {U"〇", 0},
        {U"一〇", 10},       {U"零", 0},
    };
    for (const auto& c : cases) {
        const auto got = kanji_numeral_value(c.text);
        ASSERT_TRUE(got) << kelvara::core::to_utf8(std::u32string(c.text));
        EXPECT_EQ(*got, c.value) << kelvara::core::to_utf8(std::u32string(c.text));
    }
    // Units out of order or repeated, a digit run before a unit, a zero
    // before a unit, 万 (written in kana) and anything but numerals.
    for (const char32_t* text :
         {U"十百", U"十十", U"二二十", U"〇十", U"三万", U"三つ", U"", U"a"}) {
        EXPECT_FALSE(kanji_numeral_value(text)) << kelvara::core::to_utf8(std::u32string(text));
    }
}

// Tokens as the IPA dictionary gives them: surface/reading/pos, one after
// the other from offset 0.
std::vector<JapaneseToken> tokens(
    std::initializer_list<std::tuple<const char*, const char*, const char*>> items) {
    std::vector<JapaneseToken> out;
    std::int64_t at = 0;
    for (const auto& [surface, reading, pos] : items) {
        const auto length = static_cast<std::int64_t>(kelvara::core::cp_length(surface));
        out.push_back({.surface = surface,
                       .reading = std::string(reading),
                       .pos = std::string(pos),
                       .span = Span(at, at + length)});
        at += length;
    }
    return out;
}

// surface[reading] or surface#digits a token, separated by spaces.
std::string show(const std::vector<JapaneseToken>& list) {
    std::string out;
    for (const auto& token : list) {
        if (!out.empty()) out += ' ';
        out += token.surface;
        out += token.digits ? "#" + *token.digits : "[" + token.reading.value_or("") + "]";
        if (token.span) out += "@" + std::to_string(token.span->start());
    }
    return out;
}

constexpr const char* NUM = "名詞,数,*";
constexpr const char* COUNTER = "名詞,接尾,助数詞";

TEST(ReadKanjiNumerals, CountsAreDigitsNativeCountsAndWordsAreKana) {
    const struct {
        std::vector<JapaneseToken> in;
        const char* expected;
    } cases[] = {
        // Numeral morphemes join into one number; the counter stays.
        {tokens({{"三", "サン", NUM}, {"十", "ジュウ", NUM}, {"分", "フン", COUNTER}}),
         "三十#30@0 分[フン]@2"},
        {tokens({{"百", "ヒャク", NUM}, {"円", "エン", COUNTER}}), "百#100@0 円[エン]@1"},
        {tokens({{"二", "ニ", NUM},
                 {"〇", "レイ", NUM},
                 {"二", "ニ", NUM},
                 {"四", "ヨン", NUM},
                 {"年", "ネン", COUNTER}}),
         "二〇二四#2024@0 年[ネン]@4"},
        // 万 is no part of the number: the place stays a word.
        {tokens({{"三", "サン", NUM}, {"万", "マン", NUM}, {"円", "エン", COUNTER}}),
         "三#3@0 万[マン]@1 円[エン]@2"},
        // A native count is one word in kana with its counter.
        {tokens({{"二", "ニ", NUM}, {"人", "ニン", COUNTER}}), "二人[フタリ]@0"},
        {tokens({{"一", "イチ", NUM}, {"人", "ニン", COUNTER}}), "一人[ヒトリ]@0"},
        {tokens({{"三", "サン", NUM}, {"人", "ニン", COUNTER}}), "三#3@0 人[ニン]@1"},
        {tokens({{"三", "サン", NUM}, {"日", "ニチ", COUNTER}, {"後", "ゴ", "名詞,接尾,副詞可能"}}),
         "三日[ミッカ]@0 後[ゴ]@2"},
        {tokens({{"二", "ニ", NUM}, {"十", "ジュウ", NUM}, {"日", "ニチ", COUNTER}}),
         "二十日[ハツカ]@0"},
        // 十四日 is ジューヨッカ: its numeral counts, and keeps its digits.
        {tokens({{"十", "ジュウ", NUM}, {"四", "ヨン", NUM}, {"日", "ニチ", COUNTER}}),
         "十四#14@0 日[ニチ]@2"},
        // A month the dictionary knows as one word is the numeral and 月.
        {tokens({{"三月", "サンガツ", "名詞,副詞可能,*"}}), "三#3@0 月[ガツ]@1"},
        // One the dictionary reads as a word of its own stays that word.
        {tokens({{"一日", "ツイタチ", "名詞,副詞可能,*"}}), "一日[ツイタチ]@0"},
        {tokens({{"一月", "ヒトツキ", "名詞,副詞可能,*"}}), "一月[ヒトツキ]@0"},
        // A dictionary word of a numeral and a counter that counts (一行,
        // which the dictionary reads イッコー), alone and after a word.
        {tokens({{"一行", "イッコウ", "名詞,一般,*"}, {"ずつ", "ズツ", "助詞,副助詞"}}),
         "一#1@0 行[ギョー]@1 ずつ[ズツ]@2"},
        {tokens({{"単", "タン", "接頭詞,名詞接続"}, {"一行", "イッコウ", "名詞,一般,*"}}),
         "単一[タンイツ]@0 行[ギョー]@2"},
        // As the subject of its sentence it is a travelling party, the
        // dictionary's word; before the object's particle it counts.
        {tokens({{"一行", "イッコウ", "名詞,一般,*"}, {"は", "ハ", "助詞,係助詞"}}),
         "一行[イッコウ]@0 は[ハ]@2"},
        {tokens({{"一行", "イッコウ", "名詞,一般,*"}, {"が", "ガ", "助詞,格助詞"}}),
         "一行[イッコウ]@0 が[ガ]@2"},
        {tokens({{"一行", "イッコウ", "名詞,一般,*"}, {"に", "ニ", "助詞,格助詞"}}),
         "一#1@0 行[ギョー]@1 に[ニ]@2"},
        // Words in which the numeral does not count.
        {tokens(
             {{"一", "イチ", NUM}, {"時", "ジ", COUNTER}, {"ファイル", "ファイル", "名詞,一般"}}),
         "一時[イチジ]@0 ファイル[ファイル]@2"},
        {tokens({{"同", "ドウ", "接頭詞,名詞接続"}, {"一", "イチ", NUM}}), "同一[ドーイツ]@0"},
        {tokens({{"一", "イチ", NUM}, {"杯", "ハイ", COUNTER}, {"に", "ニ", "助詞"}}),
         "一杯[イッパイ]@0 に[ニ]@2"},
        // A whole word of the dictionary and a numeral that is not one stay.
        {tokens({{"一般", "イッパン", "名詞,一般"}}), "一般[イッパン]@0"},
        {tokens({{"十分", "ジュウブン", "名詞,形容動詞語幹"}}), "十分[ジュウブン]@0"},
        {tokens({{"十", "ジュウ", NUM}, {"百", "ヒャク", NUM}}), "十[ジュウ]@0 百[ヒャク]@1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show(read_kanji_numerals(c.in)), c.expected);
    }
}

TEST(ReadKanjiNumerals, NumeralsApartAreNumbersApart) {
    auto list = tokens({{"三", "サン", NUM}, {"時", "ジ", COUNTER}});
    auto later = tokens({{"五", "ゴ", NUM}});
    later[0].span = Span(3, 4);
    list.push_back(later[0]);
    EXPECT_EQ(show(read_kanji_numerals(list)), "三#3@0 時[ジ]@1 五#5@3");
}

TEST(NumeralWords, FaultyTablesAreRefused) {
    using kelvara::frontend::ja::numeral_words_from_json;
    const auto words = numeral_words_from_json(
        kelvara::core::Json::parse(R"({"schema": "kelvara.ja.kanji_numerals/1",
            "words": [{"surface": "二重", "reading": "ニジュー", "note": "n"}]})"),
        "fixture");
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(show(read_kanji_numerals(tokens({{"二", "ニ", NUM}, {"重", "ジュウ", "名詞,接尾"}}),
                                       words)),
              "二重[ニジュー]@0");
    for (
        const char* table : {
            R"({"schema": "other/1", "words": []})",
            R"({"schema": "kelvara.ja.kanji_numerals/1", "words": [{"surface": "二重"}]})",
            R"({"schema": "kelvara.ja.kanji_numerals/1", "words": [{"surface": "重", "reading": "ジュー"}]})",
            R"({"schema": "kelvara.ja.kanji_numerals/1", "words": [{"surface": "二重", "reading": "ニジュー", "x": 1}]})",
            R"({"schema": "kelvara.ja.kanji_numerals/1", "words": [{"surface": "一行", "reading": "イチギョー", "counts": true}]})",
            R"({"schema": "kelvara.ja.kanji_numerals/1", "words": [{"surface": "一行", "counts": false}]})",
            R"({"schema": "kelvara.ja.kanji_numerals/1", "words": [{"surface": "一時", "reading": "イチジ", "counts_after": []}]})",
            R"({"schema": "kelvara.ja.kanji_numerals/1", "words": [{"surface": "一時", "reading": "イチジ", "counts_after": "午後"}]})",
            R"({"schema": "kelvara.ja.kanji_numerals/1", "words": [{"surface": "一行", "counts": true, "native_before": []}]})",
            R"({"schema": "kelvara.ja.kanji_numerals/1", "words": [{"surface": "一行", "counts": true, "native_before": "は"}]})",
        }) {
        EXPECT_THROW(numeral_words_from_json(kelvara::core::Json::parse(table), "fixture"),
                     kelvara::core::ConfigurationError)
            << table;
    }
}

}  // namespace
