#pragma once
// Graphic translation: a graphic source (SVG, primitives, a parametric
// figure or a picture) through the graphics frontend to its normalised SVG
// tree, then through the tactile rasterizer to a raster of its physical
// size. Braille appears only in the figure's <text> labels, translated by a
// label translator the caller gives or one built on a braille profile.
// A malformed source never fails the call outside strict mode: it gives a
// blank raster, the error-marked tree and warnings.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "kelvara/api/export.hpp"
#include "kelvara/backend/tactile/asset_limits.hpp"
#include "kelvara/backend/tactile/labels.hpp"
#include "kelvara/backend/tactile/profile.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/pipeline/results.hpp"
#include "kelvara/plugin/context.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::pipeline {

// A tactile profile by name (loaded from the shipped folder) or already loaded.
using TactileProfileArg = std::variant<std::string, backend::tactile::TactileProfile>;

// The tactile profile a figure inside a braille document is rasterized with.
inline constexpr std::string_view DEFAULT_INLINE_TACTILE_PROFILE = "generic";

struct KELVARA_API TranslateGraphicOptions {
    // "svg", "primitives", "figure", "image" or another registered source.
    std::string source_format = "svg";
    TactileProfileArg tactile_profile = std::string(backend::tactile::DEFAULT_PROFILE);
    // A braille profile to build the label pipeline on; ignored when a
    // label translator is given.
    std::optional<std::string> braille_profile = std::nullopt;
    backend::tactile::LabelTranslator label_translator = nullptr;
    // The powers among the labels (backend::tactile::PowerTranslator); built
    // on the braille profile when no label translator is given.
    backend::tactile::PowerTranslator power_translator = nullptr;
    // The word heading the key of labels sent below the figure. Absent: the
    // braille profile's "graphics.key_heading" where that profile translates
    // the labels, no heading where a label translator is given.
    std::optional<std::string> key_heading = std::nullopt;
    bool record_provenance = false;
    // Null: a fresh collector in `mode`.
    std::shared_ptr<core::WarningCollector> warnings = nullptr;
    core::RunModeInput mode = core::RunMode::normal;
    std::shared_ptr<const core::GraphicAssetResolver> asset_resolver = nullptr;
    backend::tactile::GraphicAssetLimits limits = backend::tactile::DEFAULT_GRAPHIC_ASSET_LIMITS;
};

// A graphic source held as bytes: handed to the source adapter undecoded
// (the adapter owns their decoding, e.g. an SVG file's own encoding).
struct KELVARA_API GraphicSourceBytes {
    std::string_view data;
};

// Needs no pipeline. ValueError for an unknown run-mode name (before
// parsing); the profile loaders' errors for an unknown braille or tactile
// profile; StrictModeError in strict mode at the first warning.
KELVARA_API GraphicResult translate_graphic(std::string_view source,
                                            const TranslateGraphicOptions& options = {});
KELVARA_API GraphicResult translate_graphic(GraphicSourceBytes source,
                                            const TranslateGraphicOptions& options = {});

// The tree of a graphic block (a placeholder marked "no graphic tree" when it
// has none) rasterized with the profile; returns the raster and that tree.
// `fit_within_mm`: the largest size it is drawn at (see RasterizeOptions).
KELVARA_API std::pair<ir::TactileRaster, ir::serde::XmlTree> rasterize_graphic_block(
    const ir::EmbeddedBlock& block, core::WarningCollector& warns,
    const TactileProfileArg& tactile_profile,
    const backend::tactile::LabelTranslator& label_translator, bool record_provenance = false,
    const backend::tactile::GraphicAssetLimits& limits =
        backend::tactile::DEFAULT_GRAPHIC_ASSET_LIMITS,
    std::optional<std::pair<double, double>> fit_within_mm = std::nullopt);

// Figures compiled inside a document read pictures only through the run's
// asset resolver (for a file, the document-folder resolver: real paths
// inside the folder, no "..", no absolute paths, no links out, size capped).
// This copy of `tree` has every <image> reference that the resolver knows
// embedded as a data: URI; the others stay as they are, for a rasterizer
// that refuses file reads to report. At most `max_total_bytes` of pictures
// are embedded per figure.
KELVARA_API ir::serde::XmlTree embed_image_references(const ir::serde::XmlTree& tree,
                                                      const core::GraphicAssetResolver* resolver,
                                                      std::int64_t max_total_bytes);

// The read budget of a figure compiled inside a document: the default
// ceilings, no file reads of its own.
KELVARA_API backend::tactile::GraphicAssetLimits document_figure_limits();

KELVARA_API backend::tactile::TactileProfile resolve_tactile_profile(
    const TactileProfileArg& profile);

}  // namespace kelvara::pipeline
