#pragma once
// compose_tactile_pages: a compiled document's braille laid onto embossable
// tactile page rasters, from the published compact layout (so the pages
// carry the braille pane's cells, overrides included, without compiling the
// source again).
//
// Text blocks are rebuilt and wrapped anew by the engine's layout renderer
// to the tactile page's own line width (line_width_cells of the profile,
// default margin); a block carrying a figure raster becomes a figure. The
// engine's page compositor paginates, stamps the dots and places the
// figures. A layout without ink gives no pages. Pure function of its
// arguments; safe on any thread.
#include <string>
#include <vector>

#include "kelvara/backend/tactile/profile.hpp"
#include "kelvara/ir/tactile.hpp"

namespace kelvara_ide::ui::mapping {

struct CompactBrailleLayout;

// One raster per page, in page order. The profile is loaded by name with
// load_tactile_profile, whose ConfigurationError reaches the caller.
std::vector<kelvara::ir::TactileRaster> compose_tactile_pages(
    const CompactBrailleLayout& layout, const std::string& profile_id = "generic");
std::vector<kelvara::ir::TactileRaster> compose_tactile_pages(
    const CompactBrailleLayout& layout, const kelvara::backend::tactile::TactileProfile& profile);

}  // namespace kelvara_ide::ui::mapping
