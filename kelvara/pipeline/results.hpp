#pragma once
// What the pipeline hands back: the result of a text, file or document
// translation, of a graphic, of a document laid onto tactile pages, and of
// one block compiled for the incremental path. Nothing is rendered until a
// caller asks for a format; every render checks that the renderer reads the
// kind of IR the result holds before it runs.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/core/registry.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/tactile.hpp"
#include "kelvara/pipeline/block_identity.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::pipeline {

inline constexpr std::string_view DEFAULT_TACTILE_RENDERER = "bmp";
inline constexpr std::string_view BRAILLE_DOMAIN = "braille";
inline constexpr std::string_view TACTILE_DOMAIN = "tactile_raster";

using RendererRegistry = core::Registry<core::Renderer>;

// The renderer `name` names (`fallback` when no name is given; the empty
// name is a name), refused with IncompatibleRendererError when it reads
// another kind of IR than `expected_domain`. The registry's own errors
// (UnknownAdapterError, MissingExtraError) pass through.
KELVARA_API std::shared_ptr<core::Renderer> resolve_renderer(RendererRegistry& registry,
                                                             const std::optional<std::string>& name,
                                                             std::string_view fallback,
                                                             std::string_view expected_domain);

struct KELVARA_API TranslationResult {
    std::string text;
    std::shared_ptr<ir::DocumentIR> ir;
    ir::BrailleDocument braille_ir;
    std::shared_ptr<core::WarningCollector> warnings =
        std::make_shared<core::WarningCollector>(core::RunMode::normal);
    std::string default_renderer = "unicode";

    core::RenderOutput render(RendererRegistry& registry,
                              const std::optional<std::string>& name = std::nullopt) const;
    // The same through the engine's renderer registry.
    core::RenderOutput render(const std::optional<std::string>& name = std::nullopt) const;
};

struct KELVARA_API GraphicResult {
    ir::TactileRaster raster;
    ir::serde::XmlTree svg_tree = nullptr;
    std::shared_ptr<core::WarningCollector> warnings =
        std::make_shared<core::WarningCollector>(core::RunMode::normal);
    std::string default_renderer = std::string(DEFAULT_TACTILE_RENDERER);

    core::RenderOutput render(RendererRegistry& registry,
                              const std::optional<std::string>& name = std::nullopt) const;
    // The same through the engine's renderer registry.
    core::RenderOutput render(const std::optional<std::string>& name = std::nullopt) const;
};

struct KELVARA_API TactilePageResult {
    std::vector<ir::TactileRaster> pages{};
    std::shared_ptr<core::WarningCollector> warnings =
        std::make_shared<core::WarningCollector>(core::RunMode::normal);
    std::string default_renderer = std::string(DEFAULT_TACTILE_RENDERER);

    std::size_t page_count() const noexcept { return pages.size(); }
    // `page` counts from the end when negative; IndexError outside -N..N-1,
    // checked after the renderer is resolved.
    core::RenderOutput render(RendererRegistry& registry,
                              const std::optional<std::string>& name = std::nullopt,
                              std::int64_t page = 0) const;
    std::vector<core::RenderOutput> render_all(
        RendererRegistry& registry, const std::optional<std::string>& name = std::nullopt) const;
    // The same two through the engine's renderer registry.
    core::RenderOutput render(const std::optional<std::string>& name, std::int64_t page) const;
    std::vector<core::RenderOutput> render_all(
        const std::optional<std::string>& name = std::nullopt) const;
};

struct KELVARA_API CompiledBlock {
    std::string block_id;
    std::string source_hash;
    ir::BlockPtr ir;
    std::vector<ir::BrailleBlock> braille_blocks;
    std::vector<core::Warning> warnings{};
    TreeSubcache tree_subcache{};
    bool cacheable = true;
    std::chrono::system_clock::time_point compiled_at = std::chrono::system_clock::now();
    std::optional<ir::TactileRaster> raster = std::nullopt;
};

}  // namespace kelvara::pipeline
