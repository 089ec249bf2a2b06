#include "kelvara_ide/ui/plugins/overrides/builtin/ignore_warning.hpp"

#include <memory>

#include "kelvara/core/json.hpp"
#include "kelvara_ide/domain/overrides.hpp"

namespace kelvara_ide::ui::plugins::overrides::builtin {

using kelvara::core::Json;

core::OverridePtr IgnoreWarningHandler::open_editor(QObject*, const core::OverrideContext& ctx) {
    if (!ctx.warning) return nullptr;
    const kelvara::core::Warning& warning = *ctx.warning;
    const std::string warned_surface = warning.surface.value_or("");
    Json payload = Json::object();
    payload["code"] = warning.code;
    payload["surface"] = warned_surface;
    // Stored as the warning carries it, not rebased to document offsets.
    if (warning.span) payload["span"] = Json::array({warning.span->start(), warning.span->end()});
    std::optional<domain::SourceSpan> span;
    if (ctx.source_span) span = ctx.source_span->to_tuple();
    return std::make_shared<const core::Override>(
        domain::new_override({.kind = kind(),
                              .payload = std::move(payload),
                              .block_path = ctx.block_path,
                              .surface = ctx.surface.empty() ? warned_surface : ctx.surface,
                              .source_span = span,
                              .author = std::nullopt,
                              .note = {}}));
}

void register_ignore_warning_handler() {
    core::override_registry().register_handler(std::make_shared<IgnoreWarningHandler>());
}

}  // namespace kelvara_ide::ui::plugins::overrides::builtin
