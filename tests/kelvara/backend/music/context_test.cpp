#include "kelvara/backend/music/context.hpp"

#include <gtest/gtest.h>

#include "kelvara/core/errors.hpp"
#include "music_fixtures.hpp"

namespace {

namespace km = kelvara::backend::music;
using namespace kelvara_test::music;

TEST(MusicBrailleContext, StartsEmptyWithTheDefaultOctaveRule) {
    const auto profile = bana_profile();
    auto ctx = make_ctx();
    const km::MusicBrailleContext mctx(*profile, ctx);
    EXPECT_EQ(&mctx.profile, profile.get());
    EXPECT_EQ(&mctx.backend, &ctx);
    EXPECT_EQ(mctx.octave_rule, "interval16");
    EXPECT_FALSE(mctx.span || mctx.prev_pitch || mctx.pending_hairpin || mctx.current_part_id ||
                 mctx.current_measure_number || mctx.chord_root || mctx.current_clef_sign ||
                 mctx.current_clef_line || mctx.prev_value_category);
    EXPECT_TRUE(mctx.measure_accidentals.empty());
}

TEST(MusicBrailleContext, AccidentalsAreNeverSharedBetweenContexts) {
    const auto profile = bana_profile();
    auto ctx = make_ctx();
    km::MusicBrailleContext first(*profile, ctx);
    first.measure_accidentals.insert({{"C", 5}, "sharp"});
    const km::MusicBrailleContext second(*profile, ctx);
    EXPECT_TRUE(second.measure_accidentals.empty());
}

// The anchor carries the part and measure being walked, each only when set
// (an empty text still counts as set).
TEST(MusicBrailleContext, WarnAnchorsToPartAndMeasure) {
    struct Case {
        std::optional<std::string> part, measure;
        std::map<std::string, std::string> anchor;  // empty: no anchor at all
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, {}},
        {"P1", "3", {{"part_id", "P1"}, {"measure_number", "3"}}},
        {std::nullopt, "3", {{"measure_number", "3"}}},
        {"P1", std::nullopt, {{"part_id", "P1"}}},
        {"", "", {{"part_id", ""}, {"measure_number", ""}}},
    };
    const auto profile = bana_profile();
    for (const Case& c : cases) {
        auto ctx = make_ctx();
        km::MusicBrailleContext mctx(*profile, ctx);
        mctx.current_part_id = c.part;
        mctx.current_measure_number = c.measure;
        mctx.warn("MUSIC_X", "message");
        ASSERT_EQ(ctx.warnings->size(), 1u);
        const auto& w = ctx.warnings->warnings()[0];
        EXPECT_EQ(w.level, kelvara::core::WarningLevel::warn);
        EXPECT_EQ(w.source, "backend.music");
        if (c.anchor.empty()) {
            EXPECT_FALSE(w.anchor) << c.part.value_or("-");
        } else {
            ASSERT_TRUE(w.anchor);
            EXPECT_EQ(w.anchor->to_map(), c.anchor);
        }
    }
}

TEST(MusicBrailleContext, WarnPassesDetailsThrough) {
    const auto profile = bana_profile();
    auto ctx = make_ctx();
    const km::MusicBrailleContext mctx(*profile, ctx);
    mctx.warn("MUSIC_Y", "m",
              {.surface = "s",
               .span = kelvara::core::Span(1, 2),
               .candidates = {"a", "b"},
               .source = "elsewhere"});
    const auto& w = ctx.warnings->warnings().at(0);
    EXPECT_EQ(w.code, "MUSIC_Y");
    EXPECT_EQ(w.surface, "s");
    EXPECT_EQ(w.span, kelvara::core::Span(1, 2));
    EXPECT_EQ(w.candidates, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(w.source, "elsewhere");
}

TEST(MusicBrailleContext, StrictModeRaisesAndRecordsNothing) {
    const auto profile = bana_profile();
    auto ctx = make_ctx("strict");
    const km::MusicBrailleContext mctx(*profile, ctx);
    EXPECT_THROW(mctx.warn("MUSIC_Z", "m"), kelvara::core::StrictModeError);
    EXPECT_TRUE(ctx.warnings->empty());
}

}  // namespace
