#include "kelvara/core/shared_string.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kelvara::core {
namespace {

TEST(SharedString, ReadsLikeAnOptionalString) {
    const SharedString absent;
    EXPECT_FALSE(absent.has_value());
    EXPECT_FALSE(static_cast<bool>(absent));
    EXPECT_EQ(absent, std::nullopt);
    EXPECT_EQ(absent, std::optional<std::string>());
    EXPECT_NE(absent, "");
    EXPECT_EQ(absent.value_or("fallback"), "fallback");
    EXPECT_THROW((void)absent.value(), std::bad_optional_access);
    EXPECT_EQ(absent.optional(), std::nullopt);

    const SharedString empty = "";
    EXPECT_TRUE(empty.has_value());
    EXPECT_EQ(empty, "");
    EXPECT_NE(empty, absent);
    EXPECT_NE(empty, std::nullopt);

    const SharedString text = std::string("你好");
    EXPECT_EQ(*text, "你好");
    EXPECT_EQ(text->size(), 6U);
    EXPECT_EQ(text, std::string("你好"));
    EXPECT_EQ(text, std::optional<std::string>("你好"));
    EXPECT_NE(text, std::optional<std::string>("你"));
    EXPECT_NE(text, std::optional<std::string>());
    EXPECT_EQ(text.optional(), std::optional<std::string>("你好"));
    EXPECT_EQ(text, SharedString(std::optional<std::string>("你好")));
    EXPECT_EQ(SharedString(std::optional<std::string>()), absent);

    std::ostringstream printed;
    printed << text << "|" << absent;
    EXPECT_EQ(printed.str(), "你好|nullopt");
}

TEST(SharedString, CopiesShareOneTextAndAssignmentNeverReachesOtherHolders) {
    SharedString original = std::string(1000, 'x');
    const SharedString copy = original;
    EXPECT_TRUE(copy.same_object(original));
    EXPECT_EQ(copy->data(), original->data());

    original = "changed";
    EXPECT_EQ(copy, std::string(1000, 'x'));
    EXPECT_EQ(original, "changed");
    EXPECT_FALSE(copy.same_object(original));

    original.reset();
    EXPECT_EQ(original, std::nullopt);
    EXPECT_EQ(copy->size(), 1000U);

    original.emplace(3, 'y');
    EXPECT_EQ(original, "yyy");
}

TEST(InternedString, EqualValuesBecomeOneObject) {
    const SharedString first = std::string(64, 'a');
    const SharedString second = std::string(64, 'a');
    ASSERT_FALSE(first.same_object(second));
    const auto a = interned_string(first);
    const auto b = interned_string(second);
    EXPECT_TRUE(a.same_object(b));
    EXPECT_EQ(a, std::string(64, 'a'));

    const auto other = interned_string(SharedString(std::string(64, 'b')));
    EXPECT_FALSE(other.same_object(a));
    EXPECT_EQ(other, std::string(64, 'b'));
    EXPECT_EQ(interned_string(SharedString()), std::nullopt);

    // Many other values pushing it out of the table never change a value.
    std::vector<SharedString> held;
    for (int i = 0; i < 40; ++i) held.push_back(interned_string(std::to_string(i)));
    for (int i = 0; i < 40; ++i) EXPECT_EQ(held[static_cast<std::size_t>(i)], std::to_string(i));
    EXPECT_EQ(interned_string(second), std::string(64, 'a'));
}

}  // namespace
}  // namespace kelvara::core
