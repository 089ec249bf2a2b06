// Sub- and superscripts (msub, msup, msubsup), under- and overscripts
// (munder, mover, munderover) and multiscripts (mmultiscripts).
//
// A script is routed by its base: a big-operator symbol (summation, integral
// ...) or a big-operator function name (lim, max ...) takes the limit form
// (optional prefix, indicator, content, close); anything else the regular
// form (base, indicator, body, close unless the body is a bare number). The
// base's letter run continues into the script bodies and past the script, so
// a with subscript n writes one letter sign. In chemistry mode scripts are
// charges and chemical subscripts, and under/over elements reaction
// connectors, written by the chemistry module; accents go to the accent
// writer.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kelvara/backend/math/chem.hpp"
#include "kelvara/backend/math/context.hpp"
#include "kelvara/backend/math/dispatch.hpp"
#include "kelvara/backend/math/handlers/handlers.hpp"
#include "kelvara/backend/math/utils.hpp"
#include "kelvara/core/config/math_markers.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::backend::math::handlers {

namespace {

namespace markers = core::config::math_markers;

using CellList = Cells;

// One sub/superscript pair of a multiscript; either side may be absent.
struct ScriptPair {
    const core::Element* sub = nullptr;
    const core::Element* sup = nullptr;
};

// The lower-digit rule: with "math.atomic_script_lower_digit" on, a body
// that is an all-digit number is written in lowered digits, without number
// sign or close. Any digit without a lowered form keeps the ordinary body.
bool try_emit_atomic_lower_digit(CellList& cells, MathBrailleContext& mctx,
                                 const core::Element& content) {
    const core::config::BrailleProfile& profile = mctx.profile;
    if (!profile.typed_features().math.atomic_script_lower_digit) return false;
    if (!is_digits_mn(&content)) return false;
    const std::u32string digits =
        core::to_u32(stripped_text(content), core::OnInvalidUtf8::replace);
    std::vector<std::pair<core::config::CellMask, std::string>> lowered;
    lowered.reserve(digits.size());
    for (const char32_t cp : digits) {
        std::string ch = core::to_utf8(cp);
        const core::config::CellMask* cell = profile.math_lower_digits().find(ch);
        if (cell == nullptr) return false;
        lowered.emplace_back(*cell, std::move(ch));
    }
    for (auto& [cell, ch] : lowered)
        cells.push_back(ir::BrailleCell::from_mask(cell.mask(), std::string("math_digit_lower"),
                                                   mctx.span, std::move(ch)));
    return true;
}

// A body that opens with a number and goes on (2+1, 2x): a bare number
// takes no close, so where the cells after that number's digits (from
// `from` on) do not carry the number on (a lowered digit of 1/2 does), its
// end reads as the end of the script.
bool opens_with_number(const core::Element& content, const CellList& cells, std::size_t from) {
    if (content.tag != "mrow") return false;
    const std::vector<const core::Element*> kids = child_elements(content);
    if (kids.size() < 2 || !is_digits_mn(kids.front())) return false;
    for (std::size_t i = from; i < cells.size(); ++i) {
        const auto& role = cells[i].role();
        if (role && (*role == "number_sign" || *role == "math_digit")) continue;
        return !(role && (*role == "math_digit_lower" || *role == "decimal_point" ||
                          *role == "thousands_sep"));
    }
    return false;
}

// One side of a regular script, after its indicator: the body continues
// the base's letter run (a run of small letters; capitals take their sign
// again), and a bare number needs no close while
// "math.simplify_script" is on. True when the side ends on ordinary digits
// with no close after them.
bool emit_script_body(CellList& cells, MathBrailleContext& mctx, const core::Element& content,
                      const std::optional<std::string>& saved_run, bool simplify) {
    // A capital's sign is not carried over the script indicator: without it
    // the capital B of A sub B would read as a small letter.
    const bool capitals = saved_run && saved_run->ends_with("_upper");
    mctx.letter_run_class = capitals ? std::nullopt : saved_run;
    if (try_emit_atomic_lower_digit(cells, mctx, content)) return false;
    mctx.need_number_sign = true;
    const std::size_t body_start = cells.size();
    emit_element(cells, mctx, content);
    if (simplify && is_atomic(&content)) return true;
    const bool number_led = simplify && opens_with_number(content, cells, body_start);
    emit_structure(cells, mctx, markers::SCRIPT_CLOSE, "math_script_close");
    if (number_led) {
        mctx.number_led_close_end = cells.size();
        mctx.number_led_script = subtree_text(content);
    }
    // A profile without a close sign leaves the digits open all the same.
    return mctx.profile.math_structure(markers::SCRIPT_CLOSE).empty() && ends_digit_run(cells);
}

// A superscript side (regular scripts and further multiscript pairs): a
// prime or other accent leaf is a postfix mark, not an exponent. True as
// for emit_script_body.
bool emit_superscript_side(CellList& cells, MathBrailleContext& mctx, const core::Element& sup,
                           const std::optional<std::string>& saved_run, bool simplify) {
    if (is_accent_leaf(mctx, &sup)) {
        emit_accent_char(cells, mctx, stripped_text(sup));
        return false;
    }
    emit_structure(cells, mctx, markers::SCRIPT_SUP, "math_superscript");
    return emit_script_body(cells, mctx, sup, saved_run, simplify);
}

// A profile that names no sign for a script writes it on the base line,
// where x² reads as x2: the reader is told instead of losing the raise.
void warn_script_sign_missing(MathBrailleContext& mctx, std::string_view marker,
                              std::string_view side) {
    if (!mctx.profile.math_structure(marker).empty()) return;
    mctx.backend.warnings->warn(
        "MATH_SCRIPT_SIGN_MISSING",
        "profile " + mctx.profile.name + " defines no " + quoted_literal(marker) +
            " math structure; the " + std::string(side) +
            " is written on the base line without its sign (add the sign to the profile's "
            "math structures)",
        {.span = mctx.span, .source = std::string(SOURCE)});
}

void emit_regular_script(CellList& cells, MathBrailleContext& mctx, const core::Element* base,
                         const core::Element* sub, const core::Element* sup) {
    const bool simplify = mctx.profile.typed_features().math.simplify_script;
    std::optional<std::string> saved_run;
    if (base != nullptr) {
        emit_element(cells, mctx, *base);
        saved_run = mctx.letter_run_class;
    }
    bool ends_on_digits = false;
    if (sub != nullptr) {
        warn_script_sign_missing(mctx, markers::SCRIPT_SUB, "subscript");
        emit_structure(cells, mctx, markers::SCRIPT_SUB, "math_subscript");
        ends_on_digits = emit_script_body(cells, mctx, *sub, saved_run, simplify);
    }
    if (sup != nullptr) {
        if (!is_accent_leaf(mctx, sup))
            warn_script_sign_missing(mctx, markers::SCRIPT_SUP, "superscript");
        ends_on_digits = emit_superscript_side(cells, mctx, *sup, saved_run, simplify);
    }
    // The base's run goes on past the script, except right after digits
    // left without a close: a letter there without its sign would read as
    // one more digit of that number (a squared, then b, is not a 22).
    if (ends_on_digits) {
        mctx.break_letter_run();
    } else {
        mctx.letter_run_class = std::move(saved_run);
    }
    mctx.need_number_sign = true;
}

// One limit side: optional prefix, indicator, then lowered digits or the
// content with its number sign and an unconditional close.
void emit_big_op_side(CellList& cells, MathBrailleContext& mctx, const core::Element& content,
                      std::string_view structure_name, std::string_view indicator_role,
                      bool use_prefix) {
    if (use_prefix)
        emit_structure(cells, mctx, markers::SCRIPT_BIG_OP_PREFIX, "math_big_op_script_prefix");
    emit_structure(cells, mctx, structure_name, indicator_role);
    if (try_emit_atomic_lower_digit(cells, mctx, content)) return;
    mctx.need_number_sign = true;
    emit_element(cells, mctx, content);
    emit_structure(cells, mctx, markers::SCRIPT_CLOSE, "math_script_close");
}

// A big operator is a baseline atom: nothing after it continues a letter
// run through its limits.
void emit_big_op_limits(CellList& cells, MathBrailleContext& mctx, const core::Element* sub,
                        const core::Element* sup, bool use_prefix) {
    if (sub != nullptr)
        emit_big_op_side(cells, mctx, *sub, markers::SCRIPT_SUB, "math_subscript", use_prefix);
    if (sup != nullptr)
        emit_big_op_side(cells, mctx, *sup, markers::SCRIPT_SUP, "math_superscript", use_prefix);
    mctx.break_letter_run();
    mctx.need_number_sign = true;
}

void emit_big_op_script(CellList& cells, MathBrailleContext& mctx, const core::Element& base,
                        const core::Element* sub, const core::Element* sup) {
    const bool use_prefix = mctx.profile.math_symbol_script_prefix(stripped_text(base));
    emit_element(cells, mctx, base);
    emit_big_op_limits(cells, mctx, sub, sup, use_prefix);
}

void emit_big_op_function_script(CellList& cells, MathBrailleContext& mctx,
                                 const core::Element& base, const core::Element* sub,
                                 const core::Element* sup) {
    const std::string_view name = stripped_text(base);
    const bool use_prefix = mctx.profile.math_function_script_prefix(name);
    // The base is written as a name, not dispatched: its cells carry the
    // span of the script element.
    emit_function_name(cells, mctx, name);
    emit_big_op_limits(cells, mctx, sub, sup, use_prefix);
}

void route_script(CellList& cells, MathBrailleContext& mctx, const core::Element* base,
                  const core::Element* sub, const core::Element* sup) {
    if (base == nullptr) {
        emit_regular_script(cells, mctx, base, sub, sup);
        return;
    }
    const std::string_view text = stripped_text(*base);
    const std::size_t length = core::cp_length(text, core::OnInvalidUtf8::replace);
    const core::config::BrailleProfile& profile = mctx.profile;
    if (base->tag == "mo" && length == 1) {
        const std::string* role = profile.math_symbol_role(text);
        if (role != nullptr && *role == "big_op") {
            emit_big_op_script(cells, mctx, *base, sub, sup);
            return;
        }
    }
    if ((base->tag == "mi" || base->tag == "mo") && length >= 2 &&
        profile.math_function_big_op(text)) {
        emit_big_op_function_script(cells, mctx, *base, sub, sup);
        return;
    }
    emit_regular_script(cells, mctx, base, sub, sup);
}

// Alternating subscript and superscript slots, <none/> holding an absent
// one; a single slot left at the end pairs with an absent superscript.
std::vector<ScriptPair> pair_script_slots(const std::vector<const core::Element*>& children) {
    std::vector<ScriptPair> pairs;
    pairs.reserve(children.size() / 2 + 1);
    ScriptPair pending;
    bool half = false;
    for (const core::Element* child : children) {
        const core::Element* slot = (child == nullptr || child->tag == "none") ? nullptr : child;
        if (!half) {
            pending = ScriptPair{.sub = slot, .sup = nullptr};
            half = true;
        } else {
            pending.sup = slot;
            pairs.push_back(pending);
            half = false;
        }
    }
    if (half) pairs.push_back(pending);
    return pairs;
}

// A raised ring over nothing ({}^\circ C, the way TeX sets a degree sign
// standing alone) is the degree sign of the tables, not a script of an
// empty base; a number under the ring has become its degree sign already.
bool is_lone_degree_ring(const core::Element* base, const core::Element* sup) {
    if (base != nullptr &&
        (base->tag != "mrow" || !child_elements(*base).empty() || !stripped_text(*base).empty()))
        return false;
    const core::Element* ring = peel_single_mrow(sup);
    if (ring == nullptr || ring->tag != "mo" || !is_bare(*ring)) return false;
    return stripped_text(*ring) == "\u2218";
}

void emit_script_dispatch(CellList& cells, MathBrailleContext& mctx, const core::Element& elem) {
    const auto [base, sub, sup] = unpack_script(elem);
    if (!mctx.chem && elem.tag == "msup" && is_lone_degree_ring(base, sup) &&
        mctx.profile.math_symbol("\u00B0") != nullptr) {
        emit_as_mo(cells, mctx, "\u00B0");
        return;
    }
    if (mctx.chem) {
        if (sup != nullptr) {
            emit_charge(cells, mctx, base, sub, sup);
            return;
        }
        if (sub != nullptr) {
            emit_subscript(cells, mctx, base, sub);
            return;
        }
    }
    route_script(cells, mctx, base, sub, sup);
}

void emit_under_over_dispatch(CellList& cells, MathBrailleContext& mctx,
                              const core::Element& elem) {
    if (mctx.chem) {
        emit_connector_with_conditions(cells, mctx, elem);
        return;
    }
    const auto [base, under, over] = unpack_under_over(elem);
    const std::string* accent = elem.get("accent");
    // Some sources mark a bar, dot or tilde with accent="false" or not at
    // all, so the scripts themselves are asked too.
    if ((accent != nullptr && *accent == "true") || is_accent_leaf(mctx, under) ||
        is_accent_leaf(mctx, over) || is_accent_mark_node(mctx, under) ||
        is_accent_mark_node(mctx, over) || is_arrow_mark_node(under) || is_arrow_mark_node(over)) {
        emit_accent(cells, mctx, elem);
        return;
    }
    route_script(cells, mctx, base, under, over);
}

void emit_multiscripts(CellList& cells, MathBrailleContext& mctx, const core::Element& elem) {
    const std::vector<const core::Element*> children = child_elements(elem);
    const core::Element* base = children.empty() ? nullptr : children.front();
    std::vector<const core::Element*> post;
    std::vector<const core::Element*> pre;
    bool after_marker = false;
    for (std::size_t i = 1; i < children.size(); ++i) {
        if (!after_marker && children[i]->tag == "mprescripts") {
            after_marker = true;
            continue;
        }
        (after_marker ? pre : post).push_back(children[i]);
    }
    const std::vector<ScriptPair> post_pairs = pair_script_slots(post);
    const std::vector<ScriptPair> pre_pairs = pair_script_slots(pre);

    // Pre-scripts stand left of the base in print, so braille writes them
    // first, in the limit form with the prefix.
    for (const ScriptPair& pair : pre_pairs) {
        if (pair.sub != nullptr)
            emit_big_op_side(cells, mctx, *pair.sub, markers::SCRIPT_SUB, "math_subscript", true);
        if (pair.sup != nullptr)
            emit_big_op_side(cells, mctx, *pair.sup, markers::SCRIPT_SUP, "math_superscript", true);
    }
    const ScriptPair first = post_pairs.empty() ? ScriptPair{} : post_pairs.front();

    if (mctx.chem) {
        if (first.sup != nullptr) {
            emit_charge(cells, mctx, base, first.sub, first.sup);
        } else if (first.sub != nullptr) {
            mctx.chem_per_element = true;
            emit_subscript(cells, mctx, base, first.sub);
        } else if (base != nullptr) {
            if (base->tag == "mrow") {
                emit_children(cells, mctx, child_elements(*base));
            } else {
                emit_molecule(cells, mctx, {base});
            }
        }
        // Further post-script pairs have no chemical reading and are left
        // out.
        mctx.need_number_sign = true;
        return;
    }

    emit_regular_script(cells, mctx, base, first.sub, first.sup);
    const bool simplify = mctx.profile.typed_features().math.simplify_script;
    for (std::size_t i = 1; i < post_pairs.size(); ++i) {
        const ScriptPair& pair = post_pairs[i];
        if (pair.sub != nullptr) {
            emit_structure(cells, mctx, markers::SCRIPT_SUB, "math_subscript");
            (void)emit_script_body(cells, mctx, *pair.sub, std::nullopt, simplify);
        }
        if (pair.sup != nullptr)
            (void)emit_superscript_side(cells, mctx, *pair.sup, std::nullopt, simplify);
    }
    mctx.need_number_sign = true;
}

}  // namespace

void emit_scripted(CellList& cells, MathBrailleContext& mctx, const core::Element* base,
                   const core::Element* sub, const core::Element* sup) {
    route_script(cells, mctx, base, sub, sup);
}

void add_script_handlers(HandlerTable& table) {
    table.insert_or_assign("msub", emit_script_dispatch);
    table.insert_or_assign("msup", emit_script_dispatch);
    table.insert_or_assign("msubsup", emit_script_dispatch);
    table.insert_or_assign("mmultiscripts", emit_multiscripts);
    table.insert_or_assign("munder", emit_under_over_dispatch);
    table.insert_or_assign("mover", emit_under_over_dispatch);
    table.insert_or_assign("munderover", emit_under_over_dispatch);
}

}  // namespace kelvara::backend::math::handlers
