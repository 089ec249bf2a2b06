// The two grouping elements, the root `math` and the row `mrow`: neither
// writes a cell of its own. Their children go to the chemistry child emitter
// in chemistry mode, otherwise to the sibling walker; a row shaped `a / b`
// is written as a fraction so that a typed slash reads like a built one.
// Text standing directly inside either element is not translated.
#include "kelvara/backend/math/chem.hpp"
#include "kelvara/backend/math/context.hpp"
#include "kelvara/backend/math/handlers/handlers.hpp"

namespace kelvara::backend::math::handlers {

void emit_chem_children(Cells& cells, MathBrailleContext& mctx, const Element& elem) {
    emit_children(cells, mctx, child_elements(elem));
}

void emit_math_root(Cells& cells, MathBrailleContext& mctx, const Element& elem) {
    if (mctx.chem) {
        emit_chem_children(cells, mctx, elem);
        return;
    }
    emit_children_with_matrix(cells, mctx, child_elements(elem));
}

void emit_mrow(Cells& cells, MathBrailleContext& mctx, const Element& elem) {
    // No typed-slash fraction in chemistry mode.
    if (mctx.chem) {
        emit_chem_children(cells, mctx, elem);
        return;
    }
    const std::vector<const Element*> children = child_elements(elem);
    if (is_typed_slash_mrow(&elem)) {
        emit_typed_slash_fraction(cells, mctx, children[0], children[2]);
        return;
    }
    emit_children_with_matrix(cells, mctx, children);
}

void add_container_handlers(HandlerTable& table) {
    table.insert_or_assign("math", emit_math_root);
    table.insert_or_assign("mrow", emit_mrow);
}

}  // namespace kelvara::backend::math::handlers
