#pragma once
// The cells renderer: braille IR as a JSON-ready structure that keeps every
// cell with its role and source tracing and interprets nothing. A sequence
// becomes a list of cell entries; a document becomes
// {"type": "braille_document", "metadata": {...}, "blocks": [...]} with
// block entries of exactly "block_type", "id", "heading_level" (null when
// unset) and "cells". Registered as "cells".
#include <memory>
#include <string>

#include "kelvara/core/json.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::renderer {

class CellsRenderer final : public core::Renderer {
  public:
    explicit CellsRenderer(std::string name = "cells", bool include_blanks = true)
        : include_blanks(include_blanks), name_(std::move(name)) {}

    std::string name() const override { return name_; }
    // RenderedJson; TypeError for a tactile raster.
    core::RenderOutput render(const Input& ir) const override;

    core::Json render_json(const ir::BrailleDocument& document) const;
    core::Json render_json(const ir::BrailleSequence& sequence) const;

    // Appends the JSON text of `block`'s entry in render_json's "blocks"
    // list: the bytes the JSON library dumps for that entry with `indent`
    // blanks a level (text not escaped to ASCII, bytes that are not UTF-8
    // replaced), as if the entry sat `depth` levels deep (every line after
    // the first indented by depth * indent blanks more). Written straight
    // from the cells, without the tree render_json builds: a long document's
    // cells are written block by block at the speed of the translation.
    void append_block_text(const ir::BrailleBlock& block, std::string& out, int indent,
                           int depth) const;

    // Whether a cell is output: always with include_blanks, else only a cell
    // with dots (spaces and structural markers are dropped).
    bool keep(const ir::BrailleCell& cell) const noexcept {
        return include_blanks || !cell.is_blank();
    }

    // Cells without dots are output too (the default).
    bool include_blanks;

  private:
    core::Json cell_list(const std::vector<ir::BrailleCell>& cells) const;

    std::string name_;
};

std::shared_ptr<core::Renderer> load_cells();

}  // namespace kelvara::renderer
