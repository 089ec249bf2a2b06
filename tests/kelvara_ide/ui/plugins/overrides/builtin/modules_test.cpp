// The built-in handler units: discovery over their table registers one
// handler per unit in the fixed order, and the lookups by payload offer
// exactly the handlers that accept the node and warning.
#include "kelvara_ide/ui/plugins/overrides/builtin/modules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kelvara/core/warning.hpp"
#include "kelvara_ide/core/override_handlers.hpp"
#include "support/ir_builders.hpp"
#include "support/qt_log_capture.hpp"

namespace {

namespace core = kelvara_ide::core;
namespace build = kelvara_test::ir_build;
using kelvara::core::Warning;

class BuiltinHandlerUnits : public ::testing::Test {
  protected:
    void SetUp() override {
        core::override_registry().clear();
        core::discover_builtin_override_handlers(
            kelvara_ide::ui::plugins::overrides::builtin::builtin_handler_module_table());
    }
    void TearDown() override { core::override_registry().restore(saved_); }

    static std::vector<std::string> kinds_of(const std::vector<core::OverrideHandlerPtr>& found) {
        std::vector<std::string> out;
        for (const auto& handler : found) out.push_back(handler->kind());
        return out;
    }

    core::OverrideSnapshot saved_ = core::override_registry().snapshot();
    // Units of kinds this build does not carry yet are logged, not fatal.
    kelvara_test::QtLogCapture log_{"kelvara_ide.core.discovery"};
};

TEST_F(BuiltinHandlerUnits, EachUnitRegistersItsKindInTheFixedOrder) {
    const std::vector<std::string> kinds = core::override_registry().kinds();
    for (const std::string mine :
         {"ignore_warning", "split", "merge", "insert_space", "delete_space"}) {
        const core::OverrideHandlerPtr handler = core::override_registry().get(mine);
        ASSERT_NE(handler, nullptr) << mine;
        EXPECT_EQ(handler->kind(), mine);
        EXPECT_EQ(handler->label_key(), "override.kind." + mine + ".label");
    }
    // Whatever units there are stand in the order of the fixed list.
    std::vector<std::string> expected;
    for (const auto name : core::BUILTIN_HANDLER_MODULES) {
        if (std::find(kinds.begin(), kinds.end(), name) != kinds.end()) {
            expected.emplace_back(name);
        }
    }
    EXPECT_EQ(kinds, expected);
}

TEST_F(BuiltinHandlerUnits, TheKindOnlyHandlersAreNeverOfferedByPayload) {
    Warning warning;
    warning.code = "LOW_CONFIDENCE_PINYIN";
    const core::OverridePayload payloads[] = {
        core::OverridePayload{},
        core::OverridePayload{build::word("中国")},
        core::OverridePayload{build::word("中")},
        core::OverridePayload{build::space()},
        core::OverridePayload{build::para({build::word("中国")})},
    };
    for (const auto& payload : payloads) {
        for (const std::optional<Warning>& with : {std::optional<Warning>(), {warning}}) {
            const auto offered =
                kinds_of(core::override_registry().applicable_handlers(payload, with));
            for (const char* hidden : {"delete_space", "insert_space", "merge"}) {
                EXPECT_EQ(std::count(offered.begin(), offered.end(), hidden), 0) << hidden;
            }
            // Ignoring is offered exactly when there is a warning.
            EXPECT_EQ(std::count(offered.begin(), offered.end(), "ignore_warning"), with ? 1 : 0);
        }
    }
    EXPECT_EQ(core::override_registry().for_kind_or_payload("delete_space")->kind(),
              "delete_space");
    EXPECT_EQ(core::override_registry().for_kind_or_payload("merge")->kind(), "merge");
}

TEST_F(BuiltinHandlerUnits, OnlyAWordOfTwoCharactersOrMoreCanBeSplit) {
    const std::string rare_pair = "\xF0\xA0\xAE\xB7\xF0\xA0\xAE\xB7";  // 𠮷𠮷
    struct Case {
        core::OverridePayload payload;
        bool splits;
    };
    const Case cases[] = {
        {core::OverridePayload{build::word("中国")}, true},
        {core::OverridePayload{build::word("中国队")}, true},
        {core::OverridePayload{build::word(rare_pair)}, true},
        {core::OverridePayload{build::word("中")}, false},
        {core::OverridePayload{build::word("\xF0\xA0\xAE\xB7")}, false},
        {core::OverridePayload{std::make_shared<kelvara::ir::LatinWord>("hello")}, false},
        {core::OverridePayload{std::make_shared<kelvara::ir::Number>("12")}, false},
        {core::OverridePayload{build::space()}, false},
        {core::OverridePayload{build::para({build::word("中国")})}, false},
        {core::OverridePayload{}, false},
    };
    const core::OverrideHandlerPtr split = core::override_registry().get("split");
    ASSERT_NE(split, nullptr);
    Warning warning;
    warning.code = "X";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(split->can_handle(cases[i].payload, std::nullopt), cases[i].splits) << i;
        EXPECT_EQ(split->can_handle(cases[i].payload, warning), cases[i].splits) << i;
        const auto offered =
            kinds_of(core::override_registry().applicable_handlers(cases[i].payload));
        EXPECT_EQ(std::count(offered.begin(), offered.end(), "split"), cases[i].splits ? 1 : 0)
            << i;
    }
}

TEST_F(BuiltinHandlerUnits, ASecondRegistrationOfAKindKeepsTheFirstHandler) {
    kelvara_test::QtLogCapture registry_log{"kelvara_ide.core.override_handlers"};
    const core::OverrideSnapshot first = core::override_registry().snapshot();
    core::discover_builtin_override_handlers(
        kelvara_ide::ui::plugins::overrides::builtin::builtin_handler_module_table(),
        std::vector<std::string>{"ignore_warning", "delete_space"});
    EXPECT_EQ(core::override_registry().snapshot(), first);
    ASSERT_EQ(registry_log.lines().size(), 2u);
    EXPECT_NE(registry_log.lines()[0].find("ignore_warning"), std::string::npos);
    EXPECT_NE(registry_log.lines()[0].find("already registered, ignoring duplicate"),
              std::string::npos);
}

}  // namespace
