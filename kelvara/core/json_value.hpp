#pragma once
// A JSON value that a record holds by value, without the record's header
// naming the JSON type: the value lives on the heap in a box whose type is
// only declared here, and copying, moving and comparing are defined in
// json_value.cpp. Code that builds a JsonValue from a JSON value or reads the
// value (get(), * and ->) includes json_value_json.hpp, which defines those
// members, and <nlohmann/json.hpp> for what it does with the value.
#include <concepts>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "kelvara/api/export.hpp"

namespace kelvara::core {

namespace detail {
// The heap box of a JsonValue (json_value.cpp).
struct JsonBox;
// Picks the box maker of json_value_json.hpp by argument-dependent lookup.
struct JsonBoxTag {};
// Reaches the box for the out-of-line members (json_value.cpp).
struct JsonAccess;
}  // namespace detail

class KELVARA_API JsonValue {
  public:
    // Null.
    JsonValue() noexcept;
    // Anything a JSON value is built from (a JSON value, a number, a
    // string, ...). The box maker it calls is in json_value_json.hpp, which
    // the caller that has such a value includes.
    template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, JsonValue>) JsonValue(T&& value)
        : JsonValue(json_box(detail::JsonBoxTag{}, std::forward<T>(value))) {}

    // An empty object; an integer (for defaults written in headers).
    static JsonValue object();
    static JsonValue integer(std::int64_t value);

    // Copies hold their own value; a moved-from value reads as null.
    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue();

    // The value itself (defined in json_value_json.hpp).
    const auto& get() const noexcept;
    auto& get();
    const auto& operator*() const noexcept;
    auto& operator*();
    const auto* operator->() const noexcept;
    auto* operator->();

    // Equality of the values (key order counts, as it does for the JSON
    // type's own).
    friend KELVARA_API bool operator==(const JsonValue& a, const JsonValue& b) noexcept;

  private:
    friend struct detail::JsonAccess;
    // Takes over a box made by json_box.
    explicit JsonValue(detail::JsonBox* box) noexcept : box_(box) {}

    // Null stands for a null value, so that a default or moved-from value
    // allocates nothing.
    detail::JsonBox* box_ = nullptr;
};

}  // namespace kelvara::core
