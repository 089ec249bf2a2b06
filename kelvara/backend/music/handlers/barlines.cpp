// Bar lines, repeats and voltas.
#include "kelvara/backend/music/handlers/handlers.hpp"

namespace kelvara::backend::music::handlers {

void add_barline_handlers(HandlerTable&) {}

}  // namespace kelvara::backend::music::handlers
