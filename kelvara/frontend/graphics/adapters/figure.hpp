#pragma once
// The "figure" source: a JSON figure description ({"kind": "bar", ...}) drawn
// by the generator of its kind (generate.hpp) and written through the
// primitives writer.
//
// A description that cannot be drawn gives an error document: text that is
// not UTF-8, empty or not JSON, a value that is no object, an unknown kind
// (GRAPHICS_UNKNOWN_FIGURE), a non-finite number anywhere, or a refusal by
// the generator (both an invalid-description warning). Warnings go to the context's
// collector, none without a context. Stateless; safe on any thread.
#include <memory>
#include <string>
#include <string_view>

#include "kelvara/core/warning.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::frontend::graphics::adapters {

class FigureSourceAdapter final : public core::GraphicSourceAdapter {
  public:
    std::string source() const override { return "figure"; }
    std::string to_svg(std::string_view src, const core::GraphicsContext* ctx) const override;
    // Strict UTF-8 first; a byte order mark is not removed.
    std::string to_svg_bytes(std::string_view bytes,
                             const core::GraphicsContext* ctx) const override;
    core::SourceTree to_svg_tree(std::string_view src,
                                 const core::GraphicsContext* ctx) const override;
    core::SourceTree to_svg_tree_bytes(std::string_view bytes,
                                       const core::GraphicsContext* ctx) const override;
};

std::shared_ptr<core::GraphicSourceAdapter> load_figure_adapter();

}  // namespace kelvara::frontend::graphics::adapters
