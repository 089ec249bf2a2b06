#include "kelvara/core/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvara::core {
namespace {

// ---- decoding ---------------------------------------------------------------

// One case of the decoder table. A valid case lists its code points; an
// invalid one the fault, the byte range strict decoding reports, and what
// replacement makes of the whole text (one U+FFFD per maximal ill-formed
// subpart).
struct DecodeCase {
    const char* what;
    std::string bytes;
    std::u32string code_points;  // strict result, or the replaced one
    Utf8Fault fault = Utf8Fault::none;
    std::size_t start = 0;
    std::size_t end = 0;
};

class Utf8Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decode, StrictRefusesWhatReplacementMarks) {
    const auto& c = GetParam();
    const bool valid = c.fault == Utf8Fault::none;
    EXPECT_EQ(is_valid_utf8(c.bytes), valid) << c.what;
    EXPECT_EQ(to_u32(c.bytes, OnInvalidUtf8::replace), c.code_points) << c.what;
    EXPECT_EQ(cp_length(c.bytes, OnInvalidUtf8::replace), c.code_points.size()) << c.what;
    if (valid) {
        EXPECT_EQ(to_u32(c.bytes), c.code_points) << c.what;
        EXPECT_EQ(first_invalid_utf8(c.bytes), std::string_view::npos) << c.what;
        EXPECT_EQ(to_utf8(c.code_points), c.bytes) << c.what << ": round trip";
        return;
    }
    EXPECT_EQ(first_invalid_utf8(c.bytes), c.start) << c.what;
    try {
        to_u32(c.bytes);
        ADD_FAILURE() << c.what << ": decoded";
    } catch (const ValueError& e) {
        const auto* error = dynamic_cast<const Utf8DecodeError*>(&e);
        ASSERT_NE(error, nullptr) << c.what;
        EXPECT_EQ(error->fault(), c.fault) << c.what;
        EXPECT_EQ(error->start(), c.start) << c.what;
        EXPECT_EQ(error->end(), c.end) << c.what;
        EXPECT_EQ(e.what(), "text is not valid UTF-8: " + std::string(describe(c.fault)) +
                                " at byte " + std::to_string(c.start))
            << c.what;
    }
    EXPECT_THROW(cp_length(c.bytes), Utf8DecodeError) << c.what;
}

constexpr auto start_byte = Utf8Fault::invalid_start_byte;
constexpr auto continuation = Utf8Fault::invalid_continuation_byte;
constexpr auto truncated = Utf8Fault::unexpected_end;

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Decode,
    ::testing::Values(
        DecodeCase{"empty", "", U""}, DecodeCase{"ascii", "ab", U"ab"},
        DecodeCase{"embedded nul", std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
        DecodeCase{"two bytes", "\xC3\xA9", U"\u00E9"},
        DecodeCase{"lowest two bytes", "\xC2\x80", U"\u0080"},
        DecodeCase{"three bytes", "\xE4\xB8\xAD", U"\u4E2D"},
        DecodeCase{"lowest three bytes", "\xE0\xA0\x80", U"\u0800"},
        DecodeCase{"last before the surrogates", "\xED\x9F\xBF", U"\uD7FF"},
        DecodeCase{"first after the surrogates", "\xEE\x80\x80", U"\uE000"},
        DecodeCase{"lowest after E1", "\xE1\x80\x80", U"\u1000"},
        DecodeCase{"highest before ED", "\xEC\xBF\xBF", U"\uCFFF"},
        DecodeCase{"highest three bytes", "\xEF\xBF\xBF", U"\uFFFF"},
        DecodeCase{"four bytes", "\xF0\xA0\x80\x80", U"\U00020000"},
        DecodeCase{"highest code point", "\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
        DecodeCase{"lone continuation",
                   "\x80"
                   "a",
                   U"\uFFFD"
                   "a",
                   start_byte, 0, 1},
        DecodeCase{"invalid lead", "a\xFF", U"a\uFFFD", start_byte, 1, 2},
        DecodeCase{"overlong two bytes", "\xC0\x80", U"\uFFFD\uFFFD", start_byte, 0, 1},
        DecodeCase{"overlong C1", "\xC1\xBF", U"\uFFFD\uFFFD", start_byte, 0, 1},
        DecodeCase{"overlong three bytes", "\xE0\x80\x80", U"\uFFFD\uFFFD\uFFFD", continuation, 0,
                   1},
        DecodeCase{"overlong four bytes", "\xF0\x8F\xBF\xBF", U"\uFFFD\uFFFD\uFFFD\uFFFD",
                   continuation, 0, 1},
        DecodeCase{"high surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", continuation, 0, 1},
        DecodeCase{"low surrogate", "x\xED\xBF\xBF", U"x\uFFFD\uFFFD\uFFFD", continuation, 1, 2},
        DecodeCase{"beyond the last plane", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD",
                   continuation, 0, 1},
        DecodeCase{"five-byte lead", "\xF8\x88\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD",
                   start_byte, 0, 1},
        DecodeCase{"truncated at the end", "\xE4\xB8", U"\uFFFD", truncated, 0, 2},
        DecodeCase{"third byte a start byte", "\xE1\x80\xC0", U"\uFFFD\uFFFD", continuation, 0, 2},
        DecodeCase{"second byte above the range", "\xEF\xC0\x80", U"\uFFFD\uFFFD\uFFFD",
                   continuation, 0, 1},
        DecodeCase{"truncated four bytes", "a\xF0\xA0\x80", U"a\uFFFD", truncated, 1, 4},
        DecodeCase{"broken by ascii",
                   "\xE4"
                   "A",
                   U"\uFFFD"
                   "A",
                   continuation, 0, 1},
        DecodeCase{"broken after two bytes",
                   "\xE4\xB8"
                   "A",
                   U"\uFFFD"
                   "A",
                   continuation, 0, 2}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (char& ch : name)
            if (ch == ' ' || ch == '-') ch = '_';
        return name;
    });

TEST(Utf8DecodeStep, ReportsLengthAndSkipsTheMaximalSubpart) {
    const std::string text =
        "\xE4\xB8"
        "A\xF0\xA0\x80\x80";
    const Utf8Step bad = decode_utf8_at(text, 0);
    EXPECT_EQ(bad.fault, Utf8Fault::invalid_continuation_byte);
    EXPECT_EQ(bad.cp, U'\uFFFD');
    EXPECT_EQ(bad.length, 2u);
    const Utf8Step ascii = decode_utf8_at(text, 2);
    EXPECT_EQ(ascii.cp, U'A');
    EXPECT_EQ(ascii.length, 1u);
    const Utf8Step wide = decode_utf8_at(text, 3);
    EXPECT_EQ(wide.fault, Utf8Fault::none);
    EXPECT_EQ(wide.cp, U'\U00020000');
    EXPECT_EQ(wide.length, 4u);
}

// The inline steps (ASCII, the common three-byte forms) must agree with the
// full decoder on every lead byte, at the end of the text and with
// continuations at and past the edges of their ranges.
TEST(Utf8DecodeStep, InlineStepsAgreeWithTheFullDecoder) {
    const unsigned char seconds[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0};
    const unsigned char thirds[] = {0x41, 0x80, 0xBF, 0xC0};
    for (unsigned lead = 0; lead <= 0xFF; ++lead) {
        for (const unsigned char second : seconds) {
            for (const unsigned char third : thirds) {
                const char bytes[] = {static_cast<char>(lead), static_cast<char>(second),
                                      static_cast<char>(third)};
                for (std::size_t size = 1; size <= 3; ++size) {
                    const std::string_view text(bytes, size);
                    const Utf8Step fast = decode_utf8_at(text, 0);
                    const Utf8Step full = detail::decode_utf8_general(text, 0);
                    EXPECT_EQ(fast.cp, full.cp) << lead << ' ' << +second << ' ' << size;
                    EXPECT_EQ(fast.length, full.length) << lead << ' ' << +second << ' ' << size;
                    EXPECT_EQ(fast.fault, full.fault) << lead << ' ' << +second << ' ' << size;
                }
            }
        }
    }
    EXPECT_EQ(decode_utf8_at("\xE4\xB8\xAD", 0).cp, U'\u4E2D');
    EXPECT_EQ(decode_utf8_at("\xED\xA0\x80", 0).fault, Utf8Fault::invalid_continuation_byte)
        << "a surrogate is refused";
    EXPECT_EQ(decode_utf8_at("\xE0\x80\x80", 0).fault, Utf8Fault::invalid_continuation_byte)
        << "an overlong form is refused";
    EXPECT_EQ(decode_utf8_at("\xE4\xB8", 0).fault, Utf8Fault::unexpected_end);
}

TEST(Utf8DecodeError, IsAnInvalidValueError) {
    EXPECT_THROW(to_u32("\xFF"), ValueError);
    EXPECT_THROW(cp_substr("a\xFF", 0, 2), Utf8DecodeError);
    EXPECT_EQ(cp_substr("a\xFF", 0, 1), "a") << "only the bytes walked are checked";
}

// The checker's fast steps (eight ASCII bytes at a time, the common
// three-byte forms) must find what a walk with the full decoder finds,
// wherever the ASCII run before a sequence ends against the eight-byte steps
// and with the sequence cut by the end of the text. The counts of the valid
// texts are the decoder's.
TEST(Utf8Check, FastStepsAgreeWithTheFullDecoder) {
    const auto walked = [](std::string_view text) {
        for (std::size_t i = 0; i < text.size();) {
            const Utf8Step step = detail::decode_utf8_general(text, i);
            if (step.fault != Utf8Fault::none) return i;
            i += step.length;
        }
        return std::string_view::npos;
    };
    // Well-formed with every character three bytes long, by the decoder.
    const auto three_byte_walked = [](std::string_view text) {
        for (std::size_t i = 0; i < text.size();) {
            const Utf8Step step = detail::decode_utf8_general(text, i);
            if (step.fault != Utf8Fault::none || step.length != 3) return false;
            i += step.length;
        }
        return true;
    };
    const std::string sequences[] = {
        "\xE4\xB8\xAD",      // a common three-byte form
        "\xE1\x80\x80",      // the lowest after E1
        "\xEF\xBF\xBF",      // the highest three bytes
        "\xE0\xA0\x80",      // E0 needs A0 or more
        "\xE0\x80\x80",      // ... so this is overlong
        "\xED\x9F\xBF",      // the last before the surrogates
        "\xED\xA0\x80",      // a surrogate
        "\xEE\x80\xC0",      // third byte a start byte
        "\xEC\x41\x80",      // second byte ASCII
        "\xE4\xB8",          // cut after two bytes
        "\xE4",              // cut after one
        "\xC3\xA9",          // two bytes
        "\xF0\xA0\x80\x80",  // four bytes
        "\xF4\x90\x80\x80",  // beyond the last plane
        "\x80",              // a lone continuation
        "\xFF",              // no lead at all
        "\x7F",              // the last ASCII byte
    };
    // Before the sequence: ASCII runs, or hanzi read a word at a time.
    std::vector<std::string> befores;
    for (std::size_t ascii = 0; ascii <= 18; ++ascii) befores.push_back(std::string(ascii, 'x'));
    befores.push_back("\xE0\xA0\x80\xED\x9F\xBF");  // three-byte forms that are decoded
    // Up to fifteen hanzi: runs read five to sixteen bytes, two to a word,
    // then one, then decoded, the sequence at each of their places.
    for (std::string han = "\xE4\xB8\xAD"; han.size() <= 45; han += "\xE6\x96\x87") {
        befores.push_back(han);
        befores.push_back("x" + han);
    }
    for (const std::string& before : befores) {
        for (const std::string& sequence : sequences) {
            for (const std::string_view after : {"", "a", "\xE4\xB8\xAD", "abcdefghijk"}) {
                const std::string text = before + sequence + std::string(after);
                const std::size_t expected = walked(text);
                EXPECT_EQ(first_invalid_utf8(text), expected) << text;
                EXPECT_EQ(is_three_byte_utf8(text), three_byte_walked(text)) << text;
                EXPECT_EQ(cp_length(text, OnInvalidUtf8::replace),
                          to_u32(text, OnInvalidUtf8::replace).size())
                    << text;
                if (expected != std::string_view::npos) {
                    try {
                        (void)cp_length(text);
                        ADD_FAILURE() << "counted: " << text;
                    } catch (const Utf8DecodeError& error) {
                        EXPECT_EQ(error.start(), expected) << text;
                    }
                    continue;
                }
                EXPECT_EQ(valid_cp_length(text), to_u32(text).size()) << text;
                EXPECT_EQ(cp_length(text), to_u32(text).size()) << text;
            }
        }
    }
}

// Counting by lead byte goes sixteen bytes at a time and sums its lanes
// every 255 blocks: texts around those sizes count as the decoder does.
TEST(Utf8Check, LeadCountsOfLongTextsAreTheDecoders) {
    const std::string unit = "a\xE4\xB8\xAD\xC3\xA9\xF0\xA0\x80\x80 ";  // 5 characters, 11 bytes
    for (const std::size_t units :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{370},
          std::size_t{371}, std::size_t{372}, std::size_t{742}, std::size_t{1000}}) {
        std::string text;
        for (std::size_t k = 0; k < units; ++k) text += unit;
        for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{4}}) {
            const std::string cut_text = text + std::string(cut, 'z');
            EXPECT_EQ(valid_cp_length(cut_text), to_u32(cut_text).size()) << units << ' ' << cut;
            EXPECT_EQ(first_invalid_utf8(cut_text), std::string_view::npos) << units << ' ' << cut;
        }
    }
}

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

TEST(Utf8Encode, WidthIsWhatAppendWrites) {
    for (const char32_t cp : {char32_t{0}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF},
                              char32_t{0x800}, char32_t{0xFFFF}, char32_t{0x10000},
                              char32_t{0x10FFFF}, char32_t{0xD800}, char32_t{0x110000}}) {
        EXPECT_EQ(utf8_width(cp), to_utf8(cp).size()) << std::hex << static_cast<unsigned>(cp);
    }
}

TEST(Utf8Encode, AValueThatIsNoCharacterBecomesTheReplacement) {
    for (const char32_t cp :
         {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
        const std::string bytes = to_utf8(cp);
        EXPECT_EQ(bytes, "\xEF\xBF\xBD") << std::hex << static_cast<unsigned>(cp);
        EXPECT_TRUE(is_valid_utf8(bytes));
    }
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

TEST(StripWhiteSpace, RemovesTheEngineSetAtBothEndsOnly) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\n", ""},
        {"\u3000\u00a0x y\u2029\x1c", "x y"},
        {"\u200bx", "\u200bx"},     // zero-width space is not white space
        {"\x1f\xff \x1f", "\xff"},  // an ill-formed byte stops the scan and stays
        {"a\u3000b", "a\u3000b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kelvara::core::strip_white_space(c.in), c.out) << c.in;
    }
}

// Shared starts and ends, around the 256-byte chunks the comparison takes
// whole: a difference just before, at and just after a chunk edge.
TEST(CommonAffixes, CountSharedBytesAcrossChunkEdges) {
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{255},
                                     std::size_t{256}, std::size_t{257}, std::size_t{1000}}) {
        std::string base(length, 'a');
        for (std::size_t i = 0; i < length; ++i) base[i] = static_cast<char>('a' + i % 23);
        EXPECT_EQ(kelvara::core::common_prefix(base, base), length);
        EXPECT_EQ(kelvara::core::common_suffix(base, base, length), length);
        EXPECT_EQ(kelvara::core::common_prefix(base, base + "x"), length);
        EXPECT_EQ(kelvara::core::common_suffix("x" + base, base, length), length);
        for (const std::size_t at :
             {std::size_t{0}, std::size_t{255}, std::size_t{256}, std::size_t{257}, length / 2}) {
            if (at >= length) continue;
            std::string other = base;
            other[at] = '#';
            EXPECT_EQ(kelvara::core::common_prefix(base, other), at) << length << " " << at;
            EXPECT_EQ(kelvara::core::common_suffix(base, other, length), length - 1 - at)
                << length << " " << at;
        }
    }
    // The suffix never counts beyond its limit.
    EXPECT_EQ(kelvara::core::common_suffix("abcabc", "abcabc", 4), 4u);
}

// The counted prefix is common_prefix's, and its count the code points of
// those bytes (a cut inside a character counts its lead byte): texts of one
// to four-byte characters, cut at every place around the 16-byte blocks and
// the 255-block sums the count takes whole.
TEST(CommonAffixes, ACountedPrefixCountsTheCodePointsOfTheSharedBytes) {
    const std::vector<std::string> units = {"a", "\xc3\xa9", "\xe6\x94\xb9", "\xf0\xa0\x80\x80"};
    for (const std::size_t length :
         {std::size_t{0}, std::size_t{15}, std::size_t{16}, std::size_t{17}, std::size_t{4100}}) {
        std::string base;
        for (std::size_t i = 0; base.size() < length; ++i) base += units[(i * 7 + i / 5) % 4];
        std::vector<std::size_t> places = {0, 1, 15, 16, 17, base.size() / 2, 4079, 4080, 4081};
        if (!base.empty()) places.push_back(base.size() - 1);
        for (const std::size_t at : places) {
            if (at >= base.size()) continue;
            for (const bool longer : {false, true}) {
                std::string other = base;
                other[at] = static_cast<char>(other[at] ^ 0x01);
                if (longer) other += "x";
                std::size_t counted = 3;
                const std::size_t prefix =
                    kelvara::core::common_prefix_counted(base, other, counted);
                ASSERT_EQ(prefix, kelvara::core::common_prefix(base, other)) << length << " " << at;
                std::size_t leads = 0;
                for (std::size_t i = 0; i < prefix; ++i) {
                    leads += (static_cast<unsigned char>(base[i]) & 0xC0) != 0x80;
                }
                EXPECT_EQ(counted, 3 + leads) << length << " " << at;
            }
        }
        std::size_t whole = 0;
        EXPECT_EQ(kelvara::core::common_prefix_counted(base, base, whole), base.size());
        EXPECT_EQ(whole, kelvara::core::valid_cp_length(base));
    }
}
