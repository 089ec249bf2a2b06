// Clef, key and time signatures.
#include "kelvara/backend/music/handlers/handlers.hpp"

namespace kelvara::backend::music::handlers {

void add_attribute_handlers(HandlerTable&) {}

}  // namespace kelvara::backend::music::handlers
