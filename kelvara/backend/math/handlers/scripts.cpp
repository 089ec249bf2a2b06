// Sub- and superscripts, big operators with their limits, under and over
// scripts, and multiscripts.
#include "kelvara/backend/math/context.hpp"
#include "kelvara/backend/math/handlers/handlers.hpp"

namespace kelvara::backend::math::handlers {

void add_script_handlers(HandlerTable& table) { (void)table; }

}  // namespace kelvara::backend::math::handlers
