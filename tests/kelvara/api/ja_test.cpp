#include "kelvara/api/ja.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"

namespace {

namespace ja = kelvara::api::ja;

// Readings as the Japanese frontend gives a run holding the word alone:
// kana spelled as written, kanji in the analyzer's pronunciation form.
TEST(JaReadWords, EachWordIsReadAsARunOfItsOwn) {
    struct Case {
        const char* surface;
        std::optional<std::string> reading;
    };
    const Case cases[] = {
        // The two parts of パッケージ cut after パ.
        {"パ", "パ"},           {"ッケージ", "ッケージ"}, {"パッケージ", "パッケージ"},
        {"日本語", "ニホンゴ"}, {"東京", "トーキョー"},   {"", std::nullopt},
        {"3", std::nullopt},
    };
    std::vector<ja::WordToRead> words;
    for (const auto& c : cases) words.push_back({.surface = c.surface});
    const auto readings = ja::read_words(words);
    ASSERT_EQ(readings.size(), words.size());
    for (std::size_t i = 0; i < words.size(); ++i)
        EXPECT_EQ(readings[i], cases[i].reading) << cases[i].surface;
}

TEST(JaReadWords, NoWordsNoReadings) { EXPECT_TRUE(ja::read_words({}).empty()); }

// The parts of a cut word take the shares of the word's reading their on
// readings (or their kana) spell; the shares keep the whole reading's long
// marks (ニュー, not ニュウ).
TEST(JaReadParts, PartsKeepTheirShareOfTheWholeReading) {
    struct Case {
        const char* whole;
        std::vector<std::string> parts;
        std::vector<std::optional<std::string>> expected;
    };
    const Case cases[] = {
        // 音 alone reads オト; in the word it is オン.
        {"オンガク", {"音", "楽"}, {"オン", "ガク"}},
        {"ニューリョク", {"入", "力"}, {"ニュー", "リョク"}},
        // A first kanji ending in ッ for its final ク, a second voiced.
        {"ガッコー", {"学", "校"}, {"ガッ", "コー"}},
        {"シュッパツ", {"出", "発"}, {"シュッ", "パツ"}},
        // 読 reads nothing alone.
        {"ドクショ", {"読", "書"}, {"ドク", "ショ"}},
        {"カンケイ", {"関", "係"}, {"カン", "ケイ"}},
        // A kana part as itself.
        {"オンガクカ", {"音", "楽", "か"}, {"オン", "ガク", "カ"}},
    };
    for (const auto& c : cases) {
        std::vector<ja::WordToRead> parts;
        for (const auto& part : c.parts) parts.push_back({.surface = part});
        EXPECT_EQ(ja::read_parts(std::string(c.whole), parts), c.expected) << c.whole;
    }
}

// Where the whole reading does not divide so (a native word, no reading
// before the cut, two ways to divide), the parts read as they do alone.
TEST(JaReadParts, OtherwiseThePartsReadAlone) {
    struct Case {
        std::optional<std::string> whole;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"ヘヤ", {"部", "屋"}},
        {std::nullopt, {"音", "楽"}},
        {"", {"音", "楽"}},
        {"パッケージ", {"パ", "ッケージ"}},
        // A reading the parts cannot spell.
        {"アイウ", {"音", "楽"}},
    };
    for (const auto& c : cases) {
        std::vector<ja::WordToRead> parts;
        for (const auto& part : c.parts) parts.push_back({.surface = part});
        EXPECT_EQ(ja::read_parts(c.whole, parts), ja::read_words(parts))
            << c.whole.value_or("(none)");
    }
}

// Which morae the kana braille writes: the ones its kana table holds, small
// vowels spelled out as the translation does; Latin letters, digits and
// marks typed as a reading are named, in order.
TEST(JaUnwritableMorae, NamesWhatTheKanaTableCannotWrite) {
    const struct {
        const char* reading;
        std::vector<std::string> unwritten;
    } cases[] = {
        {"コウセイ", {}},       {"こうせい", {}},         {"ファイル", {}},
        {"シンメンテナー", {}}, {"p/a", {"p", "/", "a"}}, {"ブンkン", {"k"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ja::unwritable_morae(c.reading, "ja_current"), c.unwritten) << c.reading;
    }
    EXPECT_THROW(static_cast<void>(ja::unwritable_morae("コ", "no_such_profile")),
                 kelvara::core::FileNotFoundError);
}

}  // namespace
