#include "kelvara/core/ascii.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace kelvara::core;

// Usable where a constant is needed.
static_assert(is_ascii_digit('7') && !is_ascii_digit(U'\uFF17'));
static_assert(ascii_lower(U'Q') == U'q' && ascii_upper(u'q') == u'Q');
static_assert(ascii_equals_folded(std::string_view("NaN"), std::string_view("nan")));

// Every class of every value that fits in one byte, against a class read
// off its position in the ASCII table.
TEST(Ascii, ClassesAndCaseOfEveryByteValue) {
    for (int v = 0; v < 256; ++v) {
        const bool digit = v >= 0x30 && v <= 0x39;
        const bool upper = v >= 0x41 && v <= 0x5A;
        const bool lower = v >= 0x61 && v <= 0x7A;
        const bool space = v == 0x20 || (v >= 0x09 && v <= 0x0D);
        const auto c = static_cast<char>(v);
        const auto u = static_cast<char32_t>(v);
        const auto w = static_cast<char16_t>(v);
        EXPECT_EQ(is_ascii_digit(c), digit) << v;
        EXPECT_EQ(is_ascii_digit(u), digit) << v;
        EXPECT_EQ(is_ascii_upper(w), upper) << v;
        EXPECT_EQ(is_ascii_lower(c), lower) << v;
        EXPECT_EQ(is_ascii_letter(u), upper || lower) << v;
        EXPECT_EQ(is_ascii_alnum(c), upper || lower || digit) << v;
        EXPECT_EQ(is_ascii_space(c), space) << v;
        EXPECT_EQ(is_ascii_space(u), space) << v;
        EXPECT_EQ(ascii_lower(u), upper ? u + 0x20 : u) << v;
        EXPECT_EQ(ascii_upper(w), lower ? static_cast<char16_t>(w - 0x20) : w) << v;
        EXPECT_EQ(ascii_lower(c), upper ? static_cast<char>(v + 0x20) : c) << v;
    }
}

TEST(Ascii, CharactersBeyondAsciiBelongToNoClass) {
    // Full-width forms, Latin-1 letters, a Greek capital and a non-BMP digit.
    for (const char32_t cp : {U'\uFF10', U'\uFF21', U'\u00C0', U'\u00E9', U'\u0391', U'\u00A0',
                              U'\U0001D7CE', U'\u3000'}) {
        EXPECT_FALSE(is_ascii_alnum(cp)) << static_cast<unsigned>(cp);
        EXPECT_FALSE(is_ascii_space(cp)) << static_cast<unsigned>(cp);
        EXPECT_EQ(ascii_lower(cp), cp);
        EXPECT_EQ(ascii_upper(cp), cp);
    }
}

TEST(Ascii, WholeTextsFoldOnlyAsciiLetters) {
    struct Case {
        std::string_view text, lowered, uppered;
    };
    const Case cases[] = {
        {"", "", ""},
        {"Data:Image/PNG;Base64", "data:image/png;base64", "DATA:IMAGE/PNG;BASE64"},
        {"C#m7-5", "c#m7-5", "C#M7-5"},
        // UTF-8 bytes of "Éa中" pass unchanged.
        {"\xC3\x89"
         "a\xE4\xB8\xAD",
         "\xC3\x89"
         "a\xE4\xB8\xAD",
         "\xC3\x89"
         "A\xE4\xB8\xAD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ascii_lowered(c.text), c.lowered) << c.text;
        EXPECT_EQ(ascii_uppered(c.text), c.uppered) << c.text;
        EXPECT_TRUE(ascii_equals_folded(c.text, c.lowered)) << c.text;
        EXPECT_TRUE(ascii_equals_folded(c.uppered, c.lowered)) << c.text;
    }
    EXPECT_FALSE(ascii_equals_folded(std::string_view("inf"), std::string_view("infinity")));
    EXPECT_FALSE(ascii_equals_folded(std::string_view("na"), std::string_view("nb")));
    EXPECT_FALSE(
        ascii_equals_folded(std::u32string_view(U"\u00C9"), std::u32string_view(U"\u00E9")));
}

}  // namespace
