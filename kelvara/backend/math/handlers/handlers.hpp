#pragma once
// The math handler families and the operations they lend each other.
//
// Each family file adds its own rows to the handler table through one
// add_*_handlers function; dispatch_table() merges them in a fixed order
// (containers, leaves, fractions, roots, matrices, scripts, fallback) into
// the table the element dispatcher loads on first use. No tag belongs to two
// families. The accent family owns no tag: its operations serve the
// under/over and script handlers.
//
// Every handler has the shape (cells, context, element): it appends to the
// cell list and returns nothing; children go back through emit_element.
#include <string_view>
#include <vector>

#include "kelvara/backend/math/dispatch.hpp"
#include "kelvara/backend/math/utils.hpp"

namespace kelvara::backend::math {
class MathBrailleContext;
}

namespace kelvara::backend::math::handlers {

// ---- the table ----------------------------------------------------------------

// Every family's rows, merged once in the fixed order.
HandlerTable dispatch_table();
// The handler of every tag the table lacks: emit_unsupported.
Handler fallback_handler();

// One per family (the file of the same name): "math", "mrow".
void add_container_handlers(HandlerTable& table);
// "mi", "mn", "mo", "mspace", "mtext".
void add_leaf_handlers(HandlerTable& table);
// "mfrac" (mfenced is a row by then: the front end rewrites it).
void add_fraction_handlers(HandlerTable& table);
// "msqrt", "mroot".
void add_root_handlers(HandlerTable& table);
// "mtable".
void add_matrix_handlers(HandlerTable& table);
// "msub", "msup", "msubsup", "mmultiscripts", "munder", "mover", "munderover".
void add_script_handlers(HandlerTable& table);
// "mtr", "mtd" (outside a table), "merror".
void add_fallback_handlers(HandlerTable& table);

// ---- containers (containers.cpp) ----------------------------------------------

void emit_math_root(Cells& cells, MathBrailleContext& mctx, const Element& elem);
void emit_mrow(Cells& cells, MathBrailleContext& mctx, const Element& elem);
// The chemistry hand-off of both: the element's children to the chemistry
// child emitter.
void emit_chem_children(Cells& cells, MathBrailleContext& mctx, const Element& elem);

// ---- error and unsupported elements (fallback.cpp) ------------------------------

void emit_merror(Cells& cells, MathBrailleContext& mctx, const Element& elem);
void emit_unsupported(Cells& cells, MathBrailleContext& mctx, const Element& elem);

// ---- identifiers, numbers, operators, spaces, text (leaves.cpp) ----------------

// A name written as a function application: the function prefix, then the
// profile's abbreviation or the name spelled out.
void emit_function_name(Cells& cells, MathBrailleContext& mctx, std::string_view name);
// Whether the last cell written is part of a number: a digit, a lowered
// digit or a separator.
bool ends_digit_run(const Cells& cells) noexcept;
// A bare character given the full operator treatment, as if it were an `mo`.
void emit_as_mo(Cells& cells, MathBrailleContext& mctx, std::string_view text);
// The unknown-character tail: one warning and one placeholder cell. The
// context comes first here, the cell list second.
void warn_unknown_char(MathBrailleContext& mctx, Cells& cells, std::string_view code,
                       std::string_view kind, std::string_view text);

// ---- fractions (fractions.cpp) --------------------------------------------------

// `a / b` typed in a row, written as the fraction of its two operands.
void emit_typed_slash_fraction(Cells& cells, MathBrailleContext& mctx, const Element* numerator,
                               const Element* denominator);
// The fraction of a binomial coefficient when the three siblings are "(", a
// fraction without a rule (alone or alone in a row) and ")"; else nullptr.
const Element* binomial_between(const Element* open, const Element* middle, const Element* close);
// The binomial coefficient of that fraction, written C, its top as the
// subscript and its bottom as the superscript.
void emit_binomial(Cells& cells, MathBrailleContext& mctx, const Element& fraction);

// ---- scripts (scripts.cpp) --------------------------------------------------------

// A base with its scripts, routed as an msubsup of them would be; any of the
// three may be absent.
void emit_scripted(Cells& cells, MathBrailleContext& mctx, const Element* base, const Element* sub,
                   const Element* sup);

// ---- accents (accents.cpp) ------------------------------------------------------

bool is_accent_leaf(const MathBrailleContext& mctx, const Element* node);
bool is_accent_mark_node(const MathBrailleContext& mctx, const Element* node);
// A single arrow (left, right, both ways; spacing or combining) over or under
// a base: an accent of the base.
bool is_arrow_mark_node(const Element* node);
void emit_accent(Cells& cells, MathBrailleContext& mctx, const Element& elem);
void emit_accent_char(Cells& cells, MathBrailleContext& mctx, std::string_view ch,
                      bool multi = false);

// ---- matrices and equation systems (matrices.cpp) ---------------------------------

// The sibling walker of the math root, of rows and of table cells: fenced
// matrices, equation systems and binomial coefficients among the siblings,
// every other child through emit_element.
void emit_children_with_matrix(Cells& cells, MathBrailleContext& mctx,
                               const std::vector<const Element*>& children);

}  // namespace kelvara::backend::math::handlers
