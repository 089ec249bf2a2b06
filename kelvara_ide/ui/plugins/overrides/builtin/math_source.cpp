#include "kelvara_ide/ui/plugins/overrides/builtin/math_source.hpp"

#include <QDialog>
#include <memory>
#include <nlohmann/json.hpp>

#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/dialogs/math_source_editor.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/minted.hpp"

namespace kelvara_ide::ui::plugins::overrides::builtin {

namespace {

using kelvara::core::Json;

const kelvara::ir::MathInline* as_math_inline(const core::OverridePayload& payload) {
    const auto* node = std::get_if<kelvara::ir::InlinePtr>(&payload);
    if (node == nullptr || !*node || (*node)->kind() != kelvara::ir::InlineKind::math_inline) {
        return nullptr;
    }
    return static_cast<const kelvara::ir::MathInline*>(node->get());
}

const kelvara::ir::MathBlock* as_math_block(const core::OverridePayload& payload) {
    const auto* block = std::get_if<kelvara::ir::BlockPtr>(&payload);
    if (block == nullptr || !*block || (*block)->kind() != kelvara::ir::BlockKind::math_block) {
        return nullptr;
    }
    return static_cast<const kelvara::ir::MathBlock*>(block->get());
}

// The formula's own LaTeX; empty for another dialect, which the editor
// does not read.
std::string latex_seed(const core::OverridePayload& payload) {
    if (const auto* inline_formula = as_math_inline(payload)) {
        return inline_formula->source == "latex" ? inline_formula->surface : std::string();
    }
    if (const auto* block = as_math_block(payload)) {
        return block->source == "latex" ? block->text.value_or(std::string()) : std::string();
    }
    return {};
}

}  // namespace

bool MathSourceOverrideHandler::can_handle(const core::OverridePayload& payload,
                                           const std::optional<kelvara::core::Warning>&) const {
    return as_math_inline(payload) != nullptr || as_math_block(payload) != nullptr;
}

core::OverridePtr MathSourceOverrideHandler::open_editor(QObject* parent,
                                                         const core::OverrideContext& ctx) {
    std::string formula_seed;
    std::string note_seed;
    if (ctx.existing_override) {
        const Json& payload = ctx.existing_override->payload;
        if (payload.is_object()) {
            const auto found = payload.find("new_surface");
            if (found != payload.end() && found->is_string())
                formula_seed = found->get<std::string>();
        }
        note_seed = ctx.existing_override->note;
    } else {
        formula_seed = latex_seed(ctx.payload);
    }
    auto* dialog = dialogs::build_math_editor_dialog(
        parent, {.surface = ctx.surface, .current_surface_text = formula_seed, .note = note_seed});
    if (dialogs::run_modal(dialog) != QDialog::Accepted) return nullptr;
    const std::string source = dialog->result_source();
    const std::string surface = dialog->result_surface();
    if (source.empty() || surface.empty()) return nullptr;

    Json payload = Json::object();
    payload["new_source"] = source;
    payload["new_surface"] = surface;
    // A display formula is re-anchored by its text; an override whose
    // surface is empty would never be applied.
    std::string anchor_surface = ctx.surface;
    if (const auto* block = as_math_block(ctx.payload);
        block != nullptr && anchor_surface.empty()) {
        anchor_surface = block->text.value_or(std::string());
    }
    return mint_override(ctx, {.kind = kind(),
                               .payload = std::move(payload),
                               .note = dialog->result_note(),
                               .surface = std::move(anchor_surface)});
}

void register_math_source_handler() {
    core::override_registry().register_handler(std::make_shared<MathSourceOverrideHandler>());
}

}  // namespace kelvara_ide::ui::plugins::overrides::builtin
