#include "kelvara_ide/core/registry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using kelvara_ide::core::Added;
using kelvara_ide::core::NamedRegistry;
using kelvara_ide::core::OnDuplicate;
using kelvara_ide::core::RegistryOrder;
using kelvara_ide::core::RegistryPolicy;

using ByRegistration = NamedRegistry<int>;
using ByName = NamedRegistry<int, RegistryPolicy{.order = RegistryOrder::name}>;
using FirstWins = NamedRegistry<int, RegistryPolicy{.duplicate = OnDuplicate::keep_first}>;
using FirstWinsByName = NamedRegistry<int, RegistryPolicy{.order = RegistryOrder::name,
                                                          .duplicate = OnDuplicate::keep_first}>;

using Steps = std::vector<std::pair<std::string, int>>;
using Expected = std::vector<std::pair<std::string, int>>;

// One row: the adds, in order, and the entries and outcomes each policy must
// end with.
struct Case {
    const char* what;
    Steps adds;
    Expected by_registration;
    Expected by_name;
    Expected first_wins;
    Expected first_wins_by_name;
};

template <class Registry>
Expected run(const Steps& adds) {
    Registry registry;
    for (const auto& [name, value] : adds) registry.add(name, value);
    return registry.entries();
}

TEST(NamedRegistry, OrderAndDuplicatesFollowThePolicy) {
    const std::vector<Case> cases = {
        {"empty", {}, {}, {}, {}, {}},
        {"distinct names, out of order",
         {{"b", 1}, {"a", 2}, {"c", 3}},
         {{"b", 1}, {"a", 2}, {"c", 3}},
         {{"a", 2}, {"b", 1}, {"c", 3}},
         {{"b", 1}, {"a", 2}, {"c", 3}},
         {{"a", 2}, {"b", 1}, {"c", 3}}},
        {"a repeated name keeps its place; its item follows the policy",
         {{"b", 1}, {"a", 2}, {"b", 3}},
         {{"b", 3}, {"a", 2}},
         {{"a", 2}, {"b", 3}},
         {{"b", 1}, {"a", 2}},
         {{"a", 2}, {"b", 1}}},
        // Byte order: upper case before lower, and a multi-byte character
        // after every ASCII one.
        {"name order is byte order",
         {{"\xc3\xa9", 1}, {"a", 2}, {"Z", 3}},
         {{"\xc3\xa9", 1}, {"a", 2}, {"Z", 3}},
         {{"Z", 3}, {"a", 2}, {"\xc3\xa9", 1}},
         {{"\xc3\xa9", 1}, {"a", 2}, {"Z", 3}},
         {{"Z", 3}, {"a", 2}, {"\xc3\xa9", 1}}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(run<ByRegistration>(row.adds), row.by_registration);
        EXPECT_EQ(run<ByName>(row.adds), row.by_name);
        EXPECT_EQ(run<FirstWins>(row.adds), row.first_wins);
        EXPECT_EQ(run<FirstWinsByName>(row.adds), row.first_wins_by_name);
    }
}

TEST(NamedRegistry, AddSaysWhatItDid) {
    ByRegistration replacing;
    EXPECT_EQ(replacing.add("a", 1), Added::added);
    EXPECT_EQ(replacing.add("a", 2), Added::replaced);
    FirstWins keeping;
    EXPECT_EQ(keeping.add("a", 1), Added::added);
    EXPECT_EQ(keeping.add("a", 2), Added::kept_first);
    EXPECT_EQ(*keeping.find("a"), 1);
}

TEST(NamedRegistry, ARemovedNameComesBackAtTheEnd) {
    ByRegistration registry;
    registry.add("a", 1);
    registry.add("b", 2);
    EXPECT_TRUE(registry.remove("a"));
    EXPECT_FALSE(registry.remove("a"));
    EXPECT_EQ(registry.find("a"), nullptr);
    registry.add("a", 3);
    EXPECT_EQ(registry.names(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(registry.items(), (std::vector<int>{2, 3}));
}

TEST(NamedRegistry, ProtectedNamesRefuseEveryLaterAdd) {
    ByRegistration registry;
    registry.add("a", 1);
    registry.protect_existing();
    registry.add("b", 2);
    EXPECT_TRUE(registry.is_protected("a"));
    EXPECT_FALSE(registry.is_protected("b"));
    EXPECT_EQ(registry.add("a", 3), Added::refused_protected);
    EXPECT_EQ(*registry.find("a"), 1);
    // Removing keeps the protection, so a removed built-in cannot be taken over.
    registry.remove("a");
    EXPECT_EQ(registry.add("a", 4), Added::refused_protected);
    EXPECT_FALSE(registry.contains("a"));
    // A second freeze protects exactly what is present then.
    registry.protect_existing();
    EXPECT_FALSE(registry.is_protected("a"));
    EXPECT_TRUE(registry.is_protected("b"));
    // Restoring unfreezes everything.
    registry.restore(registry.snapshot());
    EXPECT_FALSE(registry.is_protected("b"));
    EXPECT_EQ(registry.add("b", 5), Added::replaced);
}

TEST(NamedRegistry, HoldsSharedItemsWithoutCopyingThem) {
    NamedRegistry<std::shared_ptr<int>> registry;
    const auto item = std::make_shared<int>(7);
    registry.add("x", item);
    ASSERT_NE(registry.find("x"), nullptr);
    EXPECT_EQ(registry.find("x")->get(), item.get());
}

TEST(NamedRegistry, TheDefaultIsANameResolvedAtEachLookup) {
    ByName registry;
    EXPECT_EQ(registry.default_item(), nullptr);
    registry.set_default("a");
    EXPECT_EQ(registry.default_item(), nullptr);  // named, not registered
    registry.add("a", 1);
    ASSERT_NE(registry.default_item(), nullptr);
    EXPECT_EQ(*registry.default_item(), 1);
    registry.add("a", 2);
    EXPECT_EQ(*registry.default_item(), 2);
    registry.clear();
    EXPECT_TRUE(registry.empty());
    EXPECT_EQ(registry.default_name(), std::nullopt);
}

TEST(NamedRegistry, RestoreBringsBackEntriesAndDefaultAnyNumberOfTimes) {
    ByRegistration registry;
    registry.add("b", 1);
    registry.add("a", 2);
    registry.set_default("a");
    const auto taken = registry.snapshot();
    for (int round = 0; round < 2; ++round) {
        registry.clear();
        registry.add("c", 9);
        registry.restore(taken);
        EXPECT_EQ(registry.entries(), (Expected{{"b", 1}, {"a", 2}}));
        EXPECT_EQ(registry.default_name(), "a");
    }
}

TEST(NamedRegistry, RestoringRepeatedNamesActsAsRepeatedAdds) {
    ByRegistration replacing;
    replacing.restore_entries({{"a", 1}, {"b", 2}, {"a", 3}});
    EXPECT_EQ(replacing.entries(), (Expected{{"a", 3}, {"b", 2}}));
    FirstWins keeping;
    keeping.restore_entries({{"a", 1}, {"b", 2}, {"a", 3}});
    EXPECT_EQ(keeping.entries(), (Expected{{"a", 1}, {"b", 2}}));
}

}  // namespace
