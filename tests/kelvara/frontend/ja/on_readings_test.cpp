#include "kelvara/frontend/ja/on_readings.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/text.hpp"

namespace {

using kelvara::frontend::ja::OnReadings;

std::u32string u32(std::string_view text) {
    return kelvara::core::to_u32(text, kelvara::core::OnInvalidUtf8::replace);
}

TEST(OnReadings, TellsWordsReadByTheirKanjiFromOthers) {
    const OnReadings table = OnReadings::parse(
        "# a small table\n部\tブ ホウ\n屋\tオク\n入\tニュウ ジュ\n力\tリョク リキ\n学\tガク\n"
        "校\tコウ\n出\tシュツ\n発\tハツ ホツ\n文\tブン モン\n字\tジ\n今\tコン キン\n日\tニチ "
        "ジツ\n",
        "table");
    const struct {
        const char* word;
        const char* reading;
        bool on;
    } cases[] = {
        {"入力", "ニューリョク", true},  // long marks read as the ウ spelled
        {"入力", "ニュウリョク", true},  {"学校", "ガッコー", true},  // ク of the first as ッ
        {"出発", "シュッパツ", true},     // ツ as ッ, ハ of the second as パ
        {"文字", "モジ", true},           // the first's last kana dropped
        {"部屋", "ヘヤ", false},          // a native word
        {"今日", "キョー", false},        // read as a whole
        {"入力", "イリョク", false},      // a reading the table lacks
        {"学校", "ガッコーコー", false},  // nothing may follow
    };
    for (const auto& c : cases) {
        const std::u32string word = u32(c.word);
        EXPECT_EQ(table.reads_as_on(word[0], word[1], u32(c.reading)), c.on)
            << c.word << " " << c.reading;
    }
    // A kanji the table does not know is never read as on.
    EXPECT_FALSE(table.knows(U'値'));
    EXPECT_FALSE(table.reads_as_on(U'値', U'字', u32("チジ")));
}

TEST(OnReadings, KanjiThatShareAReadingEachKeepTheirOwnReadings) {
    // Out of order, with a reading shared, stray blanks and a kanji given twice
    // (its first line counts).
    const OnReadings table =
        OnReadings::parse("校\tコウ\n工\tコウ  ク \n学\tガク\n校\tキョウ\n", "table");
    const struct {
        const char* word;
        const char* reading;
        bool on;
    } cases[] = {
        {"学校", "ガッコウ", true}, {"学工", "ガッコウ", true},    {"学工", "ガック", true},
        {"学校", "ガック", false},  {"学校", "ガッキョウ", false},
    };
    for (const auto& c : cases) {
        const std::u32string word = u32(c.word);
        EXPECT_EQ(table.reads_as_on(word[0], word[1], u32(c.reading)), c.on)
            << c.word << " " << c.reading;
    }
}

TEST(OnReadings, MalformedLinesAreRefusedNamingTheLine) {
    for (const char* text : {"部ブ\n", "部屋\tヘヤ\n", "部\t\n", "\tブ\n"}) {
        try {
            OnReadings::parse(text, "table.txt");
            ADD_FAILURE() << "accepted " << text;
        } catch (const kelvara::core::ConfigurationError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("table.txt: line 1"), std::string::npos) << message;
        }
    }
}

TEST(OnReadings, TheShippedTableKnowsTheCommonKanji) {
    const OnReadings& shipped = OnReadings::shipped();
    const std::u32string room = u32("部屋");
    const std::u32string input = u32("入力");
    EXPECT_TRUE(shipped.knows(room[0]));
    EXPECT_FALSE(shipped.reads_as_on(room[0], room[1], u32("ヘヤ")));
    EXPECT_TRUE(shipped.reads_as_on(input[0], input[1], u32("ニューリョク")));
}

}  // namespace
