#include "kelvara/backend/music/handlers/handlers.hpp"

namespace kelvara::backend::music::handlers {

HandlerTable build_handler_table() {
    HandlerTable table;
    add_container_handlers(table);
    add_attribute_handlers(table);
    add_barline_handlers(table);
    add_harmony_handlers(table);
    add_direction_handlers(table);
    add_note_handlers(table);
    add_fallback_handlers(table);
    return table;
}

}  // namespace kelvara::backend::music::handlers
