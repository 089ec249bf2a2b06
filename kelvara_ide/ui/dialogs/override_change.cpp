#include "kelvara_ide/ui/dialogs/override_change.hpp"

#include <QString>
#include <QStringList>
#include <cstdint>

#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/music_element_editor.hpp"
#include "kelvara_ide/ui/dialogs/split_editor.hpp"

namespace kelvara_ide::ui::dialogs {

namespace {

using kelvara::core::Json;

// A label looked up under `prefix` + value; the value itself when the table
// has no entry (tr hands the key back then).
std::string label_or_value(const std::string& prefix, std::string_view value) {
    const std::string label = i18n::tr(prefix + std::string(value));
    return label.rfind(prefix, 0) == 0 ? std::string(value) : label;
}

std::string non_empty_text(const Json& payload, const char* key) {
    if (!payload.is_object()) return {};
    const auto found = payload.find(key);
    if (found == payload.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

// A note correction's changes as the note editor names them ("Pitch D,
// Duration eighth"), in the editor's field order; empty when there are none.
std::string note_changes_text(const Json& payload) {
    if (!payload.is_object()) return {};
    const auto changes = payload.find("changes");
    if (changes == payload.end() || !changes->is_object()) return {};
    std::string out;
    for (const std::string_view field : NOTE_FIELDS) {
        const auto found = changes->find(std::string(field));
        if (found == changes->end()) continue;
        std::string value =
            found->is_string() ? found->get<std::string>() : kelvara::core::repr(*found);
        if (value.empty()) {
            value = i18n::tr("dialog.music_element.none");
        } else if (field == "type") {
            value = label_or_value("ir.music.dur.", value);
        } else if (field == "accidental") {
            value = label_or_value("ir.music.acc.", value);
        }
        const std::string one =
            i18n::tr("pane.overrides.change.note_field",
                     {{"field", i18n::tr("dialog.music_element." + std::string(field) + "_label")},
                      {"value", value}});
        out = out.empty() ? one
                          : i18n::tr("pane.overrides.change.and", {{"first", out}, {"rest", one}});
    }
    return out;
}

}  // namespace

std::string change_in_words(std::string_view kind, const Json& payload, std::string_view surface) {
    if (kind == "pinyin") return non_empty_text(payload, "pinyin");
    if (kind == "ignore_warning") return non_empty_text(payload, "code");
    if (kind == "split") {
        // The parts the word is cut into, as the split dialog previewed them;
        // the payload's key name told the proofreader nothing.
        const std::u32string word =
            QString::fromUtf8(surface.data(), static_cast<qsizetype>(surface.size()))
                .toStdU32String();
        const auto offsets =
            domain::coerce_split_offsets(payload, static_cast<std::int64_t>(word.size()));
        if (offsets) {
            QStringList parts;
            for (const std::string& part : split_pieces(word, *offsets))
                parts << QString::fromStdString(part);
            return parts.join(QStringLiteral(" / ")).toStdString();
        }
    }
    if (kind == "delete_space") {
        // The words either side written on to each other, as the braille now
        // has them; the stored field names told the proofreader nothing.
        const std::string left = non_empty_text(payload, "left");
        const std::string right = non_empty_text(payload, "right");
        if (left.empty() && right.empty()) return {};
        return i18n::tr("pane.overrides.change.delete_space", {{"joined", left + right}});
    }
    if (kind == "insert_space") {
        // The side the blank goes on, as the IR menu offers it.
        const std::string side = non_empty_text(payload, "position");
        if (side == "before" || side == "after") {
            return i18n::tr("pane.overrides.change.space_" + side);
        }
    }
    if (kind == "merge") {
        const std::string merged = non_empty_text(payload, "merged_surface");
        const std::string reading = non_empty_text(payload, "merged_pinyin");
        if (!merged.empty() && !reading.empty()) {
            return i18n::tr("pane.overrides.change.merge_reading",
                            {{"merged", merged}, {"reading", reading}});
        }
        if (!merged.empty()) return i18n::tr("pane.overrides.change.merge", {{"merged", merged}});
    }
    if (kind == "math_source") {
        const std::string formula = non_empty_text(payload, "new_surface");
        if (!formula.empty())
            return i18n::tr("pane.overrides.change.formula", {{"formula", formula}});
    }
    if (kind == "music_annotate") {
        const std::string text = non_empty_text(payload, "text");
        if (!text.empty()) return i18n::tr("pane.overrides.change.annotation", {{"text", text}});
    }
    if (kind == "music_element") {
        const std::string changes = note_changes_text(payload);
        if (!changes.empty()) return changes;
    }
    if (!payload.is_object()) return {};
    std::string out;
    for (const auto& [key, value] : payload.items()) {
        static_cast<void>(value);
        if (!out.empty()) out += ", ";
        out += key;
    }
    return out;
}

}  // namespace kelvara_ide::ui::dialogs
