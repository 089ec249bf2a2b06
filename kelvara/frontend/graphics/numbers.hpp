#pragma once
// The one judgement "can this number be drawn?" for the graphics frontend,
// and the one way a drawn number is written.
//
// Graphic descriptions arrive as decoded JSON whose reader accepts NaN and
// the infinities, so every number is checked before it reaches an attribute
// or a tick computation: a single field through `as_finite` (an unreadable
// field falls back to the caller's default), a whole description through
// `non_finite_paths` (which names the offending fields), and every written
// number goes through `fmt_number`. Zero and negative values are ordinary
// drawing coordinates and pass. Pure functions, safe on any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara/core/json_truthy.hpp"

namespace kelvara::frontend::graphics {

// `value` as a finite double: an integer or real converts directly, text when
// it reads as a decimal number (white space around it allowed); absent for a
// boolean, null, an array, an object, unreadable text and any value that is
// infinite or NaN.
std::optional<double> as_finite(const core::Json& value);
inline double as_finite(const core::Json& value, double fallback) {
    return as_finite(value).value_or(fallback);
}
// Text read the way `as_finite` reads it (the double may be non-finite).
std::optional<double> read_decimal_text(std::string_view text);

// A decimal numeral (digits, optional point and exponent, optional sign) as
// a double, overflow giving the signed infinity and underflow a signed zero;
// absent when it is no such numeral. Independent of the C locale.
std::optional<double> read_numeral(std::string_view numeral);

// Compact text of a finite number: rounded to 12 decimal places (ties to
// even), then digits alone when the result is whole (3.0 gives "3", -0.0
// gives "0"), else the shortest round-trip form ("0.3", "5e-05").
std::string fmt_number(double value);

// Python's general format with six significant digits ("%g"): 1e+06, 1e-05,
// 0.5, 10000.
std::string general_format(double value);

// Every non-finite real in `value`, as "path=inf" (paths like data[3].value,
// "<value>" for the whole value), sorted as text, the first `limit` of them.
// Walks with an explicit stack, so any nesting depth is safe.
std::vector<std::string> non_finite_paths(const core::Json& value, std::size_t limit = 5);

// Python truthiness of a decoded value (shared with the profile switches).
using core::truthy;

// The member `key` of an object, or null when the value is no object or has
// no such member.
const core::Json& member(const core::Json& object, std::string_view key);

}  // namespace kelvara::frontend::graphics
