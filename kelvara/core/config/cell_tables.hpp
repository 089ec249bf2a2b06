#pragma once
// The tables of cells a profile holds, keyed in the order its files give.
// Apart from the loaders' helpers (helpers.hpp) so that the profile header
// names them without the JSON readers those helpers declare.
#include <utility>

#include "kelvara/core/config/cell_mask.hpp"
#include "kelvara/core/config/ordered_map.hpp"

namespace kelvara::core::config {

// Cells are masks (CellMask, Cells in cell_mask.hpp), resolved once at load.
// Pool name ("c_145") -> cell.
using CellPool = OrderedMap<CellMask>;
// Token -> cell sequence (most tables), token -> one cell (single-cell tables).
using CellTable = OrderedMap<Cells>;
using DotsTable = OrderedMap<CellMask>;
// (space before, space after).
using SpacePair = std::pair<bool, bool>;

}  // namespace kelvara::core::config
