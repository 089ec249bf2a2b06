#pragma once
// The input budget read from untyped configuration (JSON values). Apart from
// limits.hpp so that the budget, and the facade that names it, carry no JSON
// type; only the code that reads such configuration includes it.
#include "kelvara/core/json.hpp"
#include "kelvara/input/limits.hpp"

namespace kelvara::input {

// ValueError "InputLimits.{name} must be an int, got {type} ({value})" for a
// boolean or non-integer, else what InputLimits(InputLimitsFields) refuses.
InputLimits input_limits_from_json(const core::Json& max_file_bytes,
                                   const core::Json& max_text_chars);

}  // namespace kelvara::input
