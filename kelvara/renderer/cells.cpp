#include "kelvara/renderer/cells.hpp"

#include <nlohmann/json.hpp>

#include "kelvara/renderer/braille_input.hpp"

namespace kelvara::renderer {

core::Json CellsRenderer::cell_list(const std::vector<ir::BrailleCell>& cells) const {
    core::Json out = core::Json::array();
    for (const ir::BrailleCell& cell : cells) {
        if (keep(cell)) out.push_back(cell.to_dict());
    }
    return out;
}

core::Json CellsRenderer::render_json(const ir::BrailleSequence& sequence) const {
    return cell_list(sequence.cells);
}

core::Json CellsRenderer::render_json(const ir::BrailleDocument& document) const {
    core::Json out = core::Json::object();
    out["type"] = "braille_document";
    out["metadata"] = document.metadata.get();
    core::Json blocks = core::Json::array();
    for (const ir::BrailleBlock& block : document.blocks) {
        core::Json entry = core::Json::object();
        entry["block_type"] = block.block_type;
        entry["id"] = block.id ? core::Json(*block.id) : core::Json(nullptr);
        entry["heading_level"] =
            block.heading_level ? core::Json(*block.heading_level) : core::Json(nullptr);
        entry["cells"] = cell_list(block.cells);
        blocks.push_back(std::move(entry));
    }
    out["blocks"] = std::move(blocks);
    return out;
}

core::RenderOutput CellsRenderer::render(const Input& ir) const {
    return core::RenderedJson{visit_braille(name_, ir, [this](const auto& source) {
        return std::make_shared<const core::Json>(render_json(source));
    })};
}

std::shared_ptr<core::Renderer> load_cells() { return std::make_shared<CellsRenderer>(); }

}  // namespace kelvara::renderer
