#pragma once
// The neutral Latin and Greek letter tables: case group -> letter -> cell,
// the letter's own body only (script-class prefixes come from the math
// structures, see BrailleProfile::letter).
#include <filesystem>
#include <string_view>

#include "kelvara/core/config/loader/refs.hpp"
#include "kelvara/core/config/profile.hpp"

namespace kelvara::core::config::loader {

// {"lower": {...}, "upper": {...}} from base/relative; both groups empty when
// `relative` is empty. Resolver errors name the entry, not the file.
LetterTable load_letters_table(const std::filesystem::path& base, const TableRef& relative,
                               const CellPool& cells_pool);

}  // namespace kelvara::core::config::loader
