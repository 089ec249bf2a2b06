#pragma once
// Braille dot numbers: the one definition of a valid dot and the one checker
// of dot lists and dot strings. Dots are numbered 1 to 3 down the left column,
// 4 to 6 down the right, 7 and 8 below them; a cell is a set of them, held as
// a mask with bit 0 for dot 1. The braille IR, the profile and table loaders
// and the validator all ask here, so "what is a dot" has one answer; each
// caller words its own refusal (the IR and the loaders quote different
// messages).
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kelvara/api/export.hpp"

namespace kelvara::core {

inline constexpr int MIN_DOT = 1;
inline constexpr int MAX_DOT = 8;

// True for 1 to 8, whatever the integer type (a huge unsigned value or a
// negative one is simply not a dot). Booleans are not dot numbers.
template <std::integral T>
requires(!std::same_as<T, bool>) constexpr bool is_dot(T value) noexcept {
    return std::cmp_greater_equal(value, MIN_DOT) && std::cmp_less_equal(value, MAX_DOT);
}

// The mask bit of a valid dot.
constexpr std::uint8_t dot_bit(int dot) noexcept {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(dot - 1));
}

// The verdict on a list of dot numbers, with both kinds of fault located so
// that each caller reports them in its own order (all ranges first, or
// whichever comes first in the list).
struct KELVARA_API DotCheck {
    // The dots in range, repeats folded.
    std::uint8_t mask = 0;
    // Index of the first value outside 1 to 8.
    std::optional<std::size_t> first_out_of_range;
    // Index of the first value in range that an earlier value already named.
    std::optional<std::size_t> first_repeated;

    constexpr bool ok() const noexcept { return !first_out_of_range && !first_repeated; }
    // The index of whichever fault comes first in the list.
    constexpr std::optional<std::size_t> first_fault() const noexcept {
        if (first_out_of_range && first_repeated) {
            return *first_out_of_range < *first_repeated ? first_out_of_range : first_repeated;
        }
        return first_out_of_range ? first_out_of_range : first_repeated;
    }
};

// Checks a list of integer dot numbers in one pass.
template <class Range>
constexpr DotCheck check_dots(const Range& dots) noexcept {
    DotCheck check;
    std::size_t index = 0;
    for (const auto dot : dots) {
        if (!is_dot(dot)) {
            if (!check.first_out_of_range) check.first_out_of_range = index;
        } else {
            const std::uint8_t bit = dot_bit(static_cast<int>(dot));
            if ((check.mask & bit) != 0) {
                if (!check.first_repeated) check.first_repeated = index;
            }
            check.mask = static_cast<std::uint8_t>(check.mask | bit);
        }
        ++index;
    }
    return check;
}

// The mask of a dot string such as "1245": digits 1 to 8, each at most once,
// in any order; the empty string is the empty cell. Absent for anything else
// (another character, a 0 or 9, a repeated digit).
constexpr std::optional<std::uint8_t> parse_dot_string(std::string_view text) noexcept {
    std::uint8_t mask = 0;
    for (const char c : text) {
        if (c < '1' || c > '8') return std::nullopt;
        const std::uint8_t bit = dot_bit(c - '0');
        if ((mask & bit) != 0) return std::nullopt;
        mask = static_cast<std::uint8_t>(mask | bit);
    }
    return mask;
}

// The dot string of a mask, digits ascending ("1245"); "" for the empty cell.
inline std::string dot_string(std::uint8_t mask) {
    std::string out;
    for (int dot = MIN_DOT; dot <= MAX_DOT; ++dot) {
        if ((mask & dot_bit(dot)) != 0) out.push_back(static_cast<char>('0' + dot));
    }
    return out;
}

}  // namespace kelvara::core
