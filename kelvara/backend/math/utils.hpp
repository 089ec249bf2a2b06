#pragma once
// Helpers shared by every math handler: reading a `data-bk-span` value,
// writing a named structural marker from the profile, unpacking script and
// under/over children, judging the tail of the output before a blank,
// placeholder cells, the per-character fallback of a formula without a tree,
// the prose-punctuation fallback, and the shape predicates that choose the
// compact fraction and script forms. Only emit_structure writes anything;
// every other helper reads its arguments and returns a value. None of them
// calls back into the element dispatcher.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/config/cell_mask.hpp"
#include "kelvara/core/config/helpers.hpp"
#include "kelvara/core/config/math_markers.hpp"
#include "kelvara/core/span.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/braille.hpp"

namespace kelvara::core::config {
class BrailleProfile;
}

namespace kelvara::backend::math {

class MathBrailleContext;

using Cells = std::vector<ir::BrailleCell>;
using core::Element;

// Warnings of the math backend name this source.
inline constexpr std::string_view SOURCE = "backend.math";

// ---- role tables ------------------------------------------------------------

// Symbol-table role to the role of the symbol's cells. Each caller has its
// own default for a role outside the table.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> ROLE_TO_CELL_ROLE = {
    {{"op", "math_op"},
     {"rel", "math_rel"},
     {"delim", "math_delim"},
     {"punct", "math_punct"},
     {"shape", "math_shape"},
     {"big_op", "math_big_op"}}};

// The cell role for a symbol-table role, or `fallback` outside the table.
std::string_view cell_role_for(std::string_view symbol_role, std::string_view fallback) noexcept;

// Symbol-table roles after which the next digit run starts a new number.
inline constexpr std::array<std::string_view, 6> NUMBER_BREAKING_ROLES = {
    "op", "rel", "delim", "punct", "shape", "big_op"};
bool is_number_breaking_role(std::string_view symbol_role) noexcept;

// Cell roles after which an operator stands in a unary position.
inline constexpr std::array<std::string_view, 3> UNARY_CONTEXT_ROLES = {"math_op", "math_rel",
                                                                        "math_big_op"};
// Opening delimiters (by source text) after which the same holds.
inline constexpr std::array<std::string_view, 3> OPEN_DELIMS = {"(", "[", "{"};
// The signs opening a script, after which the same holds: a relation that
// opens a script (deg^{\leftrightarrow}, x_{\leq n}) has no operand before it.
inline constexpr std::array<std::string_view, 2> SCRIPT_OPENING_ROLES = {"math_subscript",
                                                                         "math_superscript"};
// Prose punctuation a formula never borrows: the horizontal ellipsis.
inline constexpr std::array<std::string_view, 1> MATH_REJECTED_PROSE_PUNCT = {"\u2026"};

// ---- element access ---------------------------------------------------------

// The element's own leading text, empty when absent.
std::string_view element_text(const Element& elem) noexcept;
// The same without the surrounding white space.
std::string_view stripped_text(const Element& elem) noexcept;
// The element children in document order (comments and processing
// instructions left out).
std::vector<const Element*> child_elements(const Element& elem);
// The token a formula or one of its parts ends with: the last child of
// rows, styles, tables, their rows and cells, after any trailing space or
// empty delimiter, when it is a token (mi, mo) with text and no children;
// null otherwise. A token in a script or a fraction ends nothing.
const Element* last_token(const Element& root);
// The table that a table of one row and one cell holds alone (through rows
// and styles of one child: TeX's align around aligned, as Sphinx writes a
// block of several lines), null for any other table: the outer one adds no
// layout of its own.
const Element* table_held_alone(const Element& mtable);
// The number of element children.
std::size_t child_element_count(const Element& elem) noexcept;
// True when the element has no element child.
bool is_bare(const Element& elem) noexcept;
// All the text of the subtree in document order: the element's own text,
// then each descendant's text and tail; the element's own tail is not part
// of it. Walked with a work list.
std::string subtree_text(const Element& elem);

// A value quoted for a warning message: single quotes, or double quotes when
// it holds a single quote and no double quote; escapes for backslash, the
// quote, tab, line feed, carriage return and every character that does not
// print.
std::string quoted_literal(std::string_view text);

// ---- emission helpers -------------------------------------------------------

// "start,end" (blanks allowed around each integer) as a span; absent for a
// missing or empty value, a value that does not parse, a negative start or
// an end before the start.
std::optional<core::Span> parse_bk_span(const std::string* value);
std::optional<core::Span> parse_bk_span(std::string_view value);

// Ends the letter run, then appends the profile's cells for the marker, each
// with `role` and the context's span, no source text. A marker the profile
// lacks writes nothing. The number-sign latch is left alone.
void emit_structure(Cells& cells, MathBrailleContext& mctx, std::string_view name,
                    std::string_view role);

// The slots of a script or under/over element by position; absent slots are
// null.
struct ScriptSlots {
    const Element* base = nullptr;
    const Element* sub = nullptr;  // the under script of an under/over element
    const Element* sup = nullptr;  // the over script
};
ScriptSlots unpack_script(const Element& elem);
ScriptSlots unpack_under_over(const Element& elem);

// True for a space of print at least one em wide (\quad, \qquad): the gap
// that sets two formulas, or a formula and its condition, apart.
bool is_wide_space(const Element& elem);
// True when the formula's last element, past any container, is such a space.
bool ends_with_wide_space(const Element& root);

// The white space a text holds where it opens or closes a formula, or a
// line of one, parts it from nothing: the blanks it wrote there are dropped
// from cells[from...] (the formula's or the line's cells), as a wide space
// there writes none. `root` is the formula or the line (a table row), read
// through rows, styles and cells and past spaces thinner than an em.
void drop_edge_text_spaces(Cells& cells, std::size_t from, const Element& root);
// The blanks a text opening `root` wrote at cells[from...] for its leading
// white space, dropped (an element of a row after the blank that parts it
// from the one before).
void drop_leading_text_spaces(Cells& cells, std::size_t from, const Element& root);

// True when the last cell is a blank or a line break (judged by role only).
bool last_is_blank(const Cells& cells) noexcept;
// True when the last cell puts an operator in unary position: an operator,
// relation or big operator, an opening delimiter or a script sign.
bool previous_suppresses_space_before(const Cells& cells) noexcept;

// The placeholder: no dots, role "unknown", the text and the span.
ir::BrailleCell unknown_cell(std::string text, std::optional<core::Span> span);

// The reason a soft error element gives for its character: the
// non-standard-character hint when one applies, else "unsupported character"
// and the quoted text.
std::string describe_nonstandard_char(std::string_view text);

// The prose punctuation cells a formula may borrow for `text`, or null: a
// full-width form and the ellipsis are never borrowed.
const core::config::Cells* math_prose_punct(const core::config::CellTable& punctuation,
                                            std::string_view text);

// One placeholder per code point of the surface, each with a one-character
// span counted from the start of `span` (no spans without one).
Cells fallback_surface(std::string_view surface, std::optional<core::Span> span);

// ---- structure predicates -----------------------------------------------------

// Tags that form one braille unit on their own.
inline constexpr std::array<std::string_view, 11> SINGLE_STRUCTURE_TAGS = {
    "mi",   "mn",      "mfrac",  "msqrt", "mroot",     "msub",
    "msup", "msubsup", "munder", "mover", "munderover"};
inline constexpr std::array<std::string_view, 6> SCRIPT_LIKE_TAGS = {
    "msub", "msup", "msubsup", "munder", "mover", "munderover"};

bool is_typed_slash_mrow(const Element* elem);
// The Greek letter a Greek symbol form (U+03D5 for \phi) varies, or absent.
std::optional<std::string_view> greek_variant_letter(std::string_view ch) noexcept;
// An ideograph or kana no math table writes: a word of prose inside the
// formula, read as the text of an mtext is.
bool is_prose_letter(const core::config::BrailleProfile& profile, char32_t cp);
bool mi_routes_to_function(std::string_view text, const core::config::BrailleProfile& profile);
bool is_function_head(const Element* elem, const core::config::BrailleProfile& profile);
bool is_function_application(const Element* elem, const core::config::BrailleProfile& profile);
bool is_single_structure(const Element* elem);
const Element* peel_single_mrow(const Element* elem);
bool antoine_applies(const Element* numerator, const Element* denominator,
                     const core::config::BrailleProfile& profile);
bool is_self_fenced(const Element* elem, const core::config::BrailleProfile& profile);
bool fraction_simplifiable(const Element* numerator, const Element* denominator,
                           const core::config::BrailleProfile& profile);
bool fraction_operand_is_term(const Element* elem, const core::config::BrailleProfile& profile);
bool fraction_renders_simple(const Element* elem, const core::config::BrailleProfile& profile);
bool is_atomic(const Element* elem);
bool is_single_digit_mn(const Element* elem);
bool is_digits_mn(const Element* elem);
bool is_single_char_mi(const Element* elem);

// ---- identifier-run coalescing ---------------------------------------------------

// Shared, never changed after building: an unchanged subtree belongs to the
// input tree and to the coalesced one at once.
using ElementRef = std::shared_ptr<const Element>;
using ChildList = std::vector<ElementRef>;

// Tags whose children form a sequence in which identifier runs may merge.
inline constexpr std::array<std::string_view, 4> SEQUENCE_CONTAINER_TAGS = {"mtd", "mrow", "math",
                                                                            "msqrt"};

// Merges, among the children of sequence containers, runs of one-character
// identifiers that spell a registered function name (longest first) into
// one `mi`, then runs of two or more single letters into one letter word.
// Returns `elem` itself when nothing merged at it or below it, else a new
// element sharing every unchanged subtree; the input is never changed. A
// `data-bk-chem` subtree is returned whole without descending.
ElementRef coalesce_identifier_runs(const ElementRef& elem,
                                    const core::config::BrailleProfile& profile);
// Each returns absent when nothing merged (the list is unchanged), else the
// new list.
std::optional<ChildList> merge_function_name_runs(const ChildList& children,
                                                  const core::config::BrailleProfile& profile);
std::optional<ChildList> merge_letter_word_runs(const ChildList& children,
                                                const core::config::BrailleProfile& profile);
// Whether an element may join a letter word: a bare `mi` of one letter of
// the profile's letter tables, with no attribute but "data-bk-span" and an
// upright or italic "mathvariant".
bool is_letter_run_mi(const Element* elem, const core::config::BrailleProfile& profile);

// True for a Unicode digit (numeric type decimal or digit).
bool is_unicode_digit(char32_t cp) noexcept;

}  // namespace kelvara::backend::math
