#include "kelvara/api/zh.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"

namespace {

namespace zh = kelvara::api::zh;

TEST(ZhReadWords, OneReadingSlotPerWordInOrder) {
    const std::vector<zh::WordToRead> words{
        {.surface = "重"}, {.surface = "庆"}, {.surface = "。"}};
    const auto readings = zh::read_words(words);
    ASSERT_EQ(readings.size(), words.size());
    ASSERT_TRUE(readings[0].has_value());
    // 重 reads chong2 or zhong4; 庆 reads qing4.
    EXPECT_TRUE(*readings[0] == "chong2" || *readings[0] == "zhong4") << *readings[0];
    EXPECT_EQ(readings[1], std::optional<std::string>("qing4"));
}

TEST(ZhReadWords, OffsetsDoNotChangeTheReadings) {
    const std::vector<zh::WordToRead> bare{{.surface = "银行"}, {.surface = "行长"}};
    const std::vector<zh::WordToRead> placed{
        {.surface = "银行", .span = zh::Offsets{.start = 0, .end = 2}},
        {.surface = "行长", .span = zh::Offsets{.start = 2, .end = 4}}};
    const auto readings = zh::read_words(placed);
    ASSERT_EQ(readings.size(), 2u);
    EXPECT_EQ(readings, zh::read_words(bare));
    EXPECT_TRUE(readings[0].has_value());
    EXPECT_TRUE(readings[1].has_value());
}

TEST(ZhReadWords, OffsetsARangeCannotHoldAreRefused) {
    const struct {
        std::int64_t start;
        std::int64_t end;
    } cases[] = {{3, 1}, {-1, 2}, {-2, -1}};
    for (const auto& c : cases) {
        const std::vector<zh::WordToRead> words{
            {.surface = "行", .span = zh::Offsets{.start = c.start, .end = c.end}}};
        EXPECT_THROW((void)zh::read_words(words), kelvara::core::ValueError)
            << c.start << ".." << c.end;
    }
}

TEST(ZhReadWords, NoWordsNoReadings) { EXPECT_TRUE(zh::read_words({}).empty()); }

TEST(ZhEngines, TheInstalledEnginesAreAmongTheRegisteredOnes) {
    const auto registered = zh::list_analyzers();
    for (const auto& name : zh::available_analyzers()) {
        EXPECT_NE(std::find(registered.begin(), registered.end(), name), registered.end()) << name;
    }
    const auto resolvers = zh::list_resolvers();
    for (const auto& name : zh::available_resolvers()) {
        EXPECT_NE(std::find(resolvers.begin(), resolvers.end(), name), resolvers.end()) << name;
    }
    EXPECT_FALSE(registered.empty());
    EXPECT_FALSE(resolvers.empty());
}

TEST(ZhCharacterReadings, OneListPerCharacter) {
    const auto readings = zh::character_readings("重庆");
    ASSERT_TRUE(readings.has_value());
    ASSERT_EQ(readings->size(), 2u);
    EXPECT_NE(std::find((*readings)[0].begin(), (*readings)[0].end(), "chong2"),
              (*readings)[0].end());
    EXPECT_NE(std::find((*readings)[0].begin(), (*readings)[0].end(), "zhong4"),
              (*readings)[0].end());
}

// Which syllables a profile's braille writes: the ones its tables of
// initials and finals spell; letters in the shape of pinyin that make none
// (no final yz, a bare initial x, a tone 6) are named, in order.
TEST(ZhUnwritableSyllables, NamesTheSyllablesTheProfilesTablesCannotSpell) {
    const struct {
        const char* reading;
        std::vector<std::string> unwritten;
    } cases[] = {
        {"wen2 jian4", {}},       {"zhi1 shi5 er2 lv4 yu3 weng1", {}}, {"Zhong1\u3000guo2", {}},
        {"xyz3 jian4", {"xyz3"}}, {"wen2 x4 q", {"x4", "q"}},          {"wen6", {"wen6"}},
    };
    for (const char* profile : {"cn_current", "cn_ncb"}) {
        for (const auto& c : cases) {
            EXPECT_EQ(zh::unwritable_syllables(c.reading, profile), c.unwritten)
                << profile << " " << c.reading;
        }
    }
    EXPECT_THROW(static_cast<void>(zh::unwritable_syllables("wen2", "no_such_profile")),
                 kelvara::core::FileNotFoundError);
}

}  // namespace
