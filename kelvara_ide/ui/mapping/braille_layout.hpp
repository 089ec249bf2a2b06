#pragma once
// The braille side of the mapping layer: compiled braille kept in compact
// columnar form (compact_braille.hpp), the braille pane's display layout
// (braille_display.hpp), and the two builders below that run one layout
// pass and keep the display text, every cell's position and the compact
// blocks together. Callers include this header (or the package header
// mapping.hpp), not the parts.
//
// Display text and positions come from the same pass, so they cannot drift
// apart. No cell outlives a call: the studio keeps only compact blocks.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kelvara/ir/braille.hpp"
#include "kelvara/renderer/layout_options.hpp"
#include "kelvara_ide/ui/mapping/braille_display.hpp"
#include "kelvara_ide/ui/mapping/compact_braille.hpp"

namespace kelvara_ide::ui::mapping {

// What build_compact_braille_layout takes by name. Each list is aligned with
// the document's blocks; a missing or short list hands none to a block.
struct BuildCompactLayoutOptions {
    bool show_page_break_marker = false;
    // Each block's leaf-local source text, for compaction.
    std::span<const std::optional<std::string>> block_sources = {};
    // A non-null entry shows its block as an inline figure.
    std::span<const std::shared_ptr<const kelvara::ir::TactileRaster>> block_rasters = {};
    // The figure captions for the label rows.
    std::span<const std::optional<std::string>> block_captions = {};
};

// Lays a full braille document out and compacts every block in the same
// pass. Absent options mean the layout defaults.
CompactLayoutPtr build_compact_braille_layout(
    const kelvara::ir::BrailleDocument& braille,
    const std::optional<kelvara::renderer::LayoutOptions>& options = std::nullopt,
    const BuildCompactLayoutOptions& build = {});

// Lays cached compact blocks out: each is rebuilt for the pass only (without
// a block source: layout reads dots, roles and spans), a block carrying a
// raster is shown as a figure with its caption, and the given blocks
// themselves, not copies, become the layout's blocks.
CompactLayoutPtr assemble_compact_layout(
    std::span<const CompactBlockPtr> compact_blocks,
    const std::optional<kelvara::renderer::LayoutOptions>& options = std::nullopt,
    const DisplayTextOptions& display = {});

}  // namespace kelvara_ide::ui::mapping
