#include "kelvara_ide/ui/plugins/overrides/builtin/music_element.hpp"

#include <QDialog>
#include <QWidget>
#include <exception>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/pipeline/block_identity.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/domain/overrides_music.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"
#include "kelvara_ide/ui/dialogs/music_element_editor.hpp"
#include "kelvara_ide/ui/features/editor_host.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/minted.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/music_rows.hpp"

namespace kelvara_ide::ui::plugins::overrides::builtin {

namespace {

using dialogs::NOTE_FIELDS;
using dialogs::NoteChanges;
using kelvara::core::Element;
using kelvara::core::Json;

// The six values of a note element, as the editor takes them.
struct NoteValues {
    std::optional<std::string> step, octave, type_name, accidental, dots, fingering;
};

NoteValues values_of(const Element* note) {
    NoteValues values;
    values.dots = "0";
    if (note == nullptr) return values;
    values.step = music_rows::path_text(*note, "pitch/step");
    values.octave = music_rows::path_text(*note, "pitch/octave");
    values.type_name = music_rows::path_text(*note, "type");
    values.accidental = music_rows::path_text(*note, "accidental");
    values.dots = std::to_string(music_rows::dot_count(*note));
    values.fingering = music_rows::path_text(*note, "notations/technical/fingering");
    return values;
}

// The score block parsed afresh, without the overrides applied, and the
// note the anchor names in it; null when the host has no pipeline, the
// parse fails or the note is not there.
std::shared_ptr<const Element> original_note(QObject* parent, const mapping::MusicXmlNode& row) {
    if (!row.owner || row.owner->info().domain != "music") return nullptr;
    auto* host = features::find_host<features::EditorHost>(parent);
    const auto pipeline = host != nullptr ? host->editor_pipeline() : nullptr;
    if (!pipeline) return nullptr;
    auto fresh = kelvara::pipeline::clone_block(*row.owner);
    auto& embedded = static_cast<kelvara::ir::EmbeddedBlock&>(*fresh);
    embedded.tree = nullptr;
    embedded.tree_text.reset();
    kelvara::ir::serde::XmlTree tree;
    try {
        const auto compiled = pipeline->translate_block(std::move(fresh));
        if (!compiled.ir || compiled.ir->info().domain != "music") return nullptr;
        tree = static_cast<const kelvara::ir::EmbeddedBlock&>(*compiled.ir).tree;
    } catch (const kelvara::core::ProgrammingError&) {
        throw;
    } catch (const std::exception&) {
        // A score the engine cannot read now: the shown values stand in.
        return nullptr;
    }
    const Element* note =
        domain::overrides_music::locate_music_element(tree.get(), music_rows::anchor_of(row));
    if (note == nullptr) return nullptr;
    return std::shared_ptr<const Element>(tree, note);
}

// A stored change value as the editor shows it.
std::string change_text(const Json& value) {
    return value.is_string() ? value.get<std::string>() : kelvara::core::repr(value);
}

NoteChanges earlier_changes(const core::OverrideContext& ctx) {
    NoteChanges changes;
    if (!ctx.existing_override || !ctx.existing_override->payload.is_object()) return changes;
    const auto found = ctx.existing_override->payload.find("changes");
    if (found == ctx.existing_override->payload.end() || !found->is_object()) return changes;
    for (const auto& [key, value] : found->items()) changes.emplace_back(key, change_text(value));
    return changes;
}

// `earlier` updated by `edited`, in the order of NOTE_FIELDS (keys of no
// field are dropped).
NoteChanges folded(const NoteChanges& earlier, const NoteChanges& edited) {
    std::map<std::string, std::string, std::less<>> merged(earlier.begin(), earlier.end());
    for (const auto& [key, value] : edited) merged[key] = value;
    NoteChanges result;
    for (std::string_view key : NOTE_FIELDS) {
        if (const auto at = merged.find(key); at != merged.end()) result.emplace_back(*at);
    }
    return result;
}

Json changes_json(const NoteChanges& changes) {
    Json object = Json::object();
    for (const auto& [key, value] : changes) object[key] = value;
    return object;
}

}  // namespace

bool MusicElementOverrideHandler::can_handle(const core::OverridePayload& payload,
                                             const std::optional<kelvara::core::Warning>&) const {
    return music_rows::is_note_row(payload);
}

core::OverridePtr MusicElementOverrideHandler::open_editor(QObject* parent,
                                                           const core::OverrideContext& ctx) {
    const music_rows::NoteRow row = music_rows::note_row(ctx);
    if (!row) return nullptr;
    const NoteChanges earlier = earlier_changes(ctx);
    // Only a note some override already changed differs from the score.
    const std::shared_ptr<const Element> original =
        ctx.existing_override ? original_note(parent, *row) : nullptr;
    const bool against_score = original != nullptr || !ctx.existing_override;
    const NoteValues score = values_of(original ? original.get() : row->elem.get());

    auto* dialog = new dialogs::MusicElementEditorDialog(
        {.descriptor = music_rows::descriptor(row),
         .step = score.step,
         .octave = score.octave,
         .type_name = score.type_name,
         .accidental = score.accidental,
         .dots = score.dots,
         .fingering = score.fingering,
         .changes = earlier,
         .note = ctx.existing_override ? ctx.existing_override->note : std::string()},
        qobject_cast<QWidget*>(parent));
    if (dialogs::run_modal(dialog) != QDialog::Accepted) return nullptr;
    const NoteChanges edited = dialog->result_changes();
    const NoteChanges changes = against_score ? edited : folded(earlier, edited);
    if (changes.empty()) return nullptr;

    Json payload = Json::object();
    payload["anchor"] = music_rows::anchor_of(*row);
    payload["changes"] = changes_json(changes);
    return mint_override(ctx, {.kind = kind(),
                               .payload = std::move(payload),
                               .note = dialog->result_note(),
                               .surface = score.step.value_or("?") + score.octave.value_or("")});
}

void register_music_element_handler() {
    core::override_registry().register_handler(std::make_shared<MusicElementOverrideHandler>());
}

}  // namespace kelvara_ide::ui::plugins::overrides::builtin
