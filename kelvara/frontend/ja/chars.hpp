#pragma once
// Character classes of Japanese text. A leaf of its own (it needs only the
// built-in classifier) so that the kana analyzer and the spacing rules can use
// it without pulling in the rest of the Japanese frontend.
#include <cstddef>
#include <string>
#include <string_view>

#include "kelvara/core/segment.hpp"

namespace kelvara::frontend::ja {

// Hiragana U+3041..U+3096, katakana U+30A1..U+30FA and the long mark ー
// (U+30FC). The voiced sound marks, iteration marks, the middle dot ・,
// half-width katakana and the small katakana of U+31F0..U+31FF are not kana:
// they are marks or punctuation, not morae.
constexpr bool is_katakana(char32_t ch) noexcept {
    return (ch >= 0x30A1 && ch <= 0x30FA) || ch == 0x30FC;
}
constexpr bool is_kana(char32_t ch) noexcept {
    return (ch >= 0x3041 && ch <= 0x3096) || is_katakana(ch);
}

// Kanji: the unified ideographs, extension A, the compatibility ideographs,
// the supplementary-plane extensions, and the iteration mark 々 that repeats
// one of them.
constexpr bool is_kanji(char32_t ch) noexcept {
    return (ch >= 0x4E00 && ch <= 0x9FFF) || (ch >= 0x3400 && ch <= 0x4DBF) ||
           (ch >= 0xF900 && ch <= 0xFAFF) || (ch >= 0x20000 && ch <= 0x3134F) || ch == 0x3005;
}

// True when `text` (UTF-8) is not empty and every character of it is kana.
bool is_all_kana(std::string_view text);
// The same for katakana (letters and the long mark).
bool is_all_katakana(std::string_view text);

// The morae of a katakana text (UTF-8): every character but the small
// vowels and the small ya, yu, yo and wa that fuse with the kana before them;
// ッ, ン and ー count.
std::size_t count_morae(std::string_view kana);

// Hiragana (U+3041..U+3096) as katakana; every other character is copied.
std::u32string to_katakana_text(std::u32string_view text);

// Kana and kanji are one class, ja_text, so that a word and the particle after
// it stay in one run for the analyzer; every other character keeps the class
// the built-in classifier gives it.
core::SegmentKind ja_category(char32_t ch);

}  // namespace kelvara::frontend::ja
