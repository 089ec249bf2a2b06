#include "kelvara/api/ja.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

}  // namespace
