#pragma once
// The record every built-in handler returns: a new override of its kind
// at the context's block path and source span.
#include <optional>
#include <string>

#include "kelvara/core/json.hpp"
#include "kelvara_ide/core/override_handlers.hpp"

namespace kelvara_ide::ui::plugins::overrides::builtin {

struct Minted {
    std::string kind;
    kelvara::core::Json payload;
    std::string note = {};
    // The anchor text; the context's surface when absent.
    std::optional<std::string> surface = std::nullopt;
};

core::OverridePtr mint_override(const core::OverrideContext& ctx, Minted minted);

}  // namespace kelvara_ide::ui::plugins::overrides::builtin
