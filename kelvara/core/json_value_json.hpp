#pragma once
// The members of JsonValue that take or hand out the JSON value itself: its
// constructor from anything a JSON value is built from, get(), * and ->.
// Apart from json_value.hpp so that a record header holding a JsonValue
// names no JSON type; only code that builds or reads such a value includes
// this header (and, for what it does with the value, <nlohmann/json.hpp>).
#include "kelvara/api/export.hpp"
#include "kelvara/core/json.hpp"
#include "kelvara/core/json_value.hpp"

namespace kelvara::core {

namespace detail {
// A new box holding `value` (found from JsonValue's constructor by
// argument-dependent lookup on the tag).
KELVARA_API JsonBox* json_box(JsonBoxTag, Json value);
// The value of `holder`; a shared null for a null value.
KELVARA_API const Json& json_of(const JsonValue& holder) noexcept;
// The same, to change: a null value gets a box of its own first.
KELVARA_API Json& json_of(JsonValue& holder);
}  // namespace detail

inline const auto& JsonValue::get() const noexcept { return detail::json_of(*this); }
inline auto& JsonValue::get() { return detail::json_of(*this); }
inline const auto& JsonValue::operator*() const noexcept { return get(); }
inline auto& JsonValue::operator*() { return get(); }
inline const auto* JsonValue::operator->() const noexcept { return &get(); }
inline auto* JsonValue::operator->() { return &get(); }

}  // namespace kelvara::core
