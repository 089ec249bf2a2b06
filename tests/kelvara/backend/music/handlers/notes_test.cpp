// Notes, rests, value signs, accidentals, dots and chord intervals, with
// the expected cells written from the BANA Music Braille Code 2015: octave
// marks 4 (first) .. 5 (fourth) .. 46 (fifth), C quarter 1456, C half 1345,
// C whole/16th 13456, rests 134 / 136 / 1236 / 1346, sharp 146, natural 16,
// dot 3, value signs 45-126-2 (larger), 6-126-2 (smaller), 56-126-2 (256th),
// intervals third 346, octave 36, second 34.
#include <gtest/gtest.h>

#include "../score_fixtures.hpp"
#include "kelvara/backend/music/handlers/handlers.hpp"

namespace {

using namespace kelvara_test::music;

const char* const NONE = "";
const std::string SHARP = "<accidental>sharp</accidental>";

std::string chord(const char* pitch, const std::string& extra = "") {
    return note(pitch, "quarter", "<chord/>" + extra);
}

TEST(MusicNotes, OctaveMarksAndRests) {
    expect_scores({
        {"scale C4..F4 marks only the first note",
         {note("C4") + note("D4") + note("E4") + note("F4")},
         "{}",
         "5-1456-156-1246-12456",
         NONE},
        {"A3 to D4, a fourth across the octave line",
         {note("A3") + note("D4")},
         "{}",
         "456-246-5-156",
         NONE},
        {"a rest keeps the octave reference",
         {note("C4") + rest() + note("E4")},
         "{}",
         "5-1456-1236-1246",
         NONE},
        {"interval16 carries the reference over the bar line",
         {note("C4"), note("E4")},
         "{}",
         "5-1456-0-1246",
         NONE},
        {"every_measure marks each measure's first note",
         {note("C4"), note("E4")},
         R"({"music": {"octave_rule": "every_measure"}})",
         "5-1456-0-5-1246",
         NONE},
        {"always marks every written note",
         {note("C4") + note("D4")},
         R"({"music": {"octave_rule": "always"}})",
         "5-1456-5-156",
         NONE},
        {"always never marks an interval",
         {note("C4") + chord("E4")},
         R"({"music": {"octave_rule": "always"}})",
         "5-1456-346",
         NONE},
        {"a full-measure rest is a whole rest; a plain half rest stays a half",
         {"<note><rest measure=\"yes\"/></note>", rest("half")},
         "{}",
         "134-0-136",
         NONE},
        {"measure=yes wins over the type",
         {R"(<note><rest measure="yes"/><type>half</type></note>)"},
         "{}",
         "134",
         NONE},
        {"rests of each value",
         {rest("whole") + rest("half") + rest("quarter") + rest("eighth")},
         "{}",
         "134-136-1236-1346",
         NONE},
        // A rest without a type that is alone in its voice of the measure is
        // the whole-measure rest; among other notes it is read as a quarter,
        // and said so.
        {"a typeless rest alone in its measure is the whole rest",
         {"<note><rest/><duration>3</duration></note>"},
         "{}",
         "134",
         NONE},
        {"a typeless rest beside other notes is warned",
         {note("C4") + "<note><rest/><duration>1</duration></note>"},
         "{}",
         "5-1456-1236",
         "MUSIC_DURATION_AMBIGUOUS"},
        // A cue note is written as a note, and said so.
        {"a cue note",
         {"<note><cue/><pitch><step>C</step><octave>4</octave></pitch><type>quarter</type></note>"},
         "{}",
         "5-1456",
         "MUSIC_UNSUPPORTED_NOTATION"},
        // The 16th, 32nd and 64th rests each have a shape the measure uses
        // once: the count tells their values. The 128th comes back to the
        // eighth's shape; the count cannot tell which of the two is the
        // eighth, so it takes the smaller-values sign.
        {"rests of the small values after an eighth: a sign where the eighth's shape comes back",
         {rest("eighth") + rest("16th") + rest("32nd") + rest("64th") + rest("128th")},
         "{}",
         "1346-134-136-1236-6-126-2-1346",
         NONE},
        // An eighth and a 128th share a shape: the smaller-values sign.
        {"a 128th rest after an eighth rest",
         {rest("eighth") + rest("128th")},
         "{}",
         "1346-6-126-2-1346",
         NONE},
    });
}

TEST(MusicNotes, ValueSigns) {
    expect_scores({
        {"a first 16th sets the baseline silently", {note("C4", "16th")}, "{}", "5-13456", NONE},
        {"a first 256th is signed", {note("C4", "256th")}, "{}", "56-126-2-5-13456", NONE},
        {"a run of 256ths takes one sign",
         {note("C4", "256th") + note("D4", "256th")},
         "{}",
         "56-126-2-5-13456-1356",
         NONE},
        {"out of 256ths into an eighth",
         {note("C4", "256th") + note("D4", "eighth")},
         "{}",
         "56-126-2-5-13456-45-126-2-15",
         NONE},
        {"half then a 32nd rest",
         {note("C4", "half") + rest("32nd")},
         "{}",
         "5-1345-6-126-2-136",
         NONE},
        {"value signs switched off",
         {note("C4", "half") + rest("32nd")},
         R"({"music": {"value_signs": false}})",
         "5-1345-136",
         NONE},
        {"an unknown type takes the quarter shape and a large baseline",
         {note("C4", "long") + note("D4", "64th")},
         "{}",
         "5-1456-6-126-2-156",
         "MUSIC_DURATION_AMBIGUOUS"},
        // A value sign only where a value follows the same shape of the
        // other value; a change of shape is told by the count.
        {"quarter then 16ths: no value sign",
         {note("C4") + note("D4", "16th") + note("E4", "16th") + note("F4", "quarter")},
         "{}",
         "5-1456-1356-12346-12456",
         NONE},
        {"whole then 16th: the smaller-values sign, and back to a whole: the larger",
         {note("C4", "whole") + note("D4", "16th") + note("E4", "whole")},
         "{}",
         "5-13456-6-126-2-1356-45-126-2-12346",
         NONE},
        // A shape that comes back later in the measure as its other value:
        // the count cannot tell which of the two is the larger.
        {"an eighth back on the shape a 128th had: the larger-values sign",
         {note("C4") + note("D4", "64th") + note("E4", "128th") + note("F4", "16th") +
          note("G4", "eighth")},
         "{}",
         "5-1456-6-126-2-156-124-123456-45-126-2-125",
         NONE},
        {"a 128th back on the shape an eighth had: the smaller-values sign",
         {note("C4", "eighth") + note("D4", "16th") + note("E4", "128th")},
         "{}",
         "5-145-1356-6-126-2-124",
         NONE},
        {"each measure is counted on its own",
         {note("C4", "half"), note("D4", "32nd")},
         "{}",
         "5-1345-0-135",
         NONE},
        {"a missing type reads as quarter",
         {"<note><pitch><step>C</step><octave>4</octave></pitch></note>"},
         "{}",
         "5-1456",
         NONE},
        {"dots follow the note",
         {note("C4", "half", "<dot/><dot/>") + note("D4", "eighth")},
         "{}",
         "5-1345-3-3-15",
         NONE},
        {"a dotted rest", {rest("half", "<dot/>")}, "{}", "136-3", NONE},
        {"another dot form is reported once and keeps the dots",
         {note("C4", "half", "<dot/>") + note("D4") + rest("quarter", "<dot/>")},
         R"({"music": {"dot_form": "combined"}})",
         "5-1345-3-156-1236-3",
         "MUSIC_UNSUPPORTED_NOTATION"},
    });
}

TEST(MusicNotes, AccidentalsHoldThroughTheMeasure) {
    expect_scores({
        {"a repeated sharp is written once a measure; another octave is written; the next "
         "measure writes it again",
         {note("C5", "quarter", SHARP) + note("C5", "quarter", SHARP) +
              note("C4", "quarter", SHARP),
          note("C5", "quarter", SHARP)},
         "{}",
         "146-46-1456-1456-146-5-1456-0-146-46-1456",
         NONE},
        // The natural cancels the sharp: the third sharp is written again.
        {"sharp, natural, sharp: all three written",
         {note("C5", "quarter", SHARP) + note("C5", "quarter", "<accidental>natural</accidental>") +
          note("C5", "quarter", SHARP)},
         "{}",
         "146-46-1456-16-1456-146-1456",
         NONE},
        {"double-sharp and sharp-sharp are one accidental",
         {note("F4", "quarter", "<accidental>double-sharp</accidental>") +
          note("F4", "quarter", "<accidental>sharp-sharp</accidental>")},
         "{}",
         "146-146-5-12456-12456",
         NONE},
        {"with persistence off every accidental is written",
         {note("C5", "quarter", SHARP) + note("C5", "quarter", SHARP)},
         R"({"music": {"accidental_persist_in_measure": false}})",
         "146-46-1456-146-1456",
         NONE},
        {"an unknown accidental warns and writes nothing",
         {note("C4", "quarter", "<accidental>slash-flat</accidental>")},
         "{}",
         "5-1456",
         "MUSIC_UNSUPPORTED_NOTATION"},
        {"an empty accidental is no accidental",
         {note("C4", "quarter", "<accidental/>")},
         "{}",
         "5-1456",
         NONE},
        {"an alteration without an accidental child writes no sign",
         {"<note><pitch><step>C</step><alter>1</alter><octave>4</octave></pitch><type>quarter</"
          "type></note>"},
         "{}",
         "5-1456",
         NONE},
    });
}

TEST(MusicNotes, MalformedNotesBecomePlaceholders) {
    expect_scores({
        // No staff place: nothing is written for it, not even a blank.
        {"an unpitched note keeps the octave reference of the note before",
         {note("C4") + "<note><unpitched/><type>quarter</type></note>" + note("E4")},
         "{}",
         "5-1456-1246",
         "MUSIC_UNSUPPORTED_NOTATION"},
        {"a pitch without an octave",
         {"<note><pitch><step>C</step></pitch></note>"},
         "{}",
         "0",
         "MUSIC_UNSUPPORTED_NOTATION"},
        {"an octave that is not a number",
         {note("Cfour")},
         "{}",
         "0",
         "MUSIC_UNSUPPORTED_NOTATION"},
    });
}

// A note on a percussion staff is written as the note of its staff place
// (Music Braille Code 2015, percussion): E4's place is the quarter E with the
// fourth-octave mark, G4 a third above needs none. The part is warned once
// that the instruments of the places are not named.
TEST(MusicNotes, UnpitchedPercussionNoteIsWrittenAtItsStaffPlace) {
    const std::string placed =
        "<note><unpitched><display-step>E</display-step><display-octave>4</display-octave>"
        "</unpitched><type>quarter</type></note>";
    const Translation t = translate_score(score_of({placed + note("G4") + placed}));
    EXPECT_EQ(dots_text(t.cells), "5-1246-1256-1246");
    ASSERT_EQ(t.warnings->warnings().size(), 1u);
    EXPECT_EQ(t.warnings->warnings()[0].message,
              "unpitched percussion notes are written as the notes of their staff places; which "
              "instrument each place stands for is not written");
}

// Notes without a staff place (a MIDI drum track's keys) leave no cell a
// reader could take for a note: a tied chord of them writes neither blanks
// nor its tie, and the part is warned once.
TEST(MusicNotes, UnpitchedNotesWithoutAStaffPlaceWriteNothing) {
    const std::string drum =
        "<note><unpitched/><type>quarter</type><notations><tied type=\"start\"/></notations>"
        "</note>";
    const std::string member =
        "<note><chord/><unpitched/><type>quarter</type><notations><tied type=\"start\"/>"
        "</notations></note>";
    const Translation t = translate_score(score_of({drum + member + drum + note("G4")}));
    EXPECT_EQ(dots_text(t.cells), "5-1256");
    ASSERT_EQ(t.warnings->warnings().size(), 1u);
    EXPECT_EQ(t.warnings->warnings()[0].message,
              "unpitched percussion notes have no staff place to write: they are left out, and "
              "the part's measures hold only its rests");
}

TEST(MusicNotes, ChordMembersAsIntervals) {
    expect_scores({
        {"C4 and E4: a third", {note("C4") + chord("E4")}, "{}", "5-1456-346", NONE},
        {"C4 and C5: an octave", {note("C4") + chord("C5")}, "{}", "5-1456-36", NONE},
        // Beyond the octave: the interval's sign after the octave mark of
        // the member's octave.
        {"C4 and E5: fifth-octave mark and third",
         {note("C4") + chord("E5")},
         "{}",
         "5-1456-46-346",
         NONE},
        {"C4 and E6: sixth-octave mark and third",
         {note("C4") + chord("E6")},
         "{}",
         "5-1456-56-346",
         NONE},
        // A unison: the octave sign after the octave mark of its octave.
        {"a doubled pitch is the unison",
         {note("C4") + chord("C4", SHARP)},
         "{}",
         "5-1456-146-5-36",
         NONE},
        {"an orphan member: its accidental, then a placeholder",
         {chord("E4", SHARP)},
         "{}",
         "146-0",
         "MUSIC_UNSUPPORTED_NOTATION"},
        {"a member after a rest is an orphan",
         {rest() + chord("E4")},
         "{}",
         "1236-0",
         "MUSIC_UNSUPPORTED_NOTATION"},
        {"a corrupt octave does not write intervals without end",
         {note("C4") + chord("C999999999999")},
         "{}",
         "5-1456",
         "MUSIC_UNSUPPORTED_NOTATION"},
    });
}

TEST(MusicNotes, MessagesAndSourceTexts) {
    const Translation t = translate_score(
        score_of({"<note><pitch><step>c</step><octave>4</octave></pitch><type>quarter</type>"
                  "<accidental> sharp </accidental></note>" +
                  note("Dfour") + note("D4", "quarter", "<accidental>slash-flat</accidental>") +
                  note("E4", "long") + chord("E4") + rest("16th") +
                  "<note><pitch><step>H</step><octave>4</octave></pitch></note>" + chord("C4")}),
        "{}", kelvara::core::Span(2, 7));
    EXPECT_EQ(trace_text(t.cells),
              "music_accidental@2,7:sharp [p=P1,m=1] music_octave@2,7:fourth_octave [p=P1,m=1] "
              "music_note@2,7:c4 [p=P1,m=1] music_unknown@2,7:" +
                  kelvara::backend::music::handlers::serialise_short(*xml(note("Dfour"))) +
                  " music_note@2,7:D4 [p=P1,m=1] music_note@2,7:E4 [p=P1,m=1] "
                  "music_octave@2,7:fourth_octave [p=P1,m=1] "
                  "music_interval@2,7:chord:E4->E4 [p=P1,m=1] "
                  "music_rest@2,7:rest:16th [p=P1,m=1] "
                  "music_octave@2,7:fourth_octave [p=P1,m=1] music_unknown@2,7:H");
    EXPECT_EQ(messages(*t.warnings),
              "<octave> not an integer: 'four' | unknown accidental 'slash-flat' | unknown "
              "<type>'long'</type>; falling back to quarter-note shape | no note entry "
              "for quarter_or_64th_H | unknown step name in chord interval: 'H'/'C'");
    for (const auto& w : *t.warnings) {
        EXPECT_EQ(w.anchor->to_map(),
                  (std::map<std::string, std::string>{{"part_id", "P1"}, {"measure_number", "1"}}));
        EXPECT_EQ(w.source, "backend.music");
    }
}

// A profile without octave, note or rest entries warns for each and writes
// the fallbacks.
TEST(MusicNotes, MissingTableEntriesWarn) {
    cfg::BrailleProfileFields f = bana_fields();
    f.music.insert_or_assign("octaves", cfg::CellTable{});
    f.music.insert_or_assign("rests", cfg::CellTable{});
    cfg::CellTable notes;
    for (const auto& [name, cells] : *f.music.find("notes")) {
        if (name != "quarter_or_64th_C") notes.insert_or_assign(name, cells);
    }
    f.music.insert_or_assign("notes", notes);
    const auto profile = std::make_shared<const cfg::BrailleProfile>(std::move(f));
    auto ctx = make_ctx();
    const auto cells = kelvara::backend::music::translate_tree(
        xml(score_of({note("C4", "quarter", "<dot/>") + rest("eighth", "<dot/>")})), ctx, *profile);
    EXPECT_EQ(trace_text(cells), "music_unknown:C music_dot:dot [p=P1,m=1] music_unknown:rest");
    EXPECT_EQ(messages(*ctx.warnings),
              "no octave entry for octave 4 | no note entry for quarter_or_64th_C | no rest entry "
              "for eighth_or_128th_rest");
    EXPECT_EQ(codes(*ctx.warnings), "MUSIC_UNKNOWN_OCTAVE MUSIC_UNKNOWN_NOTE MUSIC_UNKNOWN_REST");
}

// A sign the profile should always hold is reported when it is missing
// instead of vanishing (value signs, accidentals, dots, intervals).
TEST(MusicNotes, MissingSignsAreReported) {
    cfg::BrailleProfileFields f = bana_fields();
    f.music.insert_or_assign("intervals", cfg::CellTable{});
    f.music.insert_or_assign("accidentals_key", cfg::CellTable{});
    const auto profile = std::make_shared<const cfg::BrailleProfile>(std::move(f));
    auto ctx = make_ctx();
    const auto cells = kelvara::backend::music::translate_tree(
        xml(score_of({note("C4", "quarter", SHARP) + chord("E4")})), ctx, *profile);
    EXPECT_EQ(dots_text(cells), "5-1456");
    EXPECT_EQ(messages(*ctx.warnings),
              "no accidentals_key entry for sharp; the sign is left out (the profile's music "
              "tables are incomplete) | no intervals entry for third; the sign is left out (the "
              "profile's music tables are incomplete)");
}

}  // namespace
