#pragma once
// The one rule for reading an integer out of a record's JSON: a JSON integer
// is an integer, whatever its size; a boolean, a real (32.0 included), a
// text or anything else is not. The JSON library keeps integers beyond the
// 64-bit signed range apart (as unsigned), so each reader says what such a
// value means to it by choosing one of the two functions.
#include <cstdint>
#include <optional>

#include "kelvara/api/export.hpp"
#include "kelvara/core/json.hpp"

namespace kelvara::core {

// The integer, or absent for every other kind and for an integer beyond the
// 64-bit signed range (a reader that refuses what it cannot hold).
KELVARA_API std::optional<std::int64_t> json_int64(const Json& value) noexcept;

// The integer, one beyond the 64-bit signed range pinned to its largest
// value; absent for every other kind (a tolerant reader that clamps into a
// range afterwards, so that a huge count reads as the maximum).
KELVARA_API std::optional<std::int64_t> json_int64_saturated(const Json& value) noexcept;

}  // namespace kelvara::core
