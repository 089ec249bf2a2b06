// The five built-in quick-fix providers, registered through their unit table
// in the fixed order, asked through the process-wide registry as the
// warnings pane asks it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara/core/warning.hpp"
#include "kelvara_ide/core/quick_fixes.hpp"
#include "kelvara_ide/ui/plugins/quickfixes/builtin/modules.hpp"

namespace {

namespace core = kelvara_ide::core;
using kelvara::core::Span;
using kelvara::core::Warning;

class BuiltinProvidersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = core::quickfix_registry().snapshot();
        core::quickfix_registry().clear();
        core::discover_builtin_quickfix_providers(
            kelvara_ide::ui::plugins::quickfixes::builtin::builtin_provider_module_table());
    }
    void TearDown() override { core::quickfix_registry().restore(saved_); }

    std::vector<core::QuickFixProviderPtr> saved_;
};

Warning warning(std::string code, std::optional<Span> span = std::nullopt,
                std::vector<std::string> candidates = {},
                std::optional<kelvara::core::Anchor> anchor = std::nullopt) {
    return {.code = std::move(code),
            .message = "m",
            .span = span,
            .candidates = std::move(candidates),
            .anchor = std::move(anchor)};
}

// "<label key> -> <kind> <extras as JSON>" per fix, in offer order.
std::vector<std::string> offered(const Warning& w) {
    std::vector<std::string> out;
    for (const core::QuickFix& fix : core::quickfix_registry().for_warning(w)) {
        out.push_back(fix.label_key + " -> " + fix.kind + " " +
                      kelvara::core::Json(fix.extras).dump());
    }
    return out;
}

TEST_F(BuiltinProvidersTest, EachWarningGetsItsRepairsInOrderAndIgnoreLast) {
    const std::string ignore = "quickfix.ignore_warning -> ignore_warning {}";
    const std::string supply = "quickfix.pinyin.supply -> pinyin {}";
    const std::string math = "quickfix.math.edit_source -> math_source {}";
    const std::string locate = "quickfix.music.locate -> music_locate {}";
    const kelvara::core::Anchor measure0({{"part_id", "P1"}, {"measure_number", "0"}});
    const kelvara::core::Anchor no_measure({{"part_id", "P1"}});
    const kelvara::core::Anchor empty_measure({{"part_id", "P1"}, {"measure_number", ""}});
    struct Case {
        std::string name;
        Warning warning;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"unknown code", warning("SOMETHING_ELSE"), {ignore}},
        {"low confidence, two readings",
         warning("LOW_CONFIDENCE_PINYIN", std::nullopt, {"yin2 xing2", "yin2 hang2"}),
         {R"(quickfix.pinyin.pick -> pinyin {"pinyin_candidates":["yin2 xing2","yin2 hang2"]})",
          ignore}},
        {"low confidence, no readings",
         warning("LOW_CONFIDENCE_PINYIN"),
         {R"(quickfix.pinyin.pick -> pinyin {"pinyin_candidates":[]})", ignore}},
        {"missing pinyin", warning("MISSING_PINYIN"), {supply, ignore}},
        {"bad pinyin", warning("BAD_PINYIN"), {supply, ignore}},
        {"missing initial", warning("MISSING_INITIAL"), {supply, ignore}},
        {"missing final", warning("MISSING_FINAL"), {supply, ignore}},
        {"length mismatch", warning("PINYIN_LENGTH_MISMATCH"), {supply, ignore}},
        {"unknown hanzi", warning("UNKNOWN_HANZI"), {supply, ignore}},
        {"new math code with span", warning("MATH_SOMETHING_NEW", Span(1, 4)), {math, ignore}},
        {"math code without span", warning("MATH_PARSE_FAILED"), {ignore}},
        {"adapter missing", warning("MATH_ADAPTER_MISSING", Span(1, 4)), {ignore}},
        {"display formula failed", warning("MATH_BLOCK_PARSE_FAILED", Span(1, 4)), {ignore}},
        {"lower-case prefix", warning("math_parse_failed", Span(1, 4)), {ignore}},
        {"measure 0", warning("MUSIC_ANYTHING", std::nullopt, {}, measure0), {locate, ignore}},
        {"any code in a measure",
         warning("MISSING_PINYIN", std::nullopt, {}, measure0),
         {supply, locate, ignore}},
        {"anchor without measure", warning("MUSIC_X", std::nullopt, {}, no_measure), {ignore}},
        {"empty measure", warning("MUSIC_X", std::nullopt, {}, empty_measure), {ignore}},
        {"math, span and measure",
         warning("MATH_X", Span(0, 2), {}, measure0),
         {math, locate, ignore}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(offered(c.warning), c.expected) << c.name;
    }
}

TEST_F(BuiltinProvidersTest, DiscoveringTwiceKeepsFiveProviders) {
    ASSERT_EQ(core::quickfix_registry().snapshot().size(), 5u);
    core::discover_builtin_quickfix_providers(
        kelvara_ide::ui::plugins::quickfixes::builtin::builtin_provider_module_table());
    EXPECT_EQ(core::quickfix_registry().snapshot().size(), 5u);
    EXPECT_EQ(offered(warning("MISSING_PINYIN")),
              (std::vector<std::string>{"quickfix.pinyin.supply -> pinyin {}",
                                        "quickfix.ignore_warning -> ignore_warning {}"}));
}

TEST_F(BuiltinProvidersTest, TheCodeSetsAreThoseServed) {
    const auto providers = core::quickfix_registry().snapshot();
    ASSERT_EQ(providers.size(), 5u);
    using Codes = std::set<std::string, std::less<>>;
    EXPECT_EQ(providers[0]->applicable_codes(), (Codes{"LOW_CONFIDENCE_PINYIN"}));
    EXPECT_EQ(providers[1]->applicable_codes(),
              (Codes{"MISSING_PINYIN", "BAD_PINYIN", "MISSING_INITIAL", "MISSING_FINAL",
                     "PINYIN_LENGTH_MISMATCH", "UNKNOWN_HANZI"}));
    for (std::size_t i = 2; i < 5; ++i) EXPECT_EQ(providers[i]->applicable_codes(), Codes{"*"});
}

}  // namespace
