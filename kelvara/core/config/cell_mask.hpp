#pragma once
// One braille cell as the profile holds it: the set of raised dots as a mask
// of one byte, bit n-1 for dot n (the representation of ir::BrailleCell, so a
// backend hands the mask on with BrailleCell::from_mask). Cells are resolved
// to masks once, when a profile loads; lookups during translation then hand
// out references to them and allocate nothing.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/dots.hpp"

namespace kelvara::core::config {

class KELVARA_API CellMask {
  public:
    // The blank cell.
    constexpr CellMask() noexcept = default;
    // The cell with the listed dots, for cells written in code. A dot
    // outside 1..8 or a repeated one is refused with a ValueError; table
    // data goes through to_dots, which words the refusal for the file.
    constexpr CellMask(std::initializer_list<int> dots) {
        const DotCheck check = check_dots(dots);
        if (!check.ok()) throw ValueError("invalid braille cell: dots must be distinct and 1..8");
        mask_ = check.mask;
    }
    static constexpr CellMask from_mask(std::uint8_t mask) noexcept {
        CellMask cell;
        cell.mask_ = mask;
        return cell;
    }

    constexpr std::uint8_t mask() const noexcept { return mask_; }
    // True for the blank cell (no raised dot).
    constexpr bool empty() const noexcept { return mask_ == 0; }
    // The number of raised dots.
    constexpr std::size_t size() const noexcept {
        std::size_t count = 0;
        for (std::uint8_t m = mask_; m != 0; m = static_cast<std::uint8_t>(m & (m - 1))) ++count;
        return count;
    }
    constexpr bool has(int dot) const noexcept {
        return is_dot(dot) && (mask_ & dot_bit(dot)) != 0;
    }

    // The raised dots, ascending, as numbers 1..8.
    class iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = int;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = int;

        constexpr iterator() noexcept = default;
        constexpr int operator*() const noexcept { return dot_; }
        constexpr iterator& operator++() noexcept {
            dot_ = next(mask_, dot_ + 1);
            return *this;
        }
        constexpr iterator operator++(int) noexcept {
            iterator before = *this;
            ++*this;
            return before;
        }
        friend constexpr bool operator==(const iterator&, const iterator&) = default;

      private:
        friend class CellMask;
        constexpr iterator(std::uint8_t mask, int dot) noexcept
            : mask_(mask), dot_(next(mask, dot)) {}
        // The first raised dot from `dot` on, or MAX_DOT + 1.
        static constexpr int next(std::uint8_t mask, int dot) noexcept {
            while (dot <= MAX_DOT && (mask & dot_bit(dot)) == 0) ++dot;
            return dot;
        }
        std::uint8_t mask_ = 0;
        int dot_ = MAX_DOT + 1;
    };
    constexpr iterator begin() const noexcept { return iterator(mask_, MIN_DOT); }
    constexpr iterator end() const noexcept { return iterator(mask_, MAX_DOT + 1); }

    friend constexpr bool operator==(CellMask, CellMask) = default;
    friend constexpr auto operator<=>(CellMask, CellMask) = default;

  private:
    std::uint8_t mask_ = 0;
};

static_assert(sizeof(CellMask) == 1, "a cell is one byte");

// What one table entry resolves to: zero or more cells.
using Cells = std::vector<CellMask>;

}  // namespace kelvara::core::config
