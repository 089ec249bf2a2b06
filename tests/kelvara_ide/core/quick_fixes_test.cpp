#include "kelvara_ide/core/quick_fixes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/qt_log_capture.hpp"

namespace {

using namespace kelvara_ide::core;
using kelvara::core::Warning;

using Codes = std::set<std::string, std::less<>>;

// Serves `codes` and returns `fixes`; counts how often it is asked for fixes.
class FakeProvider : public QuickFixProvider {
  public:
    FakeProvider(Codes codes, std::vector<QuickFix> fixes)
        : codes_(std::move(codes)), fixes_(std::move(fixes)) {}
    const Codes& applicable_codes() const override { return codes_; }
    std::vector<QuickFix> quickfixes_for(const Warning&) const override {
        ++asked;
        return fixes_;
    }
    mutable int asked = 0;

  private:
    Codes codes_;
    std::vector<QuickFix> fixes_;
};

class OtherProvider : public FakeProvider {
    using FakeProvider::FakeProvider;
};
class SubProvider : public FakeProvider {
    using FakeProvider::FakeProvider;
};
class SubSubProvider : public SubProvider {
    using SubProvider::SubProvider;
};

class ThrowingProvider : public QuickFixProvider {
  public:
    const Codes& applicable_codes() const override { return codes_; }
    std::vector<QuickFix> quickfixes_for(const Warning&) const override {
        throw std::runtime_error("provider broke");
    }

  private:
    Codes codes_{"*"};
};

// Mirrors the "ignore any" provider: one ignore fix for every warning.
class IgnoreAny : public QuickFixProvider {
  public:
    const Codes& applicable_codes() const override { return codes_; }
    std::vector<QuickFix> quickfixes_for(const Warning&) const override {
        return {QuickFix{"quickfix.ignore_warning", "ignore_warning"}};
    }

  private:
    Codes codes_{"*"};
};

Warning warning(const std::string& code) { return Warning{.code = code, .message = "m"}; }

QuickFix fix(const std::string& label, const std::string& kind = "pinyin") {
    return QuickFix{label, kind};
}

class QuickFixRegistryTest : public ::testing::Test {
  protected:
    QuickFixRegistry registry_;
    // Warning lines of the registry's log category, captured for one test.
    kelvara_test::QtLogCapture log_{"kelvara_ide.core.quick_fixes", /*warnings_only=*/true};
};

TEST_F(QuickFixRegistryTest, EmptyRegistryGivesNothing) {
    EXPECT_TRUE(registry_.for_warning(warning("ANY")).empty());
}

TEST_F(QuickFixRegistryTest, CodeFilterDecidesWhoIsAsked) {
    auto star = std::make_shared<FakeProvider>(Codes{"*"}, std::vector{fix("s")});
    auto low = std::make_shared<OtherProvider>(Codes{"LOW_CONFIDENCE"}, std::vector{fix("l")});
    registry_.register_provider(low);
    registry_.register_provider(star);
    EXPECT_EQ(registry_.for_warning(warning("OTHER")), std::vector{fix("s")});
    EXPECT_EQ(low->asked, 0);
    EXPECT_EQ(registry_.for_warning(warning("LOW_CONFIDENCE")), (std::vector{fix("l"), fix("s")}));
    EXPECT_EQ(star->asked, 2);
}

TEST_F(QuickFixRegistryTest, ProvidersJoinInOrderKeepingEqualFixes) {
    registry_.register_provider(
        std::make_shared<FakeProvider>(Codes{"C"}, std::vector{fix("a"), fix("b")}));
    registry_.register_provider(
        std::make_shared<OtherProvider>(Codes{"C"}, std::vector{fix("b"), fix("a")}));
    registry_.register_provider(std::make_shared<IgnoreAny>());
    EXPECT_EQ(registry_.for_warning(warning("C")),
              (std::vector{fix("a"), fix("b"), fix("b"), fix("a"),
                           fix("quickfix.ignore_warning", "ignore_warning")}));
}

TEST_F(QuickFixRegistryTest, ThrowingProviderIsLeftOutWithOneLogLine) {
    registry_.register_provider(std::make_shared<FakeProvider>(Codes{"C"}, std::vector{fix("a")}));
    registry_.register_provider(std::make_shared<ThrowingProvider>());
    registry_.register_provider(std::make_shared<IgnoreAny>());
    EXPECT_EQ(registry_.for_warning(warning("C")),
              (std::vector{fix("a"), fix("quickfix.ignore_warning", "ignore_warning")}));
    ASSERT_EQ(log_.lines().size(), 1U);
    const auto& line = log_.lines()[0];
    EXPECT_EQ(line.rfind("quickfix provider ", 0), 0U);
    EXPECT_NE(line.find(" raised for warning 'C': provider broke"), std::string::npos);
    EXPECT_EQ(registry_.snapshot().size(), 3U);
}

TEST_F(QuickFixRegistryTest, DuplicatesJudgedByExactType) {
    auto first = std::make_shared<FakeProvider>(Codes{"*"}, std::vector{fix("first")});
    registry_.register_provider(first);
    registry_.register_provider(std::make_shared<FakeProvider>(Codes{"X"}, std::vector{fix("x")}));
    EXPECT_EQ(registry_.snapshot(), std::vector<QuickFixProviderPtr>{first});
    ASSERT_EQ(log_.lines().size(), 1U);
    EXPECT_NE(log_.lines()[0].find("already registered, ignoring"), std::string::npos);
    // Subtypes are distinct types.
    registry_.register_provider(std::make_shared<SubProvider>(Codes{"*"}, std::vector<QuickFix>{}));
    registry_.register_provider(
        std::make_shared<SubSubProvider>(Codes{"*"}, std::vector<QuickFix>{}));
    EXPECT_EQ(registry_.snapshot().size(), 3U);
}

TEST_F(QuickFixRegistryTest, ReturnedListsAreIndependent) {
    auto a = std::make_shared<FakeProvider>(Codes{"*"}, std::vector{fix("a")});
    registry_.register_provider(a);
    auto fixes = registry_.for_warning(warning("C"));
    fixes.clear();
    EXPECT_EQ(registry_.for_warning(warning("C")).size(), 1U);

    auto saved = registry_.snapshot();
    registry_.register_provider(std::make_shared<IgnoreAny>());
    saved.push_back(nullptr);
    saved.pop_back();
    EXPECT_EQ(registry_.snapshot().size(), 2U);
    registry_.restore(saved);
    EXPECT_EQ(registry_.snapshot(), std::vector<QuickFixProviderPtr>{a});
    registry_.clear();
    EXPECT_TRUE(registry_.snapshot().empty());
}

BuiltinModule builtin(const std::string& name, std::function<void()> body) {
    return BuiltinModule{std::string(BUILTIN_PROVIDER_PACKAGE) + "." + name,
                         [body] { return LoadedObject{.register_fn = body}; }};
}

TEST_F(QuickFixRegistryTest, DiscoveryRegistersOnceInFixedOrder) {
    auto& global = quickfix_registry();
    global.clear();
    // Listed out of order on purpose: the fixed module order decides.
    const ModuleTable table = {
        builtin("ignore_any",
                [] { quickfix_registry().register_provider(std::make_shared<IgnoreAny>()); }),
        builtin("supply_pinyin", [] { throw std::runtime_error("broken module"); }),
        builtin("low_confidence_pinyin",
                [] {
                    quickfix_registry().register_provider(
                        std::make_shared<FakeProvider>(Codes{"C"}, std::vector{fix("low")}));
                }),
    };
    discover_builtin_quickfix_providers(table, std::vector<std::string>{});
    EXPECT_TRUE(global.snapshot().empty());
    discover_builtin_quickfix_providers(table);
    EXPECT_EQ(global.for_warning(warning("C")),
              (std::vector{fix("low"), fix("quickfix.ignore_warning", "ignore_warning")}));
    log_.clear();
    discover_builtin_quickfix_providers(table);
    EXPECT_EQ(global.snapshot().size(), 2U);
    EXPECT_EQ(log_.lines().size(), 2U);  // one duplicate line per provider
    qunsetenv("KELVARA_ENABLE_PLUGINS");
    discover_entry_point_quickfix_providers();
    EXPECT_EQ(global.snapshot().size(), 2U);
    global.clear();
}

TEST(QuickFixTest, ValueEqualityIncludesExtras) {
    QuickFix a{"quickfix.supply_pinyin", "pinyin",
               EditorExtras{{"candidates", kelvara::core::Json::array({"zhong1", "zhong4"})}}};
    QuickFix b = a;
    EXPECT_EQ(a, b);
    b.extras["candidates"] = kelvara::core::Json::array({"zhong4"});
    EXPECT_NE(a, b);
    EXPECT_TRUE(QuickFix("k", "ignore_warning").extras.empty());
}

}  // namespace
