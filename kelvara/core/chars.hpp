#pragma once
// Facts about non-standard input characters (full-width ASCII variants, the
// ideographic space, invisible zero-width characters, math symbols), so that
// every layer names them the same way in its warnings. Nothing here rewrites
// text: whether to fold is the caller's decision.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvara/api/export.hpp"

namespace kelvara::core {

// Code points of [from, from + 128) as one bit each, made at compile time
// from a list: one test a character where a search of the list takes one
// per member (kana tables asked of every character of a reading).
class CodePointBits {
  public:
    constexpr CodePointBits(char32_t from, std::u32string_view members) : from_(from) {
        for (const char32_t c : members) {
            const char32_t k = c - from;
            bits_.at(k / 64) |= std::uint64_t{1} << (k % 64);
        }
    }
    constexpr bool contains(char32_t c) const noexcept {
        const char32_t k = c - from_;
        return k < 128 && ((bits_[k / 64] >> (k % 64)) & 1U) != 0;
    }

  private:
    char32_t from_;
    std::array<std::uint64_t, 2> bits_{};
};

// The invisible or zero-width characters: soft hyphen, zero width space,
// non-joiner, joiner, word joiner and the byte-order mark. The one list every
// tool uses to decide what counts as invisible.
inline constexpr std::array<char32_t, 6> INVISIBLE_CPS = {0x00AD, 0x200B, 0x200C,
                                                          0x200D, 0x2060, 0xFEFF};

KELVARA_API bool is_invisible_cp(char32_t cp) noexcept;

// Half-width form of one full-width character (U+FF01..U+FF5E, U+3000), or
// absent for anything else, including text that is not exactly one character.
KELVARA_API std::optional<std::string> fold_fullwidth(std::string_view ch);
// Code-point form for scanners.
KELVARA_API std::optional<char32_t> fold_fullwidth(char32_t cp) noexcept;

// An actionable hint when `text` is one full-width variant, the ideographic
// space or an invisible character; absent otherwise.
KELVARA_API std::optional<std::string> nonstandard_char_hint(std::string_view text);

// True when `ch` is exactly one character of general category Sm.
KELVARA_API bool is_math_symbol(std::string_view ch);
KELVARA_API bool is_math_symbol(char32_t cp) noexcept;

// True for a letter of any script: general categories Lu, Ll, Lt, Lm, Lo.
KELVARA_API bool is_letter(char32_t cp) noexcept;

// The ASCII letter an accented Latin letter is built on ('e' for é, 'C' for
// Ç, 'u' for ǖ): the first code point of its canonical decomposition when
// that is an ASCII letter followed only by combining marks. Absent for an
// ASCII letter itself and for every other character (ß, æ and ø decompose
// to nothing and stay absent).
KELVARA_API std::optional<char32_t> accented_latin_base(char32_t cp) noexcept;

// A digit or sign raised or lowered as Unicode types it in prose (m², 10³,
// H₂O, cm⁻¹): the ASCII character it stands for (a minus as U+2212) and
// whether it is raised. Absent for every other character, the raised and
// lowered letters among them.
struct UnicodeScriptChar {
    char32_t base;
    bool raised;
};
constexpr std::optional<UnicodeScriptChar> unicode_script_char(char32_t cp) noexcept {
    constexpr std::u32string_view SIGNS = U"+\u2212=()";
    if (cp == 0x00B9) return UnicodeScriptChar{U'1', true};
    if (cp == 0x00B2 || cp == 0x00B3) return UnicodeScriptChar{U'2' + (cp - 0x00B2), true};
    if (cp == 0x2070) return UnicodeScriptChar{U'0', true};
    if (cp >= 0x2074 && cp <= 0x2079) return UnicodeScriptChar{U'4' + (cp - 0x2074), true};
    if (cp >= 0x207A && cp <= 0x207E) return UnicodeScriptChar{SIGNS[cp - 0x207A], true};
    if (cp >= 0x2080 && cp <= 0x2089) return UnicodeScriptChar{U'0' + (cp - 0x2080), false};
    if (cp >= 0x208A && cp <= 0x208E) return UnicodeScriptChar{SIGNS[cp - 0x208A], false};
    return std::nullopt;
}

// The engine's white space, 29 code points: U+0009..U+000D, U+001C..U+0020,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000 (the separators and controls the file formats we read treat as
// space, the information separators U+001C..U+001F included). Segmentation,
// the XML helpers, island parsing and measurements all trim and split by this
// one set.
KELVARA_API bool is_white_space(char32_t cp) noexcept;

}  // namespace kelvara::core
