#pragma once
// Decoded JSON values printed the way the engine's messages show them (see
// repr.hpp), and their kind names. Apart from repr.hpp so that the many
// headers that print plain values carry no JSON type.
#include <string>

#include "kelvara/api/export.hpp"
#include "kelvara/core/json.hpp"
#include "kelvara/core/repr.hpp"

namespace kelvara::core {

KELVARA_API std::string repr(const Json& value);

// Kind name of a decoded JSON value: str, int, float, bool, list, dict, NoneType.
KELVARA_API std::string kind_name(const Json& value);

}  // namespace kelvara::core
