#pragma once
// One translate run: its fresh collector (replaying the pipeline's
// configuration diagnostics first), the frontend and backend contexts bound
// to it, the parsed-tree pools, a copy of the frontend driver stamped with the
// fingerprint and asset resolver of this run, and the registry generations
// read when it began, against which a registration that lands mid-run is
// reported afterwards.
#include <memory>
#include <optional>
#include <string>

#include "kelvara/pipeline/fingerprint.hpp"
#include "kelvara/pipeline/frontend_driver.hpp"
#include "kelvara/pipeline/helpers.hpp"
#include "kelvara/plugin/context.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::pipeline {

class Pipeline;

inline constexpr std::string_view COMPILE_EPOCH_CHANGED = "COMPILE_EPOCH_CHANGED";

// Records the epoch-drift warning through the collector's mode policy.
void warn_epoch_changed(core::WarningCollector& warnings);

// The inline-text translator a session hands every backend: embedded prose
// goes through the pipeline's prose path, and its diagnostics reach the host
// collector attributed to the embedding construct.
class InlineTextTranslatorImpl final : public core::InlineTextTranslator {
  public:
    InlineTextTranslatorImpl(const Pipeline& pipeline,
                             std::shared_ptr<core::WarningCollector> host_warnings,
                             std::optional<std::string> domain = std::nullopt,
                             std::optional<core::Span> host_span = std::nullopt)
        : pipeline_(pipeline),
          host_warnings_(std::move(host_warnings)),
          domain_(std::move(domain)),
          host_span_(host_span) {}

    std::vector<ir::BrailleCell> operator()(std::string_view text) const override;
    std::shared_ptr<const core::InlineTextTranslator> bind_domain(
        std::string_view domain, std::optional<core::Span> span) const override;

    const std::shared_ptr<core::WarningCollector>& host_warnings() const { return host_warnings_; }
    const std::optional<std::string>& domain() const { return domain_; }
    const std::optional<core::Span>& host_span() const { return host_span_; }

  private:
    const Pipeline& pipeline_;
    std::shared_ptr<core::WarningCollector> host_warnings_;
    std::optional<std::string> domain_;
    std::optional<core::Span> host_span_;
};

struct CompilationSession {
    std::shared_ptr<core::WarningCollector> warnings;
    FrontendDriver driver;
    core::FrontendContext frontend_ctx;
    core::BackendContext backend_ctx;
    std::string fingerprint;
    GenerationVector generation{};
    const TreeSubcache* tree_in = nullptr;
    TreeSubcache tree_out{};

    // Opens a run; in strict mode a replayed configuration warning raises
    // StrictModeError here.
    // `asset_resolver` replaces the pipeline's for this run only (a file
    // translation confines figures to the document's folder this way).
    static std::unique_ptr<CompilationSession> begin(
        const Pipeline& pipeline, std::string block_type = "paragraph",
        const TreeSubcache* tree_subcache = nullptr,
        std::shared_ptr<const core::GraphicAssetResolver> asset_resolver = nullptr);

    // A session for one block of a run that `begin` opened: a fresh
    // collector without the configuration diagnostics (the run's own
    // session reports those once), contexts bound to it.
    static std::unique_ptr<CompilationSession> begin_block(
        const Pipeline& pipeline,
        std::shared_ptr<const core::GraphicAssetResolver> asset_resolver = nullptr);

    bool epoch_drifted() const;
    // Records COMPILE_EPOCH_CHANGED and answers true when a compilation
    // registry moved since the run began.
    bool report_epoch_drift();

    TreePools pools() { return TreePools{tree_in, &tree_out}; }
};

}  // namespace kelvara::pipeline
