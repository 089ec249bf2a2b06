#pragma once
// ASCII character classes and case folding, for formats whose keywords,
// names and numerals are ASCII by definition (XML names, LaTeX commands, Word
// field switches, chord symbols). Text that is language takes its facts from
// ICU instead. Every function works on any character type (char, char16_t,
// char32_t), so a byte, a UTF-16 unit and a code point read the same.
#include <string>
#include <string_view>

namespace kelvara::core {

template <class C>
constexpr bool is_ascii_digit(C c) noexcept {
    return c >= C('0') && c <= C('9');
}

template <class C>
constexpr bool is_ascii_upper(C c) noexcept {
    return c >= C('A') && c <= C('Z');
}

template <class C>
constexpr bool is_ascii_lower(C c) noexcept {
    return c >= C('a') && c <= C('z');
}

template <class C>
constexpr bool is_ascii_letter(C c) noexcept {
    return is_ascii_upper(c) || is_ascii_lower(c);
}

template <class C>
constexpr bool is_ascii_alnum(C c) noexcept {
    return is_ascii_letter(c) || is_ascii_digit(c);
}

// Space, tab, line feed, vertical tab, form feed and carriage return.
template <class C>
constexpr bool is_ascii_space(C c) noexcept {
    return c == C(' ') || (c >= C('\t') && c <= C('\r'));
}

template <class C>
constexpr C ascii_lower(C c) noexcept {
    return is_ascii_upper(c) ? static_cast<C>(c - C('A') + C('a')) : c;
}

template <class C>
constexpr C ascii_upper(C c) noexcept {
    return is_ascii_lower(c) ? static_cast<C>(c - C('a') + C('A')) : c;
}

// The text with its ASCII letters in lower (upper) case; other bytes,
// UTF-8 sequences included, are kept.
inline std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

inline std::string ascii_uppered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

// Whether two texts are equal once their ASCII letters are folded.
template <class C>
constexpr bool ascii_equals_folded(std::basic_string_view<C> a,
                                   std::basic_string_view<C> b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace kelvara::core
