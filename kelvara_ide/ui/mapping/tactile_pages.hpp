#pragma once
// compose_tactile_pages: a compiled document's braille laid onto embossable
// tactile page rasters.
//
// Every block starts on a new braille line. Blocks of cells are wrapped
// anew to the cells that fit across the page's usable width (after a blank
// cell when one lies in the line, else at the edge); a block carrying a
// figure raster is placed as a figure, scaled down to the usable width when
// wider, on as many braille lines as its height takes. A page holds as many
// braille lines as fit its usable height; the next line starts a new page.
// Dots are raised discs of the profile's radius, at its dot, cell and line
// spacing, inside a margin of one cell spacing on every side.
//
// A layout without ink (no raised dot, no figure) gives no pages. Pure
// function of its arguments; safe on any thread.
#include <string>
#include <vector>

#include "kelvara/backend/tactile/profile.hpp"
#include "kelvara/ir/tactile.hpp"

namespace kelvara_ide::ui::mapping {

struct CompactBrailleLayout;

// One raster per page, in page order. The profile id is loaded with
// load_tactile_profile, whose ConfigurationError reaches the caller.
std::vector<kelvara::ir::TactileRaster> compose_tactile_pages(const CompactBrailleLayout& layout,
                                                              const std::string& profile_id);
std::vector<kelvara::ir::TactileRaster> compose_tactile_pages(
    const CompactBrailleLayout& layout, const kelvara::backend::tactile::TactileProfile& profile);

}  // namespace kelvara_ide::ui::mapping
