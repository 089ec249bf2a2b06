#pragma once
// The dot check shared by the two per-cell encoders (Unicode braille and
// BRF): a dot sequence of integers 1 to 8, in any order and with repeats,
// folded into a mask (bit 0 = dot 1). The first element outside 1..8 is
// refused with ValueError "invalid dot D in (..); dot positions must be
// integers 1..8", before any bit is set, so no partial character is made.
// Booleans are refused at compile time (they are not dot numbers).
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <ranges>
#include <string>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/core/dots.hpp"

namespace kelvara::renderer {

template <class Range>
concept DotSequence =
    std::ranges::forward_range<Range> && std::integral<std::ranges::range_value_t<Range>> &&
    !std::same_as<std::ranges::range_value_t<Range>, bool>;

namespace detail {
// Throws the ValueError above; `printed` holds every element of the
// sequence already printed, `offending` the index of the refused one.
[[noreturn]] KELVARA_API void refuse_dot(const std::vector<std::string>& printed,
                                         std::size_t offending);

template <class Range>
std::uint8_t encoding_mask(const Range& dots) {
    std::uint8_t mask = 0;
    std::size_t index = 0;
    for (const auto dot : dots) {
        if (!core::is_dot(dot)) {
            std::vector<std::string> printed;
            for (const auto each : dots) printed.push_back(std::to_string(each));
            refuse_dot(printed, index);
        }
        mask = static_cast<std::uint8_t>(mask | core::dot_bit(static_cast<int>(dot)));
        ++index;
    }
    return mask;
}
}  // namespace detail

}  // namespace kelvara::renderer
