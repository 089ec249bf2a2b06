#include "kelvara_ide/ui/plugins/overrides/builtin/merge.hpp"

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "kelvara/core/json.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/dialogs/merge_editor.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/minted.hpp"

namespace kelvara_ide::ui::plugins::overrides::builtin {

using kelvara::core::Json;

namespace {

// An integer entry, as the engine reads one (booleans and fractions are not).
std::optional<std::int64_t> integer_entry(const Json* value) {
    if (value == nullptr || !value->is_number_integer()) return std::nullopt;
    return value->get<std::int64_t>();
}

const Json* payload_entry(const core::OverridePtr& record, const char* key) {
    if (!record || !record->payload.is_object()) return nullptr;
    const auto found = record->payload.find(key);
    return found == record->payload.end() ? nullptr : &*found;
}

std::int64_t merge_count(const core::OverrideContext& ctx) {
    std::optional<std::int64_t> count =
        integer_entry(payload_entry(ctx.existing_override, "count"));
    if (!count && ctx.extras) {
        if (const auto found = ctx.extras->find("merge_count"); found != ctx.extras->end()) {
            count = integer_entry(&found->second);
        }
    }
    return count && *count >= 2 ? *count : 2;
}

std::string seeded_reading(const core::OverridePtr& record) {
    const Json* stored = payload_entry(record, "merged_pinyin");
    if (stored == nullptr || stored->is_null()) return {};
    return stored->is_string() ? stored->get<std::string>() : stored->dump();
}

}  // namespace

core::OverridePtr MergeOverrideHandler::open_editor(QObject* parent,
                                                    const core::OverrideContext& ctx) {
    const std::int64_t count = merge_count(ctx);
    const std::string note = ctx.existing_override ? ctx.existing_override->note : std::string();
    const QPointer<dialogs::MergeEditorDialog> dialog =
        new dialogs::MergeEditorDialog({.merged_surface = ctx.surface,
                                        .initial_pinyin = seeded_reading(ctx.existing_override),
                                        .note = note},
                                       qobject_cast<QWidget*>(parent));
    if (dialogs::run_modal(dialog) != QDialog::Accepted || !dialog) return nullptr;
    Json payload = Json::object();
    payload["count"] = count;
    payload["merged_surface"] = ctx.surface;
    if (const std::string reading = dialog->result_pinyin(); !reading.empty()) {
        payload["merged_pinyin"] = reading;
    }
    if (dialog->result_add_to_dictionary()) payload["add_to_dictionary"] = dialog->result_pieces();
    return mint_override(
        ctx, {.kind = kind(), .payload = std::move(payload), .note = dialog->result_note()});
}

void register_merge_handler() {
    core::override_registry().register_handler(std::make_shared<MergeOverrideHandler>());
}

}  // namespace kelvara_ide::ui::plugins::overrides::builtin
