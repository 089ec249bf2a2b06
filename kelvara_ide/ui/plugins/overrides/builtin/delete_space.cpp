#include "kelvara_ide/ui/plugins/overrides/builtin/delete_space.hpp"

#include <memory>

#include "kelvara/core/json.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/minted.hpp"

namespace kelvara_ide::ui::plugins::overrides::builtin {

using kelvara::core::Json;

namespace {

// The extras' entry, else the edited override's, else empty text.
Json neighbour(const core::OverrideContext& ctx, const char* key) {
    if (ctx.extras) {
        if (const auto found = ctx.extras->find(key); found != ctx.extras->end()) {
            return found->second;
        }
    }
    if (ctx.existing_override && ctx.existing_override->payload.is_object()) {
        if (const auto found = ctx.existing_override->payload.find(key);
            found != ctx.existing_override->payload.end()) {
            return *found;
        }
    }
    return "";
}

}  // namespace

core::OverridePtr DeleteSpaceOverrideHandler::open_editor(QObject*,
                                                          const core::OverrideContext& ctx) {
    Json payload = Json::object();
    payload["left"] = neighbour(ctx, "left");
    payload["right"] = neighbour(ctx, "right");
    return mint_override(ctx, {.kind = kind(), .payload = std::move(payload)});
}

void register_delete_space_handler() {
    core::override_registry().register_handler(std::make_shared<DeleteSpaceOverrideHandler>());
}

}  // namespace kelvara_ide::ui::plugins::overrides::builtin
