// Directions: dynamics, words, hairpins and tempo marks.
#include "kelvara/backend/music/handlers/handlers.hpp"

namespace kelvara::backend::music::handlers {

void add_direction_handlers(HandlerTable&) {}

}  // namespace kelvara::backend::music::handlers
