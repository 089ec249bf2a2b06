// Accents over and under a base: the base, then for each present side (under
// first, then over) the direction marker and the accent's own cells. Vector
// marks (arrows, bars) take their single form over a base of fewer than two
// letters and their double form over a longer one (the vector v, the
// segment AB). This module owns no tag: the under/over handler routes here.
#include <unicode/uchar.h>

#include <array>
#include <string>
#include <string_view>

#include "kelvara/backend/math/context.hpp"
#include "kelvara/backend/math/handlers/handlers.hpp"
#include "kelvara/core/chars.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::backend::math::handlers {

namespace {

namespace markers = core::config::math_markers;
using ir::BrailleCell;

// Diacritics that count as accents even where the profile has no cells for
// them: hat, check, breve, acute, grave and the ring above, spacing and
// combining. Without this the ring of TeX's \mathring, which is no accent
// sign of the tables, was written as a superscript.
constexpr std::array<char32_t, 13> ACCENT_MARK_CHARS = {0x005E, 0x0060, 0x00B4, 0x02C6, 0x02C7,
                                                        0x02D8, 0x02DA, 0x0300, 0x0301, 0x0302,
                                                        0x0306, 0x030A, 0x030C};

bool is_accent_mark_char(char32_t cp) {
    for (const char32_t mark : ACCENT_MARK_CHARS) {
        if (mark == cp) return true;
    }
    return false;
}

// Arrows drawn over or under a base (TeX's \overleftarrow, the combining
// arrows above and below): left, right and both ways. Over a base they are
// an accent, never a script: as a superscript the left arrow's cells read
// as another formula.
constexpr std::array<char32_t, 8> ARROW_MARK_CHARS = {0x2190, 0x2192, 0x2194, 0x20D6,
                                                      0x20D7, 0x20E1, 0x20EE, 0x20EF};

bool is_arrow_mark_char(std::string_view ch) {
    const std::u32string points = core::to_u32(ch, core::OnInvalidUtf8::replace);
    if (points.size() != 1) return false;
    for (const char32_t mark : ARROW_MARK_CHARS) {
        if (mark == points.front()) return true;
    }
    return false;
}

// The trimmed text of a childless mo or mi when it is one code point.
std::optional<std::u32string> single_char_leaf(const Element* node) {
    if (!node || (node->tag != "mo" && node->tag != "mi") || !is_bare(*node)) {
        return std::nullopt;
    }
    std::u32string text =
        core::to_u32(core::strip_white_space(element_text(*node)), core::OnInvalidUtf8::replace);
    if (text.size() != 1) return std::nullopt;
    return text;
}

void append_sequence(Cells& cells, const core::config::Cells& sequence,
                     const std::optional<core::Span>& span, const std::string& text) {
    for (const auto& cell : sequence) {
        cells.push_back(BrailleCell::from_mask(cell.mask(), "math_accent", span, text));
    }
}

// True when the base's text holds two or more letters (of any script):
// a vector mark then takes its double form.
bool accent_base_is_multi(const Element* base) {
    if (!base) return false;
    int letters = 0;
    for (const char32_t cp : core::to_u32(subtree_text(*base), core::OnInvalidUtf8::replace)) {
        if (core::is_letter(cp) && ++letters >= 2) return true;
    }
    return false;
}

// One side: the direction marker, then each character of the side. An
// empty side writes nothing, not even its marker.
void emit_accent_side(Cells& cells, MathBrailleContext& mctx, const Element* node,
                      std::string_view marker, bool multi) {
    if (!node) return;
    std::string text(core::strip_white_space(element_text(*node)));
    if (text.empty()) text = std::string(core::strip_white_space(subtree_text(*node)));
    if (text.empty()) return;
    emit_structure(cells, mctx, marker, "math_accent_prefix");
    for (const char32_t cp : core::to_u32(text, core::OnInvalidUtf8::replace)) {
        emit_accent_char(cells, mctx, core::to_utf8(cp), multi);
    }
}

}  // namespace

bool is_accent_leaf(const MathBrailleContext& mctx, const Element* node) {
    const auto ch = single_char_leaf(node);
    if (!ch) return false;
    const std::string* role = mctx.profile.math_symbol_role(core::to_utf8(*ch));
    if (role && *role == "accent") return true;
    return is_accent_mark_char((*ch)[0]);
}

bool is_accent_mark_node(const MathBrailleContext& mctx, const Element* node) {
    const auto ch = single_char_leaf(node);
    return ch && mctx.profile.math_accent_mark_kind(core::to_utf8(*ch)) != nullptr;
}

bool is_arrow_mark_node(const Element* node) {
    const auto ch = single_char_leaf(node);
    return ch && is_arrow_mark_char(core::to_utf8(*ch));
}

void emit_accent_char(Cells& cells, MathBrailleContext& mctx, std::string_view ch, bool multi) {
    const std::string text(ch);
    const auto& profile = mctx.profile;
    if (const std::string* kind = profile.math_accent_mark_kind(ch)) {
        append_sequence(cells,
                        profile.math_structure(std::string(markers::ACCENT_MARK_PREFIX) + *kind +
                                               std::string(multi ? markers::ACCENT_MARK_DOUBLE
                                                                 : markers::ACCENT_MARK_SINGLE)),
                        mctx.span, text);
        return;
    }
    // An arrow the math tables give no accent form is no accent of theirs:
    // its cells as a relation (the left arrow 246-25, the two-way arrow
    // 246-25-135) would read as the accent form of another arrow.
    const bool arrow = is_arrow_mark_char(ch);
    if (const auto* symbol = profile.math_symbol(ch); symbol && !arrow) {
        append_sequence(cells, *symbol, mctx.span, text);
        return;
    }
    if (const auto* letter = profile.letter(ch)) {
        append_sequence(cells, *letter, mctx.span, text);
        return;
    }
    // The grave accent is typed as the backquote, whose cell in prose is a
    // quotation mark of computer braille, never an accent over a letter.
    const std::u32string points = core::to_u32(text, core::OnInvalidUtf8::replace);
    const bool grave = points.size() == 1 && (points.front() == 0x0060 || points.front() == 0x0300);
    if (const auto punct = math_prose_punct(profile.punctuation, ch);
        punct && !punct->empty() && !grave) {
        append_sequence(cells, *punct, mctx.span, text);
        return;
    }
    mctx.backend.warnings->warn(
        "MATH_UNKNOWN_SYMBOL", "no braille mapping for accent character " + quoted_literal(ch),
        {.surface = text, .span = mctx.span, .source = std::string(SOURCE)});
    cells.push_back(unknown_cell(text, mctx.span));
}

void emit_accent(Cells& cells, MathBrailleContext& mctx, const Element& elem) {
    const auto [base, under, over] = unpack_under_over(elem);
    if (base) emit_element(cells, mctx, *base);
    const bool multi = accent_base_is_multi(base);
    emit_accent_side(cells, mctx, under, markers::ACCENT_UNDER, multi);
    emit_accent_side(cells, mctx, over, markers::ACCENT_OVER, multi);
    mctx.need_number_sign = true;
}

}  // namespace kelvara::backend::math::handlers
