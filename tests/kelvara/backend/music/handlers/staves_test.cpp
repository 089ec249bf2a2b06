// Parts on several staves (BANA Music Braille Code 2015 §29): one stream per
// staff, parted by a blank "music_part_sep" cell, each with its own clef,
// notes and directions and the part's shared key, time and bar lines.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kelvara/backend/music/handlers/handler_bench.hpp"

namespace {

using music_test::dots_text;
using music_test::HandlerBench;

std::string note(const char* step, int octave, const char* type, const char* staff,
                 const std::string& extra = "") {
    std::string out = std::string("<note><pitch><step>") + step + "</step><octave>" +
                      std::to_string(octave) + "</octave></pitch><type>" + type + "</type>";
    if (staff != nullptr) out += std::string("<staff>") + staff + "</staff>";
    return out + extra + "</note>";
}

// The roles of the reading stream (the cells only the layout places left out).
std::vector<std::string> roles_of(const music_test::music::CellList& cells) {
    std::vector<std::string> out;
    for (const auto& cell : cells) {
        if (kelvara::ir::SENTINEL_ROLES.contains(*cell.role())) continue;
        if (out.empty() || out.back() != *cell.role()) out.push_back(*cell.role());
    }
    return out;
}

const std::string PIANO_ATTRIBUTES =
    "<attributes><divisions>1</divisions><key><fifths>0</fifths></key>"
    "<time><beats>2</beats><beat-type>4</beat-type></time><staves>2</staves>"
    "<clef number=\"1\"><sign>G</sign><line>2</line></clef>"
    "<clef number=\"2\"><sign>F</sign><line>4</line></clef></attributes>";

TEST(Staves, PianoPartIsWrittenAsTwoStreams) {
    HandlerBench bench;
    const auto cells =
        bench.run("<part id=\"P1\"><measure number=\"1\">" + PIANO_ATTRIBUTES +
                  note("C", 5, "quarter", "1") + note("E", 5, "quarter", "1") +
                  "<backup><duration>2</duration></backup>" + note("C", 3, "half", "2") +
                  "<barline><bar-style>light-heavy</bar-style></barline></measure></part>");
    // Right hand: 2/4 and the blank after it, treble clef, fifth-octave C
    // and E quarters, final bar; a blank part separator; left hand: 2/4 and
    // its blank, bass clef, third-octave C half (its octave mark written
    // afresh), final bar.
    EXPECT_EQ(dots_text(cells),
              "3456-12-256-0-345-34-123-46-1456-1246-126-13-0-"
              "3456-12-256-0-345-3456-123-456-1345-126-13");
    int separators = 0;
    for (const auto& cell : cells) separators += cell.role() == "music_part_sep" ? 1 : 0;
    EXPECT_EQ(separators, 1);
    EXPECT_TRUE(bench.warnings().empty());
}

TEST(Staves, MeasuresOfEachStreamAreSeparated) {
    HandlerBench bench;
    std::string part = "<part id=\"P1\">";
    for (int m = 1; m <= 3; ++m) {
        part += "<measure number=\"" + std::to_string(m) + "\">" + note("C", 5, "whole", "1") +
                note("C", 3, "whole", "2") + "</measure>";
    }
    const auto cells = bench.run(part + "</part>");
    EXPECT_EQ(roles_of(cells),
              (std::vector<std::string>{
                  "music_octave", "music_note", "music_measure_sep", "music_note",
                  "music_measure_sep", "music_note", "music_part_sep", "music_octave", "music_note",
                  "music_measure_sep", "music_note", "music_measure_sep", "music_note"}));
    // Every stream keeps the part's id and the measures' numbers.
    EXPECT_EQ(cells.back().source_text()->substr(cells.back().source_text()->find('[')),
              "[p=P1,m=3]");
}

TEST(Staves, DirectionsAndClefsGoToTheirOwnStaff) {
    HandlerBench bench;
    const auto cells = bench.run(
        "<part id=\"P1\"><measure number=\"1\"><attributes>"
        "<clef><sign>G</sign><line>2</line></clef>"
        "<clef number=\"2\"><sign>F</sign><line>4</line></clef>"
        "<clef number=\"3\"><sign>C</sign><line>3</line></clef></attributes>"
        "<direction><direction-type><dynamics><p/></dynamics></direction-type></direction>"
        "<direction><direction-type><dynamics><f/></dynamics></direction-type>"
        "<staff> 2 </staff></direction>"
        "<direction><direction-type><dynamics><ff/></dynamics></direction-type>"
        "<staff>3</staff></direction>" +
        note("C", 5, "whole", "  ") + note("C", 3, "whole", " 2 ") + "</measure></part>");
    // Staff 1: treble clef, p, note; staff 2: bass clef, f, note; the clef and
    // the dynamic of staff 3 (which has no notes) are walked nowhere. Each
    // clef takes dot 3 before the word sign (New International Manual 2-4).
    EXPECT_EQ(dots_text(cells),
              "345-34-123-3-345-1234-46-13456-0-345-3456-123-3-345-124-456-13456");
}

// A staff that joins the part at a later measure, or leaves it before the
// part ends, is silent where it has no note: its stream writes the measure
// rest (134) there, so that every stream keeps one measure per measure.
TEST(Staves, AStaffWithoutNotesInAMeasureWritesTheMeasureRest) {
    struct Case {
        const char* name;
        std::string part;
        const char* dots;
    };
    const std::vector<Case> cases = {
        {"joins at measure 2",
         "<measure number=\"1\">" + note("C", 5, "whole", nullptr) +
             "</measure><measure number=\"2\"><attributes><staves>2</staves></attributes>" +
             note("D", 5, "whole", "1") + note("C", 3, "whole", "2") + "</measure>",
         "46-13456-0-1356-0-134-0-456-13456"},
        {"leaves after measure 1",
         "<measure number=\"1\">" + note("C", 5, "whole", "1") + note("C", 3, "whole", "2") +
             "</measure><measure number=\"2\">" + note("D", 5, "whole", "1") + "</measure>",
         "46-13456-0-1356-0-456-13456-0-134"},
    };
    for (const Case& c : cases) {
        HandlerBench bench;
        const auto cells = bench.run("<part id=\"P1\">" + c.part + "</part>");
        EXPECT_EQ(dots_text(cells), c.dots) << c.name;
        EXPECT_TRUE(bench.warnings().empty()) << c.name;
    }
}

TEST(Staves, StavesAreOrderedAsText) {
    HandlerBench bench;
    const auto cells =
        bench.run("<part id=\"P1\"><measure number=\"1\">" + note("C", 5, "whole", "1") +
                  note("C", 3, "whole", "2") + note("C", 6, "whole", "10") + "</measure></part>");
    // Staff 1 (octave 5, dots 46), staff 10 (octave 6, dots 56), staff 2
    // (octave 3, dots 456).
    EXPECT_EQ(dots_text(cells), "46-13456-0-56-13456-0-456-13456");
}

TEST(Staves, OneStaffOnlyTakesThePlainWalk) {
    for (const char* staff : {"1", "2"}) {
        HandlerBench bench;
        const auto cells = bench.run(
            "<part id=\"P1\"><measure number=\"1\"><attributes>"
            "<clef number=\"2\"><sign>F</sign><line>4</line></clef></attributes>" +
            note("C", 3, "whole", staff) + "</measure></part>");
        // No view is built: the clef numbered 2 is walked whatever the staff.
        EXPECT_EQ(dots_text(cells), "345-3456-123-456-13456") << staff;
    }
}

TEST(Staves, SharedElementsAppearInEveryStream) {
    HandlerBench bench;
    const auto cells =
        bench.run("<part id=\"P1\"><measure number=\"1\">" + note("C", 5, "whole", "1") +
                  note("C", 3, "whole", "2") +
                  "<harmony><root><root-step>C</root-step></root><kind>major</kind></harmony>"
                  "<barline><bar-style>light-heavy</bar-style></barline></measure></part>");
    EXPECT_EQ(dots_text(cells), "46-13456-14-126-13-0-456-13456-14-126-13");
}

TEST(Staves, VoicesAreSetInAccordWithinOneStaffOnly) {
    HandlerBench bench;
    const auto cells = bench.run(
        "<part id=\"P1\"><measure number=\"1\">" + note("E", 5, "whole", "1", "<voice>1</voice>") +
        "<backup><duration>4</duration></backup>" + note("C", 5, "whole", "1", "<voice>2</voice>") +
        "<backup><duration>4</duration></backup>" + note("C", 3, "whole", "2", "<voice>3</voice>") +
        "</measure></part>");
    // Staff 1: voice 1, the in-accord sign <> (126-345), voice 2; staff 2: its
    // one voice, with no sign.
    EXPECT_EQ(dots_text(cells), "46-12346-126-345-46-13456-0-456-13456");
}

// A <backup> that serves the other hand's notes sets nothing back in this
// hand: the repeat word after them (MuseScore's D.C. at the measure's end)
// stays after the right hand's note, where a tempo change that a <forward>
// returns from would move before its note.
TEST(Staves, AWordAfterTheOtherHandsNotesStaysAtTheEnd) {
    HandlerBench bench;
    const std::string attributes =
        "<attributes><divisions>1</divisions><staves>2</staves></attributes>";
    const auto cells =
        bench.run("<part id=\"P1\"><measure number=\"1\">" + attributes +
                  note("E", 5, "half", "1", "<duration>2</duration><voice>1</voice>") +
                  "<backup><duration>2</duration></backup>" +
                  note("C", 3, "half", "2", "<duration>2</duration><voice>3</voice>") +
                  "<direction><direction-type><words>D.C.</words></direction-type>"
                  "<sound dacapo=\"yes\"/></direction></measure></part>");
    std::size_t part_sep = cells.size();
    for (std::size_t i = 0; i < cells.size(); ++i)
        if (cells[i].role() == "music_part_sep") part_sep = i;
    ASSERT_LT(part_sep, cells.size());
    const music_test::music::CellList right(cells.begin(), cells.begin() + part_sep);
    // E5 half: the fifth-octave mark 46 and E half 1234; then D.C. as the
    // word sign 345 and D . C . (145-3-14-3).
    EXPECT_TRUE(dots_text(right).ends_with("46-1234-345-145-3-14-3")) << dots_text(right);
}

TEST(Staves, PianoPieceFromAFile) {
    std::ifstream in(std::string(KELVARA_TEST_DATA) + "/music/piano_features.musicxml");
    ASSERT_TRUE(in.good());
    std::stringstream text;
    text << in.rdbuf();
    HandlerBench bench;
    const auto cells = bench.run(text.str());
    std::vector<std::size_t> part_seps;
    int in_accord_cells = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (cells[i].role() == "music_part_sep") part_seps.push_back(i);
        if (cells[i].role() == "music_in_accord") ++in_accord_cells;
    }
    ASSERT_EQ(part_seps.size(), 1u);
    EXPECT_EQ(in_accord_cells, 2);  // one <> in measure 2 of the right hand
    const music_test::music::CellList right(cells.begin(), cells.begin() + part_seps[0]);
    const music_test::music::CellList left(cells.begin() + part_seps[0] + 1, cells.end());
    // Right hand, measure 1: three sharps, 3/4, a blank, treble clef and dot 3
    // before the metronome mark's note (New International Manual 2-4), quarter = 96,
    // p ended by dot 3 (the chord symbol's letter a would join the word),
    // the chord symbol A, then A4 (octave mark) C5 E5 with the lyric
    // markers after the first two.
    EXPECT_TRUE(dots_text(right).starts_with(
        "146-146-146-3456-14-256-0-345-34-123-3-1456-2356-3456-24-124-345-1234-3-1-"
        "5-246-345-1456-345-1246-0"))
        << dots_text(right);
    // Left hand, measure 1: the same key and time and a blank, bass clef and dot 3, the chord
    // symbol, A2 dotted half (second octave 45, A half 234, dot 3).
    EXPECT_TRUE(
        dots_text(left).starts_with("146-146-146-3456-14-256-0-345-3456-123-3-1-45-234-3-0"))
        << dots_text(left);
    // Both hands end with the final bar.
    EXPECT_TRUE(dots_text(left).ends_with("126-13")) << dots_text(left);
}

// A guitar part with its tablature on a second staff: the tablature repeats
// the notes, so the part is written once from its staff notation, as one
// stream that names no hand, and the staff left out is said.
TEST(Staves, TablatureBesideStaffNotationIsLeftOut) {
    const std::string attributes =
        "<attributes><divisions>1</divisions><key><fifths>0</fifths></key>"
        "<time><beats>2</beats><beat-type>4</beat-type></time><staves>2</staves>"
        "<clef number=\"1\"><sign>G</sign><line>2</line></clef>"
        "<clef number=\"2\"><sign>TAB</sign><line>5</line></clef></attributes>";
    const std::string fret =
        "<notations><technical><string>1</string><fret>3</fret>"
        "</technical></notations>";
    HandlerBench bench;
    const auto cells = bench.run(
        "<part id=\"P1\"><measure number=\"1\">" + attributes + note("E", 4, "quarter", "1") +
        note("G", 4, "quarter", "1") + "<backup><duration>2</duration></backup>" +
        note("E", 4, "quarter", "2", fret) + note("G", 4, "quarter", "2", fret) +
        "<barline><bar-style>light-heavy</bar-style></barline></measure></part>");
    // 2/4 and its blank, G clef, fourth-octave E and G quarters, final bar;
    // no part separator and no second stream.
    EXPECT_EQ(dots_text(cells), "3456-12-256-0-345-34-123-5-1246-1256-126-13");
    for (const auto& cell : cells) EXPECT_NE(cell.role(), "music_part_sep");
    ASSERT_EQ(bench.warnings().size(), 1u);
    EXPECT_EQ(bench.warnings()[0].message,
              "tablature staff 2 is not written: braille music writes the notes of the part's "
              "staff notation, which the tablature repeats");
}

TEST(Staves, APartOnTablatureAloneIsWrittenFromItsPitches) {
    HandlerBench bench;
    const auto cells = bench.run(
        "<part id=\"P1\"><measure number=\"1\"><attributes><divisions>1</divisions>"
        "<time><beats>2</beats><beat-type>4</beat-type></time><clef><sign>TAB</sign></clef>"
        "</attributes>" +
        note("E", 4, "quarter", nullptr) + note("G", 4, "quarter", nullptr) + "</measure></part>");
    // No clef cell: the notes as their pitches.
    EXPECT_EQ(dots_text(cells), "3456-12-256-0-5-1246-1256");
    ASSERT_EQ(bench.warnings().size(), 1u);
    EXPECT_NE(bench.warnings()[0].message.find("'TAB'"), std::string::npos);
}

TEST(Staves, APartClaimingVeryManyStavesIsWalkedOnce) {
    HandlerBench bench;
    std::string part = "<part id=\"P1\"><measure number=\"1\">";
    for (int staff = 1; staff <= 40; ++staff) {
        part += note("C", 4, "whole", std::to_string(staff).c_str());
    }
    part += "<barline><bar-style>light-heavy</bar-style></barline></measure></part>";
    const auto cells = bench.run(part);
    int final_bars = 0;
    for (const auto& cell : cells) {
        EXPECT_NE(cell.role(), "music_part_sep");
        final_bars += cell.source_text()->starts_with("bar:light-heavy") ? 1 : 0;
    }
    EXPECT_EQ(final_bars, 2);  // one sign of two cells, not one per staff
    ASSERT_EQ(bench.warnings().size(), 1u);
    EXPECT_EQ(bench.warnings()[0].message,
              "part uses 40 staves; more than 16 are not split into staff streams (walked as one "
              "stream)");
}

}  // namespace
