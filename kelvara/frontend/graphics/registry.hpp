#pragma once
// The registry "graphics.source": graphic source name (the `source` of a
// GraphicsContext) to the adapter that turns that format into SVG text. It is
// created and filled with the built-in adapters ("svg", "primitives",
// "figure", "image") the first time anything asks for it; a plug-in may
// register further names. The pipeline's fingerprint reads its generation,
// the studio's source chooser its names.
#include <string_view>

#include "kelvara/core/registry.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::frontend::graphics {

inline constexpr std::string_view GRAPHICS_SOURCE_SUBSYSTEM = "graphics.source";

core::Registry<core::GraphicSourceAdapter>& graphic_source_registry();

}  // namespace kelvara::frontend::graphics
