#include "kelvara_ide/ui/plugins/overrides/builtin/music_annotate.hpp"

#include <QDialog>
#include <QWidget>
#include <memory>
#include <nlohmann/json.hpp>

#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"
#include "kelvara_ide/ui/dialogs/music_annotate_editor.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/minted.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/music_rows.hpp"

namespace kelvara_ide::ui::plugins::overrides::builtin {

using kelvara::core::Json;

bool MusicAnnotateOverrideHandler::can_handle(const core::OverridePayload& payload,
                                              const std::optional<kelvara::core::Warning>&) const {
    return music_rows::is_note_row(payload);
}

core::OverridePtr MusicAnnotateOverrideHandler::open_editor(QObject* parent,
                                                            const core::OverrideContext& ctx) {
    const music_rows::NoteRow row = music_rows::note_row(ctx);
    if (!row) return nullptr;
    std::string text_seed;
    std::string note_seed;
    if (ctx.existing_override) {
        const Json& payload = ctx.existing_override->payload;
        if (payload.is_object()) {
            const auto text = payload.find("text");
            if (text != payload.end() && text->is_string()) text_seed = text->get<std::string>();
        }
        note_seed = ctx.existing_override->note;
    }
    auto* dialog = new dialogs::MusicAnnotateEditorDialog(
        {.descriptor = music_rows::descriptor(row), .text = text_seed, .note = note_seed},
        qobject_cast<QWidget*>(parent));
    if (dialogs::run_modal(dialog) != QDialog::Accepted) return nullptr;
    const std::string text = dialog->result_text();
    if (text.empty()) return nullptr;

    Json payload = Json::object();
    payload["anchor"] = music_rows::anchor_of(*row);
    payload["text"] = text;
    return mint_override(
        ctx, {.kind = kind(),
              .payload = std::move(payload),
              .note = dialog->result_note(),
              .surface = music_rows::first_code_points(text, ANNOTATION_SURFACE_LIMIT)});
}

void register_music_annotate_handler() {
    core::override_registry().register_handler(std::make_shared<MusicAnnotateOverrideHandler>());
}

}  // namespace kelvara_ide::ui::plugins::overrides::builtin
