#include "kelvara_ide/ui/plugins/overrides/builtin/split.hpp"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <variant>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara_ide/core/text_offsets.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"
#include "kelvara_ide/ui/dialogs/split_editor.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/minted.hpp"

namespace kelvara_ide::ui::plugins::overrides::builtin {

using kelvara::core::Json;

namespace {

// The integer entries of a stored offset list, in stored order; booleans,
// fractions and texts are dropped (the editor drops what names no gap).
std::vector<std::int64_t> stored_offsets(const Json& payload) {
    std::vector<std::int64_t> out;
    if (!payload.is_object()) return out;
    const auto found = payload.find("split_offsets");
    if (found == payload.end() || !found->is_array()) return out;
    for (const Json& entry : *found) {
        if (entry.is_number_integer()) out.push_back(entry.get<std::int64_t>());
    }
    return out;
}

}  // namespace

bool SplitOverrideHandler::can_handle(const core::OverridePayload& payload,
                                      const std::optional<kelvara::core::Warning>&) const {
    const auto* node = std::get_if<kelvara::ir::InlinePtr>(&payload);
    if (node == nullptr || !*node || (*node)->kind() != kelvara::ir::InlineKind::word) {
        return false;
    }
    return core::code_point_count(QString::fromStdString((*node)->surface)) >= 2;
}

core::OverridePtr SplitOverrideHandler::open_editor(QObject* parent,
                                                    const core::OverrideContext& ctx) {
    std::vector<std::int64_t> initial;
    std::string note;
    if (ctx.existing_override) {
        initial = stored_offsets(ctx.existing_override->payload);
        note = ctx.existing_override->note;
    }
    const QPointer<dialogs::SplitEditorDialog> dialog = new dialogs::SplitEditorDialog(
        {.surface = ctx.surface, .initial_offsets = std::move(initial), .note = note},
        qobject_cast<QWidget*>(parent));
    if (dialogs::run_modal(dialog) != QDialog::Accepted || !dialog) return nullptr;
    const std::vector<std::int64_t> offsets = dialog->result_offsets();
    if (offsets.empty()) return nullptr;
    Json payload = Json::object();
    payload["split_offsets"] = offsets;
    if (dialog->result_add_to_dictionary()) payload["add_to_dictionary"] = dialog->result_pieces();
    return mint_override(
        ctx, {.kind = kind(), .payload = std::move(payload), .note = dialog->result_note()});
}

void register_split_handler() {
    core::override_registry().register_handler(std::make_shared<SplitOverrideHandler>());
}

}  // namespace kelvara_ide::ui::plugins::overrides::builtin
