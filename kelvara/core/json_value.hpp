#pragma once
// A JSON value that a record holds by value, without the record's header
// needing the JSON library: the value lives on the heap behind a pointer
// whose type is only declared here, and copying, moving and comparing are
// defined in json_value.cpp. Code that builds or reads the value includes
// <nlohmann/json.hpp> itself and reaches the Json with get() or *.
#include <concepts>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "kelvara/core/export.hpp"
#include "kelvara/core/json.hpp"

namespace kelvara::core {

class KELVARA_API JsonValue {
  public:
    // Null.
    JsonValue() noexcept;
    // Anything a Json is built from (a Json, a number, a string, ...). The
    // body needs the complete Json, which the caller that has such a value
    // already includes.
    template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, JsonValue>) JsonValue(T&& value)
        : value_(std::make_unique<Json>(std::forward<T>(value))) {}

    // An empty object; an integer (for defaults written in headers).
    static JsonValue object();
    static JsonValue integer(std::int64_t value);

    // Copies hold their own value; a moved-from value reads as null.
    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue();

    const Json& get() const noexcept;
    Json& get();
    const Json& operator*() const noexcept { return get(); }
    Json& operator*() { return get(); }
    const Json* operator->() const noexcept { return &get(); }
    Json* operator->() { return &get(); }

    // Json's own equality (key order counts, as it does for ordered_json).
    friend KELVARA_API bool operator==(const JsonValue& a, const JsonValue& b) noexcept;

  private:
    // Null stands for a null value, so that a default or moved-from value
    // allocates nothing.
    std::unique_ptr<Json> value_;
};

}  // namespace kelvara::core
