#include "kelvara/core/json_value.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "kelvara/core/json_value_json.hpp"

namespace {

using kelvara::core::Json;
using kelvara::core::JsonValue;

TEST(JsonValue, HoldsWhateverAJsonIsBuiltFrom) {
    EXPECT_TRUE(JsonValue().get().is_null());
    EXPECT_EQ(JsonValue(3).get(), Json(3));
    EXPECT_TRUE(JsonValue(3).get().is_number_integer());
    EXPECT_TRUE(JsonValue(2.0).get().is_number_float());
    EXPECT_EQ(JsonValue(std::string("t")).get(), Json("t"));
    EXPECT_EQ(JsonValue(Json::parse(R"({"b": 1, "a": [true]})")).get().dump(),
              R"({"b":1,"a":[true]})");
    EXPECT_EQ(JsonValue::object().get(), Json::object());
    EXPECT_EQ(JsonValue::integer(8).get(), Json(8));
}

TEST(JsonValue, CopiesAreIndependentValues) {
    JsonValue original(Json::parse(R"({"a": [1]})"));
    JsonValue copy = original;
    copy.get()["a"].push_back(2);
    EXPECT_EQ(original.get(), Json::parse(R"({"a": [1]})"));
    EXPECT_EQ(copy->at("a").size(), 2u);

    JsonValue assigned;
    assigned = original;
    original.get()["b"] = true;
    EXPECT_EQ(assigned.get(), Json::parse(R"({"a": [1]})"));
    EXPECT_FALSE(assigned == original);

    // Copying a null value and assigning a value to itself keep both intact.
    JsonValue null_copy = JsonValue();
    EXPECT_TRUE(null_copy->is_null());
    JsonValue& same = assigned;
    assigned = same;
    EXPECT_EQ(assigned.get(), Json::parse(R"({"a": [1]})"));
}

TEST(JsonValue, AMovedFromValueReadsAsNullAndCanBeWrittenAgain) {
    JsonValue source(Json::array({1, 2}));
    JsonValue target = std::move(source);
    EXPECT_EQ(target.get(), Json::array({1, 2}));
    EXPECT_TRUE(std::as_const(source).get().is_null());  // NOLINT(bugprone-use-after-move)
    source.get().push_back(7);
    EXPECT_EQ(*source, Json::array({7}));

    JsonValue other(5);
    other = std::move(target);
    EXPECT_EQ(*other, Json::array({1, 2}));
}

TEST(JsonValue, EqualityIsJsonEquality) {
    EXPECT_TRUE(JsonValue() == JsonValue(Json()));
    EXPECT_TRUE(JsonValue(1) == JsonValue(Json(1)));
    EXPECT_FALSE(JsonValue(1) == JsonValue(Json(true)));
    EXPECT_FALSE(JsonValue(Json::object()) == JsonValue());
    // Key order counts, as it does for the ordered JSON the engine uses.
    EXPECT_FALSE(JsonValue(Json::parse(R"({"x": 1, "y": 2})")) ==
                 JsonValue(Json::parse(R"({"y": 2, "x": 1})")));
}

}  // namespace
