#include "kelvara/backend/music/entry.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "kelvara/core/errors.hpp"
#include "music_fixtures.hpp"

namespace {

namespace km = kelvara::backend::music;
using namespace kelvara_test::music;
using kelvara::core::Span;

TEST(MusicEntry, AbsentTreeWritesTheSurfaceAsPlaceholders) {
    struct Case {
        const char* surface;
        std::optional<Span> span;
        const char* trace;
    };
    const std::vector<Case> cases = {
        {"abc", Span(10, 13), "music_unknown@10,11:a music_unknown@11,12:b music_unknown@12,13:c"},
        {"", std::nullopt, ""},
        {"ab", std::nullopt, "music_unknown:a music_unknown:b"},
    };
    const auto profile = bana_profile();
    for (const Case& c : cases) {
        auto ctx = make_ctx();
        const auto cells =
            km::translate_tree(nullptr, ctx, *profile, {.surface = c.surface, .span = c.span});
        EXPECT_EQ(trace_text(cells), c.trace) << c.surface;
        ASSERT_EQ(codes(*ctx.warnings), "MUSIC_NO_IR") << c.surface;
        const auto& w = ctx.warnings->warnings()[0];
        EXPECT_EQ(w.level, kelvara::core::WarningLevel::error);
        EXPECT_EQ(w.message,
                  "music node lacks a parsed MusicXML tree; emitting raw surface as unknown cells");
        EXPECT_EQ(w.surface, c.surface);
        EXPECT_EQ(w.span, c.span);
        EXPECT_EQ(w.source, "backend.music");
        EXPECT_FALSE(w.anchor);
    }
}

TEST(MusicEntry, StrictModeStopsAtTheFirstWarning) {
    const auto profile = bana_profile();
    auto ctx = make_ctx("strict");
    EXPECT_THROW(km::translate_tree(nullptr, ctx, *profile, {.surface = "x"}),
                 kelvara::core::StrictModeError);
}

// A chain of `levels` elements under a score root (the root counts as 1).
kelvara::ir::serde::XmlTree nested(int levels) {
    auto root = kelvara::core::make_element("score-partwise");
    kelvara::core::Element* at = root.get();
    for (int i = 1; i < levels; ++i) at = at->append(kelvara::core::make_element("x")).get();
    return root;
}

TEST(MusicEntry, TreesDeeperThan150LevelsAreRefused) {
    const auto profile = bana_profile();
    {
        auto ctx = make_ctx();
        const auto cells = km::translate_tree(nested(150), ctx, *profile, {.surface = "s"});
        EXPECT_TRUE(cells.empty());
        // The walk reached the chain: its one child is not a known tag.
        EXPECT_EQ(codes(*ctx.warnings), "MUSIC_UNSUPPORTED_NOTATION");
    }
    struct Case {
        const char* surface;
        std::optional<Span> span;
        const char* trace;
        std::optional<std::string> warned_surface;
    };
    for (const Case& c : std::vector<Case>{{"score", Span(0, 5), "music_error@0,5:score", "score"},
                                           {"", std::nullopt, "music_error:?", std::nullopt}}) {
        auto ctx = make_ctx();
        const auto cells =
            km::translate_tree(nested(151), ctx, *profile, {.surface = c.surface, .span = c.span});
        EXPECT_EQ(trace_text(cells), c.trace);
        EXPECT_EQ(dots_text(cells), "0");
        ASSERT_EQ(codes(*ctx.warnings), "MUSIC_ERROR");
        const auto& w = ctx.warnings->warnings()[0];
        EXPECT_EQ(w.message, "score nested deeper than 150 levels; not rendered");
        EXPECT_EQ(w.level, kelvara::core::WarningLevel::error);
        EXPECT_EQ(w.surface, c.warned_surface);
        EXPECT_EQ(w.span, c.span);
    }
}

// 100,000 levels: refused quickly, without recursion.
TEST(MusicEntry, AHostileDepthIsRefusedWithoutWalking) {
    const auto profile = bana_profile();
    auto ctx = make_ctx();
    const auto cells = km::translate_tree(nested(100000), ctx, *profile, {.surface = "s"});
    EXPECT_EQ(trace_text(cells), "music_error:s");
}

TEST(MusicEntry, OctaveRuleResolution) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {R"({})", "interval16"},
        {R"({"music": {"octave_rule": "always"}})", "always"},
        {R"({"music": {"octave_rule": "every_measure"}})", "every_measure"},
        {R"({"music": {"octave_rule": "interval16"}})", "interval16"},
        {R"({"music": {"octave_rule": "ALWAYS"}})", "interval16"},
        {R"({"music": {"octave_rule": ""}})", "interval16"},
        {R"({"music": {"octave_rule": 3}})", "interval16"},
    };
    for (const auto& [features, rule] : cases) {
        const auto json = kelvara::core::Json::parse(features);
        EXPECT_EQ(km::resolve_octave_rule(*bana_profile(&json)), rule) << features;
    }
}

// Each score starts afresh: the second one's first note is octave-marked
// whatever the first ended on.
TEST(MusicEntry, NoStateLeaksBetweenScores) {
    const auto profile = bana_profile();
    const auto tree =
        xml(score_of({note("C4") + note("D4", "quarter", "<accidental>sharp</accidental>")}));
    for (int round = 0; round < 2; ++round) {
        auto ctx = make_ctx();
        // 5 octave, C quarter, sharp, D quarter.
        EXPECT_EQ(dots_text(km::translate_tree(tree, ctx, *profile)), "5-1456-146-156") << round;
        EXPECT_TRUE(ctx.warnings->empty());
    }
}

// Compile threads translate scores at once: each call has its own state,
// and the first dispatches share one tag table.
TEST(MusicEntry, ConcurrentScoresDoNotInterfere) {
    const auto profile = bana_profile();
    const kelvara::ir::serde::XmlTree tree =
        xml(score_of({note("C4") + note("E5", "quarter", "<accidental>sharp</accidental>"),
                      note("C5", "half", "<dot/>")}));
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            auto ctx = make_ctx();
            results[i] = dots_text(km::translate_tree(tree, ctx, *profile));
        });
    }
    for (auto& t : threads) t.join();
    // C4; sharp, fifth-octave mark (a tenth up), E quarter; bar; C5 half,
    // dot (a third down, no mark).
    for (const auto& r : results) EXPECT_EQ(r, "5-1456-146-46-1246-0-1345-3");
}

}  // namespace
