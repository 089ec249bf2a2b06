#pragma once
// Python truthiness of a decoded JSON value, which the settings of figure
// descriptions and the profile's on/off switches follow: false for null, false, 0,
// 0.0 and the empty text, array and object; true for everything else.
#include "kelvara/core/json.hpp"

namespace kelvara::core {

bool truthy(const Json& value);

}  // namespace kelvara::core
