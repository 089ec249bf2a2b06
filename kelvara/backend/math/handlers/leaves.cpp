// Identifiers, numbers, operators, spaces and text inside formulas: the
// leaf elements `mi`, `mn`, `mo`, `mspace` and `mtext`.
#include "kelvara/backend/math/context.hpp"
#include "kelvara/backend/math/handlers/handlers.hpp"

namespace kelvara::backend::math::handlers {

void add_leaf_handlers(HandlerTable& table) { (void)table; }

void emit_function_name(Cells& cells, MathBrailleContext& mctx, std::string_view name) {
    (void)cells;
    (void)mctx;
    (void)name;
}

void emit_as_mo(Cells& cells, MathBrailleContext& mctx, std::string_view text) {
    (void)cells;
    (void)mctx;
    (void)text;
}

void warn_unknown_char(MathBrailleContext& mctx, Cells& cells, std::string_view code,
                       std::string_view kind, std::string_view text) {
    (void)mctx;
    (void)cells;
    (void)code;
    (void)kind;
    (void)text;
}

}  // namespace kelvara::backend::math::handlers
