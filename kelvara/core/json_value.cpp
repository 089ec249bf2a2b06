#include "kelvara/core/json_value.hpp"

#include <nlohmann/json.hpp>

namespace kelvara::core {

namespace {
const Json& null_json() noexcept {
    static const Json null_value;
    return null_value;
}
}  // namespace

JsonValue::JsonValue() noexcept = default;

JsonValue JsonValue::object() { return JsonValue(Json::object()); }

JsonValue JsonValue::integer(std::int64_t value) { return JsonValue(Json(value)); }

JsonValue::JsonValue(const JsonValue& other)
    : value_(other.value_ ? std::make_unique<Json>(*other.value_) : nullptr) {}

JsonValue::JsonValue(JsonValue&& other) noexcept = default;

JsonValue& JsonValue::operator=(const JsonValue& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<Json>(*other.value_) : nullptr;
    return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept = default;

JsonValue::~JsonValue() = default;

const Json& JsonValue::get() const noexcept { return value_ ? *value_ : null_json(); }

Json& JsonValue::get() {
    if (!value_) value_ = std::make_unique<Json>();
    return *value_;
}

bool operator==(const JsonValue& a, const JsonValue& b) noexcept { return a.get() == b.get(); }

}  // namespace kelvara::core
