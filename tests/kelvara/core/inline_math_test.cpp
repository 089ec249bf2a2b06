#include "kelvara/core/inline_math.hpp"

#include <gtest/gtest.h>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/chars.hpp"
#include "kelvara/core/text.hpp"
#include "support/error_message.hpp"

namespace kelvara::core::inline_math {
namespace {

std::string u8(std::u32string_view text) { return to_utf8(text); }

std::string message_of(std::string_view island) {
    return kelvara_test::message_of<ValueError>([&] { unwrap(island); });
}

TEST(Wrap, FlattensWhiteSpaceAndTrimsEdges) {
    EXPECT_EQ(wrap("omml", "  a \n\t b  "),
              "$\x1domml\x1d"
              "a b$");
}

TEST(Wrap, EscapesDollarAndEscapeCharacter) {
    EXPECT_EQ(wrap("omml", "a$b"),
              "$\x1domml\x1d"
              "a\x1e\x1f"
              "b$");
    EXPECT_EQ(wrap("omml", "\x1e$"), "$\x1domml\x1d\x1e\x1e\x1e\x1f$");
}

TEST(Wrap, WhiteSpaceOnlyPayloadBecomesEmpty) {
    const std::string island = wrap("eq_field", u8(U" \u3000\u2028\t "));
    EXPECT_EQ(island,
              "$\x1d"
              "eq_field\x1d$");
    EXPECT_EQ(unwrap(island), (Island{"eq_field", ""}));
}

TEST(Wrap, SeparatorControlsAreDataAndProtectTheirSpaces) {
    EXPECT_EQ(wrap("s", "a \x1c"),
              "$\x1ds\x1d"
              "a \x1c$");
    EXPECT_EQ(wrap("s", "\x1f x"), "$\x1ds\x1d\x1f x$");
}

TEST(Wrap, NeverHoldsInnerDollarOrLineBreak) {
    const std::string island = wrap("omml", u8(U"x$\n$y\u2029z\r\u0085$"));
    const std::string_view inner = std::string_view(island).substr(1, island.size() - 2);
    EXPECT_EQ(inner.find('$'), std::string_view::npos);
    for (char32_t cp : to_u32(inner)) {
        EXPECT_FALSE(cp == U'\n' || cp == U'\r' || cp == 0x85 || cp == 0x2028 || cp == 0x2029);
    }
}

struct RoundTripCase {
    std::u32string source;
    std::u32string payload;
    std::u32string flattened;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, UnwrapUndoesWrapUpToFlattening) {
    const auto& c = GetParam();
    const std::string island = wrap(u8(c.source), u8(c.payload));
    EXPECT_TRUE(is_tagged(island));
    EXPECT_EQ(unwrap(island), (Island{u8(c.source), u8(c.flattened)}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RoundTrip,
    ::testing::Values(RoundTripCase{U"omml", U"a$b", U"a$b"},
                      RoundTripCase{U"omml", U"\x1e$", U"\x1e$"},
                      RoundTripCase{U"omml", U"\x1e\x1f", U"\x1e\x1f"},
                      RoundTripCase{U"omml", U"\x1e\x1e\x1f$$", U"\x1e\x1e\x1f$$"},
                      RoundTripCase{U"script_cluster", U"\x1dx", U"\x1dx"},
                      RoundTripCase{U"s", U"\x1c\x1d\x1f", U"\x1c\x1d\x1f"},
                      RoundTripCase{U"", U"x + 1", U"x + 1"},
                      RoundTripCase{U"omml", U"x  +\u00A0\u3000 1", U"x + 1"},
                      RoundTripCase{U"eq_field", U"\u6570\U0001D465 $", U"\u6570\U0001D465 $"}));

TEST(Unwrap, EmptyDialectName) {
    EXPECT_EQ(wrap("", "p"), "$\x1d\x1dp$");
    EXPECT_EQ(unwrap("$\x1d\x1dp$"), (Island{"", "p"}));
}

TEST(Unwrap, ReadsTheEarlierFormWithLoneEscape) {
    EXPECT_EQ(unwrap("$\x1domml\x1d"
                     "a\x1e"
                     "b$"),
              (Island{"omml", "a$b"}));
    EXPECT_EQ(unwrap("$\x1domml\x1d"
                     "a\x1e$"),
              (Island{"omml", "a$"}));
}

TEST(DecodePayload, ScansWithoutOverlap) {
    EXPECT_EQ(decode_payload("\x1e\x1e\x1f"), "\x1e\x1f");
    EXPECT_EQ(decode_payload("\x1e\x1e\x1e\x1f"), "\x1e$");
    EXPECT_EQ(decode_payload("\x1f"
                             "a"),
              "\x1f"
              "a");
    EXPECT_EQ(decode_payload("\x1e"), "$");
}

TEST(Unwrap, RefusesUntaggedText) {
    EXPECT_EQ(message_of("$a$"), "not a tagged inline-math island");
    EXPECT_EQ(message_of(""), "not a tagged inline-math island");
    EXPECT_EQ(message_of("$\x1d"), "not a tagged inline-math island");
}

TEST(Unwrap, RefusesMalformedIslandWithQuotedText) {
    EXPECT_EQ(message_of("$\x1d$"), "malformed tagged inline-math island: '$\\x1d$'");
    EXPECT_EQ(message_of("$\x1domml$"), "malformed tagged inline-math island: '$\\x1domml$'");
    EXPECT_EQ(message_of("$\x1dit's$"), "malformed tagged inline-math island: \"$\\x1dit's$\"");
}

TEST(IsTagged, ChecksOnlyTheFrame) {
    EXPECT_FALSE(is_tagged("$\x1d"));
    EXPECT_FALSE(is_tagged("$$"));
    EXPECT_FALSE(is_tagged("$x^2$"));
    EXPECT_TRUE(is_tagged("$\x1d$"));
    EXPECT_TRUE(is_tagged("$\x1domml\x1dx$"));
}

struct SniffCase {
    std::u32string body;
    const char* source;
};

class SniffUntaggedSource : public ::testing::TestWithParam<SniffCase> {};

TEST_P(SniffUntaggedSource, TellsMathmlFromLatex) {
    EXPECT_EQ(sniff_untagged_source(u8(GetParam().body)), GetParam().source);
}

INSTANTIATE_TEST_SUITE_P(Table, SniffUntaggedSource,
                         ::testing::Values(SniffCase{U"  <math><mi>x</mi></math>", "mathml"},
                                           SniffCase{U"  <MATH><mi>x</mi></MATH>", "latex"},
                                           SniffCase{U"\\frac{1}{2}", "latex"},
                                           SniffCase{U"", "latex"},
                                           SniffCase{U"\x1f<math>", "mathml"},
                                           SniffCase{U"\u3000\u2029\x1c<math xmlns='m'>", "mathml"},
                                           SniffCase{U"\u200B<math>", "latex"},
                                           SniffCase{U"<mat", "latex"}));

TEST(SpaceSets, FlattenableHas25AndLeadingHas29CodePoints) {
    int flattenable = 0;
    int leading = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        flattenable += is_flattenable_space(cp) ? 1 : 0;
        leading += is_white_space(cp) ? 1 : 0;
    }
    EXPECT_EQ(flattenable, 25);
    EXPECT_EQ(leading, 29);
    EXPECT_FALSE(is_flattenable_space(0x1C));
    EXPECT_FALSE(is_white_space(0x200B));
}

}  // namespace
}  // namespace kelvara::core::inline_math
