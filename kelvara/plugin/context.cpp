#include "kelvara/plugin/context.hpp"

namespace kelvara::core {

namespace {

RunMode normalized(const RunModeInput& mode) {
    if (const auto* value = std::get_if<RunMode>(&mode)) return *value;
    return normalize_run_mode(std::get<std::string>(mode));
}

std::shared_ptr<WarningCollector> or_new(std::shared_ptr<WarningCollector> warnings) {
    return warnings ? std::move(warnings) : std::make_shared<WarningCollector>();
}

// The mode is normalized before the collector is touched, so an unknown mode
// leaves a shared collector as it was.
std::shared_ptr<WarningCollector> bound(std::shared_ptr<WarningCollector> warnings, RunMode mode) {
    auto collector = or_new(std::move(warnings));
    collector->bind_mode(mode);
    return collector;
}

bool same_collector(const std::shared_ptr<WarningCollector>& a,
                    const std::shared_ptr<WarningCollector>& b) {
    if (a == b) return true;
    return a && b && *a == *b;
}

}  // namespace

FrontendContext::FrontendContext(std::string profile)
    : FrontendContext(std::move(profile), Fields{}) {}

FrontendContext::FrontendContext(std::string profile_name, Fields fields)
    : profile(std::move(profile_name)),
      mode(normalized(fields.mode)),
      warnings(bound(std::move(fields.warnings), mode)),
      options(std::move(fields.options)) {}

FrontendContext FrontendContext::child() const { return child(Overrides{}); }

FrontendContext FrontendContext::child(Overrides overrides) const {
    return FrontendContext(
        overrides.profile ? std::move(*overrides.profile) : profile,
        Fields{.mode = overrides.mode ? std::move(*overrides.mode) : RunModeInput(mode),
               .warnings = overrides.warnings ? std::move(overrides.warnings) : warnings,
               .options = overrides.options ? std::move(*overrides.options) : options});
}

bool operator==(const FrontendContext& a, const FrontendContext& b) {
    return a.profile == b.profile && a.mode == b.mode && same_collector(a.warnings, b.warnings) &&
           a.options == b.options;
}

bool FragmentContext::same_fields(const FragmentContext& other) const {
    return mode == other.mode && source == other.source && profile == other.profile &&
           surrounding_text == other.surrounding_text && same_collector(warnings, other.warnings) &&
           options == other.options;
}

MathContext::MathContext(std::string profile) : MathContext(std::move(profile), Fields{}) {}

MathContext::MathContext(std::string profile_name, Fields fields)
    : FragmentContext(std::move(profile_name), std::move(fields)) {}

MusicContext::MusicContext(std::string profile) : MusicContext(std::move(profile), Fields{}) {}

MusicContext::MusicContext(std::string profile_name, Fields fields)
    : FragmentContext(std::move(profile_name), std::move(fields)) {}

GraphicsContext::GraphicsContext() : GraphicsContext(Fields{}) {}

GraphicsContext::GraphicsContext(Fields fields)
    : source(std::move(fields.source)),
      warnings(or_new(std::move(fields.warnings))),
      options(std::move(fields.options)) {}

std::shared_ptr<const GraphicAssetResolver> GraphicsContext::asset_resolver() const {
    return options.graphic_asset_resolver;
}

bool operator==(const GraphicsContext& a, const GraphicsContext& b) {
    return a.source == b.source && same_collector(a.warnings, b.warnings) && a.options == b.options;
}

BackendContext::BackendContext(std::string profile)
    : BackendContext(std::move(profile), Fields{}) {}

BackendContext::BackendContext(std::string profile_name, Fields fields)
    : profile(std::move(profile_name)),
      mode(normalized(fields.mode)),
      block_type(std::move(fields.block_type)),
      warnings(bound(std::move(fields.warnings), mode)),
      options(std::move(fields.options)) {}

std::shared_ptr<const InlineTextTranslator> BackendContext::inline_text_translator(
    std::optional<std::string_view> domain, std::optional<Span> span) const {
    const auto& translator = options.inline_text_translator;
    if (!translator || !domain) return translator;
    auto bound_translator = translator->bind_domain(*domain, span);
    return bound_translator ? bound_translator : translator;
}

bool operator==(const BackendContext& a, const BackendContext& b) {
    return a.profile == b.profile && a.mode == b.mode && a.block_type == b.block_type &&
           same_collector(a.warnings, b.warnings) && a.options == b.options;
}

}  // namespace kelvara::core
