#pragma once
// The math text tokenizer: the one lexer that turns a literal run of formula
// text into MathML leaf atoms (mn, mi, mtext, mo). The Word equation builders
// share it so that they agree on the operator set and on what a number is.
//
// A number opens with a digit, or with "." followed by a digit, and never
// with a comma. Whether a comma may group digits inside a number is the
// caller's switch: EQ field syntax uses the comma to separate arguments, so
// its emitter turns grouping off.
//
// Character classes (code points, from ICU's Unicode data):
//  - digit: Numeric_Type Decimal or Digit (so ², ₂ and ① are digits, ½ is not);
//  - letter: general category Lu, Ll, Lt, Lm or Lo;
//  - white space: the engine's white space (core::is_white_space);
//  - identifier character: a letter below U+0080 or in U+0370..U+03FF that is
//    not one of MATH_OPERATORS; any other letter is an "other letter" and
//    becomes text (CJK, accented Latin, µ, ℏ).
//
// Everything here is pure and may be called from any thread.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/xml.hpp"

namespace kelvara::frontend::math::adapters {

// The 36 characters that are always operators, in code-point order.
inline constexpr std::array<char32_t, 36> MATH_OPERATORS = {
    U'+',      U'-',      U'<',      U'=',      U'>',      U'\u00B1', U'\u00B7', U'\u00D7',
    U'\u00F7', U'\u2190', U'\u2192', U'\u2194', U'\u21D2', U'\u21D4', U'\u2200', U'\u2202',
    U'\u2203', U'\u2207', U'\u2208', U'\u2209', U'\u220F', U'\u2211', U'\u221A', U'\u221E',
    U'\u2229', U'\u222A', U'\u222B', U'\u2248', U'\u225C', U'\u225D', U'\u2260', U'\u2261',
    U'\u2264', U'\u2265', U'\u2282', U'\u2283',
};

bool is_math_operator(char32_t ch) noexcept;
// Numeric_Type Decimal or Digit.
bool is_math_digit(char32_t ch) noexcept;
// General category Lu, Ll, Lt, Lm or Lo.
bool is_math_letter(char32_t ch) noexcept;
// An ASCII or Greek-and-Coptic letter that is no operator, or a letter of
// the Mathematical Alphanumeric Symbols (with the Letterlike Symbols in its
// holes).
bool is_identifier_char(char32_t ch) noexcept;

struct TokenizeOptions {
    // True: "," groups digits inside a number (1,234), as "." always does.
    bool comma_in_number = true;
};

// The atoms of `text` in source order: each a new element with a bare tag,
// no attributes, the atom's characters as its text and no children. White
// space separates runs and yields nothing. Ill-formed UTF-8 is read as
// U+FFFD.
std::vector<core::ElementPtr> tokenize_math_text(std::string_view text,
                                                 TokenizeOptions options = {});
std::vector<core::ElementPtr> tokenize_math_text(std::u32string_view text,
                                                 TokenizeOptions options = {});

// The tag ("mn", "mi", "mo" or "mtext") for one token the caller has already
// isolated; the token is not split.
std::string_view classify_math_token(std::string_view text);

}  // namespace kelvara::frontend::math::adapters
