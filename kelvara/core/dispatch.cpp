#include "kelvara/core/dispatch.hpp"

#include "kelvara/core/builtin_errors.hpp"

namespace kelvara::core::dispatch_detail {

void missing_fallback() {
    throw AssertionFailure("tag dispatcher loaded a table without a fallback handler");
}

}  // namespace kelvara::core::dispatch_detail
