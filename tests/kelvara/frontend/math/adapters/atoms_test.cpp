#include "kelvara/frontend/math/adapters/atoms.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kelvara::frontend::math::adapters {
namespace {

using Atom = std::pair<std::string, std::string>;  // tag, text

std::vector<Atom> atoms_of(std::string_view text, TokenizeOptions options = {}) {
    std::vector<Atom> out;
    for (const auto& element : tokenize_math_text(text, options)) {
        EXPECT_TRUE(element->attributes.empty());
        EXPECT_TRUE(element->children.empty());
        EXPECT_FALSE(element->tail.has_value());
        out.emplace_back(element->tag, element->text.value_or("<none>"));
    }
    return out;
}

struct SplitCase {
    std::string input;
    bool comma_in_number;
    std::vector<Atom> expected;
};

TEST(MathTextTokenizer, SplitsRunsIntoAtoms) {
    const std::vector<SplitCase> cases = {
        {"2x+1", true, {{"mn", "2"}, {"mi", "x"}, {"mo", "+"}, {"mn", "1"}}},
        {"1,234.5", true, {{"mn", "1,234.5"}}},
        {"1,234.5", false, {{"mn", "1"}, {"mo", ","}, {"mn", "234.5"}}},
        {".5", true, {{"mn", ".5"}}},
        {"3.", true, {{"mn", "3"}, {"mo", "."}}},
        {",5", true, {{"mo", ","}, {"mn", "5"}}},
        {"1.2.3", true, {{"mn", "1.2.3"}}},
        {"1,,2", true, {{"mn", "1"}, {"mo", ","}, {"mo", ","}, {"mn", "2"}}},
        {"sin x", true, {{"mi", "sin"}, {"mi", "x"}}},
        {"xy2", true, {{"mi", "xy"}, {"mn", "2"}}},
        {"2\u03C0r", true, {{"mn", "2"}, {"mi", "\u03C0r"}}},
        {"\u0394x", true, {{"mi", "\u0394x"}}},
        {"\u5F53x>0\u65F6",
         true,
         {{"mtext", "\u5F53"}, {"mi", "x"}, {"mo", ">"}, {"mn", "0"}, {"mtext", "\u65F6"}}},
        {"caf\u00E9", true, {{"mi", "caf"}, {"mtext", "\u00E9"}}},
        {"\u00B5m", true, {{"mtext", "\u00B5"}, {"mi", "m"}}},
        {"x\u00B2", true, {{"mi", "x"}, {"mn", "\u00B2"}}},
        {"H\u2082O", true, {{"mi", "H"}, {"mn", "\u2082"}, {"mi", "O"}}},
        {"1 000", true, {{"mn", "1"}, {"mn", "000"}}},
        {"(a\u2212b)",
         true,
         {{"mo", "("}, {"mi", "a"}, {"mo", "\u2212"}, {"mi", "b"}, {"mo", ")"}}},
        {"e\u0301", true, {{"mi", "e"}, {"mo", "\u0301"}}},
        {"", true, {}},
        {"   ", true, {}},
        // Ideographic space and no-break space separate runs like a space;
        // the zero width space is no white space and stands as an operator.
        {"a\u3000b\u00A0c", true, {{"mi", "a"}, {"mi", "b"}, {"mi", "c"}}},
        {"a\u200Bb", true, {{"mi", "a"}, {"mo", "\u200B"}, {"mi", "b"}}},
        // Operators are never identifiers, and the circled digit is a digit.
        {"\u2211\u2460", true, {{"mo", "\u2211"}, {"mn", "\u2460"}}},
        {"\uFF11\uFF12", true, {{"mn", "\uFF11\uFF12"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(atoms_of(c.input, {.comma_in_number = c.comma_in_number}), c.expected)
            << "input: " << c.input << " comma_in_number=" << c.comma_in_number;
    }
}

TEST(MathTextTokenizer, ClassifiesIsolatedTokens) {
    const std::vector<std::pair<std::string, std::string_view>> cases = {
        {"", "mtext"},       {"12", "mn"},
        {"1,234", "mn"},     {".5", "mn"},
        {"1.", "mn"},        {"1,2,,3", "mn"},
        {"1a", "mtext"},     {",5", "mtext"},
        {".", "mo"},         {"x", "mi"},
        {"sin", "mi"},       {"\u03B1\u03B2", "mi"},
        {"\u4E2D", "mtext"}, {"\u4E2D\u6587", "mtext"},
        {"+=", "mtext"},     {"+", "mo"},
        {" ", "mo"},
    };
    for (const auto& [token, expected] : cases) {
        EXPECT_EQ(classify_math_token(token), expected) << "token: '" << token << "'";
    }
}

TEST(MathTextTokenizer, IdentifierCharacterClass) {
    EXPECT_TRUE(is_identifier_char(U'a'));
    EXPECT_TRUE(is_identifier_char(U'Z'));
    // Greek letter symbols, Coptic letters and U+0374's neighbours.
    for (const char32_t ch : {U'\u03D1', U'\u03D5', U'\u03F5', U'\u03E2'}) {
        EXPECT_TRUE(is_identifier_char(ch)) << static_cast<unsigned>(ch);
    }
    // The block's non-letters and letters outside both ranges.
    for (const char32_t ch : {U'\u037E', U'\u0384', U'\u0387', U'\u03F6', U'\u00E9', U'\u00B5',
                              U'\u210F', U'\u4E2D', U'1', U'_', U'+'}) {
        EXPECT_FALSE(is_identifier_char(ch)) << static_cast<unsigned>(ch);
    }
    EXPECT_TRUE(std::is_sorted(MATH_OPERATORS.begin(), MATH_OPERATORS.end()));
    for (const char32_t op : MATH_OPERATORS) EXPECT_FALSE(is_math_letter(op));
}

TEST(MathTextTokenizer, DigitClassFollowsNumericType) {
    for (const char32_t ch : {U'0', U'9', U'\u0663', U'\uFF15', U'\u00B2', U'\u2082', U'\u2460'}) {
        EXPECT_TRUE(is_math_digit(ch)) << static_cast<unsigned>(ch);
    }
    // Fractions and the circled ten have another numeric type.
    for (const char32_t ch : {U'\u00BD', U'\u2469', U'a'}) {
        EXPECT_FALSE(is_math_digit(ch)) << static_cast<unsigned>(ch);
    }
}

TEST(MathTextTokenizer, LongInputIsOnePass) {
    std::string text;
    for (int i = 0; i < 10000; ++i) text += "12.5x+";
    EXPECT_EQ(tokenize_math_text(text).size(), 30000u);
}

}  // namespace
}  // namespace kelvara::frontend::math::adapters
