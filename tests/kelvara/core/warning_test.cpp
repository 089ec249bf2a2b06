#include "kelvara/core/warning.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/warning_json.hpp"
#include "support/error_message.hpp"

namespace kelvara::core {
namespace {

using kelvara_test::message_of;

// ---- run modes ------------------------------------------------------------

struct ModeCase {
    const char* text;
    std::optional<RunMode> mode;  // absent: refused
    const char* message = "";
};

class NormalizeRunMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(NormalizeRunMode, LowerCasesWithoutTrimming) {
    const auto& c = GetParam();
    if (c.mode) {
        EXPECT_EQ(normalize_run_mode(std::string_view(c.text)), *c.mode);
    } else {
        EXPECT_EQ(message_of<ValueError>([&] { normalize_run_mode(std::string_view(c.text)); }),
                  c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NormalizeRunMode,
    ::testing::Values(ModeCase{"strict", RunMode::strict}, ModeCase{"Strict", RunMode::strict},
                      ModeCase{"STRICT", RunMode::strict}, ModeCase{"normal", RunMode::normal},
                      ModeCase{"LeNiEnT", RunMode::lenient},
                      ModeCase{" strict", std::nullopt, "' strict' is not a valid RunMode"},
                      ModeCase{"strict\n", std::nullopt, "'strict\\n' is not a valid RunMode"},
                      ModeCase{"Bogus", std::nullopt, "'bogus' is not a valid RunMode"},
                      ModeCase{"", std::nullopt, "'' is not a valid RunMode"},
                      // Full case mapping: the dotted capital I lowers to two code points.
                      ModeCase{"\xC4\xB0", std::nullopt, "'i\xCC\x87' is not a valid RunMode"},
                      // Capitals beside it lower in the same mapping.
                      ModeCase{"STR\xC4\xB0"
                               "CT",
                               std::nullopt,
                               "'stri\xCC\x87"
                               "ct' is not a valid RunMode"}));

TEST(NormalizeRunMode, ReturnsAModeUnchanged) {
    EXPECT_EQ(normalize_run_mode(RunMode::lenient), RunMode::lenient);
    EXPECT_EQ(to_string(RunMode::strict), "strict");
    EXPECT_EQ(to_string(WarningLevel::error), "error");
}

// ---- the warning record --------------------------------------------------

TEST(WarningToDict, WritesOnlyWhatIsPresentWithLevelBeforeMessage) {
    const Warning bare{.code = "ZH_X", .message = "m"};
    EXPECT_EQ(warning_to_dict(bare).dump(), R"({"code":"ZH_X","level":"warn","message":"m"})");

    const Warning empty_texts{.code = "ZH_X", .message = "m", .surface = "", .source = ""};
    EXPECT_EQ(warning_to_dict(empty_texts).dump(),
              R"({"code":"ZH_X","level":"warn","message":"m","surface":"","source":""})");

    const Warning empty_lists{.code = "ZH_X", .message = "m", .anchor = Anchor{}};
    EXPECT_EQ(warning_to_dict(empty_lists).dump(),
              R"({"code":"ZH_X","level":"warn","message":"m"})");

    const Warning full{.code = "MUSIC_Y",
                       .message = "m",
                       .level = WarningLevel::error,
                       .surface = "s",
                       .span = Span(3, 5),
                       .candidates = {"abc", "musicxml"},
                       .source = "backend.music",
                       .anchor = Anchor{{"measure", "4"}, {"part", "P1"}}};
    EXPECT_EQ(warning_to_dict(full).dump(),
              R"({"code":"MUSIC_Y","level":"error","message":"m","surface":"s","span":[3,5],)"
              R"("candidates":["abc","musicxml"],"source":"backend.music",)"
              R"("anchor":{"measure":"4","part":"P1"}})");
}

TEST(WarningValue, AbsentAndEmptyAnchorsDiffer) {
    const Warning absent{.code = "C", .message = "m"};
    Warning empty = absent;
    empty.anchor = Anchor{};
    EXPECT_NE(absent, empty);
    EXPECT_EQ(absent, (Warning{.code = "C", .message = "m"}));
}

TEST(WarningAnchor, IsAReadOnlySnapshotOfTheCallersMapping) {
    std::map<std::string, std::string> mapping{{"measure", "4"}};
    WarningCollector collector;
    collector.warn("MUSIC_X", "m", {.anchor = Anchor(mapping)});
    mapping["measure"] = "5";
    mapping["part"] = "P2";

    const Anchor& stored = *collector.warnings().front().anchor;
    EXPECT_EQ(stored.get("measure"), "4");
    EXPECT_FALSE(stored.contains("part"));
    EXPECT_TRUE(stored == (std::map<std::string, std::string>{{"measure", "4"}}));
    const Anchor copy = stored;
    EXPECT_EQ(copy, stored);
    // A writable copy is the caller's own.
    auto writable = stored.to_map();
    writable["measure"] = "9";
    EXPECT_EQ(stored.get("measure"), "4");
    EXPECT_EQ(stored.get("missing", "fallback"), "fallback");
    static_assert(
        !std::is_assignable_v<decltype(*stored.begin()), std::pair<std::string, std::string>>,
        "entries of a recorded anchor must not be writable");
}

TEST(WarningAnchor, EqualityIgnoresOrderAndLaterDuplicatesReplace) {
    EXPECT_EQ((Anchor{{"a", "1"}, {"b", "2"}}), (Anchor{{"b", "2"}, {"a", "1"}}));
    const Anchor duplicated{{"a", "1"}, {"b", "2"}, {"a", "3"}};
    EXPECT_EQ(duplicated.size(), 2u);
    EXPECT_EQ(duplicated.get("a"), "3");
    EXPECT_EQ(anchor_to_json(duplicated).dump(), R"({"a":"3","b":"2"})");
}

// ---- the collector --------------------------------------------------------

TEST(WarningCollector, StartsUnboundAndEmpty) {
    const WarningCollector collector("lenient");
    EXPECT_EQ(collector.mode(), RunMode::lenient);
    EXPECT_FALSE(collector.is_bound());
    EXPECT_EQ(collector.size(), 0u);
    EXPECT_FALSE(static_cast<bool>(collector));
    EXPECT_THROW(WarningCollector("loud"), ValueError);
}

TEST(WarningCollector, StrictModeRaisesAndStoresNothing) {
    WarningCollector collector(RunMode::strict);
    try {
        collector.warn("ZH_UNKNOWN_CHAR", "unknown character", {.surface = "x"});
        FAIL();
    } catch (const StrictModeError& e) {
        EXPECT_STREQ(e.what(), "[ZH_UNKNOWN_CHAR] unknown character");
        EXPECT_EQ(e.warning().surface, "x");
    }
    EXPECT_THROW(collector.error("E", "m"), StrictModeError);
    EXPECT_THROW(collector.emit(Warning{.code = "I", .message = "m", .level = WarningLevel::info}),
                 StrictModeError);
    EXPECT_EQ(collector.size(), 0u);
    EXPECT_FALSE(static_cast<bool>(collector));
}

struct PolicyCase {
    RunMode mode;
    WarningLevel emitted;
    WarningLevel stored;
};

class CollectorPolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(CollectorPolicy, StoresWithTheModesLevel) {
    const auto& c = GetParam();
    WarningCollector collector(c.mode);
    const Warning warning{.code = "C",
                          .message = "m",
                          .level = c.emitted,
                          .span = Span(1, 2),
                          .anchor = Anchor{{"k", "v"}}};
    collector.emit(warning);
    ASSERT_EQ(collector.size(), 1u);
    Warning expected = warning;
    expected.level = c.stored;
    EXPECT_EQ(collector.warnings().front(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CollectorPolicy,
    ::testing::Values(PolicyCase{RunMode::lenient, WarningLevel::error, WarningLevel::warn},
                      PolicyCase{RunMode::lenient, WarningLevel::warn, WarningLevel::warn},
                      PolicyCase{RunMode::lenient, WarningLevel::info, WarningLevel::info},
                      PolicyCase{RunMode::normal, WarningLevel::error, WarningLevel::error},
                      PolicyCase{RunMode::normal, WarningLevel::info, WarningLevel::info}));

TEST(WarningCollector, WarnAndErrorBuildTheRecord) {
    WarningCollector collector;
    collector.warn("A", "first", {.candidates = {"x"}, .source = "pipeline"});
    collector.error("B", "second");
    ASSERT_EQ(collector.size(), 2u);
    EXPECT_EQ(
        collector.warnings()[0],
        (Warning{.code = "A", .message = "first", .candidates = {"x"}, .source = "pipeline"}));
    EXPECT_EQ(collector.warnings()[1].level, WarningLevel::error);
}

TEST(WarningCollector, KeepsDuplicates) {
    WarningCollector collector;
    const Warning w{.code = "C", .message = "m"};
    collector.emit(w);
    collector.emit(w);
    ASSERT_EQ(collector.size(), 2u);
    EXPECT_EQ(collector.warnings()[0], collector.warnings()[1]);
}

TEST(WarningCollectorBind, FirstBindingWinsAndOnlyTheSameModeRebinds) {
    WarningCollector collector(RunMode::normal);
    collector.bind_mode("strict");
    EXPECT_EQ(collector.mode(), RunMode::strict);
    EXPECT_TRUE(collector.is_bound());
    collector.bind_mode(RunMode::strict);
    EXPECT_EQ(message_of<ValueError>([&] { collector.bind_mode("lenient"); }),
              "WarningCollector already bound to run mode 'strict'; cannot rebind to "
              "'lenient'. A single collector must not be shared across contexts with "
              "different run modes \xE2\x80\x94 give each mode its own collector, or construct "
              "both contexts with the same mode.");
    EXPECT_EQ(collector.mode(), RunMode::strict);
}

TEST(WarningCollectorBind, AnUnknownModeFailsBeforeTheRebindTest) {
    WarningCollector collector;
    collector.bind_mode(RunMode::lenient);
    try {
        collector.bind_mode("Nope");
        FAIL();
    } catch (const ValueError& e) {
        EXPECT_EQ(e.message(), "'nope' is not a valid RunMode");
    }
    EXPECT_EQ(collector.mode(), RunMode::lenient);
    EXPECT_TRUE(collector.is_bound());
}

TEST(WarningCollectorQueries, ByCodeIsAnExactCopy) {
    WarningCollector collector;
    collector.warn("ZH_A", "1");
    collector.warn("zh_a", "2");
    collector.warn("ZH_A", "3");
    auto found = collector.by_code("ZH_A");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].message, "1");
    EXPECT_EQ(found[1].message, "3");
    found.clear();
    EXPECT_EQ(collector.size(), 3u);
    EXPECT_TRUE(collector.by_code("NEVER").empty());
}

TEST(WarningCollectorQueries, DiscardRemovesInPlaceKeepingOrder) {
    WarningCollector collector;
    for (const char* code : {"A", "B", "A", "C"}) collector.warn(code, "m");
    auto& list = collector.warnings();
    EXPECT_EQ(collector.discard([](const Warning&) { return false; }), 0u);
    EXPECT_EQ(collector.discard([](const Warning& w) { return w.code == "A"; }), 2u);
    ASSERT_EQ(list.size(), 2u) << "whoever holds the list sees the change";
    EXPECT_EQ(list[0].code, "B");
    EXPECT_EQ(list[1].code, "C");
    EXPECT_EQ(collector.discard([](const Warning&) { return true; }), 2u);
    EXPECT_FALSE(static_cast<bool>(collector));
}

TEST(WarningCollectorQueries, AFailingPredicateRemovesNothing) {
    WarningCollector collector;
    for (const char* code : {"A", "B", "C"}) collector.warn(code, "m");
    EXPECT_THROW(collector.discard([](const Warning& w) {
        if (w.code == "C") throw RuntimeError("predicate broke");
        return true;
    }),
                 RuntimeError);
    EXPECT_EQ(collector.size(), 3u);
}

TEST(WarningCollectorQueries, ToListAndIteration) {
    WarningCollector collector;
    collector.warn("A", "1", {.span = Span(0, 1)});
    collector.error("B", "2");
    EXPECT_EQ(warnings_to_list(collector).dump(),
              R"([{"code":"A","level":"warn","message":"1","span":[0,1]},)"
              R"({"code":"B","level":"error","message":"2"}])");
    std::string codes;
    for (const Warning& w : collector) codes += w.code;
    EXPECT_EQ(codes, "AB");
}

TEST(WarningCollectorValue, EqualityComparesModeAndWarningsOnly) {
    WarningCollector a;
    WarningCollector b;
    b.bind_mode(RunMode::normal);
    EXPECT_EQ(a, b) << "the bound flag takes no part in equality";
    a.warn("A", "1");
    EXPECT_NE(a, b);
    b.warn("A", "1");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, WarningCollector(RunMode::lenient));
}

}  // namespace
}  // namespace kelvara::core
