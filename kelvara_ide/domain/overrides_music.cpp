#include "kelvara_ide/domain/overrides_music.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/pipeline/block_identity.hpp"

namespace kelvara_ide::domain::overrides_music {

namespace ir = kelvara::ir;
using kelvara::core::Element;
using kelvara::core::ElementPtr;
using kelvara::core::Json;

namespace {

// A hand-edited project could ask for millions of dots; a count above this is
// refused like a value that does not convert.
constexpr std::int64_t MAX_DOT_COUNT = 64;
// The editor records at most the six known changes; a "changes" map longer
// than this comes from a damaged or hostile file and is refused whole.
constexpr std::size_t MAX_CHANGE_MEMBERS = 64;

// The music block the path's first index names, or null.
const ir::EmbeddedBlock* music_block(const ir::DocumentIR& document,
                                     const std::vector<std::int64_t>& path) {
    if (path.empty()) return nullptr;
    const auto b = path[0];
    if (b < 0 || static_cast<std::size_t>(b) >= document.blocks.size()) return nullptr;
    const auto& block = document.blocks[static_cast<std::size_t>(b)];
    if (!block) return nullptr;
    // A score block or a display-mode music block: any embedded kind whose
    // domain is music.
    if (block->info().domain != "music") return nullptr;
    return static_cast<const ir::EmbeddedBlock*>(block.get());
}

// An attribute compared with an anchor value: null (or a missing key)
// matches only a missing attribute, a text only an equal attribute, any
// other value nothing.
bool attribute_matches(const Element& element, std::string_view name, const Json* wanted) {
    const std::string* value = element.get(name);
    if (wanted == nullptr || wanted->is_null()) return value == nullptr;
    if (!wanted->is_string() || value == nullptr) return false;
    return *value == wanted->get_ref<const std::string&>();
}

const Json* member(const Json& anchor, const char* key) {
    const auto found = anchor.find(key);
    return found == anchor.end() ? nullptr : &*found;
}

bool is_tag(const Element* element, std::string_view tag) {
    return element != nullptr && element->is_element() && element->tag == tag;
}

// Works on a frozen tree (E = const Element) and on our private copy.
template <class E>
E* locate_note(E* root, const Json& anchor) {
    if (root == nullptr || !anchor.is_object()) return nullptr;
    const Json* index_raw = member(anchor, "element_index");
    if (index_raw == nullptr || !index_raw->is_number_integer()) return nullptr;
    const auto wanted = kelvara_ide::domain::integer_from_json(*index_raw);
    if (!wanted || *wanted < 0) return nullptr;
    const Json* part_id = member(anchor, "part_id");
    const Json* number = member(anchor, "measure_number");
    for (auto& part : root->children) {
        if (!is_tag(part.get(), "part") || !attribute_matches(*part, "id", part_id)) continue;
        for (auto& measure : part->children) {
            if (!is_tag(measure.get(), "measure") ||
                !attribute_matches(*measure, "number", number)) {
                continue;
            }
            std::int64_t ordinal = 0;
            for (auto& note : measure->children) {
                if (!is_tag(note.get(), "note")) continue;
                if (ordinal == *wanted) return note.get();
                ++ordinal;
            }
        }
    }
    return nullptr;
}

template <class E>
E* locate_measure(E* root, const Json& anchor) {
    if (root == nullptr || !anchor.is_object()) return nullptr;
    const Json* part_id = member(anchor, "part_id");
    const Json* number = member(anchor, "measure_number");
    for (auto& part : root->children) {
        if (!is_tag(part.get(), "part") || !attribute_matches(*part, "id", part_id)) continue;
        for (auto& measure : part->children) {
            if (is_tag(measure.get(), "measure") && attribute_matches(*measure, "number", number)) {
                return measure.get();
            }
        }
    }
    return nullptr;
}

Element* first_child(Element& parent, std::string_view tag) {
    for (auto& child : parent.children) {
        if (is_tag(child.get(), tag)) return child.get();
    }
    return nullptr;
}

bool has_element_children(const Element& parent) {
    return std::any_of(parent.children.begin(), parent.children.end(),
                       [](const auto& child) { return child && child->is_element(); });
}

void remove_child(Element& parent, const Element* child) {
    std::erase_if(parent.children, [&](const auto& slot) { return slot.get() == child; });
}

// How a change value is written as element text: a text as it is, an integer
// in decimal, anything else in the project's printed form.
std::string as_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return kelvara::core::repr(value);
    if (value.is_null()) return kelvara::core::repr_none();
    return kelvara::core::repr(value);
}

// Sets the text of an existing element found by a slash path of tags.
void set_child_text(Element& element, std::string_view path, const std::string& text) {
    Element* current = &element;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto tag = path.substr(0, slash);
        current = first_child(*current, tag);
        if (current == nullptr) return;
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    current->text = text;
}

// Sets a direct child's text, creating the child when absent; an empty text
// removes the child instead.
void set_or_remove_child(Element& element, std::string_view tag, const std::string& text) {
    Element* child = first_child(element, tag);
    if (text.empty()) {
        if (child != nullptr) remove_child(element, child);
        return;
    }
    if (child == nullptr)
        child = element.append(kelvara::core::make_element(std::string(tag))).get();
    child->text = text;
}

void set_dot_count(Element& note, std::int64_t count) {
    std::erase_if(note.children, [](const auto& child) { return is_tag(child.get(), "dot"); });
    for (std::int64_t i = 0; i < count; ++i) note.append(kelvara::core::make_element("dot"));
}

Element& first_or_append(Element& parent, std::string_view tag) {
    if (Element* found = first_child(parent, tag)) return *found;
    return *parent.append(kelvara::core::make_element(std::string(tag)));
}

void set_fingering(Element& note, const std::string& value) {
    if (!value.empty()) {
        Element& notations = first_or_append(note, "notations");
        Element& technical = first_or_append(notations, "technical");
        first_or_append(technical, "fingering").text = value;
        return;
    }
    Element* notations = first_child(note, "notations");
    if (notations == nullptr) return;
    Element* technical = first_child(*notations, "technical");
    if (technical == nullptr) return;
    std::erase_if(technical->children,
                  [](const auto& child) { return is_tag(child.get(), "fingering"); });
    if (!has_element_children(*technical)) remove_child(*notations, technical);
    if (!has_element_children(*notations)) remove_child(note, notations);
}

void apply_changes(Element& note, const Json& changes) {
    if (const Json* step = member(changes, "step"); step != nullptr && step->is_string()) {
        set_child_text(note, "pitch/step", step->get<std::string>());
    }
    if (const Json* octave = member(changes, "octave"); octave != nullptr && !octave->is_null()) {
        set_child_text(note, "pitch/octave", as_text(*octave));
    }
    if (const Json* type = member(changes, "type"); type != nullptr && type->is_string()) {
        if (Element* child = first_child(note, "type")) child->text = type->get<std::string>();
    }
    if (const Json* accidental = member(changes, "accidental")) {
        set_or_remove_child(note, "accidental", as_text(*accidental));
    }
    if (const Json* dots = member(changes, "dots")) {
        const auto count = kelvara_ide::domain::integer_from_json(*dots, true);
        if (count && *count <= MAX_DOT_COUNT)
            set_dot_count(note, std::max<std::int64_t>(0, *count));
    }
    if (const Json* fingering = member(changes, "fingering")) {
        set_fingering(note, as_text(*fingering));
    }
}

const Json* payload_member(const Override& ov, const char* key) {
    return ov.payload.is_object() ? member(ov.payload, key) : nullptr;
}

// Puts the edited copy into a copy of the block at the path's first index.
void install_tree(ir::DocumentIR& document, const Override& ov, ElementPtr tree) {
    auto& slot = document.blocks[static_cast<std::size_t>(ov.block_path[0])];
    auto copy = kelvara::pipeline::clone_block(*slot);
    static_cast<ir::EmbeddedBlock&>(*copy).tree = std::move(tree);
    slot = std::move(copy);
}

}  // namespace

const Element* locate_music_element(const Element* root, const Json& anchor) {
    return locate_note(root, anchor);
}

const Element* locate_music_measure(const Element* root, const Json& anchor) {
    return locate_measure(root, anchor);
}

void apply_music_element(ir::DocumentIR& document, const Override& ov) {
    const auto* block = music_block(document, ov.block_path);
    if (block == nullptr || !block->tree) return;
    const Json* anchor = payload_member(ov, "anchor");
    const Json* changes = payload_member(ov, "changes");
    if (anchor == nullptr || changes == nullptr || !anchor->is_object() || !changes->is_object() ||
        changes->size() > MAX_CHANGE_MEMBERS) {
        return;
    }
    ElementPtr copy = kelvara::core::deep_copy(*block->tree);
    Element* note = locate_note(copy.get(), *anchor);
    if (note == nullptr) return;
    apply_changes(*note, *changes);
    install_tree(document, ov, std::move(copy));
}

void apply_music_annotate(ir::DocumentIR& document, const Override& ov) {
    const auto* block = music_block(document, ov.block_path);
    if (block == nullptr || !block->tree) return;
    const Json* anchor = payload_member(ov, "anchor");
    const Json* text = payload_member(ov, "text");
    if (anchor == nullptr || text == nullptr || !anchor->is_object() || !text->is_string() ||
        text->get_ref<const std::string&>().empty()) {
        return;
    }
    ElementPtr copy = kelvara::core::deep_copy(*block->tree);
    Element* measure = locate_measure(copy.get(), *anchor);
    Element* note = locate_note(copy.get(), *anchor);
    if (measure == nullptr || note == nullptr) return;
    const auto at = std::find_if(measure->children.begin(), measure->children.end(),
                                 [&](const auto& child) { return child.get() == note; });
    // The note lies in a later measure or part with the same number or id.
    if (at == measure->children.end()) return;

    auto direction = kelvara::core::make_element(
        "direction", {{std::string(ANNOTATION_MARKER), std::string("1")}});
    auto direction_type = direction->append(kelvara::core::make_element("direction-type"));
    direction_type->append(kelvara::core::make_element("words"))->text = text->get<std::string>();
    measure->children.insert(at, std::move(direction));
    install_tree(document, ov, std::move(copy));
}

Override reanchor_music(const ir::DocumentIR& document, const Override& ov) {
    const auto* block = music_block(document, ov.block_path);
    const Json* anchor = payload_member(ov, "anchor");
    const bool found = block != nullptr && block->tree && anchor != nullptr &&
                       anchor->is_object() && locate_note(block->tree.get(), *anchor) != nullptr;
    return with_anchor(ov, found ? AnchorState::active : AnchorState::lost, ov.block_path);
}

void register_music_overrides() {
    register_apply(std::string(MUSIC_ELEMENT), apply_music_element);
    register_apply(std::string(MUSIC_ANNOTATE), apply_music_annotate);
    register_reanchor(std::string(MUSIC_ELEMENT), reanchor_music);
    register_reanchor(std::string(MUSIC_ANNOTATE), reanchor_music);
}

}  // namespace kelvara_ide::domain::overrides_music
