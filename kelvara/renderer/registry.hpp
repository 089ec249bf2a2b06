#pragma once
// The process-wide renderer registry (label "renderer") with the eight
// built-in renderers, and the filter that tells the braille renderers from
// the tactile raster ones.
#include <string>
#include <vector>

#include "kelvara/core/registry.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::renderer {

using RendererRegistry = core::Registry<core::Renderer>;

// Created, with the built-ins registered, on first use.
RendererRegistry& renderer_registry();

// Registers the eight built-in loaders, in this order: unicode, brf, cells,
// layout, bmp, png, pdf, tactile_preview. Registering again drops the
// instances kept for those names.
void register_builtin(RendererRegistry& registry);

// Registered names whose renderer consumes "braille", ascending. Loads every
// registered renderer; a name whose loading fails with a KelvaraError is
// skipped, any other failure propagates.
std::vector<std::string> braille_renderer_names();

}  // namespace kelvara::renderer
