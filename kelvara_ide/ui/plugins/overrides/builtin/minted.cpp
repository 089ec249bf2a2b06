#include "kelvara_ide/ui/plugins/overrides/builtin/minted.hpp"

#include <memory>
#include <utility>

#include "kelvara_ide/domain/overrides.hpp"

namespace kelvara_ide::ui::plugins::overrides::builtin {

core::OverridePtr mint_override(const core::OverrideContext& ctx, Minted minted) {
    std::optional<domain::SourceSpan> span;
    if (ctx.source_span) span = ctx.source_span->to_tuple();
    return std::make_shared<const core::Override>(domain::new_override({
        .kind = std::move(minted.kind),
        .payload = std::move(minted.payload),
        .block_path = ctx.block_path,
        .surface = minted.surface ? std::move(*minted.surface) : ctx.surface,
        .source_span = span,
        .author = std::nullopt,
        .note = std::move(minted.note),
    }));
}

}  // namespace kelvara_ide::ui::plugins::overrides::builtin
