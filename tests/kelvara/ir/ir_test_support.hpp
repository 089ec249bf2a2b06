#pragma once
// Helpers shared by the IR tests: fixtures, key order and refusal messages
// (and, through support/small_stack.hpp, the small-stack runner).
#include <gtest/gtest.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara/ir/serde.hpp"
#include "support/small_stack.hpp"
#include "support/test_support.hpp"

namespace kelvara_test {

// A JSON fixture under tests/data/ir.
inline kelvara::core::Json ir_fixture(const std::string& name) {
    return kelvara::ir::serde::parse_payload_json(read_file(data_dir() / "ir" / name), name);
}

// The keys of an object in their written order.
inline std::vector<std::string> keys_of(const kelvara::core::Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// How the nested-payload guard ends every message, after "field '<name>'".
inline const std::string nested_guard_tail =
    " carries a nested IR payload but has no deserialization branch; register it in the "
    "deserializer \u2014 serialization is type-driven while deserialization dispatches on field "
    "name, so the two must be kept in sync";

// Checks a refusal against the expected text: the whole message, or only its
// start where the rest is the XML parser's own wording.
inline void expect_refusal_message(const std::string& message, const std::string& expected,
                                   bool prefix_only) {
    if (prefix_only) {
        EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
    } else {
        EXPECT_EQ(message, expected);
    }
}

}  // namespace kelvara_test
