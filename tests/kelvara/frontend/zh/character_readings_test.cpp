// The readings a picker offers: one list per character, the phrase reading
// first when the whole text is a phrase, then every reading the dictionary
// holds for the character; a character without readings stands for itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kelvara/core/text.hpp"
#include "kelvara/frontend/zh/pinyin.hpp"
#include "kelvara/frontend/zh/pinyin_dict.hpp"

namespace {

using kelvara::frontend::zh::character_readings;
using kelvara::frontend::zh::PinyinDictionary;

TEST(CharacterReadings, EachCharacterOffersEveryReadingOfTheDictionary) {
    const auto dict = PinyinDictionary::shipped();
    ASSERT_NE(dict, nullptr);
    for (const std::string text : {"行", "银行", "长大", "a行1", ""}) {
        SCOPED_TRACE(text);
        const auto got = character_readings(text);
        ASSERT_TRUE(got.has_value());
        const std::u32string cps = kelvara::core::to_u32(text);
        ASSERT_EQ(got->size(), cps.size());
        for (std::size_t i = 0; i < cps.size(); ++i) {
            const auto& readings = (*got)[i];
            auto expected = dict->candidates(cps[i]);
            if (expected.empty()) expected = {kelvara::core::to_utf8(cps[i])};
            // The same set, no repeats.
            auto sorted = readings;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(sorted, expected);
        }
    }
}

TEST(CharacterReadings, APhraseReadingLeadsEachList) {
    // 银行 is a bank (hang2), though 行 alone is read xing2 first.
    const auto got = character_readings("银行");
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0].front(), "yin2");
    EXPECT_EQ((*got)[1].front(), "hang2");
    const auto alone = character_readings("行");
    ASSERT_TRUE(alone.has_value());
    const auto& readings = alone->front();
    EXPECT_NE(std::find(readings.begin(), readings.end(), "xing2"), readings.end());
    EXPECT_NE(std::find(readings.begin(), readings.end(), "hang2"), readings.end());
}

}  // namespace
