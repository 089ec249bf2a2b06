#include "kelvara/api/catalog.hpp"

#include "kelvara/api/profiles.hpp"
#include "kelvara/pipeline/language_frontends.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara/renderer/layout_options.hpp"
#include "kelvara/renderer/registry.hpp"

namespace kelvara::api::catalog {

static_assert(MAX_LAYOUT_CELLS == renderer::MAX_LAYOUT_CELLS);

const std::string& default_analyzer() {
    static const std::string value(pipeline::PipelineDefaults::analyzer);
    return value;
}

const std::string& default_resolver() {
    static const std::string value(pipeline::PipelineDefaults::resolver);
    return value;
}

const std::string& default_renderer() {
    static const std::string value(pipeline::PipelineDefaults::default_renderer);
    return value;
}

std::vector<std::string> text_formats() {
    const auto& accepted = pipeline::Pipeline::PARSE_TEXT_FORMATS();
    return std::vector<std::string>(accepted.begin(), accepted.end());
}

std::vector<std::string> braille_renderer_names() { return renderer::braille_renderer_names(); }

std::vector<std::string> profile_names() { return profiles::list_profiles(); }

std::string profile_language(std::string_view name) {
    return profiles::load_profile(name).language;
}

std::vector<std::string> language_subtags() {
    return pipeline::language_frontend_registry().names();
}

std::string language_display_name(const std::string& subtag) {
    return pipeline::language_display_name(subtag);
}

std::vector<std::string> language_adapters(const std::string& subtag, const std::string& family) {
    return pipeline::list_language_adapters(subtag, family);
}

}  // namespace kelvara::api::catalog
