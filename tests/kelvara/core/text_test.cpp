#include "kelvara/core/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvara::core {
namespace {

// ---- decoding ---------------------------------------------------------------

struct DecodeCase {
    const char* what;
    std::string bytes;
    std::u32string code_points;
    bool valid;
};

class Utf8Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decode, OneReplacementPerBadByte) {
    const auto& c = GetParam();
    EXPECT_EQ(to_u32(c.bytes), c.code_points) << c.what;
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.what;
    EXPECT_EQ(cp_length(c.bytes), c.code_points.size()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Decode,
    ::testing::Values(
        DecodeCase{"empty", "", U"", true}, DecodeCase{"ascii", "ab", U"ab", true},
        DecodeCase{"two bytes", "\xC3\xA9", U"\u00E9", true},
        DecodeCase{"three bytes", "\xE4\xB8\xAD", U"\u4E2D", true},
        DecodeCase{"four bytes", "\xF0\xA0\x80\x80", U"\U00020000", true},
        DecodeCase{"highest code point", "\xF4\x8F\xBF\xBF", U"\U0010FFFF", true},
        DecodeCase{"embedded nul", std::string("a\0b", 3), std::u32string(U"a\0b", 3), true},
        DecodeCase{"lone continuation",
                   "\x80"
                   "a",
                   U"\uFFFD"
                   "a",
                   false},
        DecodeCase{"truncated at the end", "\xE4\xB8", U"\uFFFD\uFFFD", false},
        DecodeCase{"broken by ascii",
                   "\xE4"
                   "A",
                   U"\uFFFD"
                   "A",
                   false},
        DecodeCase{"overlong", "\xC0\x80", U"\uFFFD\uFFFD", false},
        DecodeCase{"overlong three bytes", "\xE0\x80\x80", U"\uFFFD\uFFFD\uFFFD", false},
        DecodeCase{"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", false},
        DecodeCase{"beyond the last plane", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},
        DecodeCase{"invalid lead", "\xFF", U"\uFFFD", false}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

// ---- encoding ---------------------------------------------------------------

TEST(Utf8Encode, RoundTripsEveryWidth) {
    const std::u32string text = U"a\u00E9\u4E2D\U00020000\U0010FFFF";
    const std::string bytes = to_utf8(text);
    EXPECT_EQ(bytes, "a\xC3\xA9\xE4\xB8\xAD\xF0\xA0\x80\x80\xF4\x8F\xBF\xBF");
    EXPECT_TRUE(is_valid_utf8(bytes));
    EXPECT_EQ(to_u32(bytes), text);
    EXPECT_EQ(to_utf8(U'\u4E2D'), "\xE4\xB8\xAD");
    std::string out = "x";
    append_utf8(out, U'\u00E9');
    EXPECT_EQ(out, "x\xC3\xA9");
}

// ---- code-point slices --------------------------------------------------------

struct SubstrCase {
    std::size_t start;
    std::size_t count;
    const char* expected;
};

class CodePointSubstr : public ::testing::TestWithParam<SubstrCase> {};

// "a中b𠀀c": offsets count code points, not bytes.
TEST_P(CodePointSubstr, CountsCodePointsAndClampsAtTheEnd) {
    const std::string text =
        "a\xE4\xB8\xAD"
        "b\xF0\xA0\x80\x80"
        "c";
    EXPECT_EQ(cp_substr(text, GetParam().start, GetParam().count), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, CodePointSubstr,
                         ::testing::Values(SubstrCase{0, 1, "a"}, SubstrCase{1, 1, "\xE4\xB8\xAD"},
                                           SubstrCase{1, 3,
                                                      "\xE4\xB8\xAD"
                                                      "b\xF0\xA0\x80\x80"},
                                           SubstrCase{3, std::string::npos,
                                                      "\xF0\xA0\x80\x80"
                                                      "c"},
                                           SubstrCase{4, 10, "c"}, SubstrCase{5, 1, ""},
                                           SubstrCase{9, 1, ""}, SubstrCase{2, 0, ""}));

}  // namespace
}  // namespace kelvara::core
