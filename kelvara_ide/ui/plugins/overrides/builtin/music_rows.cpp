#include "kelvara_ide/ui/plugins/overrides/builtin/music_rows.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "kelvara/core/text.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/domain/overrides_music.hpp"
#include "kelvara_ide/ui/mapping/labels.hpp"

namespace kelvara_ide::ui::plugins::overrides::builtin::music_rows {

namespace {

using kelvara::core::Element;
using kelvara::core::Json;

bool has_child(const Element& element, std::string_view tag) {
    return std::any_of(element.children.begin(), element.children.end(), [&](const auto& child) {
        return child && child->is_element() && child->tag == tag;
    });
}

// The label kind of a note element, as the IR tree names it.
std::string note_kind(const Element& note) {
    if (has_child(note, "rest")) return "rest";
    if (has_child(note, "chord")) return "chord";
    return "note";
}

const Element* first_down(const Element& element, std::string_view path) {
    const auto slash = path.find('/');
    const std::string_view head = path.substr(0, slash);
    for (const auto& child : element.children) {
        if (!child || !child->is_element() || child->tag != head) continue;
        if (slash == std::string_view::npos) return child.get();
        if (const Element* found = first_down(*child, path.substr(slash + 1))) return found;
    }
    return nullptr;
}

std::string text_member(const Json& anchor, const char* key) {
    const auto found = anchor.find(key);
    return found != anchor.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

const mapping::MusicXmlNode* as_music_row(const core::OverridePayload& payload) {
    const auto* node = std::get_if<kelvara::ir::InlinePtr>(&payload);
    if (node == nullptr || !*node) return nullptr;
    return mapping::as_musicxml_node(**node);
}

bool is_note_row(const core::OverridePayload& payload) {
    const mapping::MusicXmlNode* row = as_music_row(payload);
    return row != nullptr && (row->kind == "note" || row->kind == "chord");
}

NoteRow note_row(const core::OverrideContext& ctx) {
    if (const auto* node = std::get_if<kelvara::ir::InlinePtr>(&ctx.payload);
        node != nullptr && *node && mapping::as_musicxml_node(**node) != nullptr) {
        return NoteRow(*node, mapping::as_musicxml_node(**node));
    }
    // A re-edit from the overrides pane: the payload is the score block.
    const auto* block = std::get_if<kelvara::ir::BlockPtr>(&ctx.payload);
    if (block == nullptr || !*block || (*block)->info().domain != "music") return nullptr;
    if (!ctx.existing_override || !ctx.existing_override->payload.is_object()) return nullptr;
    const auto anchor = ctx.existing_override->payload.find("anchor");
    if (anchor == ctx.existing_override->payload.end() || !anchor->is_object()) return nullptr;
    const auto index = anchor->find("element_index");
    if (index == anchor->end() || !index->is_number_integer()) return nullptr;

    auto row = std::make_shared<mapping::MusicXmlNode>();
    row->tag = "note";
    row->kind = "note";
    row->part_id = text_member(*anchor, "part_id");
    row->measure_number = text_member(*anchor, "measure_number");
    row->element_index = domain::integer_from_json(*index).value_or(-1);
    row->owner = *block;
    const auto& tree = static_cast<const kelvara::ir::EmbeddedBlock&>(**block).tree;
    if (const Element* note =
            domain::overrides_music::locate_music_element(tree.get(), anchor_of(*row))) {
        // Shares the block's tree, which keeps the element alive.
        row->elem = mapping::ElementRef(tree, note);
        row->kind = note_kind(*note);
    }
    return row;
}

Json anchor_of(const mapping::MusicXmlNode& row) {
    Json anchor = Json::object();
    anchor["part_id"] = row.part_id;
    anchor["measure_number"] = row.measure_number;
    anchor["element_index"] = row.element_index;
    return anchor;
}

std::optional<std::string> path_text(const Element& element, std::string_view path) {
    const Element* found = first_down(element, path);
    if (found == nullptr) return std::nullopt;
    return found->text.value_or(std::string());
}

std::size_t dot_count(const Element& note) {
    return static_cast<std::size_t>(std::count_if(
        note.children.begin(), note.children.end(),
        [](const auto& child) { return child && child->is_element() && child->tag == "dot"; }));
}

std::string descriptor(const NoteRow& row) {
    if (!row) return {};
    return mapping::format(mapping::IrPayload(kelvara::ir::InlinePtr(row)));
}

std::string first_code_points(std::string_view text, std::size_t limit) {
    return kelvara::core::cp_substr(text, 0, limit, kelvara::core::OnInvalidUtf8::replace);
}

}  // namespace kelvara_ide::ui::plugins::overrides::builtin::music_rows
