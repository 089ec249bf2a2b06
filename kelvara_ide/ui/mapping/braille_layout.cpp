#include "kelvara_ide/ui/mapping/braille_layout.hpp"

namespace kelvara_ide::ui::mapping {

namespace ir = kelvara::ir;
namespace renderer = kelvara::renderer;

namespace {

template <class T>
const T* entry(std::span<const T> list, std::size_t index) {
    return index < list.size() ? &list[index] : nullptr;
}

}  // namespace

CompactLayoutPtr build_compact_braille_layout(const ir::BrailleDocument& braille,
                                              const std::optional<renderer::LayoutOptions>& options,
                                              const BuildCompactLayoutOptions& build) {
    const renderer::LayoutOptions resolved = detail::resolve(options);
    const detail::LaidOut laid =
        detail::lay_out(braille, resolved, build.block_rasters, build.block_captions);
    detail::Assembled assembled = detail::assemble(laid, resolved, build.show_page_break_marker);

    CompactBrailleLayout out;
    out.set_positions(detail::positions_from(laid, assembled.flat_row_starts));
    out.display_text = DisplayText(std::move(assembled.display_text));
    out.line_width = resolved.line_width;
    out.blocks.reserve(braille.blocks.size());
    for (std::size_t b = 0; b < braille.blocks.size(); ++b) {
        std::optional<std::string_view> source;
        if (const auto* s = entry(build.block_sources, b); s && *s) source = **s;
        CompactBlockOptions extra;
        if (const auto* r = entry(build.block_rasters, b)) extra.raster = *r;
        if (const auto* c = entry(build.block_captions, b)) extra.figure_caption = *c;
        out.blocks.push_back(compact_block(braille.blocks[b], source, extra));
    }
    return std::make_shared<const CompactBrailleLayout>(std::move(out));
}

CompactLayoutPtr assemble_compact_layout(std::span<const CompactBlockPtr> compact_blocks,
                                         const std::optional<renderer::LayoutOptions>& options,
                                         const DisplayTextOptions& display) {
    const renderer::LayoutOptions resolved = detail::resolve(options);
    detail::LaidOut laid;
    {
        // Cells live only for this pass: layout reads dots, roles and spans,
        // so no block source is needed.
        ir::BrailleDocument transient;
        transient.blocks.reserve(compact_blocks.size());
        std::vector<detail::RasterPtr> rasters;
        std::vector<std::optional<std::string>> captions;
        rasters.reserve(compact_blocks.size());
        captions.reserve(compact_blocks.size());
        for (const CompactBlockPtr& cb : compact_blocks) {
            transient.blocks.push_back(reconstruct_block(*cb));
            rasters.push_back(cb->raster());
            captions.push_back(cb->figure_caption());
        }
        laid = detail::lay_out(transient, resolved, rasters, captions);
    }
    detail::Assembled assembled = detail::assemble(laid, resolved, display.show_page_break_marker);

    CompactBrailleLayout out;
    out.set_positions(detail::positions_from(laid, assembled.flat_row_starts));
    out.display_text = DisplayText(std::move(assembled.display_text));
    out.line_width = resolved.line_width;
    out.blocks.assign(compact_blocks.begin(), compact_blocks.end());
    return std::make_shared<const CompactBrailleLayout>(std::move(out));
}

}  // namespace kelvara_ide::ui::mapping
