#include "kelvara_ide/core/override_handlers.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/qt_log_capture.hpp"

namespace {

using namespace kelvara_ide::core;
using kelvara::core::Warning;

// Accepts inline nodes whose surface is `accepts` (any node when empty), and
// warnings whose code is `accepts`; counts how often it is asked.
class FakeHandler : public OverrideHandler {
  public:
    FakeHandler(std::string kind, std::string accepts, bool throws = false)
        : kind_(std::move(kind)), accepts_(std::move(accepts)), throws_(throws) {}
    std::string kind() const override { return kind_; }
    std::string label_key() const override { return "override.kind." + kind_ + ".label"; }
    bool can_handle(const OverridePayload& payload,
                    const std::optional<Warning>& warning) const override {
        ++asked;
        if (throws_) {
            throw std::runtime_error("handler broke");
        }
        if (const auto* node = std::get_if<kelvara::ir::InlinePtr>(&payload)) {
            return accepts_.empty() || (*node)->surface == accepts_;
        }
        return warning && warning->code == accepts_;
    }
    OverridePtr open_editor(QObject*, const OverrideContext&) override { return nullptr; }

    mutable int asked = 0;

  private:
    std::string kind_;
    std::string accepts_;
    bool throws_;
};

OverridePayload word(const std::string& surface) {
    return kelvara::ir::InlinePtr(std::make_shared<const kelvara::ir::Word>(surface));
}

class OverrideRegistryTest : public ::testing::Test {
  protected:
    OverrideRegistry registry_;
    // Warning lines of the registry's log category, captured for one test.
    kelvara_test::QtLogCapture log_{"kelvara_ide.core.override_handlers", /*warnings_only=*/true};
};

TEST_F(OverrideRegistryTest, EmptyRegistryFindsNothing) {
    EXPECT_TRUE(registry_.kinds().empty());
    EXPECT_EQ(registry_.for_payload(word("x")), nullptr);
    EXPECT_TRUE(registry_.applicable_handlers(word("x")).empty());
    EXPECT_EQ(registry_.get("pinyin"), nullptr);
}

TEST_F(OverrideRegistryTest, FirstRegistrationOfAKindWins) {
    auto first = std::make_shared<FakeHandler>("pinyin", "");
    auto second = std::make_shared<FakeHandler>("pinyin", "");
    registry_.register_handler(first);
    registry_.register_handler(std::make_shared<FakeHandler>("split", ""));
    registry_.register_handler(second);
    EXPECT_EQ(registry_.get("pinyin"), first);
    EXPECT_EQ(registry_.kinds(), (std::vector<std::string>{"pinyin", "split"}));
    ASSERT_EQ(log_.lines().size(), 1U);
    EXPECT_EQ(log_.lines()[0], "override kind 'pinyin' already registered, ignoring duplicate");
}

TEST_F(OverrideRegistryTest, ReRegisteredKindGoesLastInPriority) {
    auto a = std::make_shared<FakeHandler>("a", "");
    auto b = std::make_shared<FakeHandler>("b", "");
    registry_.register_handler(a);
    registry_.register_handler(b);
    registry_.unregister("missing");
    EXPECT_EQ(registry_.for_payload(word("x")), a);
    registry_.unregister("a");
    registry_.register_handler(a);
    EXPECT_EQ(registry_.kinds(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(registry_.for_payload(word("x")), b);
}

TEST_F(OverrideRegistryTest, ChoiceStopsAtFirstAndApplicableAsksEachOnce) {
    auto picky = std::make_shared<FakeHandler>("pinyin", "\u4e2d");
    auto any = std::make_shared<FakeHandler>("split", "");
    auto later = std::make_shared<FakeHandler>("merge", "");
    for (const auto& h : {picky, any, later}) {
        registry_.register_handler(h);
    }
    EXPECT_EQ(registry_.for_payload(word("\u4e2d")), picky);
    EXPECT_EQ(any->asked, 0);
    EXPECT_EQ(registry_.for_payload(word("b")), any);
    EXPECT_EQ(later->asked, 0);

    const auto all = registry_.applicable_handlers(word("b"));
    EXPECT_EQ(all, (std::vector<OverrideHandlerPtr>{any, later}));
    EXPECT_EQ(picky->asked, 3);
    EXPECT_EQ(later->asked, 1);
}

TEST_F(OverrideRegistryTest, NoPayloadAndNoWarningStillAsksEveryHandler) {
    auto a = std::make_shared<FakeHandler>("a", "CODE");
    auto b = std::make_shared<FakeHandler>("b", "CODE");
    registry_.register_handler(a);
    registry_.register_handler(b);
    EXPECT_EQ(registry_.for_payload({}), nullptr);
    EXPECT_EQ(a->asked, 1);
    EXPECT_EQ(b->asked, 1);
    EXPECT_EQ(registry_.for_payload({}, Warning{.code = "CODE", .message = "m"}), a);
}

TEST_F(OverrideRegistryTest, ThrowingCanHandleIsSkippedWithOneLogPerLookup) {
    auto broken = std::make_shared<FakeHandler>("broken", "", true);
    auto good = std::make_shared<FakeHandler>("good", "");
    registry_.register_handler(broken);
    registry_.register_handler(good);
    EXPECT_EQ(registry_.for_payload(word("x")), good);
    EXPECT_EQ(registry_.applicable_handlers(word("x")), (std::vector<OverrideHandlerPtr>{good}));
    ASSERT_EQ(log_.lines().size(), 2U);
    EXPECT_NE(log_.lines()[0].find("raised in can_handle: handler broke"), std::string::npos);
    EXPECT_EQ(log_.lines()[0].rfind("override handler ", 0), 0U);
    EXPECT_EQ(registry_.kinds().size(), 2U);
}

TEST_F(OverrideRegistryTest, KindOrPayload) {
    auto a = std::make_shared<FakeHandler>("a", "");
    registry_.register_handler(a);
    EXPECT_EQ(registry_.for_kind_or_payload("a"), a);
    // A given kind is final, even when some handler would accept the payload.
    EXPECT_EQ(registry_.for_kind_or_payload("nope", word("x")), nullptr);
    EXPECT_EQ(registry_.for_kind_or_payload("", word("x")), nullptr);
    EXPECT_EQ(a->asked, 0);
    EXPECT_EQ(registry_.for_kind_or_payload(std::nullopt, word("x")), a);
}

TEST_F(OverrideRegistryTest, SnapshotAndRestoreAreIndependentCopies) {
    auto a = std::make_shared<FakeHandler>("a", "");
    auto b = std::make_shared<FakeHandler>("b", "");
    registry_.register_handler(a);
    registry_.register_handler(b);
    auto saved = registry_.snapshot();
    registry_.unregister("a");
    registry_.register_handler(std::make_shared<FakeHandler>("c", ""));
    registry_.register_handler(a);
    EXPECT_EQ(saved.front().second, a);
    auto changed = registry_.snapshot();
    changed.clear();
    EXPECT_EQ(registry_.kinds(), (std::vector<std::string>{"b", "c", "a"}));
    registry_.restore(saved);
    EXPECT_EQ(registry_.kinds(), (std::vector<std::string>{"a", "b"}));
    registry_.clear();
    EXPECT_TRUE(registry_.kinds().empty());
}

TEST_F(OverrideRegistryTest, DiscoveryRegistersInOrderAndIsolatesFailures) {
    auto& global = override_registry();
    global.clear();
    // Every built-in module registers its kind, except "split", whose
    // register() fails without stopping the later ones.
    ModuleTable table;
    for (auto name : BUILTIN_HANDLER_MODULES) {
        const std::string kind(name);
        table.push_back(BuiltinModule{std::string(BUILTIN_HANDLER_PACKAGE) + "." + kind, [kind] {
                                          return LoadedObject{.register_fn = [kind] {
                                              if (kind == "split") {
                                                  throw std::runtime_error("broken module");
                                              }
                                              override_registry().register_handler(
                                                  std::make_shared<FakeHandler>(kind, ""));
                                          }};
                                      }});
    }
    discover_builtin_override_handlers(table, std::vector<std::string>{});
    EXPECT_TRUE(global.kinds().empty());
    discover_builtin_override_handlers(table);
    const std::vector<std::string> expected = {"pinyin",        "ignore_warning", "merge",
                                               "math_source",   "insert_space",   "delete_space",
                                               "music_element", "music_annotate", "music_locate"};
    EXPECT_EQ(global.kinds(), expected);
    log_.clear();
    discover_builtin_override_handlers(table);
    EXPECT_EQ(log_.lines().size(), 9U);
    EXPECT_EQ(global.kinds(), expected);
    // Plug-ins switched off: nothing loads.
    qunsetenv("KELVARA_ENABLE_PLUGINS");
    discover_entry_point_override_handlers();
    EXPECT_EQ(global.kinds(), expected);
    global.clear();
}

TEST(OverrideContextTest, ValueEquality) {
    OverrideContext a{
        .payload = {},
        .warning = std::nullopt,
        .block_path = {0, 2},
        .surface = "\u4e2d",
        .extras = EditorExtras{{"candidates", kelvara::core::Json::array({"zhong1"})}}};
    OverrideContext b = a;
    EXPECT_EQ(a, b);
    b.block_path = {0, 3};
    EXPECT_NE(a, b);
}

}  // namespace
