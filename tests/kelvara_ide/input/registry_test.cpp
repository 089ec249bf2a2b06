#include "kelvara_ide/input/registry.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fake_adapter.hpp"
#include "kelvara/core/builtin_errors.hpp"
#include "kelvara_ide/core/providers.hpp"
#include "support/error_message.hpp"

namespace {

using namespace kelvara_ide::input;
using kelvara_test::adapter;
using kelvara_test::message_of;

TEST(InputRegistry, EmptyRegistryListsNothingAndHasNoFallback) {
    InputRegistry registry;
    EXPECT_TRUE(registry.suffixes().empty());
    EXPECT_TRUE(registry.ids().empty());
    EXPECT_EQ(registry.get("plain"), nullptr);
    EXPECT_EQ(message_of<kelvara_ide::core::LookupError>([&] { registry.for_suffix(".txt"); }),
              "no input adapter registered");
}

TEST(InputRegistry, SuffixesAreEveryClaimedSuffixOnceInLowerCase) {
    InputRegistry registry;
    registry.register_adapter(adapter("plain", {".txt"}), {.as_default = true});
    registry.register_adapter(adapter("markdown", {".markdown", ".MD"}));
    registry.register_adapter(adapter("other", {".md"}));
    EXPECT_EQ(registry.suffixes(), (std::set<std::string>{".markdown", ".md", ".txt"}));
    EXPECT_EQ(registry.ids(), (std::vector<std::string>{"markdown", "other", "plain"}));
}

TEST(InputRegistry, ResolvesClaimedSuffixesElseTheFallback) {
    InputRegistry registry;
    const auto plain = adapter("plain", {".txt"});
    const auto markdown = adapter("markdown", {".md"});
    registry.register_adapter(plain, {.as_default = true});
    registry.register_adapter(markdown);
    EXPECT_EQ(registry.for_suffix(".md"), markdown);
    EXPECT_EQ(registry.for_suffix(".MD"), markdown);
    EXPECT_EQ(registry.for_suffix(".rtf"), plain);
    EXPECT_EQ(registry.for_suffix(""), plain);
}

TEST(InputRegistry, FirstAdapterIsTheFallbackUntilAnotherIsRegisteredAsDefault) {
    InputRegistry registry;
    const auto first = adapter("first", {".a"});
    const auto second = adapter("second", {".b"});
    const auto third = adapter("third", {".c"});
    registry.register_adapter(first);
    registry.register_adapter(second);
    EXPECT_EQ(registry.for_suffix(".zzz"), first);
    registry.register_adapter(third, {.as_default = true});
    EXPECT_EQ(registry.for_suffix(".zzz"), third);
}

TEST(InputRegistry, ReplacingAnIdRepointsOnlyTheSuffixesTheNewAdapterClaims) {
    InputRegistry registry;
    const auto old_word = adapter("word", {".doc", ".docx"});
    const auto new_word = adapter("word", {".docx"});
    registry.register_adapter(old_word, {.as_default = true});
    registry.register_adapter(new_word);
    EXPECT_EQ(registry.get("word"), new_word);
    EXPECT_EQ(registry.for_suffix(".docx"), new_word);
    EXPECT_EQ(registry.for_suffix(".doc"), old_word);
    // The fallback is looked up by id, so it follows the replacement.
    EXPECT_EQ(registry.for_suffix(".zzz"), new_word);
}

TEST(InputRegistry, RefusesANullAdapterUnchanged) {
    InputRegistry registry;
    EXPECT_EQ(message_of<kelvara::core::TypeError>([&] { registry.register_adapter(nullptr); }),
              "object None does not implement InputAdapter");
    EXPECT_TRUE(registry.ids().empty());
}

TEST(InputRegistry, SnapshotAndRestoreBringBackAllThreeIndices) {
    InputRegistry registry;
    const auto plain = adapter("plain", {".txt"});
    registry.register_adapter(plain);
    const InputRegistry::Snapshot taken = registry.snapshot();
    registry.register_adapter(adapter("md", {".md"}), {.as_default = true});
    registry.restore(taken);
    EXPECT_EQ(registry.ids(), std::vector<std::string>{"plain"});
    EXPECT_EQ(registry.suffixes(), std::set<std::string>{".txt"});
    EXPECT_EQ(registry.for_suffix(".md"), plain);
    registry.clear();
    EXPECT_TRUE(registry.ids().empty());
    EXPECT_THROW(registry.for_suffix(".txt"), kelvara_ide::core::LookupError);
    registry.restore(taken);
    EXPECT_EQ(registry.for_suffix(".txt"), plain);
}

}  // namespace
