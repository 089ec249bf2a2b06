// Tables: fenced matrices and determinants written row by row or aligned by
// column, and equation systems; and the sibling walker that recognises them
// among the children of the root, of rows and of table cells.
#include "kelvara/backend/math/context.hpp"
#include "kelvara/backend/math/handlers/handlers.hpp"

namespace kelvara::backend::math::handlers {

void add_matrix_handlers(HandlerTable& table) { (void)table; }

// Until fenced tables are recognised, every sibling goes to its own handler.
void emit_children_with_matrix(Cells& cells, MathBrailleContext& mctx,
                               const std::vector<const Element*>& children) {
    for (const Element* child : children) emit_element(cells, mctx, *child);
}

}  // namespace kelvara::backend::math::handlers
