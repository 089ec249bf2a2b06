#pragma once
// Chemistry braille inside formulas: molecules with their casing (one
// chemical-formula indicator over bare letters, or a capital sign per
// element), bonds, hydrate dots and arrows, reaction connectors with their
// conditions, chemical subscripts, physical states and ion charges. The
// container, script and under/over handlers route here in chemistry mode.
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
// An ion: the element or group, the optional subscript, the charge.
void emit_charge(Cells& cells, MathBrailleContext& mctx, const Element* base, const Element* sub,
                 const Element* sup);
// The base, then the subscript digits in lowered form.
void emit_subscript(Cells& cells, MathBrailleContext& mctx, const Element* base,
                    const Element* sub);
// A reaction connector with the conditions above and below it.
void emit_connector_with_conditions(Cells& cells, MathBrailleContext& mctx, const Element& elem);

}  // namespace kelvara::backend::math
