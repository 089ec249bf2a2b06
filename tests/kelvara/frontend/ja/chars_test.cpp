#include "kelvara/frontend/ja/chars.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using kelvara::core::SegmentKind;
using kelvara::frontend::ja::count_morae;
using kelvara::frontend::ja::is_all_kana;
using kelvara::frontend::ja::is_kana;
using kelvara::frontend::ja::ja_category;

struct KanaCase {
    char32_t ch;
    bool kana;
    const char* what;
};

TEST(IsKana, EdgesOfEveryRangeAndTheMarksBesideThem) {
    const KanaCase cases[] = {
        {U'\u3040', false, "unassigned before small a"},
        {U'ぁ', true, "small hiragana a, first of the range"},
        {U'ゖ', true, "small hiragana ke, last of the range"},
        {U'\u3097', false, "unassigned after ゖ"},
        {U'\u3099', false, "combining voiced mark"},
        {U'゛', false, "spacing voiced mark"},
        {U'ゝ', false, "hiragana iteration mark"},
        {U'ゞ', false, "voiced hiragana iteration mark"},
        {U'ゟ', false, "hiragana digraph yori"},
        {U'゠', false, "katakana double hyphen"},
        {U'ァ', true, "small katakana a, first of the range"},
        {U'ヺ', true, "katakana vo, last of the range"},
        {U'・', false, "middle dot"},
        {U'ー', true, "prolonged sound mark"},
        {U'ヽ', false, "katakana iteration mark"},
        {U'ヿ', false, "katakana digraph koto"},
        {U'ｱ', false, "half-width katakana a"},
        {U'ㇰ', false, "small katakana ku of the phonetic extensions"},
        {U'ヴ', true, "katakana vu"},
        {U'a', false, "latin letter"},
        {U'漢', false, "kanji"},
    };
    for (const auto& c : cases) EXPECT_EQ(is_kana(c.ch), c.kana) << c.what;
}

TEST(IsAllKana, NeedsAtLeastOneCharacterAndOnlyKana) {
    EXPECT_FALSE(is_all_kana(""));
    EXPECT_TRUE(is_all_kana("ひらがなカタカナー"));
    EXPECT_FALSE(is_all_kana("食べ"));
    EXPECT_FALSE(is_all_kana("コーヒー・ブレイク"));
}

TEST(JaCategory, KanaAndKanjiAreOneClassEverythingElseAsBuiltIn) {
    const std::pair<char32_t, SegmentKind> cases[] = {
        {U'あ', SegmentKind::ja_text},   {U'ア', SegmentKind::ja_text},
        {U'ー', SegmentKind::ja_text},   {U'漢', SegmentKind::ja_text},
        {U'〇', SegmentKind::ja_text},   {U'々', SegmentKind::ja_text},
        {U'ゝ', SegmentKind::punct},     {U'ｱ', SegmentKind::punct},
        {U'・', SegmentKind::punct},     {U'３', SegmentKind::digit_run},
        {U'A', SegmentKind::latin_text}, {U'\u3000', SegmentKind::space},
        {U'α', SegmentKind::greek_text}, {U'+', SegmentKind::math_op},
    };
    for (const auto& [ch, kind] : cases) {
        EXPECT_EQ(ja_category(ch), kind) << static_cast<std::uint32_t>(ch);
    }
}

// A mora (拍) is one kana, a small ャ, ュ, ョ, ァ, ィ, ゥ, ェ, ォ or ヮ
// fusing with the kana before it (拗音 キャ, 外来音 ヴァ, クヮ), while the long
// vowel mark, ン and the small ッ count one each (点訳のてびき: 拍).
TEST(CountMorae, SmallKanaFuseAndTheKanaBesideThemCount) {
    const struct {
        const char* kana;
        std::size_t morae;
    } cases[] = {
        {"", 0},     {"キャ", 1},     {"ガッコー", 4}, {"シンブン", 4}, {"ヴァイオリン", 5},
        {"クヮ", 1}, {"チェック", 3}, {"フォント", 3}, {"ア", 1},       {"ヰ", 1},
        {"ヵ", 1},   {"ー", 1},       {"A", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(count_morae(c.kana), c.morae) << c.kana;
}

}  // namespace
