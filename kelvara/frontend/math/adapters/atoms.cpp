#include "kelvara/frontend/math/adapters/atoms.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "kelvara/core/chars.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::frontend::math::adapters {

bool is_math_operator(char32_t ch) noexcept {
    return std::binary_search(MATH_OPERATORS.begin(), MATH_OPERATORS.end(), ch);
}

bool is_math_digit(char32_t ch) noexcept {
    if (ch > 0x10FFFF) return false;
    const auto type = u_getIntPropertyValue(static_cast<UChar32>(ch), UCHAR_NUMERIC_TYPE);
    return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

bool is_math_letter(char32_t ch) noexcept { return core::is_letter(ch); }

namespace {

// The letters of Unicode's Mathematical Alphanumeric Symbols block and the
// Letterlike Symbols that fill its holes (script B, double-struck R, ...):
// a letter in a face, as a word processor writes \mathcal{B} or \mathbb{R}
// (LibreOffice's Office Math does), so an identifier like its plain letter.
bool is_math_alphanumeric_letter(char32_t ch) noexcept {
    if (ch >= 0x1D400 && ch <= 0x1D7FF) return is_math_letter(ch);
    switch (ch) {
        case 0x2102:
        case 0x210A:
        case 0x210B:
        case 0x210C:
        case 0x210D:
        case 0x210E:
        case 0x2110:
        case 0x2111:
        case 0x2112:
        case 0x2115:
        case 0x2119:
        case 0x211A:
        case 0x211B:
        case 0x211C:
        case 0x211D:
        case 0x2124:
        case 0x2128:
        case 0x212C:
        case 0x212D:
        case 0x212F:
        case 0x2130:
        case 0x2131:
        case 0x2133:
        case 0x2134:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool is_identifier_char(char32_t ch) noexcept {
    if (is_math_operator(ch)) return false;
    if (ch < 0x80) return is_math_letter(ch);
    if (is_math_alphanumeric_letter(ch)) return true;
    return ch >= 0x0370 && ch <= 0x03FF && is_math_letter(ch);
}

namespace {

bool is_other_letter(char32_t ch) noexcept { return is_math_letter(ch) && !is_identifier_char(ch); }

core::ElementPtr atom(std::string_view tag, std::u32string_view chars) {
    auto element = core::make_element(std::string(tag));
    element->text = core::to_utf8(chars);
    return element;
}

}  // namespace

std::vector<core::ElementPtr> tokenize_math_text(std::u32string_view text,
                                                 TokenizeOptions options) {
    const auto is_separator = [&](char32_t ch) {
        return ch == U'.' || (options.comma_in_number && ch == U',');
    };
    std::vector<core::ElementPtr> atoms;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char32_t c = text[i];
        if (core::is_white_space(c)) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        if (is_math_digit(c) || (c == U'.' && i + 1 < n && is_math_digit(text[i + 1]))) {
            ++i;
            while (i < n) {
                if (is_math_digit(text[i])) {
                    ++i;
                } else if (is_separator(text[i]) && i + 1 < n && is_math_digit(text[i + 1])) {
                    i += 2;
                } else {
                    break;
                }
            }
            atoms.push_back(atom("mn", text.substr(start, i - start)));
        } else if (is_identifier_char(c)) {
            while (i < n && is_identifier_char(text[i])) ++i;
            atoms.push_back(atom("mi", text.substr(start, i - start)));
        } else if (is_other_letter(c)) {
            while (i < n && is_other_letter(text[i])) ++i;
            atoms.push_back(atom("mtext", text.substr(start, i - start)));
        } else {
            ++i;
            atoms.push_back(atom("mo", text.substr(start, 1)));
        }
    }
    return atoms;
}

std::vector<core::ElementPtr> tokenize_math_text(std::string_view text, TokenizeOptions options) {
    return tokenize_math_text(core::to_u32(text, core::OnInvalidUtf8::replace), options);
}

std::string_view classify_math_token(std::string_view text) {
    const std::u32string chars = core::to_u32(text, core::OnInvalidUtf8::replace);
    if (chars.empty()) return "mtext";
    const bool opens_number = is_math_digit(chars[0]) ||
                              (chars[0] == U'.' && chars.size() > 1 && is_math_digit(chars[1]));
    if (opens_number) {
        const bool numeric = std::all_of(chars.begin(), chars.end(), [](char32_t ch) {
            return is_math_digit(ch) || ch == U'.' || ch == U',';
        });
        return numeric ? "mn" : "mtext";
    }
    if (std::all_of(chars.begin(), chars.end(), is_identifier_char)) return "mi";
    if (chars.size() == 1 && !is_math_letter(chars[0])) return "mo";
    return "mtext";
}

}  // namespace kelvara::frontend::math::adapters
