// The insertion-ordered map that holds every profile table.
#include "kelvara/core/config/ordered_map.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace kelvara::core::config {
namespace {

TEST(OrderedMap, KeepsFirstPositionOfAKeyAndTheLastValue) {
    OrderedMap<int> map;
    map.insert_or_assign("z", 1);
    map.insert_or_assign("a", 2);
    map.insert_or_assign("z", 3);
    EXPECT_EQ(map.keys(), (std::vector<std::string>{"z", "a"}));
    EXPECT_EQ(map.at("z"), 3);
    EXPECT_EQ(map.size(), 2u);
}

TEST(OrderedMap, FindsByKeyAndReportsMissingKeys) {
    OrderedMap<std::string> map{{"\u3002", "full stop"}, {"_", "underscore"}};
    ASSERT_NE(map.find("_"), nullptr);
    EXPECT_EQ(*map.find("_"), "underscore");
    EXPECT_EQ(map.find("x"), nullptr);
    EXPECT_FALSE(map.contains("x"));
    EXPECT_THROW(map.at("x"), std::out_of_range);
    *map.find("_") = "changed";
    EXPECT_EQ(map.at("_"), "changed");
}

TEST(OrderedMap, EqualityDependsOnOrder) {
    const OrderedMap<int> ab{{"a", 1}, {"b", 2}};
    const OrderedMap<int> ba{{"b", 2}, {"a", 1}};
    EXPECT_EQ(ab, (OrderedMap<int>{{"a", 1}, {"b", 2}}));
    EXPECT_FALSE(ab == ba);
    EXPECT_TRUE(OrderedMap<int>().empty());
}

}  // namespace
}  // namespace kelvara::core::config
