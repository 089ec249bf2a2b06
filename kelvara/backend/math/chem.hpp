#pragma once
// Chemistry braille inside formulas: molecules with their casing (one
// chemical-formula indicator over bare letters, or a capital sign per
// element), bonds, hydrate dots and arrows, reaction connectors with their
// conditions, chemical subscripts, physical states and ion charges. The
// container, identifier, operator, text, script and under/over handlers
// route here in chemistry mode.
//
// Casing: the children of a chemistry container are grouped into runs of
// element nodes (element identifiers and their scripted forms, with the
// structural bonds between them). Each run is cased on its own: the
// indicator before bare letters when every element has a one-letter symbol,
// a capital sign before every element of an ion, and in a mixed molecule the
// indicator before each run of two or more one-letter elements and the
// capital sign before every other element.
//
// What hangs off a species or an arrow: subscripts in lowered digits (no
// script marker, number sign or close), charges (charge marker, optional
// number, guarded plus or minus), state labels behind one lower-case Latin
// prefix, and reaction conditions in the big-operator limit form (the heat
// mark inline). Every cell comes from the profile; a structure the profile
// lacks writes nothing; an unmapped character warns and leaves a placeholder.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/backend/math/utils.hpp"

namespace kelvara::backend::math {

class MathBrailleContext;

// A chemistry container's children: consecutive element nodes grouped into
// molecules, coefficients and operators through the ordinary handlers.
void emit_children(Cells& cells, MathBrailleContext& mctx,
                   const std::vector<const Element*>& children);
// One molecule with its casing decision.
void emit_molecule(Cells& cells, MathBrailleContext& mctx,
                   const std::vector<const Element*>& nodes);
// The letters of one element symbol `<mi>` (the identifier handler hands
// every `<mi>` here in chemistry mode): the capital sign first when the
// casing run is per element, then the bare letters.
void emit_chem_element(Cells& cells, MathBrailleContext& mctx, const Element& elem);
// A chemistry-specific `<mo>` (hydrate dot, structural bond, reverse arrow,
// gas or precipitate arrow): writes it and answers true, or writes nothing
// and answers false so that the ordinary operator path goes on.
bool emit_operator(Cells& cells, MathBrailleContext& mctx, const Element& elem);
// An ion: the element or group, the optional subscript, the charge.
void emit_charge(Cells& cells, MathBrailleContext& mctx, const Element* base, const Element* sub,
                 const Element* sup);
// The base, then the subscript digits in lowered form.
void emit_subscript(Cells& cells, MathBrailleContext& mctx, const Element* base,
                    const Element* sub);
// A reaction connector with the conditions above and below it.
void emit_connector_with_conditions(Cells& cells, MathBrailleContext& mctx, const Element& elem);
// A physical-state label (the `mtext` of (aq), (s), (l), (g)).
void emit_state(Cells& cells, MathBrailleContext& mctx, const Element& elem);

// ---- shape tests --------------------------------------------------------------

// An `mi`, or a script element whose first child is an `mi`.
bool is_element_node(const Element& node);
// An `mo` carrying `data-bk-chem-bond`.
bool is_structural_bond_node(const Element& node);
// An `msup` or `msubsup` whose first child is an `mi`.
bool is_charge_node(const Element& node);
// The trimmed symbol of an element node; absent for any other node.
std::optional<std::string> element_symbol(const Element& node);
// The heat mark: the node's own text, or failing that all the text inside
// it, trimmed, is "Δ" or "△".
bool is_heat(const Element* node);
// A charge superscript as (magnitude or absent, positive).
std::pair<std::optional<std::string>, bool> parse_charge_sup(const Element* sup);

}  // namespace kelvara::backend::math
