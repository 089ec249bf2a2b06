#pragma once
// The registry "math.source": math source name (the `source` of a
// MathContext) to the adapter that turns that dialect into MathML text. It is
// created and filled with the built-in adapters the first time anything asks
// for it; adapters are registered as loaders, so an adapter's optional
// library is loaded only when that source is first requested. Open: code
// outside the frontend may register further adapters or replace one.
#include <string_view>

#include "kelvara/core/registry.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::frontend::math {

inline constexpr std::string_view MATH_SOURCE_SUBSYSTEM = "math.source";

core::Registry<core::MathSourceAdapter>& math_source_registry();

}  // namespace kelvara::frontend::math
