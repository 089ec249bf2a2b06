#include "kelvara/backend/music/dispatch.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kelvara/backend/music/handlers/handlers.hpp"
#include "music_fixtures.hpp"

namespace {

namespace km = kelvara::backend::music;
namespace kh = kelvara::backend::music::handlers;
using namespace kelvara_test::music;

struct Scene {
    std::shared_ptr<const cfg::BrailleProfile> profile = bana_profile();
    kelvara::core::BackendContext ctx = make_ctx();
    km::MusicBrailleContext mctx{*profile, ctx};
    km::CellList cells;
};

TEST(MusicDispatch, TableHoldsEveryTagOfTheWalk) {
    // The families filled here; the others add theirs to the same table.
    for (const char* tag :
         {"score-partwise", "part", "measure", "note", "music-error", "print", "backup", "forward",
          "part-list", "score-part", "part-name", "part-abbreviation", "work", "movement-title",
          "movement-number", "identification", "defaults", "credit"}) {
        EXPECT_TRUE(km::dispatch_table().contains(tag)) << tag;
    }
    EXPECT_FALSE(km::dispatch_table().contains("Note"));
    EXPECT_FALSE(km::dispatch_table().contains("lyric"));
}

TEST(MusicDispatch, MusicErrorMarksTheFailedSource) {
    struct Case {
        const char* xml;
        const char* message;
        std::optional<std::string> surface;
    };
    const std::vector<Case> cases = {
        {R"(<music-error data-reason="parse">  </music-error>)", "music adapter soft-failed: parse",
         std::nullopt},
        {"<music-error> X:1 </music-error>", "music adapter soft-failed: unknown", "X:1"},
    };
    for (const Case& c : cases) {
        Scene s;
        s.mctx.span = kelvara::core::Span(0, 5);
        km::emit_element(s.cells, s.mctx, *xml(c.xml));
        EXPECT_EQ(trace_text(s.cells), "music_error@0,5:<music-error>");
        EXPECT_EQ(dots_text(s.cells), "0");
        ASSERT_EQ(codes(*s.ctx.warnings), "MUSIC_PARSE_RECOVERY");
        const auto& w = s.ctx.warnings->warnings()[0];
        EXPECT_EQ(w.message, c.message);
        EXPECT_EQ(w.surface, c.surface);
        EXPECT_FALSE(w.anchor);
        EXPECT_FALSE(w.span);
    }
}

TEST(MusicDispatch, SkippedTagsWriteNothingAndIgnoreChildren) {
    for (const char* tag : {"print", "backup", "forward", "part-list", "identification", "credit",
                            "defaults", "work"}) {
        Scene s;
        const std::string text =
            std::string("<") + tag + "><note><pitch/></note><foo/></" + tag + ">";
        km::emit_element(s.cells, s.mctx, *xml(text));
        EXPECT_TRUE(s.cells.empty()) << tag;
        EXPECT_TRUE(s.ctx.warnings->empty()) << tag;
    }
}

TEST(MusicDispatch, UnsupportedTagsWarnEveryTimeAndWriteNothing) {
    Scene s;
    s.mctx.current_part_id = "P1";
    s.mctx.current_measure_number = "7";
    const auto figured =
        xml("<figured-bass><figure><figure-number>6</figure-number></figure></figured-bass>");
    km::emit_element(s.cells, s.mctx, *figured);
    km::emit_element(s.cells, s.mctx, *figured);
    km::emit_element(s.cells, s.mctx, *xml("<Note/>"));
    EXPECT_TRUE(s.cells.empty());
    EXPECT_EQ(messages(*s.ctx.warnings),
              "no handler for music element <figured-bass> | no handler for music element "
              "<figured-bass> | no handler for music element <Note>");
    const auto& w = s.ctx.warnings->warnings()[0];
    EXPECT_EQ(w.code, "MUSIC_UNSUPPORTED_NOTATION");
    EXPECT_EQ(w.anchor->to_map(),
              (std::map<std::string, std::string>{{"part_id", "P1"}, {"measure_number", "7"}}));
}

TEST(MusicDispatch, WarnAndFallbackWritesOnePlaceholder) {
    Scene s;
    s.mctx.current_part_id = "P1";
    kh::warn_and_fallback(s.mctx, s.cells, "MUSIC_UNSUPPORTED_NOTATION", "bad", "<note/>");
    EXPECT_EQ(trace_text(s.cells), "music_unknown:<note/>");
    EXPECT_EQ(s.ctx.warnings->warnings().at(0).surface, "<note/>");
}

TEST(MusicDispatch, FeatureUnimplementedQuotesTheValue) {
    struct Case {
        kelvara::core::Json value;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"combined",
         "music.dot_form='combined' is not supported (only 'separate' is supported); falling back"},
        {true, "music.dot_form=True is not supported (only 'separate' is supported); falling back"},
        {3, "music.dot_form=3 is not supported (only 'separate' is supported); falling back"},
    };
    for (const Case& c : cases) {
        Scene s;
        kh::warn_feature_unimplemented(s.mctx, "music.dot_form", c.value,
                                       "only 'separate' is supported");
        EXPECT_TRUE(s.cells.empty());
        EXPECT_EQ(messages(*s.ctx.warnings), c.message);
        EXPECT_EQ(codes(*s.ctx.warnings), "MUSIC_UNSUPPORTED_NOTATION");
    }
}

// 119 characters stay whole; 120 and more become 117 and "...".
TEST(MusicDispatch, SerialiseShortCutsAt120Characters) {
    for (const std::size_t length : {119u, 120u, 121u, 400u}) {
        // "<a>" + text + "</a>" has length + 7 characters around the text.
        const std::string text(length - 7, 'x');
        const auto e = xml("<a>" + text + "</a>");
        const std::string out = kh::serialise_short(*e);
        if (length < 120) {
            EXPECT_EQ(out, "<a>" + text + "</a>");
        } else {
            EXPECT_EQ(out.size(), 120u) << length;
            EXPECT_EQ(out.substr(0, 117), ("<a>" + text + "</a>").substr(0, 117));
            EXPECT_EQ(out.substr(117), "...");
        }
    }
}

// Text XML cannot carry (a control character in a tree built in code)
// still gives a short text instead of an error.
TEST(MusicDispatch, SerialiseShortNeverFails) {
    const auto e = kelvara::core::make_element("note");
    e->text = std::string("a\x01b");
    EXPECT_EQ(kh::serialise_short(*e), "<note />");
}

}  // namespace
