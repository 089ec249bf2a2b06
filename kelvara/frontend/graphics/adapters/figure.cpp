#include "kelvara/frontend/graphics/adapters/figure.hpp"

#include <nlohmann/json.hpp>
#include <vector>

#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/graphics/adapters/primitives.hpp"
#include "kelvara/frontend/graphics/adapters/svg.hpp"
#include "kelvara/frontend/graphics/generate.hpp"
#include "kelvara/frontend/graphics/json_reader.hpp"
#include "kelvara/frontend/graphics/numbers.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::frontend::graphics::adapters {

namespace {

constexpr std::string_view WARNING_SOURCE = "frontend.graphics";

core::SourceFailure invalid(core::WarningCollector* warnings, const std::string& reason) {
    if (warnings != nullptr) {
        warnings->warn("GRAPHICS_INVALID_SPEC", reason, {.source = std::string(WARNING_SOURCE)});
    }
    return core::SourceFailure{"", reason};
}

// The drawing as built, before checked_drawing.
core::SourceTree drawn(std::string_view src, const core::GraphicsContext* ctx) {
    const std::string_view text = core::strip_white_space(src);
    if (text.empty()) return core::SourceFailure{"", "empty figure description"};
    core::Json figure;
    try {
        figure = read_graphic_json(text);
    } catch (const JsonSyntaxError& error) {
        return core::SourceFailure{std::string(text), "invalid JSON: " + std::string(error.what())};
    }
    if (!figure.is_object()) {
        return core::SourceFailure{core::kind_name(figure), "figure description must be an object"};
    }
    const core::Json& kind = member(figure, "kind");
    FigureGenerator generator =
        kind.is_string() ? get_generator(kind.get_ref<const std::string&>()) : nullptr;
    if (!generator) {
        if (ctx != nullptr) {
            ctx->warnings->warn("GRAPHICS_UNKNOWN_FIGURE",
                                "unknown figure kind " + core::repr(kind) +
                                    "; known kinds: " + core::repr_list(generator_kinds()),
                                {.source = std::string(WARNING_SOURCE)});
        }
        return core::SourceFailure{"", "unknown figure kind " + core::repr(kind)};
    }
    core::WarningCollector* warnings = ctx != nullptr ? ctx->warnings.get() : nullptr;
    const auto bad = non_finite_paths(figure);
    if (!bad.empty()) {
        std::string joined;
        for (const auto& finding : bad) joined += (joined.empty() ? "" : ", ") + finding;
        return invalid(warnings,
                       "figure description carries a value that is not a number: " + joined);
    }
    core::Json drawing;
    try {
        drawing = generator(figure);
    } catch (const InvalidFigureError& error) {
        return invalid(warnings, error.what());
    }
    return primitives_drawing(drawing, warnings);
}

core::SourceTree drawn_bytes(std::string_view bytes, const core::GraphicsContext* ctx) {
    if (!core::is_valid_utf8(bytes)) {
        return core::SourceFailure{byte_literal(bytes), "non-utf8 bytes"};
    }
    return drawn(bytes, ctx);
}

}  // namespace

core::SourceTree FigureSourceAdapter::to_svg_tree(std::string_view src,
                                                  const core::GraphicsContext* ctx) const {
    return checked_drawing(drawn(src, ctx));
}

core::SourceTree FigureSourceAdapter::to_svg_tree_bytes(std::string_view bytes,
                                                        const core::GraphicsContext* ctx) const {
    return checked_drawing(drawn_bytes(bytes, ctx));
}

std::string FigureSourceAdapter::to_svg(std::string_view src,
                                        const core::GraphicsContext* ctx) const {
    return svg_text(drawn(src, ctx));
}

std::string FigureSourceAdapter::to_svg_bytes(std::string_view bytes,
                                              const core::GraphicsContext* ctx) const {
    return svg_text(drawn_bytes(bytes, ctx));
}

std::shared_ptr<core::GraphicSourceAdapter> load_figure_adapter() {
    return std::make_shared<FigureSourceAdapter>();
}

}  // namespace kelvara::frontend::graphics::adapters
