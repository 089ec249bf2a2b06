#include "kelvara/api/math.hpp"

#include "kelvara/frontend/math/entry.hpp"
#include "kelvara/frontend/math/registry.hpp"

namespace kelvara::api::math {

core::ElementPtr parse_math_tree(std::string_view formula, const core::MathContext& ctx) {
    return frontend::math::parse_math_tree(formula, ctx);
}

core::Registry<core::MathSourceAdapter>& math_source_registry() {
    return frontend::math::math_source_registry();
}

}  // namespace kelvara::api::math
