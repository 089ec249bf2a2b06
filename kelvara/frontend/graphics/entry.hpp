#pragma once
// The one entry into the graphics frontend: one graphic source, in the format
// its context's `source` names, into the graphics IR (the normalized SVG
// tree, see normalizer.hpp).
//
// It always answers with a tree. An unknown source name or a missing
// optional library gives an error tree and a GRAPHICS_ADAPTER_MISSING
// warning; a failing adapter gives an error tree whose reason names the
// failure ("adapter failure: ValueError('boom')"), without a warning, since
// the rasterizer reports the marked tree. The strict-mode error and
// programming errors pass through: a strict run stops at its first
// diagnostic, and a defect in our code must never pass for a blank figure.
//
// Stateless and safe on several compile threads at once; warnings go to the
// context's collector (source "frontend.graphics").
#include <string_view>

#include "kelvara/core/xml.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::frontend::graphics {

// A graphic source held as bytes, handed to the adapter undecoded.
struct GraphicBytes {
    std::string_view data;
};

// Echoed sources are cut to this many code points in an error tree.
inline constexpr std::size_t ERROR_SURFACE_LIMIT = 200;

// The root of the tree, owned by the caller; never null.
core::ElementPtr parse_graphic_tree(std::string_view src, const core::GraphicsContext& ctx);
core::ElementPtr parse_graphic_tree(GraphicBytes src, const core::GraphicsContext& ctx);

}  // namespace kelvara::frontend::graphics
