#include "kelvara/core/inline_math.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/chars.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::core::inline_math {

namespace {

constexpr char TAG_BYTE = 0x1D;
constexpr char DOLLAR_BYTE = 0x1E;
constexpr char ESCAPED_DOLLAR_BYTE = 0x1F;

}  // namespace

bool is_flattenable_space(char32_t cp) noexcept {
    return is_white_space(cp) && !(cp >= 0x1C && cp <= 0x1F);
}

std::string wrap(std::string_view source, std::string_view payload) {
    const std::u32string cps = to_u32(payload);
    // Flatten: one space per run of white space, then drop an edge space.
    std::u32string flat;
    flat.reserve(cps.size());
    for (std::size_t i = 0; i < cps.size();) {
        if (is_flattenable_space(cps[i])) {
            while (i < cps.size() && is_flattenable_space(cps[i])) ++i;
            flat.push_back(U' ');
        } else {
            flat.push_back(cps[i++]);
        }
    }
    std::size_t first = 0;
    std::size_t last = flat.size();
    if (last > first && flat[first] == U' ') ++first;
    if (last > first && flat[last - 1] == U' ') --last;

    std::string out;
    out.reserve(source.size() + payload.size() + 8);
    out += '$';
    out += TAG_BYTE;
    out += source;
    out += TAG_BYTE;
    for (std::size_t i = first; i < last; ++i) {
        const char32_t cp = flat[i];
        if (cp == DOLLAR) {
            out += DOLLAR_BYTE;
            out += DOLLAR_BYTE;
        } else if (cp == U'$') {
            out += DOLLAR_BYTE;
            out += ESCAPED_DOLLAR_BYTE;
        } else {
            append_utf8(out, cp);
        }
    }
    out += '$';
    return out;
}

bool is_tagged(std::string_view piece) noexcept {
    return piece.size() >= 3 && piece[0] == '$' && piece[1] == TAG_BYTE && piece.back() == '$';
}

std::string decode_payload(std::string_view field) {
    // The escape bytes are ASCII, so a byte scan never splits a character.
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c != DOLLAR_BYTE) {
            out += c;
            continue;
        }
        const char next = i + 1 < field.size() ? field[i + 1] : '\0';
        if (next == DOLLAR_BYTE) {
            out += DOLLAR_BYTE;
            ++i;
        } else if (next == ESCAPED_DOLLAR_BYTE) {
            out += '$';
            ++i;
        } else {
            out += '$';
        }
    }
    return out;
}

std::u32string_view escaped_payload(std::u32string_view island, std::string_view source) noexcept {
    const std::size_t head = 2 + source.size() + 1;  // "$" TAG source TAG
    if (island.size() < head + 1 || island[0] != U'$' || island[1] != TAG ||
        island[head - 1] != TAG || island.back() != U'$') {
        return {};
    }
    for (std::size_t k = 0; k < source.size(); ++k) {
        if (island[2 + k] != static_cast<char32_t>(static_cast<unsigned char>(source[k]))) {
            return {};
        }
    }
    return island.substr(head, island.size() - head - 1);
}

Island unwrap(std::string_view island) {
    if (!is_tagged(island)) throw ValueError("not a tagged inline-math island");
    const std::string_view inner = island.substr(1, island.size() - 2);
    const auto first = inner.find(TAG_BYTE);
    const auto second =
        first == std::string_view::npos ? std::string_view::npos : inner.find(TAG_BYTE, first + 1);
    if (second == std::string_view::npos || first != 0) {
        throw ValueError("malformed tagged inline-math island: " + repr(island));
    }
    return Island{std::string(inner.substr(first + 1, second - first - 1)),
                  decode_payload(inner.substr(second + 1))};
}

std::string sniff_untagged_source(std::string_view body) {
    const std::u32string cps = to_u32(body);
    std::size_t i = 0;
    while (i < cps.size() && is_white_space(cps[i])) ++i;
    static constexpr std::u32string_view MATH_OPEN = U"<math";
    if (std::u32string_view(cps).substr(i).starts_with(MATH_OPEN)) return "mathml";
    return "latex";
}

bool opens_dollar_formula(std::u32string_view text, std::size_t i) noexcept {
    return i + 1 < text.size() && text[i] == U'$' && !is_white_space(text[i + 1]);
}

namespace {

// A letter of Chinese or Japanese: a Han character or a kana (with the
// prolonged sound mark ー, which both kana scripts share).
bool is_cjk_letter(char32_t cp) noexcept {
    if (cp == U'\u30FC') return true;
    UErrorCode error = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(cp), &error);
    return U_SUCCESS(error) &&
           (script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA);
}

// Whether `body` holds what only TeX's math writes: a control word (a
// backslash and a Latin letter), a superscript sign, or a subscript sign
// before a group (a file name's underscore joins words and numbers).
bool writes_tex_math(std::u32string_view body) noexcept {
    for (std::size_t k = 0; k < body.size(); ++k) {
        const char32_t cp = body[k];
        const char32_t next = k + 1 < body.size() ? body[k + 1] : U'\0';
        if (cp == U'^') return true;
        if (cp == U'\\' && ((next >= U'a' && next <= U'z') || (next >= U'A' && next <= U'Z'))) {
            return true;
        }
        if (cp == U'_' && next == U'{') return true;
    }
    return false;
}

}  // namespace

bool holds_cjk_prose(std::u32string_view body) noexcept {
    // One word and nothing else ($表面$) is a formula, as pandoc's
    // tex_math_dollars reads it: the word is the formula's identifier.
    if (!body.empty() && std::all_of(body.begin(), body.end(), is_cjk_letter)) return false;
    bool letters = false;
    for (const char32_t cp : body) {
        // CJK marks (、。「」) and the full-width forms (，：（）).
        if ((cp >= 0x3000 && cp <= 0x303F) || (cp >= 0xFF01 && cp <= 0xFF60)) return true;
        UErrorCode error = U_ZERO_ERROR;
        const UScriptCode script = uscript_getScript(static_cast<UChar32>(cp), &error);
        if (U_FAILURE(error)) continue;
        if (script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA) {
            letters = true;
        }
    }
    // Words set among TeX's math ($表面积=4\pi r^2$) make a formula, as
    // pandoc reads it; shell text and prose write no control word or script.
    return letters && !writes_tex_math(body);
}

bool closes_dollar_formula(std::u32string_view text, std::size_t j) noexcept {
    if (j == 0 || j >= text.size() || text[j] != U'$' || is_white_space(text[j - 1])) return false;
    return j + 1 >= text.size() || u_charDigitValue(static_cast<UChar32>(text[j + 1])) < 0;
}

}  // namespace kelvara::core::inline_math
