#include "kelvara/backend/music/utils.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "music_fixtures.hpp"

namespace {

namespace km = kelvara::backend::music;
using namespace kelvara_test::music;
using kelvara::core::Span;

TEST(MusicNames, NoteRestAndCategoryByType) {
    struct Case {
        const char* type;
        const char* step;
        const char* note;
        const char* rest;
        std::optional<std::string> category;
        bool known;
    };
    const std::vector<Case> cases = {
        {"whole", "C", "whole_or_16th_C", "whole_or_16th_rest", "large", true},
        {"half", "D", "half_or_32nd_D", "half_or_32nd_rest", "large", true},
        {"quarter", "c", "quarter_or_64th_C", "quarter_or_64th_rest", "large", true},
        {"eighth", "E", "eighth_or_128th_E", "eighth_or_128th_rest", "large", true},
        {"16th", "c", "whole_or_16th_C", "whole_or_16th_rest", "small", true},
        {"32nd", "G", "half_or_32nd_G", "half_or_32nd_rest", "small", true},
        {"64th", "A", "quarter_or_64th_A", "quarter_or_64th_rest", "small", true},
        {"128th", "B", "eighth_or_128th_B", "eighth_or_128th_rest", "small", true},
        {"256th", "F", "note_256th_F", "rest_256th", "v256", true},
        {"breve", "C", "breve_a_C", "breve_rest_a", "large", true},
        {"1024th", "C", "quarter_or_64th_C", "quarter_or_64th_rest", std::nullopt, false},
        {"Quarter", "D", "quarter_or_64th_D", "quarter_or_64th_rest", std::nullopt, false},
        {"long", "H", "quarter_or_64th_H", "quarter_or_64th_rest", std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(km::note_entity_name(c.step, c.type), c.note) << c.type;
        EXPECT_EQ(km::rest_entity_name(c.type), c.rest) << c.type;
        EXPECT_EQ(km::value_category(c.type), c.category) << c.type;
        EXPECT_EQ(km::is_known_note_type(c.type), c.known) << c.type;
    }
}

TEST(MusicNames, AccidentalsByText) {
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
        {"sharp", "sharp"},
        {"flat", "flat"},
        {"natural", "natural"},
        {"double-sharp", "double_sharp"},
        {"sharp-sharp", "double_sharp"},
        {"double-flat", "double_flat"},
        {" Flat-Flat \n", "double_flat"},
        {"quarter-sharp", "quarter_step_sharp"},
        {"quarter-flat", "quarter_step_flat"},
        {"three-quarters-sharp", "three_quarter_step_sharp"},
        {"three-quarters-flat", "three_quarter_step_flat"},
        {"slash-flat", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, entity] : cases) {
        EXPECT_EQ(km::accidental_entity_name(text), entity) << text;
    }
}

TEST(MusicNames, OctavesAreClamped) {
    const std::vector<std::pair<std::int64_t, const char*>> cases = {
        {-2, "below_first_octave"}, {0, "below_first_octave"}, {1, "first_octave"},
        {4, "fourth_octave"},       {7, "seventh_octave"},     {8, "above_seventh_octave"},
        {9, "above_seventh_octave"}};
    for (const auto& [octave, name] : cases) {
        EXPECT_EQ(km::octave_entity_name(octave), name) << octave;
    }
}

TEST(MusicNames, DiatonicPosition) {
    EXPECT_EQ(km::diatonic_position("C", 4), 28);
    EXPECT_EQ(km::diatonic_position("B", 3), 27);
    EXPECT_EQ(km::diatonic_position("c", 4), std::nullopt);
    EXPECT_EQ(km::diatonic_position("H", 4), std::nullopt);
}

// BANA 3.2.1 and 3.2.2: a third or less never, a sixth or more always, a
// fourth or fifth only across an octave line.
TEST(MusicNames, OctaveMarkRule) {
    struct Case {
        std::optional<km::Pitch> prev;
        km::Pitch curr;
        bool marked;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {"C", 4}, true},       {km::Pitch{"C", 4}, {"E", 4}, false},
        {km::Pitch{"C", 4}, {"F", 4}, false}, {km::Pitch{"A", 3}, {"D", 4}, true},
        {km::Pitch{"G", 4}, {"C", 5}, true},  {km::Pitch{"C", 4}, {"G", 4}, false},
        {km::Pitch{"C", 4}, {"A", 4}, true},  {km::Pitch{"B", 3}, {"C", 4}, false},
        {km::Pitch{"C", 4}, {"C", 4}, false}, {km::Pitch{"H", 4}, {"C", 4}, true},
        {km::Pitch{"E", 4}, {"C", 4}, false}, {km::Pitch{"C", 5}, {"G", 4}, true},
        {km::Pitch{"C", 4}, {"C", 5}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(km::needs_octave_mark(c.prev, c.curr), c.marked)
            << (c.prev ? c.prev->first + std::to_string(c.prev->second) : "-") << "->"
            << c.curr.first << c.curr.second;
    }
}

// A corrupt octave must not overflow the position arithmetic.
TEST(MusicNames, HugeOctavesStayOrdered) {
    const auto low = km::diatonic_position("C", std::numeric_limits<std::int64_t>::min());
    const auto high = km::diatonic_position("C", std::numeric_limits<std::int64_t>::max());
    ASSERT_TRUE(low && high);
    EXPECT_LT(*low, *high);
    EXPECT_TRUE(km::needs_octave_mark(km::Pitch{"C", std::numeric_limits<std::int64_t>::min()},
                                      {"C", std::numeric_limits<std::int64_t>::max()}));
}

struct Scene {
    std::shared_ptr<const cfg::BrailleProfile> profile = bana_profile();
    kelvara::core::BackendContext ctx = make_ctx();
    km::MusicBrailleContext mctx{*profile, ctx};
    km::CellList cells;
};

TEST(MusicEmission, ProvenanceSuffix) {
    struct Case {
        std::optional<std::string> part, measure, text, expected;
    };
    const std::vector<Case> cases = {
        {"P1", "3", "clef:G", "clef:G [p=P1,m=3]"},
        {std::nullopt, "3", std::nullopt, "[m=3]"},
        {"P1", std::nullopt, "x", "x [p=P1]"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, "x", "x"},
        {"", "12", "x", "x [p=,m=12]"},
    };
    for (const Case& c : cases) {
        Scene s;
        s.mctx.current_part_id = c.part;
        s.mctx.current_measure_number = c.measure;
        EXPECT_EQ(km::annotate_source_text(c.text, s.mctx), c.expected);
    }
}

TEST(MusicEmission, EntityCellsShareRoleSpanAndText) {
    Scene s;
    s.mctx.span = Span(4, 9);
    s.mctx.current_part_id = "P1";
    EXPECT_FALSE(km::emit_cells_for_entity(s.cells, s.mctx,
                                           {.topic = "notes", .entity = "no_such", .role = "r"}));
    EXPECT_FALSE(km::emit_cells_for_entity(s.cells, s.mctx,
                                           {.topic = "nope", .entity = "sharp", .role = "r"}));
    EXPECT_TRUE(s.cells.empty());
    EXPECT_TRUE(s.ctx.warnings->empty());
    EXPECT_TRUE(km::emit_cells_for_entity(s.cells, s.mctx,
                                          {.topic = "accidentals_key",
                                           .entity = "double_sharp",
                                           .role = "music_accidental",
                                           .source_text = "double-sharp"}));
    EXPECT_EQ(dots_text(s.cells), "146-146");
    EXPECT_EQ(trace_text(s.cells),
              "music_accidental@4,9:double-sharp [p=P1] music_accidental@4,9:double-sharp [p=P1]");
}

TEST(MusicEmission, RequiredEntityReportsAGap) {
    Scene s;
    s.mctx.current_measure_number = "2";
    EXPECT_FALSE(km::emit_required_entity(
        s.cells, s.mctx, {.topic = "intervals", .entity = "ninth", .role = "music_interval"}));
    EXPECT_TRUE(s.cells.empty());
    EXPECT_EQ(codes(*s.ctx.warnings), "MUSIC_UNKNOWN_ENTITY");
    EXPECT_EQ(s.ctx.warnings->warnings()[0].anchor->get("measure_number"), "2");
}

TEST(MusicEmission, SwitchedEntities) {
    // The switch's default (on) is the profile's, typed when it is built.
    struct Case {
        const char* features;
        bool emitted;
    };
    const std::vector<Case> cases = {
        {R"({})", true},
        {R"({"music": {"show_clef": false}})", false},
        {R"({"music": {"show_clef": true}})", true},
        {R"({"music": {"show_clef": 0}})", false},
        {R"({"music": {"show_clef": ""}})", false},
        {R"({"music": {"show_clef": "no"}})", true},
    };
    for (const Case& c : cases) {
        const auto features = kelvara::core::Json::parse(c.features);
        const auto profile = bana_profile(&features);
        auto ctx = make_ctx();
        km::MusicBrailleContext mctx(*profile, ctx);
        km::CellList cells;
        EXPECT_EQ(km::emit_if_enabled(cells, mctx,
                                      {.feature = &kelvara::core::config::MusicFeatures::show_clef,
                                       .topic = "clefs",
                                       .entity = "g_clef_treble",
                                       .role = "music_clef"}),
                  c.emitted)
            << c.features;
        EXPECT_EQ(dots_text(cells), c.emitted ? "345-34-123" : "") << c.features;
        EXPECT_TRUE(ctx.warnings->empty());
    }
}

TEST(MusicEmission, UnknownCells) {
    Scene s;
    s.mctx.span = Span(3, 8);
    s.mctx.current_part_id = "P1";
    s.mctx.current_measure_number = std::string("3");
    const auto cell = km::unknown_cell(s.mctx, "music_unknown", std::string("c"));
    EXPECT_EQ(trace_text({cell}), "music_unknown@3,8:c");
    EXPECT_TRUE(cell.is_blank());
    EXPECT_EQ(trace_text(km::unknown_cell_seq("ab", Span(10, 12))),
              "music_unknown@10,11:a music_unknown@11,12:b");
    EXPECT_EQ(trace_text(km::unknown_cell_seq("ab", std::nullopt)),
              "music_unknown:a music_unknown:b");
    EXPECT_TRUE(km::unknown_cell_seq("", Span(1, 1)).empty());
}

TEST(MusicEmission, FirstChildText) {
    const auto e = xml("<n><a>  </a><b> 4 </b><b>5</b><c/></n>");
    EXPECT_EQ(km::first_child_text(*e, "a"), std::nullopt);
    EXPECT_EQ(km::first_child_text(*e, "b"), "4");
    EXPECT_EQ(km::first_child_text(*e, "c"), std::nullopt);
    EXPECT_EQ(km::first_child_text(*e, "d"), std::nullopt);
}

// Synthesized signs, with the Code's numeric indicator 3456, upper digits
// (a..j), lower digits, word sign 345, abbreviation point 3 and tuplet
// prefix 456.
TEST(MusicEmission, SynthesizedSigns) {
    struct Case {
        const char* name;
        std::function<void(km::CellList&, km::MusicBrailleContext&)> emit;
        const char* dots;
        const char* trace_head;  // the first cell's trace
    };
    using Ctx = km::MusicBrailleContext;
    const std::vector<Case> cases = {
        {"key -6", [](km::CellList& c, Ctx& m) { km::emit_synthesized_key_signature(c, m, -6); },
         "3456-124-126", "music_key_signature:key:-6 [p=P1,m=3]"},
        {"key 7", [](km::CellList& c, Ctx& m) { km::emit_synthesized_key_signature(c, m, 7); },
         "3456-1245-146", "music_key_signature:key:7 [p=P1,m=3]"},
        {"key -5", [](km::CellList& c, Ctx& m) { km::emit_synthesized_key_signature(c, m, -5); },
         "3456-15-126", "music_key_signature:key:-5 [p=P1,m=3]"},
        {"time 3/4",
         [](km::CellList& c, Ctx& m) { km::emit_synthesized_time_signature(c, m, 3, 4); },
         "3456-14-256", "music_time_signature:3/4 [p=P1,m=3]"},
        {"time 12/8",
         [](km::CellList& c, Ctx& m) { km::emit_synthesized_time_signature(c, m, 12, 8); },
         "3456-1-12-236", "music_time_signature:12/8 [p=P1,m=3]"},
        {"tuplet 5", [](km::CellList& c, Ctx& m) { km::emit_synthesized_tuplet_marker(c, m, 5); },
         "456-26-3", "music_tuplet:tuplet:5 [p=P1,m=3]"},
        {"tuplet 11", [](km::CellList& c, Ctx& m) { km::emit_synthesized_tuplet_marker(c, m, 11); },
         "456-2-2-3", "music_tuplet:tuplet:11 [p=P1,m=3]"},
        {"word Rit.",
         [](km::CellList& c, Ctx& m) {
             km::emit_synthesized_word(c, m, "Rit", {.role = "music_word", .with_period = true});
         },
         "345-1235-24-2345-3", "music_word:Rit [p=P1,m=3]"},
        {"word rit. without period",
         [](km::CellList& c, Ctx& m) {
             km::emit_synthesized_word(c, m, "rit.", {.role = "music_word"});
         },
         "345-1235-24-2345", "music_word:rit. [p=P1,m=3]"},
        {"word with its own source text",
         [](km::CellList& c, Ctx& m) {
             km::emit_synthesized_word(c, m, "sfz 2",
                                       {.role = "music_dynamic", .source_text = "sfz"});
         },
         "345-234-124-1356", "music_dynamic:sfz [p=P1,m=3]"},
    };
    for (const Case& c : cases) {
        Scene s;
        s.mctx.current_part_id = "P1";
        s.mctx.current_measure_number = std::string("3");
        c.emit(s.cells, s.mctx);
        EXPECT_EQ(dots_text(s.cells), c.dots) << c.name;
        ASSERT_FALSE(s.cells.empty()) << c.name;
        EXPECT_EQ(trace_text({s.cells.front()}), c.trace_head) << c.name;
        EXPECT_TRUE(s.ctx.warnings->empty()) << c.name;
    }
}

TEST(MusicEmission, MissingNumeralBecomesABlankCell) {
    cfg::BrailleProfileFields f = bana_fields();
    cfg::CellTable numerals;
    for (const auto& [name, cells] : *f.music.find("numerals")) {
        if (name != "number_sign") numerals.insert_or_assign(name, cells);
    }
    f.music.insert_or_assign("numerals", numerals);
    const auto profile = std::make_shared<const cfg::BrailleProfile>(std::move(f));
    auto ctx = make_ctx();
    km::MusicBrailleContext mctx(*profile, ctx);
    km::CellList cells;
    km::emit_synthesized_time_signature(cells, mctx, 3, 4);
    EXPECT_EQ(dots_text(cells), "0-14-256");
    EXPECT_EQ(cells.front().role(), "music_time_signature");
    EXPECT_TRUE(ctx.warnings->empty());
}

}  // namespace
