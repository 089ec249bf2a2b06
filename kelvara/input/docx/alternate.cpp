#include "kelvara/input/docx/alternate.hpp"

#include "kelvara/input/docx/ole.hpp"
#include "kelvara/input/docx/xml.hpp"

namespace kelvara::input::docx {

namespace {

bool has_content(const std::vector<AltPair>& pairs) {
    for (const auto& pair : pairs) {
        if (pair.display || pair.content.block || !pair.content.text.empty()) {
            return true;
        }
    }
    return false;
}

// The line break that sets a text box off from the text around it.
AltPair box_break() { return {{.text = "\n", .block = nullptr, .box_break = true}, nullptr}; }

void append(std::vector<AltPair>& out, std::vector<AltPair>&& more) {
    out.insert(out.end(), std::make_move_iterator(more.begin()),
               std::make_move_iterator(more.end()));
}

void walk_element(const core::Element& child, const WalkSettings& settings, FieldState& field_state,
                  std::vector<AltPair>& out);

void walk_children(const core::Element& node, const WalkSettings& settings, FieldState& field_state,
                   std::vector<AltPair>& out) {
    // Each level of descent counts against the reader's nesting bound.
    const NestingGuard guard;
    for (const auto& slot : node.children) {
        if (slot && slot->is_element()) walk_element(*slot, settings, field_state, out);
    }
}

// A text box is read where it is anchored, set off from the text around it,
// and each of its paragraphs from the next, by a line break, so that no two
// of them run into one word or sentence. This writes the paragraphs, each
// after its break, and tells whether any gave content (the box's closing
// break is then the caller's).
bool walk_text_box_paragraphs(const core::Element& box, const WalkSettings& settings,
                              FieldState& field_state, std::vector<AltPair>& out) {
    const NestingGuard guard;
    bool any = false;
    for (const auto& slot : box.children) {
        if (!slot || !slot->is_element()) continue;
        std::vector<AltPair> part;
        walk_element(*slot, settings, field_state, part);
        if (!has_content(part)) continue;
        out.push_back(box_break());
        append(out, std::move(part));
        any = true;
    }
    return any;
}

void walk_text_box(const core::Element& box, const WalkSettings& settings, FieldState& field_state,
                   std::vector<AltPair>& out) {
    if (walk_text_box_paragraphs(box, settings, field_state, out)) out.push_back(box_break());
}

void walk_element(const core::Element& child, const WalkSettings& settings, FieldState& field_state,
                  std::vector<AltPair>& out) {
    const std::string name = local_of(child);
    if (name == "txbxContent") {
        walk_text_box(child, settings, field_state, out);
    } else if (name == "object") {
        if (settings.ole_blobs != nullptr) {
            if (auto island =
                    ole_object_to_inline_math(child, *settings.ole_blobs, settings.unreadable_oles);
                island && !island->empty()) {
                out.push_back({{std::move(*island), nullptr}, nullptr});
            }
        }
    } else if (name == "oMath") {
        out.push_back({{inline_math_as_text(child), nullptr}, nullptr});
    } else if (name == "oMathPara") {
        out.push_back({{}, math_block_from_omath_para(child)});
    } else if (name == "r") {
        for (auto& item : walk_run(child, &field_state, settings)) {
            out.push_back({std::move(item), nullptr});
        }
    } else if (name == "fldSimple") {
        const std::string instr = ns_attr(child, W_PREFIX, "instr").value_or("");
        if (auto island = eq_field_to_inline_math(instr)) {
            out.push_back({{std::move(*island), nullptr}, nullptr});
        } else if (auto text =
                       field_result_text(instr, fld_simple_cached_text(child), settings.warnings);
                   text && !text->empty()) {
            out.push_back({{std::move(*text), nullptr}, nullptr});
        }
    } else {
        walk_children(child, settings, field_state, out);
    }
}

}  // namespace

std::vector<AltPair> walk_alt_subtree(const core::Element& node, const WalkSettings& settings,
                                      FieldState* field_state) {
    std::vector<AltPair> out;
    if (field_state != nullptr) {
        walk_children(node, settings, *field_state, out);
        return out;
    }
    FieldState owned;
    walk_children(node, settings, owned, out);
    if (owned.in_field()) {
        if (std::string rest = owned.take_unclosed_result(); !rest.empty()) {
            out.push_back({{std::move(rest), nullptr}, nullptr});
        }
    }
    return out;
}

std::vector<AltPair> walk_alternate_content(const core::Element& alt,
                                            const WalkSettings& settings) {
    // The fallback holds the legacy form (an equation object where the choice
    // has a modern drawing), which this reader understands best.
    if (const core::Element* fallback = first_local(alt, "Fallback")) {
        auto pairs = walk_alt_subtree(*fallback, settings);
        if (has_content(pairs)) {
            return pairs;
        }
    }
    std::vector<AltPair> out;
    for (const auto& slot : alt.children) {
        if (slot && local_of(*slot) == "Choice") {
            append(out, walk_alt_subtree(*slot, settings));
        }
    }
    return out;
}

std::shared_ptr<ir::MathBlock> math_block_from_omath_para(const core::Element& node) {
    return std::make_shared<ir::MathBlock>(ir::BlockFields{.text = serialize(node)},
                                           ir::EmbeddedFields{.source = "omml"});
}

std::vector<AltPair> walk_vml_text_boxes(const core::Element& pict, const WalkSettings& settings) {
    std::vector<AltPair> out;
    std::vector<const core::Element*> boxes;
    // A box inside a box is its paragraph's, read with that paragraph.
    const auto find_boxes = [&](const auto& self, const core::Element& node) -> void {
        const NestingGuard guard;
        for (const auto& slot : node.children) {
            if (!slot || !slot->is_element()) continue;
            if (local_of(*slot) == "txbxContent") {
                boxes.push_back(slot.get());
            } else {
                self(self, *slot);
            }
        }
    };
    find_boxes(find_boxes, pict);
    for (const core::Element* box : boxes) {
        FieldState field_state;
        bool any = walk_text_box_paragraphs(*box, settings, field_state, out);
        if (field_state.in_field()) {
            if (std::string rest = field_state.take_unclosed_result(); !rest.empty()) {
                if (!any) out.push_back(box_break());
                out.push_back({{std::move(rest), nullptr}, nullptr});
                any = true;
            }
        }
        if (any) out.push_back(box_break());
    }
    return out;
}

}  // namespace kelvara::input::docx
