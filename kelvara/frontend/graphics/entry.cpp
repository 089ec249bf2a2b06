#include "kelvara/frontend/graphics/entry.hpp"

#include <memory>
#include <new>
#include <optional>
#include <string>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/graphics/adapters/svg.hpp"
#include "kelvara/frontend/graphics/normalizer.hpp"
#include "kelvara/frontend/graphics/registry.hpp"

namespace kelvara::frontend::graphics {

namespace {

constexpr std::string_view WARNING_SOURCE = "frontend.graphics";

struct Source {
    std::string_view data;
    bool is_bytes;

    // The source as an error tree echoes it: bytes in their literal form.
    std::string surface() const {
        return is_bytes ? adapters::byte_literal(data) : std::string(data);
    }
};

// Failures that leave the entry untouched: the strict run's stop, a defect
// in the code, and running out of memory.
bool passes_through(const std::exception& failure) {
    return dynamic_cast<const core::StrictModeError*>(&failure) != nullptr ||
           dynamic_cast<const std::bad_alloc*>(&failure) != nullptr ||
           core::is_programming_error(failure);
}

core::ElementPtr error_tree(const Source& src, const std::string& reason) {
    return normalize(core::SourceTree(core::SourceFailure{
        core::cp_substr(src.surface(), 0, ERROR_SURFACE_LIMIT, core::OnInvalidUtf8::replace),
        reason}));
}

core::ElementPtr parse(const Source& src, const core::GraphicsContext& ctx) {
    auto& registry = graphic_source_registry();
    std::shared_ptr<core::GraphicSourceAdapter> adapter;
    try {
        adapter = registry.get(ctx.source);
    } catch (const core::MissingExtraError& error) {
        ctx.warnings->warn("GRAPHICS_ADAPTER_MISSING", error.what(),
                           {.source = std::string(WARNING_SOURCE)});
        return error_tree(src, error.what());
    } catch (const core::UnknownAdapterError& error) {
        // A missing-key error reads as its message in double quotes.
        const std::string text = "\"" + std::string(error.what()) + "\"";
        std::optional<std::string> surface;
        if (!src.is_bytes) surface = std::string(src.data);
        ctx.warnings->warn("GRAPHICS_ADAPTER_MISSING", text,
                           {.surface = std::move(surface),
                            .candidates = registry.names(),
                            .source = std::string(WARNING_SOURCE)});
        return error_tree(src, text);
    }
    try {
        core::SourceTree answer = src.is_bytes ? adapter->to_svg_tree_bytes(src.data, &ctx)
                                               : adapter->to_svg_tree(src.data, &ctx);
        return normalize(std::move(answer));
    } catch (const std::exception& failure) {
        if (passes_through(failure)) throw;
        return error_tree(src, "adapter failure: " + core::repr_error(failure));
    }
}

}  // namespace

core::ElementPtr parse_graphic_tree(std::string_view src, const core::GraphicsContext& ctx) {
    return parse(Source{src, false}, ctx);
}

core::ElementPtr parse_graphic_tree(GraphicBytes src, const core::GraphicsContext& ctx) {
    return parse(Source{src.data, true}, ctx);
}

}  // namespace kelvara::frontend::graphics
