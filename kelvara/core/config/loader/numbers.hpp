#pragma once
// The numbers table: number sign, digits, decimal point, thousands separator.
#include <filesystem>
#include <string_view>

#include "kelvara/core/config/loader/refs.hpp"
#include "kelvara/core/config/profile.hpp"

namespace kelvara::core::config::loader {

struct NumbersTable {
    CellMask number_sign;
    DotsTable digits;
    CellMask decimal_point;
    CellMask thousands_sep;

    friend bool operator==(const NumbersTable&, const NumbersTable&) = default;
};

// Blank cells and no digits when `relative` is empty.
NumbersTable load_numbers_table(const std::filesystem::path& base, const TableRef& relative,
                                const CellPool& cells_pool);

}  // namespace kelvara::core::config::loader
