#pragma once
// A span's JSON form, the pair [start, end], and spans from loosely typed
// offsets. Apart from span.hpp so that the records holding spans, and the
// facade, carry no JSON type; only the code that reads or writes JSON
// includes it.
#include "kelvara/core/json.hpp"
#include "kelvara/core/span.hpp"

namespace kelvara::core {

// From loosely typed offsets (values read from JSON or handed in by
// plug-ins): booleans and non-integers are refused with the offset messages.
Span span_from_values(const Json& start, const Json& end);
// The single entry point from the JSON pair form [start, end].
Span span_from_tuple(const Json& value);
// The JSON pair form [start, end].
Json span_to_json(const Span& span);

}  // namespace kelvara::core
