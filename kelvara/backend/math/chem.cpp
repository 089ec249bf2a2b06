#include "kelvara/backend/math/chem.hpp"

#include "kelvara/backend/math/context.hpp"
#include "kelvara/backend/math/dispatch.hpp"

namespace kelvara::backend::math {

// Until the chemistry rules are written, each part goes through the ordinary
// handlers in document order, so that nothing of a chemical formula is lost.

void emit_children(Cells& cells, MathBrailleContext& mctx,
                   const std::vector<const Element*>& children) {
    for (const Element* child : children) emit_element(cells, mctx, *child);
}

void emit_molecule(Cells& cells, MathBrailleContext& mctx,
                   const std::vector<const Element*>& nodes) {
    emit_children(cells, mctx, nodes);
}

void emit_charge(Cells& cells, MathBrailleContext& mctx, const Element* base, const Element* sub,
                 const Element* sup) {
    for (const Element* part : {base, sub, sup}) {
        if (part != nullptr) emit_element(cells, mctx, *part);
    }
}

void emit_subscript(Cells& cells, MathBrailleContext& mctx, const Element* base,
                    const Element* sub) {
    for (const Element* part : {base, sub}) {
        if (part != nullptr) emit_element(cells, mctx, *part);
    }
}

void emit_connector_with_conditions(Cells& cells, MathBrailleContext& mctx, const Element& elem) {
    emit_children(cells, mctx, child_elements(elem));
}

}  // namespace kelvara::backend::math
