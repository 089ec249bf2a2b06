#pragma once
// The math frontend's entry points for a program built against the engine:
// one formula into the math IR, and the registry of formula dialects, where
// a program adds or replaces the adapter of a dialect.
#include <string_view>

#include "kelvara/core/export.hpp"
#include "kelvara/core/registry.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/plugin/context.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::api::math {

// One formula, in the dialect the context's `source` names, into the
// normalized MathML tree. A formula that cannot be read comes back as an
// `merror` tree; null (with a warning in the context's collector) only when
// no adapter could be had for the dialect. Safe from several threads.
KELVARA_API core::ElementPtr parse_math_tree(std::string_view formula,
                                             const core::MathContext& ctx);

// The registry "math.source": dialect name to the adapter that writes the
// dialect as MathML. Filled with the built-in adapters on first use.
KELVARA_API core::Registry<core::MathSourceAdapter>& math_source_registry();

}  // namespace kelvara::api::math
