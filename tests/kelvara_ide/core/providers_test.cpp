#include "kelvara_ide/core/providers.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using kelvara_ide::core::LookupError;
using kelvara_ide::core::NotFoundError;
using kelvara_ide::core::ProviderRegistry;

struct Provider {
    std::string id;
    std::string name() const { return id; }
};

class ThemeRegistry : public ProviderRegistry<Provider> {
  public:
    ThemeRegistry() : ProviderRegistry("ThemeRegistry") {}
};

// Keyed by another attribute, and refusing items that lack it.
struct Translator {
    std::string locale;
    bool implements_interface = true;
};

class TranslatorRegistry : public ProviderRegistry<Translator> {
  public:
    TranslatorRegistry() : ProviderRegistry("TranslatorRegistry") {}

  protected:
    void validate(const Translator& item) const override {
        if (!item.implements_interface) {
            throw kelvara::core::TypeError("item does not implement Translator");
        }
    }
    std::string key_for(const Translator& item) const override { return item.locale; }
};

std::shared_ptr<Provider> make(std::string id) {
    return std::make_shared<Provider>(Provider{std::move(id)});
}

TEST(ProviderRegistryDefault, FirstRegistrationBecomesTheDefault) {
    ThemeRegistry registry;
    const auto a = make("A");
    registry.register_item(a);
    EXPECT_EQ(registry.default_name(), "A");
    EXPECT_EQ(registry.default_item(), a);
}

TEST(ProviderRegistryDefault, OnlyTheFlagMovesItAndTheLastFlagWins) {
    ThemeRegistry registry;
    registry.register_item(make("A"));
    const auto b = make("B");
    registry.register_item(b, {.as_default = true});
    registry.register_item(make("C"));
    EXPECT_EQ(registry.default_name(), "B");
    EXPECT_EQ(registry.default_item(), b);
    registry.register_item(make("D"), {.as_default = true});
    EXPECT_EQ(registry.default_name(), "D");
}

TEST(ProviderRegistryDefault, EmptyRegistryNamesItsClassInTheLookupError) {
    ThemeRegistry registry;
    try {
        static_cast<void>(registry.default_item());
        FAIL() << "default_item() on an empty registry must throw";
    } catch (const NotFoundError&) {
        FAIL() << "an unset default is a plain lookup error";
    } catch (const LookupError& error) {
        EXPECT_STREQ(error.what(), "no ThemeRegistry entry registered");
    }
}

TEST(ProviderRegistryDefault, SetDefaultOfAnUnknownNameKeepsThePreviousDefault) {
    ThemeRegistry registry;
    registry.register_item(make("A"));
    registry.register_item(make("B"));
    try {
        registry.set_default("nope");
        FAIL() << "set_default of an unknown name must throw";
    } catch (const NotFoundError& error) {
        EXPECT_EQ(error.name(), "nope");
    }
    EXPECT_EQ(registry.default_name(), "A");
    registry.set_default("B");
    EXPECT_EQ(registry.default_name(), "B");
}

TEST(ProviderRegistryItems, ReplacingAnIdentifierKeepsNamesAndUpdatesTheDefault) {
    ThemeRegistry registry;
    registry.register_item(make("A"));
    registry.register_item(make("B"));
    const auto replacement = make("A");
    registry.register_item(replacement);
    EXPECT_EQ(registry.names(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(registry.get("A"), replacement);
    EXPECT_EQ(registry.default_item(), replacement);
}

TEST(ProviderRegistryItems, NamesAreSortedByCharacterCode) {
    ThemeRegistry registry;
    for (const char* id : {"zh_CN", "en_US", "b", "B", "a"}) {
        registry.register_item(make(id));
    }
    EXPECT_EQ(registry.names(), (std::vector<std::string>{"B", "a", "b", "en_US", "zh_CN"}));
}

TEST(ProviderRegistryItems, GetOfAnUnknownNameIsANotFoundErrorOfBothKinds) {
    ThemeRegistry registry;
    registry.register_item(make("A"));
    EXPECT_THROW(static_cast<void>(registry.get("x")), NotFoundError);
    EXPECT_THROW(static_cast<void>(registry.get("x")), LookupError);
    EXPECT_THROW(static_cast<void>(registry.get("x")), kelvara::core::KeyError);
}

TEST(ProviderRegistryItems, RejectedItemsChangeNothing) {
    TranslatorRegistry registry;
    EXPECT_THROW(registry.register_item(std::make_shared<Translator>(Translator{"en_US", false}),
                                        {.as_default = true}),
                 kelvara::core::TypeError);
    EXPECT_TRUE(registry.names().empty());
    EXPECT_FALSE(registry.default_name().has_value());
    EXPECT_THROW(registry.register_item(nullptr), kelvara::core::TypeError);

    registry.register_item(std::make_shared<Translator>(Translator{"zh_CN"}));
    EXPECT_THROW(registry.register_item(std::make_shared<Translator>(Translator{"en_US", false}),
                                        {.as_default = true}),
                 kelvara::core::TypeError);
    EXPECT_EQ(registry.names(), std::vector<std::string>{"zh_CN"});
    EXPECT_EQ(registry.default_name(), "zh_CN");
}

TEST(ProviderRegistryState, ClearEmptiesAndTheNextRegistrationIsTheDefault) {
    ThemeRegistry registry;
    registry.register_item(make("A"));
    registry.register_item(make("B"), {.as_default = true});
    registry.clear();
    EXPECT_TRUE(registry.names().empty());
    EXPECT_FALSE(registry.default_name().has_value());
    EXPECT_THROW(static_cast<void>(registry.default_item()), LookupError);
    registry.register_item(make("C"));
    EXPECT_EQ(registry.default_name(), "C");
}

TEST(ProviderRegistryState, RestoreBringsBackTheSnapshotAnyNumberOfTimes) {
    ThemeRegistry registry;
    const auto a = make("A");
    const auto b = make("B");
    registry.register_item(a);
    registry.register_item(b, {.as_default = true});
    const auto taken = registry.snapshot();

    registry.register_item(make("C"), {.as_default = true});
    registry.clear();
    registry.register_item(make("D"));
    for (int round = 0; round < 2; ++round) {
        registry.restore(taken);
        EXPECT_EQ(registry.names(), (std::vector<std::string>{"A", "B"}));
        EXPECT_EQ(registry.default_name(), "B");
        EXPECT_EQ(registry.get("A"), a);  // the same items, not copies
        EXPECT_EQ(registry.default_item(), b);
        registry.register_item(make("E"));
    }
}

}  // namespace
