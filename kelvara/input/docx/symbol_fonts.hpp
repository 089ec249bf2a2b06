#pragma once
// Symbol fonts: a font whose characters are positions in its own code chart
// rather than Unicode text. Word writes a character of such a font as a
// w:sym (ECMA-376 Part 1, §17.3.3.30) or as a run's text in that font, its
// code either the chart position (20-FF) or that position moved into the
// private use area (F020-F0FF).
#include <optional>
#include <string_view>

namespace kelvara::input::docx {

enum class SymbolFont {
    none,     // a text font: its codes are Unicode
    symbol,   // Adobe's Symbol, whose published chart maps to Unicode
    unknown,  // Wingdings, Webdings, ...: no chart is known here
};

// Which kind of font `name` is (letter case aside).
SymbolFont symbol_font_of(std::string_view name) noexcept;

// The Unicode character at `code` of the Symbol font, F020-F0FF read as
// 20-FF; absent where the chart has none or puts a glyph of its own (the
// pieces of tall brackets) outside Unicode.
std::optional<char32_t> symbol_font_char(char32_t code) noexcept;

}  // namespace kelvara::input::docx
