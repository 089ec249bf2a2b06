// The paragraph token stream: one w:p lowered to text (with its run's
// vertical position), ready inline-math islands and blocks, in order.
#include <set>

#include "kelvara/core/inline_math.hpp"
#include "kelvara/input/docx/alternate.hpp"
#include "kelvara/input/docx/blocks.hpp"
#include "kelvara/input/docx/ole.hpp"
#include "kelvara/input/docx/xml.hpp"

namespace kelvara::input::docx {

namespace {

const std::set<std::string, std::less<>>& transparent_run_wrappers() {
    static const std::set<std::string, std::less<>> names = {"ins", "moveTo", "smartTag",
                                                             "customXml"};
    return names;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

void spend(const WalkSettings& settings, std::string_view text) {
    if (settings.text_budget != nullptr) settings.text_budget->spend(text);
}

void push_text(const WalkSettings& settings, std::vector<ParagraphToken>& out, std::string text,
               Vert vert) {
    spend(settings, text);
    out.push_back({.kind = ParagraphToken::Kind::text, .text = std::move(text), .vert = vert});
}

void push_math(const WalkSettings& settings, std::vector<ParagraphToken>& out, std::string island) {
    spend(settings, island);
    out.push_back({.kind = ParagraphToken::Kind::math, .text = std::move(island)});
}

void push_block(const WalkSettings& settings, std::vector<ParagraphToken>& out,
                ir::BlockPtr block) {
    // A note's text was counted as its paragraphs were read.
    if (block && block->text && block->kind() != ir::BlockKind::footnote) {
        spend(settings, *block->text);
    }
    out.push_back({.kind = ParagraphToken::Kind::block, .block = std::move(block)});
}

void emit_children(const core::Element& parent, FieldState& field_state,
                   const WalkSettings& settings, std::vector<ParagraphToken>& out) {
    for (const auto& child : parent.children) {
        if (child && child->is_element()) emit_child_tokens(*child, field_state, settings, out);
    }
}

}  // namespace

bool is_removed_content(std::string_view local_name) noexcept {
    return local_name == "del" || local_name == "moveFrom";
}

bool is_inline_math(std::string_view item) {
    if (core::inline_math::is_tagged(item)) return true;
    return item.substr(0, INLINE_MATH_OPEN.size()) == INLINE_MATH_OPEN && ends_with(item, "$");
}

bool is_cluster_char(char32_t ch) noexcept {
    if ((ch >= U'a' && ch <= U'z') || (ch >= U'A' && ch <= U'Z') || (ch >= U'0' && ch <= U'9')) {
        return true;
    }
    return ch == U'+' || ch == U'-' || ch == U'(' || ch == U')' || ch == U'[' || ch == U']';
}

Vert run_vert_align(const core::Element& r) {
    const core::Element* rpr = first_local(r, "rPr");
    if (rpr == nullptr) return Vert::none;
    const core::Element* vert_align = first_local(*rpr, "vertAlign");
    if (vert_align == nullptr) return Vert::none;
    const std::string value = ns_attr(*vert_align, W_PREFIX, "val").value_or("");
    if (value == "superscript") return Vert::super;
    if (value == "subscript") return Vert::sub;
    return Vert::none;
}

std::vector<ParagraphToken> iter_paragraph_tokens(const core::Element& p,
                                                  const WalkSettings& settings) {
    FieldState field_state;
    std::vector<ParagraphToken> out;
    emit_children(p, field_state, settings, out);
    finish_paragraph_tokens(field_state, settings, out);
    return out;
}

void finish_paragraph_tokens(FieldState& field_state, const WalkSettings& settings,
                             std::vector<ParagraphToken>& out) {
    if (field_state.in_field()) {
        std::string rest = field_state.take_unclosed_result();
        if (!rest.empty()) push_text(settings, out, std::move(rest), Vert::none);
    }
}

void emit_child_tokens(const core::Element& child, FieldState& field_state,
                       const WalkSettings& settings, std::vector<ParagraphToken>& out) {
    NestingGuard guard;
    static const OleBlobs no_ole;
    const OleBlobs& ole_blobs = settings.ole_blobs != nullptr ? *settings.ole_blobs : no_ole;
    const std::string name = local_of(child);
    if (name.empty() || is_removed_content(name)) return;
    if (name == "oMathPara") {
        push_block(settings, out, math_block_from_omath_para(child));
    } else if (name == "oMath") {
        push_math(settings, out, inline_math_as_text(child));
    } else if (name == "r") {
        const Vert vert = run_vert_align(child);
        for (auto& item : walk_run(child, &field_state, settings)) {
            if (item.block) {
                push_block(settings, out, std::move(item.block));
            } else if (is_inline_math(item.text)) {
                push_math(settings, out, std::move(item.text));
            } else {
                push_text(settings, out, std::move(item.text), vert);
            }
        }
    } else if (name == "hyperlink") {
        emit_children(child, field_state, settings, out);
    } else if (name == "object") {
        if (auto island = ole_object_to_inline_math(child, ole_blobs, settings.unreadable_oles);
            island && !island->empty()) {
            push_math(settings, out, std::move(*island));
        }
    } else if (name == "fldSimple") {
        const std::string instr = ns_attr(child, W_PREFIX, "instr").value_or("");
        if (auto island = eq_field_to_inline_math(instr)) {
            push_math(settings, out, std::move(*island));
        } else if (auto text =
                       field_result_text(instr, fld_simple_cached_text(child), settings.warnings);
                   text && !text->empty()) {
            push_text(settings, out, std::move(*text), Vert::none);
        }
    } else if (name == "AlternateContent") {
        for (auto& pair : walk_alternate_content(child, settings)) {
            if (pair.display) {
                push_block(settings, out, pair.display);
            } else if (pair.content.block) {
                push_block(settings, out, std::move(pair.content.block));
            } else if (pair.content.text.empty()) {
                continue;
            } else if (is_inline_math(pair.content.text)) {
                push_math(settings, out, std::move(pair.content.text));
            } else {
                push_text(settings, out, std::move(pair.content.text), Vert::none);
            }
        }
    } else if (transparent_run_wrappers().contains(name)) {
        emit_children(child, field_state, settings, out);
    } else if (name == "sdt") {
        if (const core::Element* content = first_local(child, "sdtContent")) {
            emit_children(*content, field_state, settings, out);
        }
    } else if (name == "pPr") {
        // Paragraph properties carry no content.
    } else {
        emit_children(child, field_state, settings, out);
    }
}

}  // namespace kelvara::input::docx
