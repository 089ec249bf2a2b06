#include "kelvara/backend/math/chem.hpp"

#include <string_view>

#include "kelvara/backend/math/context.hpp"
#include "kelvara/backend/math/dispatch.hpp"
#include "kelvara/backend/math/utils.hpp"
#include "kelvara/backend/rebase.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/plugin/context.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::backend::math {

namespace {

using ir::BrailleCell;
namespace markers = core::config::math_markers;

constexpr std::string_view CHARGE_PLUS = "+";
constexpr std::string_view CHARGE_MINUS = "\u2212";
constexpr std::string_view HYDRATE_DOT = "\u22C5";
constexpr std::string_view REVERSE_ARROW = "\u2190";

bool is_attached_arrow(std::string_view text) { return text == "\u2191" || text == "\u2193"; }

bool is_script_tag(std::string_view tag) {
    return tag == "msub" || tag == "msup" || tag == "msubsup";
}

// The first element child, or null.
const Element* first_child(const Element& elem) {
    for (const auto& child : elem.children) {
        if (child && child->is_element()) return child.get();
    }
    return nullptr;
}

// One code point at a time, as UTF-8.
std::vector<std::string> code_points(std::string_view text) {
    std::vector<std::string> out;
    for (const char32_t cp : core::to_u32(text, core::OnInvalidUtf8::replace)) {
        out.push_back(core::to_utf8(cp));
    }
    return out;
}

void append_sequence(Cells& cells, const core::config::Cells& sequence, const std::string& role,
                     const std::optional<core::Span>& span,
                     std::optional<std::string> text = std::nullopt) {
    for (const auto& cell : sequence) {
        cells.push_back(BrailleCell::from_mask(cell.mask(), role, span, text));
    }
}

void warn(MathBrailleContext& mctx, std::string code, std::string message, std::string surface) {
    mctx.backend.warnings->warn(
        std::move(code), std::move(message),
        {.surface = std::move(surface), .span = mctx.span, .source = std::string(SOURCE)});
}

void emit_chem_indicator(Cells& cells, MathBrailleContext& mctx) {
    append_sequence(cells, mctx.profile.math_structure(markers::CHEM_INDICATOR),
                    "math_chem_indicator", mctx.span);
}

bool is_single_letter_element(const Element& node) {
    const auto symbol = element_symbol(node);
    return symbol && core::cp_length(*symbol, core::OnInvalidUtf8::replace) == 1;
}

// True when some `mi` at any depth inside the node (the node included) has a
// trimmed text of two or more characters. Walked with a work list: the
// nodes come from outside.
bool contains_multi_letter(const Element& root) {
    std::vector<const Element*> work{&root};
    while (!work.empty()) {
        const Element* node = work.back();
        work.pop_back();
        if (node->is_element() && node->tag == "mi" &&
            core::cp_length(stripped_text(*node), core::OnInvalidUtf8::replace) >= 2) {
            return true;
        }
        for (const auto& child : node->children) {
            if (child) work.push_back(child.get());
        }
    }
    return false;
}

bool any_multi_letter(const std::vector<const Element*>& nodes) {
    for (const Element* node : nodes) {
        if (contains_multi_letter(*node)) return true;
    }
    return false;
}

// --- conditions -------------------------------------------------------------

void emit_prose_condition(Cells& cells, MathBrailleContext& mctx, const Element& content) {
    const std::string text(stripped_text(content));
    const auto translator = mctx.backend.inline_text_translator("chem_condition", mctx.span);
    if (text.empty() || !translator) {
        emit_element(cells, mctx, content);
        return;
    }
    for (auto& cell : rebase_translated_cells((*translator)(text), mctx.span)) {
        cells.push_back(std::move(cell));
    }
}

void emit_condition_side(Cells& cells, MathBrailleContext& mctx, const Element& content,
                         std::string_view indicator_struct, std::string_view indicator_role) {
    if (is_heat(&content)) {
        append_sequence(cells, mctx.profile.math_structure(markers::CHEM_HEAT), "math_chem_heat",
                        mctx.span);
        return;
    }
    emit_structure(cells, mctx, markers::SCRIPT_BIG_OP_PREFIX, "math_big_op_script_prefix");
    emit_structure(cells, mctx, indicator_struct, indicator_role);
    mctx.need_number_sign = true;
    if (content.tag == "mtext") {
        emit_prose_condition(cells, mctx, content);
    } else if (content.tag == "mrow") {
        emit_children(cells, mctx, child_elements(content));
    } else {
        emit_children(cells, mctx, std::vector<const Element*>{&content});
    }
    emit_structure(cells, mctx, markers::SCRIPT_CLOSE, "math_script_close");
    mctx.need_number_sign = true;
}

// --- subscripts and charges -------------------------------------------------

void emit_lowered_digits(Cells& cells, MathBrailleContext& mctx, const Element* sub) {
    if (!sub) return;
    for (const std::string& ch : code_points(stripped_text(*sub))) {
        const auto* cell = mctx.profile.math_lower_digits().find(ch);
        if (cell && !cell->empty()) {
            cells.push_back(
                BrailleCell::from_mask(cell->mask(), "math_digit_lower", mctx.span, ch));
            continue;
        }
        warn(mctx, "MATH_UNKNOWN_DIGIT",
             "no lowered digit for chem subscript " + quoted_literal(ch), ch);
        cells.push_back(unknown_cell(ch, mctx.span));
    }
}

void emit_charge_magnitude(Cells& cells, MathBrailleContext& mctx, const std::string& magnitude) {
    if (mctx.profile.typed_features().math.number_sign && !mctx.profile.number_sign.empty()) {
        cells.push_back(
            BrailleCell::from_mask(mctx.profile.number_sign.mask(), "number_sign", mctx.span));
    }
    for (const std::string& ch : code_points(magnitude)) {
        const auto* cell = mctx.profile.digits.find(ch);
        if (cell && !cell->empty()) {
            cells.push_back(BrailleCell::from_mask(cell->mask(), "math_digit", mctx.span, ch));
            continue;
        }
        warn(mctx, "MATH_UNKNOWN_DIGIT",
             "no braille mapping for charge digit " + quoted_literal(ch), ch);
        cells.push_back(unknown_cell(ch, mctx.span));
    }
}

void emit_sign_cells(Cells& cells, MathBrailleContext& mctx, std::string_view sign) {
    const std::string sign_text(sign);
    const auto* symbol = mctx.profile.math_symbol(sign);
    if (!symbol) {
        warn(mctx, "MATH_UNKNOWN_SYMBOL",
             "no braille mapping for charge sign " + quoted_literal(sign), sign_text);
        cells.push_back(unknown_cell(sign_text, mctx.span));
        return;
    }
    append_sequence(cells, *symbol, "math_chem_charge_sign", mctx.span, sign_text);
}

}  // namespace

// --- shape tests ------------------------------------------------------------

bool is_element_node(const Element& node) {
    if (node.tag == "mi") return true;
    const Element* base = first_child(node);
    return is_script_tag(node.tag) && base && base->tag == "mi";
}

bool is_structural_bond_node(const Element& node) {
    return node.tag == "mo" && node.get("data-bk-chem-bond") != nullptr;
}

bool is_charge_node(const Element& node) {
    const Element* base = first_child(node);
    return (node.tag == "msup" || node.tag == "msubsup") && base && base->tag == "mi";
}

std::optional<std::string> element_symbol(const Element& node) {
    if (node.tag == "mi") return std::string(stripped_text(node));
    if (is_element_node(node)) return std::string(stripped_text(*first_child(node)));
    return std::nullopt;
}

bool is_heat(const Element* node) {
    if (!node) return false;
    std::string text(stripped_text(*node));
    if (text.empty()) text = std::string(core::strip_white_space(subtree_text(*node)));
    return text == "\u0394" || text == "\u25B3";
}

std::pair<std::optional<std::string>, bool> parse_charge_sup(const Element* sup) {
    std::optional<std::string> magnitude;
    std::string sign(CHARGE_PLUS);
    if (sup) {
        if (sup->tag == "mo") {
            const std::string_view text = stripped_text(*sup);
            sign = text.empty() ? std::string(CHARGE_PLUS) : std::string(text);
        } else {
            for (const auto& child : sup->children) {
                if (!child) continue;
                const std::string_view text = stripped_text(*child);
                if (child->tag == "mn") {
                    if (!magnitude && !text.empty()) magnitude = std::string(text);
                } else if (child->tag == "mo") {
                    if (!text.empty()) sign = std::string(text);
                }
            }
        }
    }
    return {magnitude, sign == CHARGE_PLUS};
}

// --- molecules ----------------------------------------------------------------

void emit_children(Cells& cells, MathBrailleContext& mctx,
                   const std::vector<const Element*>& children) {
    const std::size_t n = children.size();
    std::size_t i = 0;
    while (i < n) {
        if (is_element_node(*children[i])) {
            std::size_t j = i + 1;
            while (j < n &&
                   (is_element_node(*children[j]) || is_structural_bond_node(*children[j]))) {
                ++j;
            }
            // A molecule never ends in a bond.
            while (j > i + 1 && is_structural_bond_node(*children[j - 1])) --j;
            emit_molecule(
                cells, mctx,
                std::vector<const Element*>(children.begin() + static_cast<std::ptrdiff_t>(i),
                                            children.begin() + static_cast<std::ptrdiff_t>(j)));
            i = j;
        } else {
            emit_element(cells, mctx, *children[i]);
            ++i;
        }
    }
}

void emit_molecule(Cells& cells, MathBrailleContext& mctx,
                   const std::vector<const Element*>& nodes) {
    bool ion = false;
    for (const Element* node : nodes) ion = ion || is_charge_node(*node);
    if (ion) {
        mctx.chem_per_element = true;
        for (const Element* node : nodes) emit_element(cells, mctx, *node);
        return;
    }
    if (!any_multi_letter(nodes)) {
        mctx.chem_per_element = false;
        emit_chem_indicator(cells, mctx);
        for (const Element* node : nodes) emit_element(cells, mctx, *node);
        return;
    }
    std::size_t i = 0;
    while (i < nodes.size()) {
        if (is_single_letter_element(*nodes[i])) {
            std::size_t j = i;
            while (j < nodes.size() && is_single_letter_element(*nodes[j])) ++j;
            if (j - i >= 2) {
                mctx.chem_per_element = false;
                emit_chem_indicator(cells, mctx);
            } else {
                mctx.chem_per_element = true;
            }
            for (std::size_t k = i; k < j; ++k) emit_element(cells, mctx, *nodes[k]);
            i = j;
        } else {
            mctx.chem_per_element = true;
            emit_element(cells, mctx, *nodes[i]);
            ++i;
        }
    }
}

void emit_chem_element(Cells& cells, MathBrailleContext& mctx, const Element& elem) {
    const std::vector<std::string> letters = code_points(stripped_text(elem));
    if (letters.empty()) return;
    for (std::size_t k = 0; k < letters.size(); ++k) {
        const std::string& ch = letters[k];
        if (mctx.chem_per_element && k == 0) {
            append_sequence(cells, mctx.profile.math_structure(markers::LETTER_PREFIX_LATIN_UPPER),
                            "math_chem_capital", mctx.span, ch);
        }
        const auto* cell = mctx.profile.bare_letter(ch);
        if (!cell) {
            warn(mctx, "MATH_UNKNOWN_IDENTIFIER",
                 "no braille mapping for chem element letter " + quoted_literal(ch), ch);
            cells.push_back(unknown_cell(ch, mctx.span));
            continue;
        }
        cells.push_back(BrailleCell::from_mask(cell->mask(), "math_identifier", mctx.span, ch));
    }
    mctx.need_number_sign = false;
}

bool emit_operator(Cells& cells, MathBrailleContext& mctx, const Element& elem) {
    if (elem.get("data-bk-chem-hydrate")) {
        const auto* symbol = mctx.profile.math_symbol(HYDRATE_DOT);
        if (!symbol) {
            warn(mctx, "MATH_UNKNOWN_SYMBOL", "no braille mapping for the hydrate dot \u22C5",
                 std::string(HYDRATE_DOT));
            cells.push_back(unknown_cell(std::string(HYDRATE_DOT), mctx.span));
            return true;
        }
        append_sequence(cells, *symbol, "math_chem_hydrate", mctx.span, std::string(HYDRATE_DOT));
        mctx.need_number_sign = true;
        return true;
    }
    const std::string_view text = stripped_text(elem);
    if (const std::string* bond = elem.get("data-bk-chem-bond");
        bond && (*bond == "double" || *bond == "triple")) {
        append_sequence(cells,
                        mctx.profile.math_structure(*bond == "double" ? markers::CHEM_BOND_DOUBLE
                                                                      : markers::CHEM_BOND_TRIPLE),
                        "math_chem_bond", mctx.span, std::string(text));
        mctx.need_number_sign = true;
        return true;
    }
    if (text == REVERSE_ARROW) {
        if (!cells.empty() && !last_is_blank(cells)) cells.push_back(ir::blank_cell(mctx.span));
        append_sequence(cells, mctx.profile.math_structure(markers::CHEM_ARROW_REVERSE), "math_rel",
                        mctx.span, std::string(REVERSE_ARROW));
        mctx.need_number_sign = true;
        return true;
    }
    if (!is_attached_arrow(text)) return false;
    const auto* symbol = mctx.profile.math_symbol(text);
    if (!symbol) return false;
    const std::string* profile_role = mctx.profile.math_symbol_role(text);
    // An absent role maps like an unknown one.
    const std::string role(cell_role_for(
        profile_role ? std::string_view(*profile_role) : std::string_view(), "math_op"));
    append_sequence(cells, *symbol, role, mctx.span, std::string(text));
    mctx.need_number_sign = true;
    return true;
}

// --- conditions, subscripts, states, charges ------------------------------------

void emit_connector_with_conditions(Cells& cells, MathBrailleContext& mctx, const Element& elem) {
    const ScriptSlots slots = unpack_under_over(elem);
    const Element* base = slots.base;
    const Element* below = slots.sub;
    const Element* above = slots.sup;
    if (base) emit_element(cells, mctx, *base);
    if (above) emit_condition_side(cells, mctx, *above, markers::SCRIPT_SUP, "math_superscript");
    if (below) emit_condition_side(cells, mctx, *below, markers::SCRIPT_SUB, "math_subscript");
    mctx.need_number_sign = true;
}

void emit_subscript(Cells& cells, MathBrailleContext& mctx, const Element* base,
                    const Element* sub) {
    if (base) emit_element(cells, mctx, *base);
    emit_lowered_digits(cells, mctx, sub);
    mctx.need_number_sign = false;
}

void emit_state(Cells& cells, MathBrailleContext& mctx, const Element& elem) {
    const std::vector<std::string> letters = code_points(stripped_text(elem));
    if (letters.empty()) return;
    append_sequence(cells, mctx.profile.math_structure(markers::LETTER_PREFIX_LATIN_LOWER),
                    "math_chem_state_prefix", mctx.span);
    for (const std::string& ch : letters) {
        const auto* cell = mctx.profile.bare_letter(ch);
        if (!cell) {
            warn(mctx, "MATH_UNKNOWN_IDENTIFIER",
                 "no braille mapping for state letter " + quoted_literal(ch), ch);
            cells.push_back(unknown_cell(ch, mctx.span));
            continue;
        }
        cells.push_back(BrailleCell::from_mask(cell->mask(), "math_chem_state", mctx.span, ch));
    }
    mctx.need_number_sign = true;
}

void emit_charge(Cells& cells, MathBrailleContext& mctx, const Element* base, const Element* sub,
                 const Element* sup) {
    const auto [magnitude, positive] = parse_charge_sup(sup);
    if (base && base->tag == "mrow") {
        emit_children(cells, mctx, child_elements(*base));
    } else {
        // A lone atom always takes the capital sign, never the indicator.
        mctx.chem_per_element = true;
        if (base) emit_element(cells, mctx, *base);
    }
    if (sub) emit_lowered_digits(cells, mctx, sub);
    emit_structure(cells, mctx, markers::CHEM_CHARGE, "math_chem_charge");
    const bool number = magnitude && !magnitude->empty() && *magnitude != "1";
    if (number) emit_charge_magnitude(cells, mctx, *magnitude);
    if (positive) {
        // The guard keeps the plus from reading as a lowered digit after the number.
        if (number)
            emit_structure(cells, mctx, markers::CHEM_CHARGE_PLUS_GUARD, "math_chem_charge_guard");
        emit_sign_cells(cells, mctx, CHARGE_PLUS);
    } else {
        emit_sign_cells(cells, mctx, CHARGE_MINUS);
    }
    mctx.need_number_sign = true;
}

}  // namespace kelvara::backend::math
