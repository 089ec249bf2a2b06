#include "kelvara/pipeline/session.hpp"

#include "kelvara/pipeline/frontend_driver.hpp"
#include "kelvara/pipeline/pipeline.hpp"

namespace kelvara::pipeline {

void warn_epoch_changed(core::WarningCollector& warnings) {
    warnings.warn(std::string(COMPILE_EPOCH_CHANGED),
                  "an adapter was registered or unregistered while this compile was running; its "
                  "braille may mix the old and new implementations. Recompile once the "
                  "registration settles.",
                  {.source = "pipeline"});
}

std::vector<ir::BrailleCell> InlineTextTranslatorImpl::operator()(std::string_view text) const {
    return pipeline_.translate_inline_text(
        std::string(text),
        {.host_warnings = host_warnings_, .domain = domain_, .host_span = host_span_});
}

std::shared_ptr<const core::InlineTextTranslator> InlineTextTranslatorImpl::bind_domain(
    std::string_view domain, std::optional<core::Span> span) const {
    return std::make_shared<const InlineTextTranslatorImpl>(pipeline_, host_warnings_,
                                                            std::string(domain), span);
}

namespace {

core::FrontendContext make_frontend_ctx(const Pipeline& pipeline,
                                        const std::shared_ptr<core::WarningCollector>& warnings,
                                        const FrontendDriver& driver) {
    return core::FrontendContext(
        pipeline.profile(),
        {.mode = pipeline.mode(), .warnings = warnings, .options = driver.frontend_options()});
}

core::BackendContext make_backend_ctx(const Pipeline& pipeline,
                                      const std::shared_ptr<core::WarningCollector>& warnings,
                                      std::string block_type) {
    core::Options options;
    options.inline_text_translator =
        std::make_shared<const InlineTextTranslatorImpl>(pipeline, warnings);
    return core::BackendContext(pipeline.profile(), {.mode = pipeline.mode(),
                                                     .block_type = std::move(block_type),
                                                     .warnings = warnings,
                                                     .options = std::move(options)});
}

std::unique_ptr<CompilationSession> open_session(
    const Pipeline& pipeline, std::string block_type, const TreeSubcache* tree_subcache,
    std::shared_ptr<const core::GraphicAssetResolver> asset_resolver, bool replay_config) {
    const auto generation = registries_generation();
    std::string fingerprint = pipeline.fingerprint();
    FrontendDriver driver = frontend_driver(pipeline);
    // One shared stamp for every block of every session under this fingerprint.
    driver.fingerprint = core::interned_string(fingerprint);
    driver.asset_resolver = asset_resolver ? std::move(asset_resolver) : pipeline.asset_resolver();
    auto warnings = std::make_shared<core::WarningCollector>(pipeline.mode());
    if (replay_config) {
        for (const auto& warning : pipeline.config_warnings().warnings()) warnings->emit(warning);
    }
    auto frontend_ctx = make_frontend_ctx(pipeline, warnings, driver);
    auto backend_ctx = make_backend_ctx(pipeline, warnings, std::move(block_type));
    return std::unique_ptr<CompilationSession>(new CompilationSession{
        .warnings = warnings,
        .driver = std::move(driver),
        .frontend_ctx = std::move(frontend_ctx),
        .backend_ctx = std::move(backend_ctx),
        .fingerprint = std::move(fingerprint),
        .generation = generation,
        .tree_in = (tree_subcache != nullptr && !tree_subcache->empty()) ? tree_subcache : nullptr,
        .tree_out = {},
    });
}

}  // namespace

std::unique_ptr<CompilationSession> CompilationSession::begin(
    const Pipeline& pipeline, std::string block_type, const TreeSubcache* tree_subcache,
    std::shared_ptr<const core::GraphicAssetResolver> asset_resolver) {
    return open_session(pipeline, std::move(block_type), tree_subcache, std::move(asset_resolver),
                        true);
}

std::unique_ptr<CompilationSession> CompilationSession::begin_block(
    const Pipeline& pipeline, std::shared_ptr<const core::GraphicAssetResolver> asset_resolver) {
    return open_session(pipeline, "paragraph", nullptr, std::move(asset_resolver), false);
}

bool CompilationSession::epoch_drifted() const { return registries_generation() != generation; }

bool CompilationSession::report_epoch_drift() {
    if (!epoch_drifted()) return false;
    warn_epoch_changed(*warnings);
    return true;
}

}  // namespace kelvara::pipeline
