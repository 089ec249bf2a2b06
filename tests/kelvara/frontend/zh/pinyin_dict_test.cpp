#include "kelvara/frontend/zh/pinyin_dict.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::frontend::zh {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t HEADER_SIZE = 96;  // magic, 4 fields, 9 sections

std::vector<unsigned char> shipped_bytes() {
    std::ifstream in(PinyinDictionary::shipped_path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t get_u32(const std::vector<unsigned char>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

void put_u32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// Recomputes the checksum, so that a change deep in the data reaches the
// structural checks instead of being caught by the checksum alone.
void reseal(std::vector<unsigned char>& b) {
    std::uint32_t hash = 0x811C9DC5u;
    for (std::size_t i = HEADER_SIZE; i < b.size(); ++i) {
        hash ^= b[i];
        hash *= 0x01000193u;
    }
    put_u32(b, 16, hash);
}

std::size_t section_offset(const std::vector<unsigned char>& b, int section) {
    return get_u32(b, 24 + 8 * section);
}

TEST(PinyinDictionary, ShippedResourceLoads) {
    const auto dict = PinyinDictionary::shipped();
    ASSERT_NE(dict, nullptr);
    EXPECT_GT(dict->phrase_count(), 30000u);
    EXPECT_GE(dict->max_phrase_length(), 4u);
    EXPECT_EQ(PinyinDictionary::shipped(), dict) << "loaded once and shared";
}

TEST(PinyinDictionary, CandidatesAreEveryReadingMostCommonFirst) {
    const auto dict = PinyinDictionary::shipped();
    struct Case {
        char32_t cp;
        std::string first;
        std::vector<std::string> also;
    };
    const std::vector<Case> cases = {
        {U'行', "xing2", {"hang2"}}, {U'长', "zhang3", {"chang2"}},  {U'重', "zhong4", {"chong2"}},
        {U'乐', "le4", {"yue4"}},    {U'的', "de5", {"di4", "di2"}}, {U'一', "yi1", {}},
        {U'不', "bu4", {}},          {U'绿', "lv4", {"lu4"}},  // ü written v
        {U'𠀀', "he1", {}},  // outside the Basic Multilingual Plane
    };
    for (const auto& c : cases) {
        const auto got = dict->candidates(c.cp);
        ASSERT_FALSE(got.empty()) << static_cast<std::uint32_t>(c.cp);
        EXPECT_EQ(got.front(), c.first) << static_cast<std::uint32_t>(c.cp);
        for (const auto& other : c.also) {
            EXPECT_NE(std::find(got.begin(), got.end(), other), got.end()) << other;
        }
        for (const auto& s : got) {
            ASSERT_GE(s.size(), 2u);
            EXPECT_TRUE(s.back() >= '1' && s.back() <= '5') << s;
        }
    }
}

TEST(PinyinDictionary, CharactersThatAreNotHanziHaveNoReading) {
    const auto dict = PinyinDictionary::shipped();
    for (char32_t cp : {U'a', U'3', U'，', U'。', U' ', U'ア', U'\0'}) {
        EXPECT_TRUE(dict->readings(cp).empty()) << static_cast<std::uint32_t>(cp);
    }
}

TEST(PinyinDictionary, PhrasesKeepOneSyllablePerCharacter) {
    const auto dict = PinyinDictionary::shipped();
    struct Case {
        std::u32string key;
        std::vector<std::string> reading;
    };
    const std::vector<Case> cases = {
        {U"银行", {"yin2", "hang2"}},
        {U"音乐", {"yin1", "yue4"}},
        {U"重庆", {"chong2", "qing4"}},
        {U"东西", {"dong1", "xi5"}},
        {U"时候", {"shi2", "hou5"}},
        // The imported table marks the tone change of 一 and 不 inside words;
        // the dictionary keeps their own tones.
        {U"一不小心", {"yi1", "bu4", "xiao3", "xin1"}},
        {U"不一会", {"bu4", "yi1", "hui4"}},
    };
    for (const auto& c : cases) {
        const auto phrase = dict->phrase(c.key);
        ASSERT_TRUE(phrase.has_value()) << core::to_utf8(c.key);
        ASSERT_EQ(phrase->readings.size(), c.reading.size());
        for (std::size_t i = 0; i < c.reading.size(); ++i) {
            EXPECT_EQ(dict->syllable(phrase->readings[i]), c.reading[i]);
        }
    }
    EXPECT_FALSE(dict->phrase(U"行").has_value()) << "single characters are not phrases";
    EXPECT_FALSE(dict->phrase(U"").has_value());
    EXPECT_FALSE(dict->phrase(U"银行银行银行银行银行银行银行银行").has_value());
    EXPECT_FALSE(dict->phrase(U"ab").has_value());
}

TEST(PinyinDictionary, MissingFileIsFileNotFound) {
    EXPECT_THROW(PinyinDictionary::load(fs::path(KELVARA_TEST_DATA) / "zh" / "no_such_pinyin.bin"),
                 core::FileNotFoundError);
}

TEST(PinyinDictionary, DamagedResourceIsRefusedWithTheEnginesError) {
    const std::vector<unsigned char> good = shipped_bytes();
    ASSERT_GT(good.size(), HEADER_SIZE);
    ASSERT_NO_THROW(PinyinDictionary::from_bytes(good, "good"));

    struct Case {
        const char* name;
        std::function<void(std::vector<unsigned char>&)> damage;
    };
    const std::vector<Case> cases = {
        {"empty", [](auto& b) { b.clear(); }},
        {"header cut", [](auto& b) { b.resize(HEADER_SIZE - 1); }},
        {"body cut", [](auto& b) { b.resize(b.size() / 2); }},
        {"extra bytes", [](auto& b) { b.insert(b.end(), 4, 0); }},
        {"magic", [](auto& b) { b[0] = 'X'; }},
        {"version", [](auto& b) { put_u32(b, 8, 2); }},
        {"flipped byte", [](auto& b) { b[b.size() / 2] ^= 0x40; }},
        {"section count", [](auto& b) { put_u32(b, 20, 8); }},
        {"section past the end",
         [](auto& b) { put_u32(b, 24 + 8 * 4, static_cast<std::uint32_t>(b.size())); }},
        {"section count too large", [](auto& b) { put_u32(b, 28 + 8 * 2, 0xFFFFFFFFu); }},
        {"section inside the header", [](auto& b) { put_u32(b, 24 + 8 * 3, 8); }},
        {"unknown syllable id",
         [](auto& b) {
             const std::size_t at = section_offset(b, 3);
             b[at] = 0xFF;
             b[at + 1] = 0xFF;
             reseal(b);
         }},
        {"characters out of order",
         [](auto& b) {
             const std::size_t at = section_offset(b, 2);
             put_u32(b, at + 12, get_u32(b, at));  // second code point = first
             reseal(b);
         }},
        {"phrase reading past its section",
         [](auto& b) {
             const std::size_t at = section_offset(b, 4);
             put_u32(b, at + 8, 0xFFFFFFF0u);
             reseal(b);
         }},
        {"phrase of one character",
         [](auto& b) {
             put_u32(b, section_offset(b, 4) + 4, 1);
             reseal(b);
         }},
        {"syllable without tone",
         [](auto& b) {
             const std::size_t text = section_offset(b, 1);
             const std::size_t end = get_u32(b, section_offset(b, 0) + 4);  // end of syllable 0
             b[text + end - 1] = 'x';
             reseal(b);
         }},
        {"rule with unknown condition",
         [](auto& b) {
             b[section_offset(b, 7) + 6] = 9;
             reseal(b);
         }},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> bytes = good;
        c.damage(bytes);
        try {
            PinyinDictionary::from_bytes(std::move(bytes), "pinyin.bin");
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const core::ConfigurationError& error) {
            EXPECT_NE(std::string(error.what()).find("pinyin data 'pinyin.bin' is not usable: "),
                      std::string::npos)
                << c.name << ": " << error.what();
        }
    }
}

TEST(PinyinDictionary, DamagedFileOnDiskIsRefused) {
    std::vector<unsigned char> bytes = shipped_bytes();
    bytes[HEADER_SIZE + 10] ^= 1;
    const fs::path path = fs::temp_directory_path() /
                          ("kelvara_pinyin_damaged_" + std::to_string(::getpid()) + ".bin");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_THROW(PinyinDictionary::load(path), core::ConfigurationError);
    fs::remove(path);
}

}  // namespace
}  // namespace kelvara::frontend::zh
