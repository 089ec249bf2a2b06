#include "kelvara/core/json_value.hpp"

#include <nlohmann/json.hpp>

#include "kelvara/core/json_value_json.hpp"

namespace kelvara::core {

namespace detail {

struct JsonBox {
    Json value;
};

struct JsonAccess {
    static JsonBox*& box(JsonValue& holder) noexcept { return holder.box_; }
    static const JsonBox* box(const JsonValue& holder) noexcept { return holder.box_; }
    static JsonValue adopt(JsonBox* box) noexcept { return JsonValue(box); }
};

JsonBox* json_box(JsonBoxTag, Json value) { return new JsonBox{std::move(value)}; }

namespace {
const Json& null_json() noexcept {
    static const Json null_value;
    return null_value;
}

JsonBox* copy_of(const JsonBox* box) { return box ? new JsonBox{box->value} : nullptr; }
}  // namespace

const Json& json_of(const JsonValue& holder) noexcept {
    const JsonBox* box = JsonAccess::box(holder);
    return box ? box->value : null_json();
}

Json& json_of(JsonValue& holder) {
    JsonBox*& box = JsonAccess::box(holder);
    if (!box) box = new JsonBox{};
    return box->value;
}

}  // namespace detail

using detail::JsonAccess;
using detail::JsonBox;

JsonValue::JsonValue() noexcept = default;

JsonValue JsonValue::object() { return JsonAccess::adopt(new JsonBox{Json::object()}); }

JsonValue JsonValue::integer(std::int64_t value) {
    return JsonAccess::adopt(new JsonBox{Json(value)});
}

JsonValue::JsonValue(const JsonValue& other) : box_(detail::copy_of(other.box_)) {}

JsonValue::JsonValue(JsonValue&& other) noexcept : box_(std::exchange(other.box_, nullptr)) {}

JsonValue& JsonValue::operator=(const JsonValue& other) {
    if (this != &other) {
        JsonBox* copy = detail::copy_of(other.box_);
        delete box_;
        box_ = copy;
    }
    return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
    if (this != &other) {
        delete box_;
        box_ = std::exchange(other.box_, nullptr);
    }
    return *this;
}

JsonValue::~JsonValue() { delete box_; }

bool operator==(const JsonValue& a, const JsonValue& b) noexcept { return a.get() == b.get(); }

}  // namespace kelvara::core
