// Square roots and roots of other degrees.
#include "kelvara/backend/math/context.hpp"
#include "kelvara/backend/math/handlers/handlers.hpp"

namespace kelvara::backend::math::handlers {

void add_root_handlers(HandlerTable& table) { (void)table; }

}  // namespace kelvara::backend::math::handlers
