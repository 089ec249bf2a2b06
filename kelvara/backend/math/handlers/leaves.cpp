// Identifiers, numbers, operators, forced line breaks and text inside
// formulas: the leaf elements `mi`, `mn`, `mo`, `mspace` and `mtext`.
//
// Letters follow the letter-sign rule: a class sign (small, capital, Greek
// small, Greek capital) is written only when the class of the open baseline
// letter run changes, so x y shares one sign across the two elements. A
// number opens with the number sign only when the context's latch asks for
// one; operators, letters, text and structures set the latch again. An
// operator takes its profile cells, category indicator and spacing; a
// character the tables lack falls back to a function name, a letter (of a
// type face too), its signs one by one, prose punctuation and last an
// unknown cell with a warning. A letter that carries
// its type face in the character (𝒜, ℝ, 𝐱; faces.hpp) is written as the
// plain letter in that face by mathvariant. Every cell comes from the
// profile and carries the context's current span.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kelvara/backend/digits.hpp"
#include "kelvara/backend/math/chem.hpp"
#include "kelvara/backend/math/context.hpp"
#include "kelvara/backend/math/dispatch.hpp"
#include "kelvara/backend/math/faces.hpp"
#include "kelvara/backend/math/handlers/handlers.hpp"
#include "kelvara/backend/math/utils.hpp"
#include "kelvara/backend/rebase.hpp"
#include "kelvara/core/chars.hpp"
#include "kelvara/core/config/math_markers.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::backend::math::handlers {

namespace {

namespace markers = core::config::math_markers;

using CellList = Cells;
using core::config::CellMask;

// Digit runs of a formula: a non-ASCII digit is a writing error of the
// source, so it is reported rather than folded to its ASCII digit.
const DigitRunPolicy& math_digit_policy() {
    static const DigitRunPolicy policy{
        .roles = DigitRoles{.digit = "math_digit"},
        .fold_nonascii = false,
        .warn_source = std::string(SOURCE),
        .unknown_code = "MATH_UNKNOWN_DIGIT",
        .missing_code = "MATH_MISSING_NUMBER_PART",
    };
    return policy;
}

ir::BrailleCell make_cell(CellMask cell, std::string_view role,
                          const std::optional<core::Span>& span, std::string_view text) {
    return ir::BrailleCell::from_mask(cell.mask(), std::string(role), span, std::string(text));
}

void append_cells(CellList& cells, const core::config::Cells& masks, std::string_view role,
                  const std::optional<core::Span>& span, std::string_view text) {
    for (const CellMask cell : masks) cells.push_back(make_cell(cell, role, span, text));
}

// The characters of `text`, each as its own UTF-8 string; an ill-formed
// byte becomes U+FFFD so that hostile text never stops a formula.
std::u32string code_points(std::string_view text) {
    return core::to_u32(text, core::OnInvalidUtf8::replace);
}

bool has_attribute(const core::Element& elem, std::string_view name) {
    return elem.get(name) != nullptr;
}

// The text of an identifier set in one type face by its mathvariant
// (`face`), or absent. A face carried by the characters themselves (𝐆, ℝ)
// has been turned into its mathvariant before this is asked.
std::optional<std::string> face_letter_base(std::string_view text, const core::Element& elem,
                                            std::string_view face) {
    const std::string* variant = elem.get("mathvariant");
    if (variant == nullptr || *variant != face || text.empty()) return std::nullopt;
    return std::string(text);
}

// Italic is the plain face of a letter, so bold italic (TeX's \boldsymbol,
// Word's bold math run) is bold: its sign is kept and the slant, which
// braille never shows, is not a face of its own.
std::optional<std::string> bold_letter_base(std::string_view text, const core::Element& elem) {
    if (std::optional<std::string> base = face_letter_base(text, elem, "bold")) return base;
    return face_letter_base(text, elem, "bold-italic");
}

std::optional<std::string> double_struck_base(std::string_view text, const core::Element& elem) {
    return face_letter_base(text, elem, "double-struck");
}

bool is_ascii_digits(std::string_view text) noexcept {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The marker of a letter class's sign ("letter_prefix.latin_lower"), named
// without building a string per letter; the profile knows no other class.
std::string_view letter_prefix_name(std::string_view letter_class) {
    static constexpr std::array<std::string_view, 4> names = {
        markers::LETTER_PREFIX_LATIN_LOWER, markers::LETTER_PREFIX_LATIN_UPPER,
        markers::LETTER_PREFIX_GREEK_LOWER, markers::LETTER_PREFIX_GREEK_UPPER};
    for (const std::string_view name : names)
        if (name.substr(name.find('.') + 1) == letter_class) return name;
    return {};
}

// One letter under the letter-sign rule; false (nothing written, no state
// changed) when `ch` is not a letter of the profile.
bool emit_one_letter(CellList& cells, MathBrailleContext& mctx, std::string_view ch) {
    const core::config::BrailleProfile& profile = mctx.profile;
    std::optional<std::string> letter_class = profile.letter_class(ch);
    const CellMask* bare = profile.bare_letter(ch);
    if (!letter_class || bare == nullptr) return false;
    if (mctx.letter_run_class != letter_class) {
        append_cells(cells, profile.math_structure(letter_prefix_name(*letter_class)),
                     "math_identifier", mctx.span, ch);
        mctx.letter_run_class = std::move(letter_class);
    }
    cells.push_back(make_cell(*bare, "math_identifier", mctx.span, ch));
    mctx.need_number_sign = true;
    return true;
}

void emit_styled(CellList& cells, MathBrailleContext& mctx, const StyledText& styled);

void warn(MathBrailleContext& mctx, std::string code, std::string message,
          std::optional<std::string> surface);

// A Greek symbol form (utils.hpp) written as its letter, with a warning that
// the shape was not kept; false when `ch` is none or the profile lacks the
// letter. The warning stands at the form's first use only: a text that
// writes \phi for its one phi writes it in every formula, and the same
// words at each would bury the other warnings.
void warn_greek_variant(MathBrailleContext& mctx, std::string_view ch, std::string_view letter) {
    for (const core::Warning& earlier : mctx.backend.warnings->warnings()) {
        if (earlier.code == "MATH_GREEK_VARIANT" && earlier.surface == ch) return;
    }
    warn(mctx, "MATH_GREEK_VARIANT",
         "no braille sign for the Greek symbol form " + quoted_literal(ch) + "; written as " +
             quoted_literal(letter),
         std::string(ch));
}

bool emit_greek_variant(CellList& cells, MathBrailleContext& mctx, std::string_view ch) {
    const std::optional<std::string_view> letter = greek_variant_letter(ch);
    if (!letter || !emit_one_letter(cells, mctx, *letter)) return false;
    warn_greek_variant(mctx, ch, *letter);
    return true;
}

// Text with every Greek symbol form the profile can write as its letter
// replaced by that letter, each with the identifier's warning; absent when
// the text holds none, so that other text is handed on exactly as it came.
// A form typed in text (\text{ϵ-net}) is the letter a reader knows, as it is
// in an identifier, and prose has no sign for it either.
std::optional<std::string> text_without_greek_variants(MathBrailleContext& mctx,
                                                       std::string_view text) {
    const auto writable = [&](std::string_view ch) {
        const std::optional<std::string_view> letter = greek_variant_letter(ch);
        return letter && mctx.profile.letter_class(*letter) ? letter : std::nullopt;
    };
    const std::u32string points = code_points(text);
    bool any = false;
    for (const char32_t cp : points) any = any || writable(core::to_utf8(cp)).has_value();
    if (!any) return std::nullopt;
    std::string out;
    for (const char32_t cp : points) {
        const std::string ch = core::to_utf8(cp);
        if (const std::optional<std::string_view> letter = writable(ch)) {
            warn_greek_variant(mctx, ch, *letter);
            out += *letter;
        } else {
            out += ch;
        }
    }
    return out;
}

// A mark of prose that a formula borrows, or null where the math tables
// give its cells to a sign or a marker of their own: the literal
// underscore's computer-braille 456 is the vertical bar's, so a\_b would
// read a|b, the full stop's 46 between two operands (a.b) is the Greek
// letter sign, and the number sign 3456 (\#) opens a number. Such a mark
// takes the unknown-symbol warning, as a sign without cells does.
const core::config::Cells* borrowed_prose_mark(const core::config::BrailleProfile& profile,
                                               std::string_view text) {
    const core::config::Cells* punct = math_prose_punct(profile.punctuation, text);
    if (punct == nullptr || punct->empty()) return punct;
    // A mark that opens with the number sign (the prose # of Chinese
    // braille) would read as the start of a number.
    if (profile.number_sign != core::config::CellMask{} && punct->front() == profile.number_sign)
        return nullptr;
    for (const auto& [sign, cells] : profile.math_symbols)
        if (cells == *punct) return nullptr;
    for (const auto& [name, cells] : profile.math_structures)
        if (cells == *punct) return nullptr;
    return punct;
}

// The cells of the full stop ending a formula: the profile's prose "."
// after a word (punctuation.stop_after_word); null for a profile that
// rewrites no stop or has no cells for it.
const core::config::Cells* formula_stop_cells(const core::config::BrailleProfile& profile) {
    const std::string* stop = profile.typed_features().punctuation.stop_after_word.find(".");
    if (stop == nullptr) return nullptr;
    const core::config::Cells* mark = profile.punctuation.find(*stop);
    return mark == nullptr || mark->empty() ? nullptr : mark;
}

// The full stop that closes the formula, or one of its lines (y = 1. before
// the next line of an alignment), is the sentence's: written as the
// profile's prose writes a "." after a word (punctuation.stop_after_word),
// where the computer-braille mark of "." would read as the Greek letter
// sign. False, and nothing written, for any other token or a profile that
// rewrites no stop.
bool emit_closing_full_stop(CellList& cells, MathBrailleContext& mctx, const core::Element& elem) {
    if (mctx.chem) return false;
    const bool ends_line = stripped_text(elem) == "." &&
                           std::find(mctx.closing_marks.begin(), mctx.closing_marks.end(), &elem) !=
                               mctx.closing_marks.end();
    if (&elem != mctx.closing_full_stop && !ends_line) return false;
    const core::config::Cells* mark = formula_stop_cells(mctx.profile);
    if (mark == nullptr) return false;
    mctx.break_letter_run();
    append_cells(cells, *mark, "math_op", mctx.span, ".");
    mctx.need_number_sign = true;
    return true;
}

// One identifier character: letter, else a Greek symbol form as its letter,
// else a letter of a type face (inside a word such as a spelled name), else
// math symbol (as an operator), else prose punctuation, else an unknown
// cell with a warning.
void emit_identifier_char(CellList& cells, MathBrailleContext& mctx, std::string_view ch) {
    if (emit_one_letter(cells, mctx, ch)) return;
    if (emit_greek_variant(cells, mctx, ch)) return;
    if (std::optional<StyledText> styled = styled_text(ch)) {
        emit_styled(cells, mctx, *styled);
        return;
    }
    mctx.break_letter_run();
    const core::config::BrailleProfile& profile = mctx.profile;
    if (profile.math_symbol(ch) != nullptr) {
        emit_as_mo(cells, mctx, ch);
        return;
    }
    const core::config::Cells* punct = borrowed_prose_mark(profile, ch);
    if (punct != nullptr && !punct->empty()) {
        append_cells(cells, *punct, "math_identifier", mctx.span, ch);
        mctx.need_number_sign = true;
        return;
    }
    warn_unknown_char(mctx, cells, "MATH_UNKNOWN_IDENTIFIER", "identifier", ch);
    mctx.need_number_sign = true;
}

bool holds_only_prose_letters(const core::config::BrailleProfile& profile, std::string_view text) {
    const std::u32string points = code_points(text);
    for (const char32_t cp : points)
        if (!is_prose_letter(profile, cp)) return false;
    return !points.empty();
}

// A run of prose letters through the profile's own text translator, as the
// text of an mtext takes it; false (nothing written) without a translator.
bool emit_prose_run(CellList& cells, MathBrailleContext& mctx, std::string_view run) {
    const auto translator = mctx.backend.inline_text_translator("math_text", mctx.span);
    if (!translator) return false;
    mctx.break_letter_run();
    const CellList translated = (*translator)(std::string(run));
    for (ir::BrailleCell& cell : rebase_translated_cells(translated, mctx.span))
        cells.push_back(std::move(cell));
    mctx.need_number_sign = true;
    return true;
}

void emit_each_identifier_char(CellList& cells, MathBrailleContext& mctx, std::string_view text) {
    const std::u32string points = code_points(text);
    std::size_t i = 0;
    while (i < points.size()) {
        std::size_t end = i;
        while (end < points.size() && is_prose_letter(mctx.profile, points[end])) ++end;
        if (end > i) {
            std::string run;
            for (std::size_t k = i; k < end; ++k) run += core::to_utf8(points[k]);
            if (emit_prose_run(cells, mctx, run)) {
                i = end;
                continue;
            }
        }
        emit_identifier_char(cells, mctx, core::to_utf8(points[i]));
        ++i;
    }
}

// Every letter of a type face (bold, double-struck) carries its own class
// sign and font sign; no plain letter on either side shares a sign with it.
void emit_face_letters(CellList& cells, MathBrailleContext& mctx, std::string_view base_text,
                       std::string_view font_marker) {
    mctx.break_letter_run();
    const core::config::BrailleProfile& profile = mctx.profile;
    const core::config::Cells& bold = profile.math_structure(font_marker);
    for (const char32_t cp : code_points(base_text)) {
        const std::string ch = core::to_utf8(cp);
        const std::optional<std::string> letter_class = profile.letter_class(ch);
        const CellMask* bare = profile.bare_letter(ch);
        if (!letter_class || bare == nullptr) {
            emit_identifier_char(cells, mctx, ch);
            continue;
        }
        append_cells(cells, profile.math_structure(letter_prefix_name(*letter_class)),
                     "math_identifier", mctx.span, ch);
        append_cells(cells, bold, "math_font", mctx.span, ch);
        cells.push_back(make_cell(*bare, "math_identifier", mctx.span, ch));
    }
    mctx.break_letter_run();
    mctx.need_number_sign = true;
}

// A word of letters; the run is not ended on entry, so its first letter
// shares the sign of a same-class letter written just before it.
void emit_letter_runs(CellList& cells, MathBrailleContext& mctx, std::string_view text) {
    emit_each_identifier_char(cells, mctx, text);
    mctx.need_number_sign = true;
}

std::string_view without_leading_backslashes(std::string_view name) {
    const std::size_t first = name.find_first_not_of('\\');
    return first == std::string_view::npos ? std::string_view() : name.substr(first);
}

// Per-character writing of a text run when no text translator is present.
// A full-width punctuation mark is accepted here (prose may use it).
void emit_mtext_per_char(CellList& cells, MathBrailleContext& mctx, std::string_view text) {
    const core::config::BrailleProfile& profile = mctx.profile;
    // An opening blank after one already written adds none (see emit_mtext).
    bool opening = last_is_blank(cells);
    for (const char32_t cp : code_points(text)) {
        if (cp == U' ' || cp == U'\u00A0') {
            if (!opening) cells.push_back(ir::blank_cell(mctx.span));
            continue;
        }
        opening = false;
        const std::string ch = core::to_utf8(cp);
        const core::config::Cells* found = profile.math_symbol(ch);
        if (found == nullptr) found = profile.letter(ch);
        if (found == nullptr) {
            const core::config::Cells* punct = profile.punctuation.find(ch);
            if (punct != nullptr && !punct->empty()) found = punct;
        }
        if (found == nullptr || found->empty()) {
            warn_unknown_char(mctx, cells, "MATH_UNKNOWN_TEXT_CHAR", "text char", ch);
            continue;
        }
        append_cells(cells, *found, "math_text", mctx.span, ch);
    }
}

bool holds_non_white_space(std::string_view text) {
    for (const char32_t cp : code_points(text))
        if (!core::is_white_space(cp)) return true;
    return false;
}

std::string replace_no_break_spaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    constexpr std::string_view nbsp = "\u00A0";
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.substr(i, nbsp.size()) == nbsp) {
            out += ' ';
            i += nbsp.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Whether `text` is one letter that the math symbols, not the letters, of
// the profile write (ℏ).
bool is_math_letter(const MathBrailleContext& mctx, std::string_view text) {
    const std::u32string points = code_points(text);
    if (points.size() != 1 || !core::is_letter(points.front())) return false;
    const core::config::Cells* symbol = mctx.profile.math_symbol(text);
    return symbol != nullptr && !symbol->empty() && mctx.profile.letter(text) == nullptr;
}

// Whether `text` is a word of two or more letters of the profile that its
// math tables give neither a sign nor a function name.
bool is_unsigned_letter_word(const MathBrailleContext& mctx, std::string_view text) {
    const core::config::BrailleProfile& profile = mctx.profile;
    const std::u32string points = code_points(text);
    if (points.size() < 2 || profile.math_function(text) != nullptr) return false;
    if (const core::config::Cells* symbol = profile.math_symbol(text); symbol && !symbol->empty())
        return false;
    for (const char32_t cp : points)
        if (!profile.letter_class(core::to_utf8(cp))) return false;
    return true;
}

// Whether `text` is one Greek letter of the profile, or a Greek symbol form
// or a faced letter standing for one, that the math tables give no sign:
// pandoc sets \varsigma, \varpi and \varkappa as operators, which are
// letters of the Greek run they stand in, as the LaTeX reader has them. A
// Latin letter set as an operator keeps the operator's reading.
bool is_unsigned_greek_letter(const MathBrailleContext& mctx, std::string_view text) {
    const core::config::BrailleProfile& profile = mctx.profile;
    if (code_points(text).size() != 1) return false;
    if (const core::config::Cells* symbol = profile.math_symbol(text); symbol && !symbol->empty())
        return false;
    const auto greek = [&](std::string_view ch) {
        const std::optional<std::string> group = profile.letter_class(ch);
        return group && group->starts_with("greek");
    };
    const auto letter = [&](std::string_view ch) {
        if (greek(ch)) return true;
        const std::optional<std::string_view> base = greek_variant_letter(ch);
        return base && greek(*base);
    };
    if (letter(text)) return true;
    const std::optional<StyledText> styled = styled_text(text);
    return styled && letter(styled->base);
}

// The signs a sign is drawn as in print, where it is two of them; empty
// for any other sign.
std::string_view drawn_as(std::string_view text) {
    if (text == "\u2254") return ":=";
    return {};
}

// Whether every character of `text` is a sign the profile writes in a
// formula: a math symbol with cells or a mark of prose punctuation.
bool each_char_has_cells(const core::config::BrailleProfile& profile, std::string_view text) {
    for (const char32_t cp : code_points(text)) {
        const std::string ch = core::to_utf8(cp);
        const core::config::Cells* symbol = profile.math_symbol(ch);
        if (symbol != nullptr && !symbol->empty()) continue;
        const core::config::Cells* punct = borrowed_prose_mark(profile, ch);
        if (punct == nullptr || punct->empty()) return false;
    }
    return true;
}

// Text of a run set in one face (pandoc's bold \textbf as 𝐛𝐨𝐥𝐝 in a bold
// mtext) with the letters of that face as their plain letters, so that it
// reads as the same run typed in plain letters does; absent when it holds
// none. Letters of another face (ℝ in a plain sentence) are left as they are.
std::optional<std::string> text_without_own_face(std::string_view text, const core::Element& elem) {
    const std::string* variant = elem.get("mathvariant");
    if (variant == nullptr) return std::nullopt;
    const std::u32string points = code_points(text);
    bool any = false;
    std::string out;
    for (const char32_t cp : points) {
        const std::optional<StyledChar> styled = styled_char(cp);
        if (styled && styled->variant == *variant) {
            any = true;
            out += core::to_utf8(styled->base);
        } else {
            out += core::to_utf8(cp);
        }
    }
    if (!any) return std::nullopt;
    return out;
}

std::string repeated_operator_hint(std::string_view op) {
    if (op == "<") return " (did you mean \u226A, much-less-than?)";
    if (op == ">") return " (did you mean \u226B, much-greater-than?)";
    return {};
}

void warn(MathBrailleContext& mctx, std::string code, std::string message,
          std::optional<std::string> surface) {
    mctx.backend.warnings->warn(
        std::move(code), std::move(message),
        {.surface = std::move(surface), .span = mctx.span, .source = std::string(SOURCE)});
}

// The Greek letter that, written with its letter sign, takes the same cells
// as `symbol` (the summation sign and sigma in a table that spells the one
// as the operation sign and s); absent when none does. The tables decide:
// a profile whose operators read apart from its letters finds none.
std::optional<std::string> greek_letter_sharing_cells(const core::config::BrailleProfile& profile,
                                                      const core::config::Cells& symbol) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 2> groups = {
        std::pair{std::string_view("lower"), markers::LETTER_PREFIX_GREEK_LOWER},
        std::pair{std::string_view("upper"), markers::LETTER_PREFIX_GREEK_UPPER}};
    for (const auto& [group, prefix_name] : groups) {
        const core::config::Cells& prefix = profile.math_structure(prefix_name);
        if (prefix.empty() || symbol.size() != prefix.size() + 1 ||
            !std::equal(prefix.begin(), prefix.end(), symbol.begin()))
            continue;
        const core::config::DotsTable* letters = profile.fields().greek_letters.find(group);
        if (letters == nullptr) continue;
        for (const auto& [letter, cell] : *letters)
            if (cell == symbol.back()) return letter;
    }
    return std::nullopt;
}

// A sign whose cells are also a Greek letter's is written as the table has
// it, with a warning naming both, so that a transcriber checks the formula.
void warn_if_reads_as_letter(MathBrailleContext& mctx, const core::config::Cells& symbol,
                             std::string_view text) {
    const std::optional<std::string> letter = greek_letter_sharing_cells(mctx.profile, symbol);
    if (!letter || *letter == text) return;
    warn(mctx, "MATH_AMBIGUOUS_CELLS",
         "the cells of " + quoted_literal(text) + " are also those of the Greek letter " +
             quoted_literal(*letter) +
             " in this profile's math tables; check the formula, a reader cannot tell them apart",
         std::string(text));
}

// True when `cell` would read as one more character of a number written
// just before it: a digit, a lowered digit (a denominator) or a separator.
bool continues_number(CellMask cell, const core::config::BrailleProfile& profile) noexcept {
    if (cell.mask() == 0) return false;
    if (cell == profile.decimal_point || cell == profile.thousands_sep) return true;
    for (const auto& [digit, lowered] : profile.math_lower_digits())
        if (lowered == cell) return true;
    for (const auto& [digit, upper] : profile.digits)
        if (upper == cell) return true;
    return false;
}

// The sentence's mark for a mark inside the formula whose cells, after
// the dot 5 standing before them (a script's close, the number-end sign a
// digit run takes), would spell the full stop that ends a formula: the
// semicolon 23 there read as 5-23, the full stop. Such a mark is written as
// the mark of prose the profile names for it where it ends a formula
// (punctuation.ends_formula; the semicolon 56), which no dot 5 runs into.
// Null where the cells read apart, or the profile names no such mark.
const core::config::Cells* mark_apart_from_stop(const CellList& cells, MathBrailleContext& mctx,
                                                const core::config::Cells& symbol,
                                                std::string_view text, bool number_end) {
    const core::config::BrailleProfile& profile = mctx.profile;
    const core::config::Cells* stop_cells = formula_stop_cells(profile);
    if (stop_cells == nullptr || stop_cells->size() != symbol.size() + 1) return nullptr;
    std::uint8_t before = 0;
    if (number_end) {
        const core::config::Cells& end = profile.math_structure(markers::NUMBER_END);
        if (!end.empty()) before = end.back().mask();
    } else if (!cells.empty()) {
        before = cells.back().dot_mask();
    }
    if (before == 0 || before != stop_cells->front().mask() ||
        !std::equal(symbol.begin(), symbol.end(), stop_cells->begin() + 1))
        return nullptr;
    const std::string* form = profile.typed_features().punctuation.ends_formula.find(text);
    if (form == nullptr) return nullptr;
    const core::config::Cells* mark = profile.punctuation.find(*form);
    if (mark == nullptr || mark->empty() || *mark == *stop_cells) return nullptr;
    return mark;
}

// A mark that ends the formula or one of its lines (the comma of x = 1,
// closing a line of an alignment) punctuates the sentence around the
// formula: it is written as the mark of prose the profile names for it
// (punctuation.ends_formula), without the blank a mark inside the formula
// takes, since the line or the formula ends there. Set off from a number
// before it as any sign is whose first cell would read as one more digit.
// False, and nothing written, for any other token or a profile that names
// no such mark.
bool emit_closing_mark(CellList& cells, MathBrailleContext& mctx, const core::Element& elem) {
    if (emit_closing_full_stop(cells, mctx, elem)) return true;
    if (mctx.chem) return false;
    if (std::find(mctx.closing_marks.begin(), mctx.closing_marks.end(), &elem) ==
        mctx.closing_marks.end())
        return false;
    const std::string_view text = stripped_text(elem);
    const core::config::BrailleProfile& profile = mctx.profile;
    const std::string* form = profile.typed_features().punctuation.ends_formula.find(text);
    if (form == nullptr) return false;
    const core::config::Cells* mark = profile.punctuation.find(*form);
    if (mark == nullptr || mark->empty()) return false;
    mctx.break_letter_run();
    if (ends_digit_run(cells) && continues_number(mark->front(), profile))
        emit_structure(cells, mctx, markers::NUMBER_END, "math_op");
    append_cells(cells, *mark, "math_op", mctx.span, text);
    mctx.need_number_sign = true;
    return true;
}

// A type face the profile has no sign for (script, fraktur, sans-serif,
// monospace ...) is never dropped unseen: the letters are
// written plain and the reader is told which face was lost. Upright and
// italic letters are the plain face; bold (upright or italic) and
// double-struck have signs.
void warn_unsigned_face(MathBrailleContext& mctx, const core::Element& elem,
                        std::string_view text) {
    const std::string* variant = elem.get("mathvariant");
    if (variant == nullptr || variant->empty() || *variant == "normal" || *variant == "italic")
        return;
    bool has_letter = false;
    for (const char32_t cp : code_points(text))
        if (mctx.profile.letter_class(core::to_utf8(cp))) has_letter = true;
    if (!has_letter) return;
    warn(mctx, "MATH_TYPEFACE_UNSUPPORTED",
         "no braille sign for the " + *variant + " type face; " + quoted_literal(text) +
             " is written as the plain letter",
         std::string(text));
}

// The tag handlers.

// A LaTeX command the reader does not know (a macro of the document such as
// \abs) arrives as its name and is written as a function name; the reader is
// told which command it was, since its meaning is not in the braille.
void warn_unknown_command(MathBrailleContext& mctx, std::string_view text) {
    if (text.size() < 2 || text.front() != '\\' || text[1] == '\\') return;
    if (mctx.profile.math_function(without_leading_backslashes(text)) != nullptr) return;
    warn(mctx, "MATH_UNKNOWN_COMMAND",
         "unknown command " + quoted_literal(text) +
             " written as its name after the symbol sign; define it in the formula "
             "(\\newcommand) or use a command the reader knows",
         std::string(text));
}

void emit_identifier(CellList& cells, MathBrailleContext& mctx, const core::Element& elem) {
    const std::string_view text = stripped_text(elem);
    if (text.empty()) return;
    if (emit_closing_mark(cells, mctx, elem)) return;
    warn_unknown_command(mctx, text);
    if (const std::optional<StyledText> styled = styled_text(text)) {
        emit_styled(cells, mctx, *styled);
        return;
    }
    if (const std::optional<std::string> base = bold_letter_base(text, elem)) {
        emit_face_letters(cells, mctx, *base, markers::FONT_BOLD);
        return;
    }
    if (const std::optional<std::string> base = double_struck_base(text, elem)) {
        emit_face_letters(cells, mctx, *base, markers::FONT_DOUBLE_STRUCK);
        return;
    }
    warn_unsigned_face(mctx, elem, text);
    if (core::cp_length(text, core::OnInvalidUtf8::replace) > 1) {
        if (mi_routes_to_function(text, mctx.profile)) {
            emit_function_name(cells, mctx, text);
        } else {
            emit_letter_runs(cells, mctx, text);
        }
        return;
    }
    emit_each_identifier_char(cells, mctx, text);
}

void emit_mi(CellList& cells, MathBrailleContext& mctx, const core::Element& elem) {
    // In chemistry an identifier is an element symbol.
    if (mctx.chem) {
        emit_chem_element(cells, mctx, elem);
        return;
    }
    emit_identifier(cells, mctx, elem);
}

// The face signs of the tables (bold, double-struck) stand before a letter;
// none is given for a digit. A number set in a face that is no plain face
// (the bold or double-struck 1 of an all-ones vector or an indicator) is
// written as its plain digits, and the reader is told which face was lost,
// as for a letter whose face has no sign.
void warn_unsigned_digit_face(MathBrailleContext& mctx, const core::Element& elem,
                              std::string_view text) {
    const std::string* variant = elem.get("mathvariant");
    if (variant == nullptr || variant->empty() || *variant == "normal" || *variant == "italic")
        return;
    // Bold italic is bold, as for a letter.
    const std::string face = *variant == "bold-italic" ? std::string("bold") : *variant;
    warn(mctx, "MATH_TYPEFACE_UNSUPPORTED",
         "no braille sign for the " + face + " type face of a digit; " + quoted_literal(text) +
             " is written as the plain digits",
         std::string(text));
}

void emit_mn(CellList& cells, MathBrailleContext& mctx, const core::Element& elem) {
    std::string_view text = stripped_text(elem);
    if (text.empty()) return;
    // Digits of a type face (𝟐) are written as the plain digits, as a
    // number in any mathvariant is; the face lost is warned.
    const std::optional<StyledText> styled = styled_text(text);
    if (styled) {
        core::Element faced("mn");
        faced.set("mathvariant", std::string(styled->variant));
        warn_unsigned_digit_face(mctx, faced, styled->base);
        text = styled->base;
    } else {
        warn_unsigned_digit_face(mctx, elem, text);
    }
    mctx.break_letter_run();
    const bool want_sign = mctx.need_number_sign && mctx.profile.typed_features().math.number_sign;
    const std::optional<core::Span> span = mctx.span;
    emit_digit_run(cells, text,
                   {.profile = mctx.profile,
                    .warnings = *mctx.backend.warnings,
                    .policy = math_digit_policy(),
                    .want_number_sign = want_sign,
                    .span_at = [span](std::size_t) { return span; },
                    .number_sign_span = span});
    mctx.need_number_sign = false;
}

// A character that carries its face (𝒜, ℝ, 𝟐) is written as its base in
// that face's mathvariant, so that it takes the same signs, or the same
// warning, as the face given by markup.
void emit_styled(CellList& cells, MathBrailleContext& mctx, const StyledText& styled) {
    core::Element plain(is_ascii_digits(styled.base) ? "mn" : "mi");
    plain.text = styled.base;
    plain.set("mathvariant", std::string(styled.variant));
    if (plain.tag == "mn") {
        emit_mn(cells, mctx, plain);
    } else {
        emit_identifier(cells, mctx, plain);
    }
}

void emit_mo(CellList& cells, MathBrailleContext& mctx, const core::Element& elem) {
    const std::string_view text = stripped_text(elem);
    if (emit_closing_mark(cells, mctx, elem)) return;
    // pandoc sets \log and \sin as operators and the LaTeX reader \lim; a
    // profile with neither a sign nor a function name for the word writes
    // it as the identifier of those letters, in the same letter run, so no
    // letter is lost and every route reads alike.
    if (!mctx.chem && elem.get("data-bk-warn") == nullptr &&
        (is_unsigned_letter_word(mctx, text) || is_unsigned_greek_letter(mctx, text))) {
        emit_identifier(cells, mctx, elem);
        return;
    }
    // So is a letter that carries its face (pandoc sets \ell's ℓ as an
    // operator): in the same letter run, as the identifier is (a_ℓ).
    if (!mctx.chem && elem.get("data-bk-warn") == nullptr && code_points(text).size() == 1 &&
        mctx.profile.letter(text) == nullptr) {
        if (const std::optional<StyledText> styled = styled_text(text)) {
            emit_styled(cells, mctx, *styled);
            return;
        }
    }
    mctx.break_letter_run();
    if (const std::string* flag = elem.get("data-bk-warn"); flag && *flag == "repeated-operator") {
        warn(mctx, "MATH_REPEATED_OPERATOR",
             "consecutive duplicate operator " + quoted_literal(text) + "; likely a typo" +
                 repeated_operator_hint(text) + " \u2014 translated faithfully as written",
             text.empty() ? std::nullopt : std::optional<std::string>(std::string(text)));
    }
    // Chemistry operators (bonds, hydrate dots, arrows) first; the others
    // follow the ordinary rules below.
    if (mctx.chem && emit_operator(cells, mctx, elem)) return;
    if (text.empty()) return;

    const core::config::BrailleProfile& profile = mctx.profile;
    // An entry without cells counts as no symbol: the fallbacks decide.
    const core::config::Cells* symbol = profile.math_symbol(text);
    if (symbol != nullptr && symbol->empty()) symbol = nullptr;
    const std::string* role = profile.math_symbol_role(text);
    const auto [space_before, space_after] = profile.math_symbol_spaces(text);
    const bool spacing = profile.typed_features().math.op_spacing;

    if (symbol != nullptr && role == nullptr) {
        warn(mctx, "MATH_SYMBOL_MISSING_ROLE",
             "math symbol " + quoted_literal(text) + " has cells but no role; defaulting to op",
             std::string(text));
    }
    const std::string cell_role =
        std::string(cell_role_for(role ? std::string_view(*role) : "", "math_op"));

    if (symbol == nullptr) {
        const std::size_t length = core::cp_length(text, core::OnInvalidUtf8::replace);
        if (length > 1 && profile.math_function(text) != nullptr) {
            emit_function_name(cells, mctx, text);
            return;
        }
        if (length == 1) {
            if (const core::config::Cells* letter = profile.letter(text)) {
                append_cells(cells, *letter, "math_identifier", mctx.span, text);
                mctx.need_number_sign = true;
                return;
            }
            // A Greek symbol form given as an operator (Word's equation
            // editor sets some so) is the letter, as it is as an identifier.
            if (emit_greek_variant(cells, mctx, text)) return;
            // A letter that carries its face (pandoc sets \ell's ℓ as an
            // operator) is the identifier the LaTeX reader makes of it, with
            // its face's signs or its face's warning.
            if (const std::optional<StyledText> styled = styled_text(text)) {
                emit_styled(cells, mctx, *styled);
                return;
            }
        }
        // A run of signs in one operator (pandoc's := for a colon and an
        // equals sign) is written sign by sign, as the two operators it is.
        if (length > 1 && each_char_has_cells(profile, text)) {
            for (const char32_t cp : code_points(text)) emit_as_mo(cells, mctx, core::to_utf8(cp));
            return;
        }
        // A sign print draws as two others (the definition sign ≔ as a
        // colon and an equals sign), where the tables hold no cells of its
        // own, is written as those signs.
        if (const std::string_view drawn = drawn_as(text);
            !drawn.empty() && each_char_has_cells(profile, drawn)) {
            for (const char32_t cp : code_points(drawn)) emit_as_mo(cells, mctx, core::to_utf8(cp));
            return;
        }
        const core::config::Cells* punct = borrowed_prose_mark(profile, text);
        if (punct != nullptr && !punct->empty()) {
            append_cells(cells, *punct, "math_op", mctx.span, text);
            mctx.need_number_sign = true;
            return;
        }
        // Words set as an operator (a reader's guess at 表面) are prose too.
        if (holds_only_prose_letters(profile, text) && emit_prose_run(cells, mctx, text)) return;
        warn_unknown_char(mctx, cells, "MATH_UNKNOWN_SYMBOL", "symbol", text);
        mctx.need_number_sign = true;
        return;
    }

    if (spacing && space_before && !cells.empty() && !last_is_blank(cells) &&
        !previous_suppresses_space_before(cells)) {
        // Inside a matrix row a blank separates the elements, so the space
        // before an operator takes the profile's matrix operator mark.
        const core::config::Cells& mark = profile.math_structure(markers::MATRIX_OP_PREFIX);
        if (mctx.in_matrix_cell && !mark.empty()) {
            append_cells(cells, mark, "math_op", mctx.span, text);
        } else {
            cells.push_back(ir::blank_cell(mctx.span));
        }
    }
    const bool tight = has_attribute(elem, "data-bk-tight");
    const std::string* indicator = profile.math_symbol_indicator(text);
    // A sign written against a number whose first cell could be read as one
    // more digit of it (plus after 6 reads as the denominator 6) is set off
    // by the profile's number-end sign. A tight separator is part of the
    // number and takes none.
    if (!tight && indicator == nullptr && !mctx.chem) {
        const bool number_end = ends_digit_run(cells) && continues_number(symbol->front(), profile);
        if (const core::config::Cells* apart =
                mark_apart_from_stop(cells, mctx, *symbol, text, number_end))
            symbol = apart;
    }
    if (!tight && ends_digit_run(cells)) {
        const core::config::Cells* first = symbol;
        if (indicator != nullptr) {
            const core::config::Cells& marker =
                profile.math_structure(std::string(markers::INDICATOR_PREFIX) + *indicator);
            if (!marker.empty()) first = &marker;
        }
        if (continues_number(first->front(), profile))
            emit_structure(cells, mctx, markers::NUMBER_END, cell_role);
    }
    if (indicator != nullptr) {
        emit_structure(cells, mctx, std::string(markers::INDICATOR_PREFIX) + *indicator, cell_role);
    }
    warn_if_reads_as_letter(mctx, *symbol, text);
    append_cells(cells, *symbol, cell_role, mctx.span, text);
    if (spacing && space_after && !tight) cells.push_back(ir::blank_cell(mctx.span));

    // A thousands-grouping comma keeps the digit run going.
    const bool tight_punct = tight && role != nullptr && *role == "punct";
    if ((role == nullptr || is_number_breaking_role(*role)) && !tight_punct)
        mctx.need_number_sign = true;
}

void emit_mspace(CellList& cells, MathBrailleContext& mctx, const core::Element& elem) {
    // A gap of an em or more parts what it stands between (two formulas, a
    // formula and its condition), as a blank does: without it a\qquad b
    // read as the product ab. Inside a matrix a blank parts the columns, and
    // thinner spaces are the spacing of one expression; both stay unwritten.
    if (is_wide_space(elem)) {
        if (mctx.chem || mctx.in_matrix_cell || cells.empty() || last_is_blank(cells)) return;
        mctx.break_letter_run();
        cells.push_back(ir::blank_cell(mctx.span));
        mctx.need_number_sign = true;
        return;
    }
    const std::string* linebreak = elem.get("linebreak");
    if (linebreak == nullptr || *linebreak != "newline") return;
    mctx.break_letter_run();
    const bool collapses =
        !cells.empty() && cells.back().role() && *cells.back().role() == "line_break";
    if (!collapses) cells.push_back(ir::line_break_cell(mctx.span));
    mctx.need_number_sign = true;
}

// The relation signs of the math tables that the prose wrote in `translated`
// otherwise than the formula writes them: in other cells (prose keeps = glued
// to a word, a setting or acute=, in its computer-braille cell, which reads
// as no sign in a formula and as a final in Chinese braille), or with other
// blanks beside it (a mini-formula the prose finds, a=b, takes a blank after
// the sign only, which the formula's rule spaces on both sides or neither).
// A side at the end of the run is the formula's to space and is not judged.
std::u32string relations_prose_writes_apart(const MathBrailleContext& mctx,
                                            const CellList& translated) {
    const bool spacing = mctx.profile.typed_features().math.op_spacing;
    std::u32string found;
    for (std::size_t k = 0; k < translated.size(); ++k) {
        const ir::BrailleCell& cell = translated[k];
        const std::optional<std::string>& source = cell.source_text();
        if (!source) continue;
        const std::u32string points = code_points(*source);
        if (points.size() != 1 || points.front() > 0x7F) continue;
        const std::string* role = mctx.profile.math_symbol_role(*source);
        const core::config::Cells* symbol = mctx.profile.math_symbol(*source);
        if (role == nullptr || *role != "rel" || symbol == nullptr || symbol->empty()) continue;
        if (found.find(points.front()) != std::u32string::npos) continue;
        const auto [space_before, space_after] = mctx.profile.math_symbol_spaces(*source);
        const std::size_t last = k + symbol->size() - 1;
        const bool same_cells = last < translated.size() &&
                                std::equal(symbol->begin(), symbol->end(),
                                           translated.begin() + static_cast<std::ptrdiff_t>(k),
                                           [](const auto& want, const ir::BrailleCell& have) {
                                               return want.mask() == have.dot_mask();
                                           });
        const bool spaced_otherwise =
            same_cells && ((k > 0 && translated[k - 1].is_blank() != (spacing && space_before)) ||
                           (last + 1 < translated.size() &&
                            translated[last + 1].is_blank() != (spacing && space_after)));
        if (cell.dot_mask() != symbol->front().mask() || spaced_otherwise) found += points.front();
        if (same_cells) k = last;
    }
    return found;
}

// A text run with those signs: the words between them through the prose,
// each sign the relation of the formula with its own blanks (the blanks
// typed beside it are those).
void emit_text_around_relations(CellList& cells, MathBrailleContext& mctx, std::string_view text,
                                std::u32string_view relations) {
    const std::u32string points = code_points(replace_no_break_spaces(text));
    std::u32string piece;
    const auto flush = [&](bool before_sign) {
        std::size_t end = piece.size();
        if (before_sign)
            while (end > 0 && core::is_white_space(piece[end - 1])) --end;
        const std::string run = core::to_utf8(std::u32string_view(piece).substr(0, end));
        piece.clear();
        if (holds_non_white_space(run)) emit_prose_run(cells, mctx, run);
    };
    bool after_sign = false;
    for (const char32_t cp : points) {
        if (relations.find(cp) != std::u32string_view::npos) {
            flush(true);
            emit_as_mo(cells, mctx, core::to_utf8(cp));
            after_sign = true;
            continue;
        }
        if (after_sign && piece.empty() && core::is_white_space(cp)) continue;
        after_sign = false;
        piece += cp;
    }
    flush(false);
    mctx.need_number_sign = true;
}

// One word of Latin letters that mixes capitals and small letters (Re, Im,
// Var): the name an upright \mathrm would give. The prose rule writes its
// small letters after the capital with no sign, which inside a formula,
// where a letter sign holds for the letters after it, reads as capitals.
bool is_mixed_case_latin_word(std::string_view text) noexcept {
    bool upper = false;
    bool lower = false;
    for (const char ch : text) {
        if (ch >= 'A' && ch <= 'Z') {
            upper = true;
        } else if (ch >= 'a' && ch <= 'z') {
            lower = true;
        } else {
            return false;
        }
    }
    return upper && lower;
}

void emit_mtext(CellList& cells, MathBrailleContext& mctx, const core::Element& elem) {
    if (const std::string_view word = core::strip_white_space(element_text(elem));
        !mctx.chem && word == element_text(elem) && is_mixed_case_latin_word(word)) {
        core::Element upright("mi");
        upright.text = std::string(word);
        upright.set("mathvariant", "normal");
        emit_identifier(cells, mctx, upright);
        return;
    }
    // A physical-state label such as (aq) is no text.
    if (mctx.chem && elem.get("data-bk-chem-state") != nullptr) {
        mctx.break_letter_run();
        emit_state(cells, mctx, elem);
        return;
    }
    const std::optional<std::string> plain_face = text_without_own_face(element_text(elem), elem);
    const std::string_view given = plain_face ? std::string_view(*plain_face) : element_text(elem);
    const std::optional<std::string> folded = text_without_greek_variants(mctx, given);
    const std::string_view text = folded ? std::string_view(*folded) : given;
    // The readers take every letter outside ASCII and Greek for text, so
    // 𝒜 or ℝ typed in Word arrives here; letters of a math face are never
    // prose and are written as the identifier they are.
    // Such a letter shares the sign of a letter of its class just before it,
    // as the identifier does (a_ℓ).
    if (const std::optional<StyledText> styled = styled_text(core::strip_white_space(text))) {
        emit_styled(cells, mctx, *styled);
        return;
    }
    mctx.break_letter_run();
    // So is a letterlike sign of the math table (ℏ), which prose has no
    // cell for.
    if (const std::string_view one = core::strip_white_space(text); is_math_letter(mctx, one)) {
        emit_as_mo(cells, mctx, one);
        mctx.need_number_sign = true;
        return;
    }
    const auto translator = mctx.backend.inline_text_translator("math_text", mctx.span);
    if (translator && holds_non_white_space(text)) {
        const CellList translated = (*translator)(replace_no_break_spaces(text));
        const std::u32string relations = relations_prose_writes_apart(mctx, translated);
        if (!relations.empty()) {
            emit_text_around_relations(cells, mctx, text, relations);
            return;
        }
        // The text's opening blank is the one already written before it (a
        // relation's, \quad's, a comma's): one blank parts them, not two.
        const bool blank_before = last_is_blank(cells);
        bool opening = true;
        for (ir::BrailleCell& cell : rebase_translated_cells(translated, mctx.span)) {
            if (opening && blank_before && cell.is_blank()) continue;
            opening = false;
            cells.push_back(std::move(cell));
        }
    } else {
        emit_mtext_per_char(cells, mctx, text);
    }
    mctx.need_number_sign = true;
}

}  // namespace

// Cell roles of a digit run: the cells a reader takes as one number.
bool ends_digit_run(const CellList& cells) noexcept {
    if (cells.empty()) return false;
    const auto& role = cells.back().role();
    if (!role) return false;
    return *role == "math_digit" || *role == "math_digit_lower" || *role == "decimal_point" ||
           *role == "thousands_sep";
}

void warn_unknown_char(MathBrailleContext& mctx, CellList& cells, std::string_view code,
                       std::string_view kind, std::string_view text) {
    std::string message = "no braille mapping for math ";
    message += kind;
    message += ' ';
    message += quoted_literal(text);
    if (const std::optional<std::string> hint = core::nonstandard_char_hint(text);
        hint && !hint->empty()) {
        message += " \u2014 ";
        message += *hint;
    }
    warn(mctx, std::string(code), std::move(message), std::string(text));
    cells.push_back(unknown_cell(std::string(text), mctx.span));
}

void emit_function_name(CellList& cells, MathBrailleContext& mctx, std::string_view name) {
    emit_structure(cells, mctx, markers::INDICATOR_SYMBOL, "math_function_prefix");
    const std::string_view lookup = without_leading_backslashes(name);
    if (const core::config::Cells* registered = mctx.profile.math_function(lookup)) {
        append_cells(cells, *registered, "math_function_name", mctx.span, name);
    } else {
        emit_each_identifier_char(cells, mctx, lookup);
    }
    mctx.break_letter_run();
    mctx.need_number_sign = true;
}

void emit_as_mo(CellList& cells, MathBrailleContext& mctx, std::string_view text) {
    core::Element mo("mo");
    mo.text = std::string(text);
    emit_mo(cells, mctx, mo);
}

void add_leaf_handlers(HandlerTable& table) {
    table.insert_or_assign("mi", emit_mi);
    table.insert_or_assign("mn", emit_mn);
    table.insert_or_assign("mo", emit_mo);
    table.insert_or_assign("mspace", emit_mspace);
    table.insert_or_assign("mtext", emit_mtext);
}

}  // namespace kelvara::backend::math::handlers
