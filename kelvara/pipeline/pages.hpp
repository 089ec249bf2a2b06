#pragma once
// A braille document with figures laid onto tactile pages: every block is
// compiled on its own (translate_block), its braille wrapped to the page's
// cell width by the layout renderer, each figure's raster placed in the
// flow, and the stream handed to the tactile page compositor. The pages are
// rasters only: they export through the tactile renderers, never as BRF.
#include "kelvara/api/export.hpp"
#include "kelvara/core/json_value.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/pipeline/graphic.hpp"
#include "kelvara/pipeline/results.hpp"

namespace kelvara::pipeline {

class Pipeline;

struct KELVARA_API DocumentPagesOptions {
    TactileProfileArg tactile_profile = std::string(backend::tactile::DEFAULT_PROFILE);
    // Null: the profile's default (one cell advance, one interline pitch).
    core::JsonValue margin_mm{};
    core::JsonValue item_gap_mm{};
};

// ConfigurationError for a tactile profile that cannot be loaded and
// ValueError for a bad margin, both before any block is compiled; ValueError
// for a bad gap after every block was compiled. `doc`'s blocks are replaced
// by their populated forms.
KELVARA_API TactilePageResult compose_document_pages(const Pipeline& pipeline, ir::DocumentIR& doc,
                                                     const DocumentPagesOptions& options);

}  // namespace kelvara::pipeline
