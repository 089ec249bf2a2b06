#include "kelvara/pipeline/pages.hpp"

#include <vector>

#include "kelvara/backend/tactile/page.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara/renderer/layout.hpp"

namespace kelvara::pipeline {

TactilePageResult compose_document_pages(const Pipeline& pipeline, ir::DocumentIR& doc,
                                         const DocumentPagesOptions& options) {
    namespace tactile = backend::tactile;
    const tactile::TactileProfile profile = resolve_tactile_profile(options.tactile_profile);
    const std::int64_t width = tactile::line_width_cells(profile, options.margin_mm);
    const renderer::LayoutRenderer layout(renderer::LayoutOptions{.line_width = width});
    auto warnings = std::make_shared<core::WarningCollector>(pipeline.mode());
    std::vector<tactile::PageItem> items;
    for (auto& block : doc.blocks) {
        if (!block) continue;
        CompiledBlock compiled = pipeline.translate_block(block);
        block = compiled.ir;
        // Already through the run-mode policy of the block's own compile.
        auto& stored = warnings->warnings();
        stored.insert(stored.end(), compiled.warnings.begin(), compiled.warnings.end());
        if (compiled.ir->kind() == ir::BlockKind::graphic) {
            if (compiled.raster)
                items.emplace_back(tactile::PageFigure{std::move(*compiled.raster)});
            continue;
        }
        for (const auto& braille : compiled.braille_blocks) {
            const renderer::DisplayLines lines = layout.lay_out_block(braille);
            if (lines.empty()) continue;
            tactile::PageText text;
            text.lines.reserve(lines.size());
            for (const auto& line : lines) {
                std::vector<ir::BrailleCell>& out = text.lines.emplace_back();
                out.reserve(line.size());
                for (const auto& cell : line) out.push_back(cell ? *cell : ir::BLANK_CELL);
            }
            items.emplace_back(std::move(text));
        }
    }
    TactilePageResult result;
    result.pages = tactile::compose_pages(items, profile,
                                          {.margin_mm = options.margin_mm,
                                           .item_gap_mm = options.item_gap_mm,
                                           .warnings = warnings.get()});
    result.warnings = warnings;
    return result;
}

}  // namespace kelvara::pipeline
