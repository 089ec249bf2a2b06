#pragma once
// Page numbers as braille: the number sign, then one digit cell per decimal
// digit. The cells come from the engine's built-in numbers resource (never
// from the active profile), so the layout stays language-blind.
#include <cstdint>
#include <memory>
#include <string>

#include "kelvara/core/config/cell_mask.hpp"
#include "kelvara/core/config/helpers.hpp"

namespace kelvara::renderer {

struct PageCells {
    core::config::CellMask number_sign;
    // Digit character ("0".."9") to its cell; read-only, shared by every caller.
    core::config::DotsTable digits;
};

// Loaded on the first call and kept for the process; a failed load
// (ConfigurationError, passed through) keeps nothing, so the next call tries
// again.
std::shared_ptr<const PageCells> page_cells();

// KeyError for a character the digit table lacks (the minus sign of a
// negative number).
std::string page_number_chars(std::int64_t page_num);
std::string page_number_brf(std::int64_t page_num);

}  // namespace kelvara::renderer
