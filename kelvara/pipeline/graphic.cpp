#include "kelvara/pipeline/graphic.hpp"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "kelvara/backend/tactile/rasterizer.hpp"
#include "kelvara/frontend/graphics/adapters/image.hpp"
#include "kelvara/frontend/graphics/entry.hpp"
#include "kelvara/pipeline/fingerprint.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara/pipeline/session.hpp"

namespace kelvara::pipeline {

namespace {

ir::serde::XmlTree fallback_tree() {
    return core::make_element("svg", {{"data-bk-error", "no graphic tree"}});
}

std::shared_ptr<core::WarningCollector> collector_for(const TranslateGraphicOptions& options) {
    if (options.warnings) return options.warnings;
    return std::make_shared<core::WarningCollector>(
        std::visit([](const auto& mode) { return core::normalize_run_mode(mode); }, options.mode));
}

// Label pipelines by profile and run mode. Building one loads the profile
// and its tables, which costs more than rasterizing a small figure, and a
// graphic tab recompiles its figure on every edit. A pipeline serves several
// threads at once; a change of any registry builds them anew.
std::shared_ptr<const Pipeline> label_pipeline(const std::string& profile,
                                               const core::RunModeInput& mode) {
    // A handful of profiles in practice; a caller cycling through many names
    // cannot grow this without bound.
    constexpr std::size_t MAX_CACHED = 8;
    static std::mutex lock;
    static std::map<std::pair<std::string, core::RunModeInput>, std::shared_ptr<const Pipeline>>
        built;
    static GenerationVector built_for{};
    const GenerationVector now = registries_generation();
    const std::lock_guard guard(lock);
    if (now != built_for || built.size() >= MAX_CACHED) {
        built.clear();
        built_for = now;
    }
    auto key = std::make_pair(profile, mode);
    if (const auto found = built.find(key); found != built.end()) return found->second;
    auto pipeline =
        std::make_shared<const Pipeline>(PipelineOptions{.profile = profile, .mode = mode});
    built.emplace(std::move(key), pipeline);
    return pipeline;
}

}  // namespace

backend::tactile::TactileProfile resolve_tactile_profile(const TactileProfileArg& profile) {
    if (const auto* name = std::get_if<std::string>(&profile)) {
        return backend::tactile::load_tactile_profile(*name);
    }
    return std::get<backend::tactile::TactileProfile>(profile);
}

backend::tactile::GraphicAssetLimits document_figure_limits() {
    const backend::tactile::GraphicAssetLimits defaults;
    return backend::tactile::GraphicAssetLimits(defaults.max_asset_bytes(),
                                                defaults.max_asset_pixels(), false);
}

ir::serde::XmlTree embed_image_references(const ir::serde::XmlTree& tree,
                                          const core::GraphicAssetResolver* resolver,
                                          std::int64_t max_total_bytes) {
    if (!tree) return tree;
    core::ElementPtr copy = core::deep_copy(*tree);
    std::int64_t spent = 0;
    std::vector<core::Element*> stack{copy.get()};
    while (!stack.empty()) {
        core::Element* elem = stack.back();
        stack.pop_back();
        for (auto& child : elem->children) {
            if (child) stack.push_back(child.get());
        }
        if (!elem->is_element() || elem->tag != "image") continue;
        for (const char* name : {"href", "xlink:href"}) {
            const std::string* href = elem->get(name);
            if (href == nullptr || href->rfind("data:", 0) == 0 || resolver == nullptr) continue;
            std::optional<std::string> bytes;
            try {
                bytes = (*resolver)(*href);
            } catch (const core::Error&) {
                // Refused by the resolver (outside the folder, too large):
                // left for the rasterizer to report as unreadable.
                continue;
            }
            if (!bytes || spent + static_cast<std::int64_t>(bytes->size()) > max_total_bytes) {
                continue;
            }
            spent += static_cast<std::int64_t>(bytes->size());
            elem->set(name, frontend::graphics::adapters::data_uri(*bytes));
        }
    }
    return copy;
}

std::pair<ir::TactileRaster, ir::serde::XmlTree> rasterize_graphic_block(
    const ir::EmbeddedBlock& block, core::WarningCollector& warns,
    const TactileProfileArg& tactile_profile,
    const backend::tactile::LabelTranslator& label_translator, bool record_provenance,
    const backend::tactile::GraphicAssetLimits& limits,
    std::optional<std::pair<double, double>> fit_within_mm) {
    ir::serde::XmlTree tree = block.tree ? block.tree : fallback_tree();
    const auto profile = resolve_tactile_profile(tactile_profile);
    auto raster = backend::tactile::rasterize(*tree, profile, &warns,
                                              {.label_translator = label_translator,
                                               .record_provenance = record_provenance,
                                               .limits = limits,
                                               .fit_within_mm = fit_within_mm});
    return {std::move(raster), std::move(tree)};
}

namespace {

template <class Source>
GraphicResult translate_graphic_from(Source source, const TranslateGraphicOptions& options) {
    const GenerationVector before = registries_generation();
    auto warnings = collector_for(options);
    core::Options context_options;
    context_options.graphic_asset_resolver = options.asset_resolver;
    const core::GraphicsContext ctx(
        {.source = options.source_format, .warnings = warnings, .options = context_options});
    ir::serde::XmlTree tree = frontend::graphics::parse_graphic_tree(source, ctx);
    if (!tree) tree = fallback_tree();

    backend::tactile::LabelTranslator translator = options.label_translator;
    backend::tactile::PowerTranslator powers = options.power_translator;
    std::string heading = options.key_heading.value_or(std::string());
    if (!translator && options.braille_profile) {
        auto pipeline = label_pipeline(*options.braille_profile, options.mode);
        if (!options.key_heading) {
            heading = pipeline->resolved_profile().typed_features().graphics.key_heading;
        }
        powers = [pipeline, warnings](const std::string& base, const std::string& raised) {
            return pipeline->translate_inline_power(
                base, raised, {.host_warnings = warnings, .domain = "graphic_label"});
        };
        translator = [pipeline = std::move(pipeline), warnings](const std::string& text) {
            return pipeline->translate_inline_text(
                text, {.host_warnings = warnings, .domain = "graphic_label"});
        };
    }
    const auto profile = resolve_tactile_profile(options.tactile_profile);
    // A figure on its own is embossed as a page of the profile, upright or
    // turned (tactile graphics may take the page in landscape): one larger
    // than that page is drawn as large as fits, never run past its edge.
    const std::pair<double, double> page{profile.page_width_mm(), profile.page_height_mm()};
    GraphicResult result{
        .raster = backend::tactile::rasterize(*tree, profile, warnings.get(),
                                              {.label_translator = translator,
                                               .power_translator = powers,
                                               .record_provenance = options.record_provenance,
                                               .limits = options.limits,
                                               .fit_within_mm = page,
                                               .fit_turned = true,
                                               .key_heading = heading}),
        .svg_tree = tree,
        .warnings = warnings,
    };
    if (registries_generation() != before) warn_epoch_changed(*warnings);
    return result;
}

}  // namespace

GraphicResult translate_graphic(std::string_view source, const TranslateGraphicOptions& options) {
    return translate_graphic_from(source, options);
}

GraphicResult translate_graphic(GraphicSourceBytes source, const TranslateGraphicOptions& options) {
    return translate_graphic_from(frontend::graphics::GraphicBytes{source.data}, options);
}

}  // namespace kelvara::pipeline
