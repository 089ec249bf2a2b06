// The shipped resolver registry: its five names, what this machine has, and
// the cached `auto` instance.
#include "kelvara/frontend/zh/pinyin/registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/frontend/zh/pinyin/adapters/auto.hpp"
#include "kelvara/frontend/zh/pinyin/adapters/null.hpp"
#include "kelvara/frontend/zh/pinyin/adapters/pypinyin.hpp"

namespace kelvara::frontend::zh {
namespace {

// First in this file: the registry is fresh in this process.
TEST(ResolverRegistry, FiveBuiltinRegistrations) {
    auto& registry = resolver_registry();
    EXPECT_EQ(registry.generation(), 5u);
    EXPECT_EQ(registry.subsystem(), "pinyin");
    EXPECT_EQ(registry.names(),
              (std::vector<std::string>{"auto", "g2pm", "g2pw", "null", "pypinyin"}));
    // This machine has the shipped dictionary and neither model engine.
    EXPECT_EQ(registry.available_names(), (std::vector<std::string>{"auto", "null", "pypinyin"}));
    EXPECT_TRUE(registry.available("auto"));
    EXPECT_FALSE(registry.available("g2pm"));
    EXPECT_FALSE(registry.available("g2pw"));
    EXPECT_EQ(&registry, &resolver_registry());
}

TEST(ResolverRegistry, UnknownNameNamesTheRoster) {
    try {
        resolver_registry().get("pinyn");
        FAIL();
    } catch (const core::UnknownAdapterError& error) {
        EXPECT_STREQ(error.what(),
                     "no adapter named 'pinyn' registered for subsystem 'pinyin'; available: "
                     "['auto', 'g2pm', 'g2pw', 'null', 'pypinyin']");
    }
}

TEST(ResolverRegistry, BuiltinLoadersGiveTheirAdapters) {
    auto& registry = resolver_registry();
    EXPECT_NE(dynamic_cast<const NullPinyinResolver*>(registry.get("null").get()), nullptr);
    EXPECT_NE(dynamic_cast<const PypinyinResolver*>(registry.get("pypinyin").get()), nullptr);
    const auto* automatic = dynamic_cast<const AutoPinyinResolver*>(registry.get("auto").get());
    ASSERT_NE(automatic, nullptr);
    EXPECT_EQ(automatic->name(), "auto");
    // Both engines are missing here, so `auto` reads with the dictionary.
    EXPECT_EQ(automatic->delegate_name(), std::nullopt);
    automatic->load_delegate();
    EXPECT_EQ(automatic->delegate_name(), "pypinyin");
}

TEST(ResolverRegistry, AutoIsCachedUntilTheCacheIsCleared) {
    auto& registry = resolver_registry();
    const auto first = registry.get("auto");
    EXPECT_EQ(registry.get("auto"), first);
    const auto generation = registry.generation();
    registry.clear_cache();
    EXPECT_EQ(registry.generation(), generation + 1);
    const auto fresh = registry.get("auto");
    EXPECT_NE(fresh, first);
    EXPECT_EQ(dynamic_cast<const AutoPinyinResolver&>(*fresh).delegate_name(), std::nullopt);
}

}  // namespace
}  // namespace kelvara::frontend::zh
