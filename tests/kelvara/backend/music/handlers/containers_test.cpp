// The score, part and measure walk: boundary cells, resets and chord
// batching. Note cells as in notes_test.cpp (fourth octave 5, C quarter
// 1456); a <music-error> element serves as a marker whose cell shows where
// the walk placed a non-note element.
#include <gtest/gtest.h>

#include "../score_fixtures.hpp"
#include "kelvara/backend/music/handlers/handlers.hpp"
#include "kelvara/ir/music_roles.hpp"

namespace {

using namespace kelvara_test::music;

const char* const MARK = "<music-error data-reason=\"mark\"/>";

std::string part(const char* id, const std::vector<std::string>& measures) {
    std::string out =
        std::string("<part") + (id != nullptr ? std::string(" id=\"") + id + "\"" : "") + ">";
    for (std::size_t i = 0; i < measures.size(); ++i) {
        out += "<measure number=\"" + std::to_string(i + 1) + "\">" + measures[i] + "</measure>";
    }
    return out + "</part>";
}

std::string score(const std::vector<std::string>& parts) {
    std::string out = "<score-partwise><work><work-title>T</work-title></work><part-list/>";
    for (const auto& p : parts) out += p;
    return out + "</score-partwise>";
}

TEST(MusicWalk, BoundaryCellsBetweenPartsAndMeasures) {
    struct Case {
        const char* name;
        std::string score;
        const char* features;
        const char* roles;
    };
    // The roles of the reading stream (the cells only the layout places left out).
    auto roles_of = [](const std::vector<kelvara::ir::BrailleCell>& cells) {
        std::string out;
        for (const auto& c : cells) {
            if (c.role() && kelvara::ir::SENTINEL_ROLES.contains(*c.role())) continue;
            if (!out.empty()) out += ' ';
            out += c.role().value_or("None");
        }
        return out;
    };
    const std::vector<Case> cases = {
        {"one part, one measure", score({part("P1", {note("C4")})}), "{}",
         "music_octave music_note"},
        {"four measures: three measure separators",
         score({part("P1", {note("C4"), note("C4"), note("C4"), note("C4")})}), "{}",
         "music_octave music_note music_measure_sep music_note music_measure_sep music_note "
         "music_measure_sep music_note"},
        {"three parts: two part separators, none between the last measure and the next part",
         score({part("P1", {note("C4"), note("C4")}), part("P2", {note("C4")}),
                part("P3", {note("C4")})}),
         "{}",
         "music_octave music_note music_measure_sep music_note music_part_sep music_octave "
         "music_note music_part_sep music_octave music_note"},
        {"another measure separator: none at all, parts still separated",
         score({part("P1", {note("C4"), note("C4")}), part("P2", {note("C4")})}),
         R"({"music": {"measure_separator": "none"}})",
         "music_octave music_note music_note music_part_sep music_octave music_note"},
        // Only the text "space" keeps the separator; a value that is no text
        // (even a true one) turns it off.
        {"a measure separator of true: none at all", score({part("P1", {note("C4"), note("C4")})}),
         R"({"music": {"measure_separator": true}})", "music_octave music_note music_note"},
        {"a measure separator of zero: none at all", score({part("P1", {note("C4"), note("C4")})}),
         R"({"music": {"measure_separator": 0}})", "music_octave music_note music_note"},
        {"a soft-failure score: its marker alone",
         "<score-partwise><music-error data-reason=\"x\">src</music-error></score-partwise>", "{}",
         "music_error"},
        {"an empty part writes nothing", score({part("P1", {}), part("P2", {note("C4")})}), "{}",
         "music_part_sep music_octave music_note"},
    };
    for (const Case& c : cases) {
        const Translation t = translate_score(c.score, c.features, kelvara::core::Span(0, 9));
        EXPECT_EQ(roles_of(t.cells), c.roles) << c.name;
        for (const auto& cell : t.cells) {
            if (cell.role() == "music_part_sep" || cell.role() == "music_measure_sep") {
                EXPECT_TRUE(cell.is_blank()) << c.name;
                EXPECT_FALSE(cell.source_text()) << c.name;
                EXPECT_EQ(cell.source_span(), kelvara::core::Span(0, 9)) << c.name;
            }
        }
    }
}

// A measure in which a part writes neither a note nor a rest holds the
// whole rest (134) as a rest of the reading stream, which every format
// writes. Each measure a part lacks before the score's longest part ends
// holds it for a format that writes every measure of every part: as a
// sentinel after a bar-over-bar boundary, so that the single-line format
// stays as it was.
TEST(MusicWalk, SilentMeasuresHoldTheMeasureRestForTheLayout) {
    struct Case {
        const char* name;
        std::string score;
        const char* cells;
    };
    // Each cell as its role and dots (the measure numbers and the octave
    // marks a line start would show left out).
    auto cells_of = [](const std::vector<kelvara::ir::BrailleCell>& cells) {
        std::string out;
        for (const auto& c : cells) {
            if (c.role() == kelvara::ir::MUSIC_LAYOUT_MEASURE_NUMBER ||
                c.role() == kelvara::ir::MUSIC_LAYOUT_OCTAVE) {
                continue;
            }
            if (!out.empty()) out += ' ';
            out += c.role().value_or("None") + ":" + all_dots_text({c});
        }
        return out;
    };
    const std::string forward = "<forward><duration>4</duration></forward>";
    const std::vector<Case> cases = {
        {"a measure of only a forward", score({part("P1", {forward, note("C4")})}),
         "music_rest:134 music_measure_sep:0 music_octave:5 music_note:1456"},
        {"an empty measure", score({part("P1", {note("C4"), ""})}),
         "music_octave:5 music_note:1456 music_measure_sep:0 music_rest:134"},
        {"a part ending two measures early",
         score({part("P1", {note("C4")}), part("P2", {note("C4"), note("C4"), note("C4")})}),
         "music_octave:5 music_note:1456 music_lay_rsep:0 music_lay_rest:134 music_lay_rsep:0 "
         "music_lay_rest:134 music_part_sep:0 music_octave:5 music_note:1456 music_measure_sep:0 "
         "music_note:1456 music_measure_sep:0 music_note:1456"},
        {"a written rest is left as it is", score({part("P1", {rest(), note("C4")})}),
         "music_rest:1236 music_measure_sep:0 music_octave:5 music_note:1456"},
        {"a part without measures stays empty", score({part("P1", {}), part("P2", {note("C4")})}),
         "music_part_sep:0 music_octave:5 music_note:1456"},
    };
    for (const Case& c : cases) {
        const Translation t = translate_score(c.score);
        EXPECT_EQ(cells_of(t.cells), c.cells) << c.name;
    }
}

TEST(MusicWalk, ResetsAtPartsAndMeasures) {
    // The first note of every part is octave-marked; accidentals start
    // afresh in every measure.
    const Translation parts =
        translate_score(score({part("P1", {note("C4")}), part("P2", {note("D4")})}));
    EXPECT_EQ(dots_text(parts.cells), "5-1456-0-5-156");
    const std::string sharp = "<accidental>sharp</accidental>";
    const Translation measures = translate_score(
        score({part("P1", {note("C5", "quarter", sharp), note("C5", "quarter", sharp)})}));
    EXPECT_EQ(dots_text(measures.cells), "146-46-1456-0-146-1456");
    // The value-sign baseline starts afresh in a part: its first 16th is silent.
    const Translation values = translate_score(
        score({part("P1", {note("C4", "half")}), part("P2", {note("C4", "16th")})}));
    EXPECT_EQ(dots_text(values.cells), "5-1345-0-5-13456");
}

TEST(MusicWalk, ProvenanceFollowsPartAndMeasure) {
    const std::string text = "<score-partwise><part id=\"P1\"><measure number=\"4\">" + note("C4") +
                             "<measure>" + note("D4") + "</measure></measure></part><part>" +
                             "<measure>" + note("E4") + "</measure></part>" + MARK +
                             "</score-partwise>";
    const Translation t = translate_score(text);
    EXPECT_EQ(trace_text(t.cells),
              "music_octave:fourth_octave [p=P1,m=4] music_note:C4 [p=P1,m=4] "
              "music_note:D4 [p=P1,m=4] music_part_sep:None "
              "music_octave:fourth_octave music_note:E4 music_error:<music-error>");
    // The marker's warning stands after both parts: no anchor.
    ASSERT_EQ(codes(*t.warnings), "MUSIC_PARSE_RECOVERY");
    EXPECT_FALSE(t.warnings->warnings()[0].anchor);
}

TEST(MusicWalk, ChordsAreBatchedAcrossInsertedElements) {
    expect_scores({
        {"root, an element, two members: the chord, then the element",
         {note("C4") + MARK + note("E4", "quarter", "<chord/>") +
          note("G4", "quarter", "<chord/>")},
         "{}",
         "5-1456-346-35-0",
         "MUSIC_PARSE_RECOVERY"},
        {"root, an element, a plain note: document order",
         {note("C4") + MARK + note("E4")},
         "{}",
         "5-1456-0-1246",
         "MUSIC_PARSE_RECOVERY"},
        {"trailing elements follow the chord in their order",
         {note("C4") + note("E4", "quarter", "<chord/>") + MARK + MARK},
         "{}",
         "5-1456-346-0-0",
         "MUSIC_PARSE_RECOVERY MUSIC_PARSE_RECOVERY"},
        {"a rest does not open a chord",
         {rest() + note("E4", "quarter", "<chord/>")},
         "{}",
         "1236-0",
         "MUSIC_UNSUPPORTED_NOTATION"},
        {"two chords in a row",
         {note("C4") + note("E4", "quarter", "<chord/>") + note("D4") +
          note("F4", "quarter", "<chord/>")},
         "{}",
         "5-1456-346-156-346",
         ""},
    });
}

TEST(MusicWalk, MetadataIsSkippedAndUnknownElementsFlagged) {
    const Translation t = translate_score(
        "<score-partwise><identification><creator>x</creator></identification><defaults/>"
        "<credit/><part-list><score-part id=\"P1\"><part-name>A</part-name></score-part>"
        "</part-list><part id=\"P1\"><measure number=\"2\"><print/><backup/><forward/>"
        "<figured-bass><figure/></figured-bass>" +
        note("C4") + "</measure></part></score-partwise>");
    EXPECT_EQ(dots_text(t.cells), "5-1456");
    EXPECT_EQ(messages(*t.warnings), "no handler for music element <figured-bass>");
    EXPECT_EQ(t.warnings->warnings()[0].anchor->to_map(),
              (std::map<std::string, std::string>{{"part_id", "P1"}, {"measure_number", "2"}}));
}

}  // namespace
