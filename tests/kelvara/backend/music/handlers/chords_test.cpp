// Chords: the member written as a note is chosen by the clef, the others
// follow as interval signs measured from it, then one chord tie and the
// other members' lyrics. Expected cells follow the BANA Music Braille Code
// 2015 (quarter notes: C 1456, E 1246, G 1256, A 246; fourth octave 5, fifth
// octave 46; intervals: second 34, third 346, fifth 35, octave 36; chord tie
// 46-14).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "../music_fixtures.hpp"
#include "kelvara/backend/music/handlers/handlers.hpp"

namespace {

namespace km = kelvara::backend::music;
namespace kh = kelvara::backend::music::handlers;
using namespace kelvara_test::music;

struct Clef {
    std::optional<std::string> sign;
    std::optional<std::int64_t> line;
};

const Clef kTreble{"G", 2};
const Clef kBass{"F", 4};
const Clef kAlto{"C", 3};
const Clef kTenor{"C", 4};
const Clef kCNoLine{"C", std::nullopt};
const Clef kNoClef{std::nullopt, std::nullopt};

struct Result {
    std::string dots;
    std::string warnings;
};

// Writes `chord` (its notes in source order) as one run, then each note of
// `after` on its own, under `clef`, in the keyboard `hand` (0 right, 1 left)
// when one is given.
Result write(const Clef& clef, const std::vector<std::string>& chord,
             const std::vector<std::string>& after = {},
             std::optional<std::size_t> hand = std::nullopt) {
    cfg::BrailleProfileFields f = bana_fields();
    cfg::CellTable tie;
    tie.insert_or_assign("tie_between_chords", cells_of("46 14"));
    tie.insert_or_assign("tie_between_single_notes", cells_of("4 14"));
    f.music.insert_or_assign("tie", tie);
    cfg::CellTable articulations;
    articulations.insert_or_assign("staccato", cells_of("236"));
    articulations.insert_or_assign("tenuto", cells_of("456 236"));
    f.music.insert_or_assign("articulations", articulations);
    cfg::CellTable ornaments;
    ornaments.insert_or_assign("arpeggio_upward", cells_of("345 13"));
    ornaments.insert_or_assign("arpeggio_downward", cells_of("345 13 13"));
    f.music.insert_or_assign("ornaments", ornaments);
    cfg::CellTable nuances;
    nuances.insert_or_assign("word_sign", cells_of("345"));
    f.music.insert_or_assign("nuances", nuances);
    const auto profile = std::make_shared<const cfg::BrailleProfile>(std::move(f));
    auto ctx = make_ctx();
    km::MusicBrailleContext mctx(*profile, ctx);
    mctx.current_clef_sign = clef.sign;
    mctx.current_clef_line = clef.line;
    mctx.keyboard_hand = hand;
    std::vector<kelvara::core::ElementPtr> keep;
    std::vector<const kelvara::core::Element*> run;
    for (const std::string& text : chord) {
        keep.push_back(xml(text));
        run.push_back(keep.back().get());
    }
    km::CellList cells;
    kh::emit_chord_run(cells, mctx, run);
    for (const std::string& text : after) kh::emit_note(cells, mctx, *xml(text));
    return {dots_text(cells), messages(*ctx.warnings)};
}

const std::string kChordTag = "<chord/>";

// A chord member: <chord/> comes first among the note's children.
std::string member(const char* pitch, const std::string& extra = "") {
    return note(pitch, "quarter", extra).insert(6, kChordTag);
}

const std::string kTieStart = "<notations><tied type=\"start\"/></notations>";

struct Case {
    const char* name;
    Clef clef;
    std::vector<std::string> chord;
    std::vector<std::string> after;
    Result expected;
};

TEST(Chords, TheClefChoosesTheWrittenNote) {
    const std::vector<std::string> ceg = {note("C4"), member("E4"), member("G4")};
    const std::vector<Case> cases = {
        // G4 written, then the third (E4) and the fifth (C4) read downward.
        {"treble", kTreble, ceg, {}, {"5-1256-346-35", ""}},
        // C4 written, then the third (E4) and the fifth (G4) read upward.
        {"bass", kBass, ceg, {}, {"5-1456-346-35", ""}},
        {"alto orders like treble", kAlto, ceg, {}, {"5-1256-346-35", ""}},
        {"tenor orders like bass", kTenor, ceg, {}, {"5-1456-346-35", ""}},
        {"a C clef without a line orders like treble", kCNoLine, ceg, {}, {"5-1256-346-35", ""}},
        // The first source note is written and the others follow as they come.
        {"no clef: source order",
         kNoClef,
         {note("G4"), member("C4"), member("E4")},
         {},
         {"5-1256-35-346", ""}},
        {"source order from the top under a bass clef is re-sorted",
         kBass,
         {note("G4"), member("C4"), member("E4")},
         {},
         {"5-1456-346-35", ""}},
    };
    for (const Case& c : cases) {
        const Result got = write(c.clef, c.chord, c.after);
        EXPECT_EQ(got.dots, c.expected.dots) << c.name;
        EXPECT_EQ(got.warnings, c.expected.warnings) << c.name;
    }
}

// A percussion staff gives its places as the treble staff does: the top
// member (C5, fifth-octave mark) is written and the others read downward,
// the third (A4) and the fifth (F4), whatever the source order.
TEST(Chords, APercussionChordReadsDownwardFromItsTopPlace) {
    const auto unpitched = [](const char* step, const char* octave, bool in_chord) {
        return std::string("<note>") + (in_chord ? kChordTag : "") + "<unpitched><display-step>" +
               step + "</display-step><display-octave>" + octave +
               "</display-octave></unpitched><type>quarter</type></note>";
    };
    const Result got =
        write({"PERCUSSION", std::nullopt},
              {unpitched("F", "4", false), unpitched("C", "5", true), unpitched("A", "4", true)});
    EXPECT_EQ(got.dots, "46-1456-346-35");
}

// Keyboard music reads the right hand's intervals downward and the left
// hand's upward whatever the clef (New International Manual, Table 15 A,
// names a hand sign of its own for a part that reads the other way).
TEST(Chords, TheHandChoosesTheWrittenNoteInKeyboardMusic) {
    const std::vector<std::string> ceg = {note("C4"), member("E4"), member("G4")};
    struct HandCase {
        const char* name;
        Clef clef;
        std::size_t hand;
        const char* dots;
    };
    const std::vector<HandCase> cases = {
        // C4 written, then the third (E4) and the fifth (G4) read upward.
        {"the left hand in the treble clef", kTreble, 1, "5-1456-346-35"},
        {"the left hand in the bass clef", kBass, 1, "5-1456-346-35"},
        // G4 written, then the third (E4) and the fifth (C4) read downward.
        {"the right hand in the bass clef", kBass, 0, "5-1256-346-35"},
        {"the right hand in the treble clef", kTreble, 0, "5-1256-346-35"},
    };
    for (const HandCase& c : cases) {
        const Result got = write(c.clef, ceg, {}, c.hand);
        EXPECT_EQ(got.dots, c.dots) << c.name;
        EXPECT_EQ(got.warnings, "") << c.name;
    }
}

// An articulation printed at any member is the chord's: it stands once
// before the written note (staccato 236, tenuto 456-236).
TEST(Chords, AMembersArticulationStandsBeforeTheWrittenNote) {
    const std::string staccato =
        "<notations><articulations><staccato/></articulations></notations>";
    const std::string tenuto = "<notations><articulations><tenuto/></articulations></notations>";
    const std::vector<Case> cases = {
        // G4 written from the top; the staccato on C4 comes before it.
        {"on the lowest member, treble",
         kTreble,
         {note("C4", "quarter", staccato), member("E4"), member("G4")},
         {},
         {"236-5-1256-346-35", ""}},
        // C4 written from the bottom; the staccato on G4 comes before it.
        {"on the highest member, bass",
         kBass,
         {note("C4"), member("E4"), member("G4", staccato)},
         {},
         {"236-5-1456-346-35", ""}},
        // The same sign on two members is written once; two signs both.
        {"on two members",
         kTreble,
         {note("C4", "quarter", staccato), member("G4", staccato)},
         {},
         {"236-5-1256-35", ""}},
        {"two different signs",
         kTreble,
         {note("C4", "quarter", tenuto), member("G4", staccato)},
         {},
         {"236-456-236-5-1256-35", ""}},
    };
    for (const Case& c : cases) {
        const Result got = write(c.clef, c.chord, c.after);
        EXPECT_EQ(got.dots, c.expected.dots) << c.name;
        EXPECT_EQ(got.warnings, c.expected.warnings) << c.name;
    }
}

TEST(Chords, IntervalsBeyondTheOctaveAndDoubledPitches) {
    const std::vector<Case> cases = {
        // C5 written (fifth-octave mark), one octave sign down to C4.
        {"octave", kTreble, {note("C4"), member("C5")}, {}, {"46-1456-36", ""}},
        // E5 written, a tenth down to C4: the third, after the octave mark
        // of C4's own (fourth) octave.
        {"tenth", kTreble, {note("C4"), member("E5")}, {}, {"46-1246-5-346", ""}},
        // Two octaves and a third down: the same, no extra octave signs.
        {"seventeenth", kTreble, {note("C3"), member("E5")}, {}, {"46-1246-456-346", ""}},
        // A fifteenth is the octave sign after the octave mark.
        {"fifteenth", kBass, {note("C3"), member("C5")}, {}, {"456-1456-46-36", ""}},
        // A second interval beyond the octave but within an octave of the
        // one before it needs no mark of its own; one an octave or more
        // beyond the one before it does.
        {"stacked beyond the octave",
         kBass,
         {note("C3"), member("E4"), member("G4")},
         {},
         {"456-1456-5-346-35", ""}},
        {"an octave beyond the interval before",
         kBass,
         {note("C3"), member("G3"), member("E5")},
         {},
         {"456-1456-35-46-346", ""}},
        // A member's accidental comes before its interval sign.
        {"accidental on a member",
         kTreble,
         {note("C4"), member("E4", "<accidental>flat</accidental>"), member("G4")},
         {},
         {"5-1256-126-346-35", ""}},
        {"accidental on the written note",
         kBass,
         {note("C4", "quarter", "<accidental>sharp</accidental>"), member("E4")},
         {},
         {"146-5-1456-346", ""}},
        // Equal positions keep source order under any clef; a unison is the
        // octave sign after the octave mark of the written note's octave,
        // the member's sharp before them.
        {"doubled pitch",
         kTreble,
         {note("C4"), member("C4", "<accidental>sharp</accidental>")},
         {},
         {"5-1456-146-5-36", ""}},
        // A member whose octave is not a number keeps the source order and
        // warns as a malformed note (one placeholder cell).
        {"unreadable member octave",
         kTreble,
         {note("C4"), "<note><chord/><pitch><step>E</step><octave>x</octave></pitch></note>",
          member("G4")},
         {},
         {"5-1456-0-35", "<octave> not an integer: 'x'"}},
    };
    for (const Case& c : cases) {
        const Result got = write(c.clef, c.chord, c.after);
        EXPECT_EQ(got.dots, c.expected.dots) << c.name;
        EXPECT_EQ(got.warnings, c.expected.warnings) << c.name;
    }
}

TEST(Chords, OneChordTieAfterTheIntervals) {
    const std::vector<Case> cases = {
        // One tied member takes the single tie, right after its interval
        // (or after the written note when that is the tied one).
        {"tie on the lowest member only",
         kTreble,
         {note("C4", "quarter", kTieStart), member("E4"), member("G4")},
         {},
         {"5-1256-346-35-4-14", ""}},
        {"tie on the written note only",
         kTreble,
         {note("C4"), member("E4"), member("G4", kTieStart)},
         {},
         {"5-1256-4-14-346-35", ""}},
        {"ties on two of three members: the chord tie",
         kTreble,
         {note("C4", "quarter", kTieStart), member("E4"), member("G4", kTieStart)},
         {},
         {"5-1256-346-35-46-14", ""}},
        {"ties on every member: still one",
         kTreble,
         {note("C4", "quarter", kTieStart), member("E4", kTieStart), member("G4", kTieStart)},
         {},
         {"5-1256-346-35-46-14", ""}},
        {"no tie", kTreble, {note("C4"), member("E4")}, {}, {"5-1246-346", ""}},
    };
    for (const Case& c : cases) {
        const Result got = write(c.clef, c.chord, c.after);
        EXPECT_EQ(got.dots, c.expected.dots) << c.name;
        EXPECT_EQ(got.warnings, c.expected.warnings) << c.name;
    }
}

// The syllables of a chord (one word sign 345 each, the marker form) follow
// the chord's intervals and its tie, the written note's first: no sign
// stands between the written note and its intervals.
TEST(Chords, TheSyllablesFollowTheIntervals) {
    const std::string la = "<lyric><text>la</text></lyric>";
    const std::string lo = "<lyric><text>lo</text></lyric>";
    const std::string tied_la = kTieStart + la;
    const std::vector<Case> cases = {
        // C4 written from the bottom; its syllable after the third and fifth.
        {"on the written note",
         kBass,
         {note("C4", "quarter", la), member("E4"), member("G4")},
         {},
         {"5-1456-346-35-345", ""}},
        // G4 written from the top; its syllable first, then the one of C4.
        {"on the written note and an interval",
         kTreble,
         {note("C4", "quarter", lo), member("E4"), member("G4", la)},
         {},
         {"5-1256-346-35-345-345", ""}},
        // Every member tied: the chord tie (46-14), then the syllable.
        {"after the chord tie",
         kBass,
         {note("C4", "quarter", tied_la), member("E4", kTieStart), member("G4", kTieStart)},
         {},
         {"5-1456-346-35-46-14-345", ""}},
    };
    for (const Case& c : cases) {
        const Result got = write(c.clef, c.chord, c.after);
        EXPECT_EQ(got.dots, c.expected.dots) << c.name;
        EXPECT_EQ(got.warnings, c.expected.warnings) << c.name;
    }
}

TEST(Chords, AProfileWithoutTheChordTieNamesTheGap) {
    const auto profile = bana_profile();  // no tie table
    auto ctx = make_ctx();
    km::MusicBrailleContext mctx(*profile, ctx);
    mctx.current_clef_sign = "G";
    mctx.current_clef_line = 2;
    const auto root = xml(note("C4", "quarter", kTieStart));
    const auto third = xml(member("E4", kTieStart));
    km::CellList cells;
    kh::emit_chord_run(cells, mctx, {root.get(), third.get()});
    // The chord's own cells stand; only the tie is missing, and said so.
    EXPECT_EQ(dots_text(cells), "5-1246-346");
    EXPECT_EQ(codes(*ctx.warnings), "MUSIC_UNKNOWN_ENTITY");
    EXPECT_EQ(messages(*ctx.warnings),
              "no tie entry for tie_between_chords; the sign is left out (the profile's music "
              "tables are incomplete)");
}

TEST(Chords, NotationsOnIntervalsAreReportedNotWritten) {
    const Result got =
        write(kTreble, {note("C4", "quarter",
                             "<notations><technical><fingering>1</fingering></technical>"
                             "<slur type=\"start\"/><tied type=\"start\"/></notations>"),
                        member("E4"), member("G4")});
    // The fingering of C4 (now an interval) is not written; its tie, the
    // only one of the chord, follows its interval. Its slur is the chord's
    // (never closed here, so no sign is planned for it).
    EXPECT_EQ(got.dots, "5-1256-346-35-4-14");
    EXPECT_EQ(got.warnings,
              "chord member(s) reordered to an interval carry notations not represented on "
              "intervals: technical");
}

// The arpeggio line spreads the whole chord: a notation programme marks
// every member, and the one sign before the written note stands for it
// (upward arpeggio 345-13, downward 345-13-13), nothing being lost on the
// intervals.
TEST(Chords, TheArpeggioOfEveryMemberIsWrittenOnceForTheChord) {
    const std::string up = "<notations><arpeggiate/></notations>";
    const std::string down = "<notations><arpeggiate direction=\"down\"/></notations>";
    const auto arpeggiated = [](const std::string& notations) {
        return std::vector<std::string>{note("C4", "quarter", notations), member("E4", notations),
                                        member("G4", notations)};
    };
    const Result upward = write(kTreble, arpeggiated(up));
    EXPECT_EQ(upward.dots, "345-13-5-1256-346-35");
    EXPECT_EQ(upward.warnings, "");
    const Result downward = write(kBass, arpeggiated(down));
    EXPECT_EQ(downward.dots, "345-13-13-5-1456-346-35");
    EXPECT_EQ(downward.warnings, "");
}

TEST(Chords, TheNextNoteIsReadFromTheWrittenNote) {
    const std::vector<std::string> ceg = {note("C4"), member("E4"), member("G4")};
    // From G4 up a second to A4: no octave mark.
    EXPECT_EQ(write(kTreble, ceg, {note("A4")}).dots, "5-1256-346-35-246");
    // From C4 up a sixth to A4: octave mark.
    EXPECT_EQ(write(kBass, ceg, {note("A4")}).dots, "5-1456-346-35-5-246");
}

TEST(Chords, AHugeChordIsWrittenInLinearTime) {
    // C4 and 5,000 doubled E4s: the first E4 is written, every other one is
    // a unison (octave mark and octave sign), and C4 a third below.
    std::vector<std::string> chord = {note("C4")};
    for (int i = 0; i < 5000; ++i) chord.push_back(member("E4"));
    const auto started = std::chrono::steady_clock::now();
    const Result got = write(kTreble, chord);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(std::count(got.dots.begin(), got.dots.end(), '-') + 1, 2 + 2 * 4999 + 1);
    EXPECT_EQ(got.dots.substr(0, 11), "5-1246-5-36");
    EXPECT_EQ(got.dots.substr(got.dots.size() - 9), "-5-36-346");
}

TEST(Chords, WrittenIsTopByClef) {
    const std::vector<std::pair<Clef, bool>> cases = {
        {kTreble, true}, {kBass, false},   {kAlto, true},
        {kTenor, false}, {kCNoLine, true}, {kNoClef, false},
    };
    for (const auto& [clef, top] : cases) {
        const auto profile = bana_profile();
        auto ctx = make_ctx();
        km::MusicBrailleContext mctx(*profile, ctx);
        mctx.current_clef_sign = clef.sign;
        mctx.current_clef_line = clef.line;
        EXPECT_EQ(kh::chord_written_is_top(mctx), top)
            << clef.sign.value_or("none") << clef.line.value_or(0);
    }
}

}  // namespace
