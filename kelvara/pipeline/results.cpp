#include "kelvara/pipeline/results.hpp"

#include <nlohmann/json.hpp>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/warning_json.hpp"
#include "kelvara/ir/serialize.hpp"
#include "kelvara/pipeline/proofread.hpp"
#include "kelvara/renderer/registry.hpp"

namespace kelvara::pipeline {

std::shared_ptr<core::Renderer> resolve_renderer(RendererRegistry& registry,
                                                 const std::optional<std::string>& name,
                                                 std::string_view fallback,
                                                 std::string_view expected_domain) {
    const std::string selected = name ? *name : std::string(fallback);
    auto renderer = registry.get(selected);
    std::string domain = renderer->consumes();
    if (domain.empty()) domain = std::string(BRAILLE_DOMAIN);
    if (domain != expected_domain) {
        throw core::IncompatibleRendererError(selected, domain, std::string(expected_domain));
    }
    return renderer;
}

core::RenderOutput TranslationResult::render(RendererRegistry& registry,
                                             const std::optional<std::string>& name) const {
    const auto renderer = resolve_renderer(registry, name, default_renderer, BRAILLE_DOMAIN);
    return renderer->render(core::Renderer::Input(&braille_ir));
}

core::Json proofread_json(const TranslationResult& result) {
    core::Json out = core::Json::object();
    out["text"] = result.text;
    out["ir"] = result.ir ? to_dict(*result.ir) : core::Json(nullptr);
    out["braille_ir"] = to_dict(result.braille_ir);
    out["warnings"] =
        result.warnings ? core::warnings_to_list(*result.warnings) : core::Json::array();
    return out;
}

core::RenderOutput GraphicResult::render(RendererRegistry& registry,
                                         const std::optional<std::string>& name) const {
    const auto renderer = resolve_renderer(registry, name, default_renderer, TACTILE_DOMAIN);
    return renderer->render(core::Renderer::Input(&raster));
}

core::RenderOutput TactilePageResult::render(RendererRegistry& registry,
                                             const std::optional<std::string>& name,
                                             std::int64_t page) const {
    const auto renderer = resolve_renderer(registry, name, default_renderer, TACTILE_DOMAIN);
    const auto count = static_cast<std::int64_t>(pages.size());
    const std::int64_t index = page < 0 ? page + count : page;
    if (index < 0 || index >= count) throw core::IndexError("list index out of range");
    return renderer->render(core::Renderer::Input(&pages[static_cast<std::size_t>(index)]));
}

std::vector<core::RenderOutput> TactilePageResult::render_all(
    RendererRegistry& registry, const std::optional<std::string>& name) const {
    const auto renderer = resolve_renderer(registry, name, default_renderer, TACTILE_DOMAIN);
    std::vector<core::RenderOutput> out;
    out.reserve(pages.size());
    for (const auto& page : pages) out.push_back(renderer->render(core::Renderer::Input(&page)));
    return out;
}

core::RenderOutput TranslationResult::render(const std::optional<std::string>& name) const {
    return render(renderer::renderer_registry(), name);
}

core::RenderOutput GraphicResult::render(const std::optional<std::string>& name) const {
    return render(renderer::renderer_registry(), name);
}

core::RenderOutput TactilePageResult::render(const std::optional<std::string>& name,
                                             std::int64_t page) const {
    return render(renderer::renderer_registry(), name, page);
}

std::vector<core::RenderOutput> TactilePageResult::render_all(
    const std::optional<std::string>& name) const {
    return render_all(renderer::renderer_registry(), name);
}

}  // namespace kelvara::pipeline
