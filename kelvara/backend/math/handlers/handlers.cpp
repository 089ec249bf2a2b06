#include "kelvara/backend/math/handlers/handlers.hpp"

namespace kelvara::backend::math::handlers {

HandlerTable dispatch_table() {
    HandlerTable table;
    add_container_handlers(table);
    add_leaf_handlers(table);
    add_fraction_handlers(table);
    add_root_handlers(table);
    add_matrix_handlers(table);
    add_script_handlers(table);
    add_fallback_handlers(table);
    return table;
}

Handler fallback_handler() { return emit_unsupported; }

}  // namespace kelvara::backend::math::handlers
