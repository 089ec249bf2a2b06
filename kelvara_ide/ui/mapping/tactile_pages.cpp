#include "kelvara_ide/ui/mapping/tactile_pages.hpp"

#include <utility>

#include "kelvara/backend/tactile/page.hpp"
#include "kelvara/renderer/layout.hpp"
#include "kelvara_ide/ui/mapping/compact_braille.hpp"

namespace kelvara_ide::ui::mapping {

namespace tactile = kelvara::backend::tactile;
using kelvara::ir::TactileRaster;

std::vector<TactileRaster> compose_tactile_pages(const CompactBrailleLayout& layout,
                                                 const std::string& profile_id) {
    return compose_tactile_pages(layout, tactile::load_tactile_profile(profile_id));
}

std::vector<TactileRaster> compose_tactile_pages(const CompactBrailleLayout& layout,
                                                 const tactile::TactileProfile& profile) {
    // The wrap width and the compositor's stamping rest on the same margin.
    const kelvara::renderer::LayoutRenderer renderer(
        kelvara::renderer::LayoutOptions{.line_width = tactile::line_width_cells(profile)});
    std::vector<tactile::PageItem> items;
    for (const auto& block : layout.blocks) {
        if (!block) continue;
        if (block->raster()) {
            // A figure alone reaches the page: neither its caption nor its
            // (empty) braille block.
            items.emplace_back(tactile::PageFigure{*block->raster()});
            continue;
        }
        kelvara::ir::BrailleBlock rebuilt = reconstruct_block(*block);
        // The tactile line follows the block rules, not the source's alignment.
        rebuilt.align = std::nullopt;
        const kelvara::renderer::DisplayLines lines = renderer.lay_out_block(rebuilt);
        if (lines.empty()) continue;
        tactile::PageText text;
        text.lines.reserve(lines.size());
        for (const auto& line : lines) {
            auto& out = text.lines.emplace_back();
            out.reserve(line.size());
            for (const auto& cell : line) out.push_back(cell ? *cell : kelvara::ir::BLANK_CELL);
        }
        items.emplace_back(std::move(text));
    }
    return tactile::compose_pages(items, profile);
}

}  // namespace kelvara_ide::ui::mapping
