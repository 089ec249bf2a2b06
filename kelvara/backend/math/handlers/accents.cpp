// Accents and vector marks over and under a base. This family owns no tag:
// the under/over and script handlers call it.
#include "kelvara/backend/math/context.hpp"
#include "kelvara/backend/math/handlers/handlers.hpp"

namespace kelvara::backend::math::handlers {

bool is_accent_leaf(const MathBrailleContext& mctx, const Element* node) {
    (void)mctx;
    (void)node;
    return false;
}

bool is_accent_mark_node(const MathBrailleContext& mctx, const Element* node) {
    (void)mctx;
    (void)node;
    return false;
}

void emit_accent(Cells& cells, MathBrailleContext& mctx, const Element& elem) {
    (void)cells;
    (void)mctx;
    (void)elem;
}

void emit_accent_char(Cells& cells, MathBrailleContext& mctx, std::string_view ch, bool multi) {
    (void)cells;
    (void)mctx;
    (void)ch;
    (void)multi;
}

}  // namespace kelvara::backend::math::handlers
