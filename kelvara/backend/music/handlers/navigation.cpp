// Navigation markers (da capo, segno, dal segno, coda) and chord symbols.
#include "kelvara/backend/music/handlers/handlers.hpp"

namespace kelvara::backend::music::handlers {

void add_harmony_handlers(HandlerTable&) {}

}  // namespace kelvara::backend::music::handlers
