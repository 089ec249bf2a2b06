#include "kelvara/frontend/music/adapters/midi.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/music/adapters/midi_convert.hpp"
#include "kelvara/frontend/music/adapters/musicxml.hpp"
#include "kelvara/frontend/music/entry.hpp"
#include "kelvara/plugin/context.hpp"
#include "support/allocation_watch.hpp"
#include "support/midi_bytes.hpp"

namespace {

namespace core = kelvara::core;
namespace music = kelvara::frontend::music;

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(KELVARA_TEST_DATA) + "/music/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

using Track = kelvara_test::MidiTrackBytes;
using kelvara_test::big_endian;
using kelvara_test::midi_file_bytes;

core::ElementPtr tree_of(const std::string& bytes) {
    const core::MusicContext ctx("cn_current", {.source = "midi"});
    auto tree = music::parse_music_tree(music::MusicBytes{bytes}, ctx);
    EXPECT_TRUE(tree);
    EXPECT_EQ(ctx.warnings->size(), 0u);
    return tree;
}

std::vector<const core::Element*> all(const core::Element& root, std::string_view tag) {
    std::vector<const core::Element*> out;
    std::vector<const core::Element*> stack{&root};
    while (!stack.empty()) {
        const core::Element* e = stack.back();
        stack.pop_back();
        if (e->tag == tag) out.push_back(e);
        for (auto it = e->children.rbegin(); it != e->children.rend(); ++it) {
            stack.push_back(it->get());
        }
    }
    return out;
}

std::string text_of(const core::Element& e, std::string_view tag) {
    const auto found = all(e, tag);
    return found.empty() ? "-" : found[0]->text.value_or("");
}

// One line per note of a part: pitch or "rest", duration, type and marks.
std::vector<std::string> notes_of(const core::Element& part) {
    std::vector<std::string> out;
    for (const auto* n : all(part, "note")) {
        std::string line = all(*n, "pitch").empty()
                               ? "rest"
                               : text_of(*n, "step") + text_of(*n, "alter") + text_of(*n, "octave");
        line += ' ' + text_of(*n, "duration") + " " + text_of(*n, "type");
        for (const std::string_view mark : {"chord", "dot", "time-modification", "grace"}) {
            if (!all(*n, mark).empty()) line += ' ' + std::string(mark);
        }
        for (const auto* tie : all(*n, "tie")) line += " tie-" + *tie->get("type");
        for (const auto* tuplet : all(*n, "tuplet")) line += " tuplet-" + *tuplet->get("type");
        out.push_back(line);
    }
    return out;
}

TEST(MidiAdapter, TicksSnapToTheNearerOfTheSixteenthAndTripletGrids) {
    struct Case {
        std::int64_t ticks, ppqn, units;
    };
    const Case cases[] = {
        {0, 480, 0},     {120, 480, 3},
        {160, 480, 4},   {130, 480, 3},
        {150, 480, 4},   {240, 480, 6},
        {320, 480, 8},   {2, 480, 0},
        {479, 480, 12},  {1, 1, 12},
        {120, 96, 15},   {32, 96, 4},
        {1920, 480, 48}, {1 << 30, 1, 12LL << 30},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(music::midi_detail::quantize(c.ticks, c.ppqn), c.units)
            << c.ticks << "/" << c.ppqn;
    }
}

TEST(MidiAdapter, OnsetsOnOdd32ndsAskForTheFinerGrid) {
    struct Snap {
        std::int64_t ticks, ppqn, units;
    };
    // Twelfths become 24ths: the 32nd grid against the eighth-triplet grid.
    const Snap snaps[] = {
        {0, 480, 0},
        {60, 480, 3},
        {62, 480, 3},
        {120, 480, 6},
        {150, 480, 8},
        {160, 480, 8},
        {180, 480, 9},
        {1920, 480, 96},
        {2222, 480, 111},
        {12, 96, 3},
        {1 << 30, 1, 24LL << 30},
    };
    for (const auto& c : snaps) {
        EXPECT_EQ(music::midi_detail::quantize_fine(c.ticks, c.ppqn), c.units)
            << c.ticks << "/" << c.ppqn;
    }
    struct Onset {
        std::int64_t ticks, ppqn;
        bool fine;
    };
    const Onset onsets[] = {
        {60, 480, true},   {62, 480, true}, {180, 480, true},  {300, 480, true},
        {420, 480, true},  {0, 480, false}, {120, 480, false}, {75, 480, false},
        {160, 480, false}, {12, 96, true},  {24, 96, false},
    };
    for (const auto& c : onsets) {
        EXPECT_EQ(music::midi_detail::starts_on_32nd(c.ticks, c.ppqn), c.fine)
            << c.ticks << "/" << c.ppqn;
    }
}

TEST(MidiAdapter, ThirtySecondsKeepTheirValues) {
    // 2/4: a dotted eighth, two 32nds and a quarter; a quarter.
    Track meta;
    meta.event(0, {0xFF, 0x58, 0x04, 2, 2, 24, 8});
    Track line;
    line.note(0, 76, 360).note(0, 77, 60).note(0, 76, 60).note(0, 74, 480).note(0, 72, 480);
    const auto tree = tree_of(midi_file_bytes({meta, line}));
    const auto parts = all(*tree, "part");
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(text_of(*parts[0], "divisions"), "24");
    EXPECT_EQ(notes_of(*parts[0]),
              (std::vector<std::string>{"E-5 18 eighth dot", "F-5 3 32nd", "E-5 3 32nd",
                                        "D-5 24 quarter", "C-5 24 quarter", "rest 24 quarter"}));
}

// Grace notes are played on the beat, taking their time from the main note.
TEST(MidiAdapter, ShortNotesIntoALongerOneAreGraceNotes) {
    struct Case {
        std::string name;
        Track line;
        std::vector<std::string> expected;
    };
    std::vector<Case> cases;
    {
        // A grace note of 35 ticks before a whole note.
        Track line;
        line.note(0, 71, 35).note(1, 74, 1884);
        cases.push_back({"before a whole", line, {"B-4 - eighth grace", "D-5 48 whole"}});
    }
    {
        // On the second beat, as MuseScore plays one before a quarter.
        Track line;
        line.note(0, 60, 480).note(0, 69, 61).note(1, 67, 416).note(2, 60, 960);
        cases.push_back(
            {"on a beat",
             line,
             {"C-4 12 quarter", "A-4 - eighth grace", "G-4 12 quarter", "C-4 24 half"}});
    }
    {
        // A 32nd off the beat leading to a note on the beat keeps its value.
        Track line;
        line.note(0, 60, 420).note(0, 62, 60).note(0, 64, 480);
        cases.push_back({"32nd upbeat",
                         line,
                         {"C-4 18 eighth dot tie-start", "C-4 3 32nd tie-stop", "D-4 3 32nd",
                          "E-4 24 quarter", "rest 48 half"}});
    }
    {
        // A short note with a rest after it is a note of its own; the rest
        // from the second beat shows the half bar.
        Track line;
        line.note(0, 60, 40).note(200, 62, 240);
        cases.push_back(
            {"staccato",
             line,
             {"C-4 3 16th", "rest 3 16th", "D-4 6 eighth", "rest 12 quarter", "rest 24 half"}});
    }
    for (Case& c : cases) {
        const auto tree = tree_of(midi_file_bytes({c.line}));
        const auto parts = all(*tree, "part");
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(notes_of(*parts[0]), c.expected) << c.name;
    }
}

// An attribute's value, "-" when it is missing.
std::string attribute(const core::Element& e, const std::string& name) {
    const std::string* value = e.get(name);
    return value != nullptr ? *value : "-";
}

TEST(MidiAdapter, AShortFirstBarIsAPickupOfTheMainSignature) {
    // 3/8 for one bar, then 4/4: three eighths up to a whole note.
    Track meta;
    meta.event(0, {0xFF, 0x58, 0x04, 3, 3, 24, 8}).event(720, {0xFF, 0x58, 0x04, 4, 2, 24, 8});
    Track line;
    line.note(0, 60, 240).note(0, 62, 240).note(0, 64, 240).note(0, 65, 1920);
    const auto tree = tree_of(midi_file_bytes({meta, line}));
    const auto parts = all(*tree, "part");
    ASSERT_EQ(parts.size(), 1u);
    const auto measures = all(*parts[0], "measure");
    ASSERT_EQ(measures.size(), 2u);
    EXPECT_EQ(attribute(*measures[0], "number"), "0");
    EXPECT_EQ(attribute(*measures[0], "implicit"), "yes");
    EXPECT_EQ(attribute(*measures[1], "number"), "1");
    ASSERT_EQ(all(*parts[0], "time").size(), 1u);
    EXPECT_EQ(text_of(*measures[0], "beats"), "4");
    EXPECT_EQ(text_of(*measures[0], "beat-type"), "4");
    EXPECT_EQ(notes_of(*parts[0]), (std::vector<std::string>{"C-4 6 eighth", "D-4 6 eighth",
                                                             "E-4 6 eighth", "F-4 48 whole"}));

    // A first bar longer than the next is a bar of its own signature.
    Track longer;
    longer.event(0, {0xFF, 0x58, 0x04, 3, 2, 24, 8}).event(1440, {0xFF, 0x58, 0x04, 2, 2, 24, 8});
    Track notes;
    notes.note(0, 60, 1440).note(0, 62, 960);
    const auto other = tree_of(midi_file_bytes({longer, notes}));
    const auto other_measures = all(*all(*other, "part").at(0), "measure");
    ASSERT_EQ(other_measures.size(), 2u);
    EXPECT_EQ(attribute(*other_measures[0], "number"), "1");
    EXPECT_EQ(attribute(*other_measures[0], "implicit"), "-");
    EXPECT_EQ(all(*other, "time").size(), 2u);
    EXPECT_EQ(text_of(*other_measures[0], "beats"), "3");
}

TEST(MidiAdapter, RestsAndTiedNotesShowTheBeat) {
    // A case per line: the signature (none: 4/4), the notes as (onset,
    // pitch, length) in ticks at 480 a quarter, and the written notes.
    struct Note {
        std::uint32_t on;
        int pitch;
        std::uint32_t length;
    };
    struct Case {
        std::string name;
        int beats, power;
        std::vector<Note> notes;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"rest from the second beat",
         4,
         2,
         {{0, 60, 480}, {1920, 62, 1920}},
         {"C-4 12 quarter", "rest 12 quarter", "rest 24 half", "D-4 48 whole"}},
        {"dotted note off the beat",
         4,
         2,
         {{0, 60, 240}, {240, 62, 720}, {960, 64, 960}},
         {"C-4 6 eighth", "D-4 6 eighth tie-start", "D-4 12 quarter tie-stop", "E-4 24 half"}},
        {"plain syncopation",
         4,
         2,
         {{0, 60, 240}, {240, 62, 480}, {720, 64, 240}, {960, 65, 960}},
         {"C-4 6 eighth", "D-4 12 quarter", "E-4 6 eighth", "F-4 24 half"}},
        {"rest over the beat of 6/8",
         6,
         3,
         {{0, 60, 240}, {960, 62, 240}, {1440, 64, 1440}},
         {"C-4 6 eighth", "rest 12 quarter", "rest 6 eighth", "D-4 6 eighth", "rest 6 eighth",
          "E-4 36 half dot"}},
    };
    for (const Case& c : cases) {
        Track meta;
        meta.event(0, {0xFF, 0x58, 0x04, c.beats, c.power, 24, 8});
        Track line;
        std::uint32_t at = 0;
        for (const Note& n : c.notes) {
            line.note(n.on - at, n.pitch, n.length);
            at = n.on + n.length;
        }
        const auto tree = tree_of(midi_file_bytes({meta, line}));
        const auto parts = all(*tree, "part");
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(notes_of(*parts[0]), c.expected) << c.name;
    }
}

TEST(MidiAdapter, FilesMadeFromAbcTunes) {
    const auto scale = tree_of(fixture("scale.mid"));
    const auto& part = *all(*scale, "part").at(0);
    EXPECT_EQ(text_of(part, "fifths"), "1");
    EXPECT_EQ(text_of(part, "beats"), "4");
    EXPECT_EQ(text_of(part, "divisions"), "12");
    EXPECT_EQ(text_of(part, "per-minute"), "100");
    const auto notes = notes_of(part);
    ASSERT_GE(notes.size(), 19u);
    EXPECT_EQ(notes[0], "G-3 6 eighth");
    EXPECT_EQ(notes[6], "F14 6 eighth");
    EXPECT_EQ(notes[16], "B-5 12 quarter");
    EXPECT_EQ(notes[18], "G-5 24 half");

    const auto voices = tree_of(fixture("voices.mid"));
    const auto parts = all(*voices, "part");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(text_of(*parts[1], "sign"), "F");
    EXPECT_EQ(notes_of(*parts[0]), (std::vector<std::string>{"C-5 12 quarter", "D-5 12 quarter",
                                                             "E-5 12 quarter", "F-5 36 half dot"}));

    const auto features = tree_of(fixture("features.mid"));
    const auto first = notes_of(*all(*features, "part").at(0));
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 7),
              (std::vector<std::string>{
                  "A-4 9 eighth dot", "B-14 3 16th", "C-5 6 eighth", "D-5 18 quarter dot",
                  "A-4 4 eighth time-modification tuplet-start", "B-14 4 eighth time-modification",
                  "C-5 4 eighth time-modification tuplet-stop"}));
    // "{g}a ~b .c'": abc2midi plays the grace note, and the roll's upper
    // note, as a 32nd on the beat taking its time from the main note; both
    // are read back as grace notes before an eighth.
    const auto grace = std::find_if(first.begin(), first.end(), [](const std::string& line) {
        return line.find("grace") != std::string::npos;
    });
    ASSERT_GE(std::distance(grace, first.end()), 4);
    EXPECT_EQ(std::vector<std::string>(grace, grace + 4),
              (std::vector<std::string>{"G-5 - eighth grace", "A-5 6 eighth", "C-6 - eighth grace",
                                        "B-15 6 eighth"}));
}

TEST(MidiAdapter, BarLinesChordsRestsAndOddLengths) {
    Track meta;
    meta.event(0, {0xFF, 0x58, 0x04, 3, 2, 24, 8})        // 3/4
        .event(0, {0xFF, 0x59, 0x02, 0xFD, 0x00})         // three flats
        .event(0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});  // 500000 us: 120 per minute
    Track line;
    line.event(0, {0xFF, 0x03, 0x04, 'L', 'i', 'n', 'e'});
    line.note(0, 61, 960)          // C#/Db half
        .event(0, {0x90, 64, 90})  // a chord: E and G together, jittered
        .event(7, {0x90, 67, 90})
        .event(953, {0x80, 64, 0})  // the chord crosses the bar line
        .event(0, {0x80, 67, 0})
        .note(480, 60, 600)           // after a quarter rest, five sixteenths
        .event(0, {0x90, 72, 100});   // never stopped: ends with the track
    line.event(480, {0xB0, 7, 100});  // a controller, later
    const auto tree = tree_of(midi_file_bytes({meta, line}));
    const auto parts = all(*tree, "part");
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(text_of(*tree, "part-name"), "Line");
    EXPECT_EQ(text_of(*parts[0], "fifths"), "-3");
    EXPECT_EQ(text_of(*parts[0], "beats"), "3");
    EXPECT_EQ(text_of(*parts[0], "per-minute"), "120");
    EXPECT_EQ(notes_of(*parts[0]), (std::vector<std::string>{
                                       "D-14 24 half",
                                       "E-4 12 quarter tie-start",
                                       "G-4 12 quarter chord tie-start",
                                       "E-4 12 quarter tie-stop",
                                       "G-4 12 quarter chord tie-stop",
                                       "rest 12 quarter",
                                       "C-4 12 quarter tie-start",
                                       "C-4 3 16th tie-stop",
                                       "C-5 12 quarter",
                                       // The rest after it shows the third beat.
                                       "rest 9 eighth dot",
                                       "rest 12 quarter",
                                   }));
    EXPECT_EQ(all(*parts[0], "measure").size(), 3u);
}

// Swung eighths, long-short pairs played on the triplet grid, read as
// triplets; the short note of a pair played staccato ends on that grid too
// (a triplet eighth), not on the 16th grid with a piece no value writes.
TEST(MidiAdapter, TheShortNoteOfASwungPairStaysOnTheTripletGrid) {
    Track meta;
    meta.event(0, {0xFF, 0x58, 0x04, 2, 2, 24, 8});  // 2/4
    struct Case {
        const char* name;
        std::uint32_t short_length;
        std::uint32_t gap;
    };
    const Case cases[] = {{"legato", 160, 0}, {"gated", 120, 40}, {"staccato", 60, 100}};
    for (const Case& c : cases) {
        Track line;
        line.note(0, 60, 320).note(0, 62, c.short_length).note(c.gap, 64, 320).note(0, 65, 160);
        const auto tree = tree_of(midi_file_bytes({meta, line}));
        const auto parts = all(*tree, "part");
        ASSERT_EQ(parts.size(), 1u) << c.name;
        EXPECT_EQ(notes_of(*parts[0]), (std::vector<std::string>{
                                           "C-4 8 quarter time-modification tuplet-start",
                                           "D-4 4 eighth time-modification tuplet-stop",
                                           "E-4 8 quarter time-modification tuplet-start",
                                           "F-4 4 eighth time-modification tuplet-stop",
                                       }))
            << c.name;
    }
}

// Two voices on one track: a note still sounding at the next onset goes on
// into the chords after it, tied, so that its value is kept (it was cut at
// that onset, its value lost).
TEST(MidiAdapter, ANoteHeldOverAnotherVoiceIsTiedOn) {
    Track meta;
    meta.event(0, {0xFF, 0x58, 0x04, 4, 2, 24, 8});  // 4/4
    struct Case {
        const char* name;
        Track line;
        std::vector<std::string> expected;
    };
    std::vector<Case> cases;
    {
        Track line;  // C5 half over the quarters E4 and F4
        line.event(0, {0x90, 72, 80})
            .event(0, {0x90, 64, 80})
            .event(480, {0x80, 64, 0})
            .event(0, {0x90, 65, 80})
            .event(480, {0x80, 65, 0})
            .event(0, {0x80, 72, 0});
        cases.push_back({"half over two quarters",
                         line,
                         {"E-4 12 quarter", "C-5 12 quarter chord tie-start", "F-4 12 quarter",
                          "C-5 12 quarter chord tie-stop", "rest 24 half"}});
    }
    {
        Track line;  // C3 whole under the quarters G4, F4, E4 and D4
        line.event(0, {0x90, 48, 80}).event(0, {0x90, 67, 80});
        line.event(480, {0x80, 67, 0}).event(0, {0x90, 65, 80});
        line.event(480, {0x80, 65, 0}).event(0, {0x90, 64, 80});
        line.event(480, {0x80, 64, 0}).event(0, {0x90, 62, 80});
        line.event(480, {0x80, 62, 0}).event(0, {0x80, 48, 0});
        cases.push_back({"whole under four quarters",
                         line,
                         {"C-3 12 quarter tie-start", "G-4 12 quarter chord",
                          "C-3 12 quarter tie-stop tie-start", "F-4 12 quarter chord",
                          "C-3 12 quarter tie-stop tie-start", "E-4 12 quarter chord",
                          "C-3 12 quarter tie-stop", "D-4 12 quarter chord"}});
    }
    for (const Case& c : cases) {
        const auto tree = tree_of(midi_file_bytes({meta, c.line}));
        const auto parts = all(*tree, "part");
        ASSERT_EQ(parts.size(), 1u) << c.name;
        EXPECT_EQ(notes_of(*parts[0]), c.expected) << c.name;
    }
}

// Triplets are bracketed as groups, so that the tuplet sign is written: a
// 2/4 bar of an eighth-triplet group, a quarter-triplet and eighth-triplet
// group, and a bar of two eighths then a triplet group cut by the bar line's
// rest.
TEST(MidiAdapter, TripletGroupsOpenAndCloseTheirTuplet) {
    Track meta;
    meta.event(0, {0xFF, 0x58, 0x04, 2, 2, 24, 8});  // 2/4
    Track line;
    line.note(0, 60, 160).note(0, 62, 160).note(0, 64, 160);  // eighth triplets: a quarter
    line.note(0, 65, 320).note(0, 67, 160);                   // quarter + eighth triplet
    line.note(0, 69, 240).note(0, 71, 240);                   // two plain eighths
    line.note(0, 72, 160).note(0, 74, 160);                   // two thirds of a group
    const auto tree = tree_of(midi_file_bytes({meta, line}));
    const auto parts = all(*tree, "part");
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(notes_of(*parts[0]), (std::vector<std::string>{
                                       "C-4 4 eighth time-modification tuplet-start",
                                       "D-4 4 eighth time-modification",
                                       "E-4 4 eighth time-modification tuplet-stop",
                                       "F-4 8 quarter time-modification tuplet-start",
                                       "G-4 4 eighth time-modification tuplet-stop",
                                       "A-4 6 eighth",
                                       "B-4 6 eighth",
                                       "C-5 4 eighth time-modification tuplet-start",
                                       "D-5 4 eighth time-modification",
                                       "rest 4 eighth time-modification tuplet-stop",
                                   }));
}

// Each note's pitch and the accidental it shows ("-" for none).
std::vector<std::string> accidentals_of(const core::Element& part) {
    std::vector<std::string> out;
    for (const auto* n : all(part, "note")) {
        if (all(*n, "pitch").empty()) continue;
        out.push_back(text_of(*n, "step") + text_of(*n, "octave") + " " +
                      text_of(*n, "accidental"));
    }
    return out;
}

// The pitches and accidentals of quarter notes, four to a 4/4 measure, under
// a key signature meta event (fifths and its mode byte).
std::vector<std::string> accidentals_in_key(int fifths, int minor,
                                            const std::vector<int>& pitches) {
    Track meta;
    meta.event(0, {0xFF, 0x59, 0x02, static_cast<unsigned char>(fifths),
                   static_cast<unsigned char>(minor)});
    Track line;
    for (const int pitch : pitches) line.note(0, pitch, 480);
    const auto tree = tree_of(midi_file_bytes({meta, line}));
    const auto parts = all(*tree, "part");
    if (parts.size() != 1) return {"parts: " + std::to_string(parts.size())};
    return accidentals_of(*parts[0]);
}

TEST(MidiAdapter, NotesOutsideTheKeyShowTheirAccidentalsAsPrintDoes) {
    // A case per line: the key (fifths), the MIDI pitches (quarters, four
    // to a 4/4 measure), and each note's pitch and accidental. An accidental
    // holds to the bar line for its step and octave; a return to the key's
    // pitch shows the natural (or the key's sign); a note tied over the bar
    // line shows none.
    struct Case {
        int fifths;
        std::vector<int> pitches;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {0,
         {61, 62, 61, 60, 66, 67, 66, 65},
         {"C4 sharp", "D4 -", "C4 -", "C4 natural", "F4 sharp", "G4 -", "F4 -", "F4 natural"}},
        // G major: F sharp is the key's; F natural and the F sharp after it
        // are marked; the F sharp an octave higher is the key's again.
        {1, {66, 65, 66, 78}, {"F4 -", "F4 natural", "F4 sharp", "F5 -"}},
        // B flat major, flats spelled: A flat, then B natural and B flat.
        {-2, {68, 71, 70, 69}, {"A4 flat", "B4 natural", "B4 flat", "A4 natural"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(accidentals_in_key(c.fifths, 0, c.pitches), c.expected) << "fifths " << c.fifths;
    }
    // A sharp note tied over the bar line shows its sharp only where it
    // starts; the same pitch later in the new measure shows it again.
    Track line;
    line.note(0, 60, 480 * 3).note(0, 61, 480 * 2).note(0, 61, 480);
    const auto tree = tree_of(midi_file_bytes({line}));
    EXPECT_EQ(accidentals_of(*all(*tree, "part")[0]),
              (std::vector<std::string>{"C4 -", "C4 sharp", "C4 -", "C4 sharp"}));
}

TEST(MidiAdapter, BlackKeysAreSpeltInTheKeyAndItsMode) {
    // A case per line: the key signature (fifths, and the mode byte of the
    // meta event), quarter notes four to a 4/4 measure, and each note's
    // spelling with the accidental it shows. A minor key writes its raised
    // sixth and seventh, and the leading tone of its dominant, as sharps;
    // a major key takes the flat of its lowered third and sixth. A
    // signature marked major whose notes sound in the relative minor is read
    // in the minor.
    struct Case {
        int fifths;
        int minor;
        std::vector<int> pitches;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        // D minor: G sharp and C sharp, E flat, B flat from the key.
        {-1,
         1,
         {62, 68, 69, 73, 74, 63, 70, 62},
         {"D4 -", "G4 sharp", "A4 -", "C5 sharp", "D5 -", "E4 flat", "B4 -", "D4 -"}},
        // C major: the lowered third is E flat.
        {0,
         0,
         {60, 64, 67, 72, 67, 64, 60, 63},
         {"C4 -", "E4 -", "G4 -", "C5 -", "G4 -", "E4 -", "C4 -", "E4 flat"}},
        // The same signature, notes of A minor: G sharp, and D sharp leading
        // to E.
        {0,
         0,
         {69, 72, 76, 69, 68, 69, 63, 64},
         {"A4 -", "C5 -", "E5 -", "A4 -", "G4 sharp", "A4 -", "D4 sharp", "E4 -"}},
        // D major: A sharp leading to B; F natural, then F sharp again.
        {2,
         0,
         {62, 66, 69, 74, 70, 71, 65, 66},
         {"D4 -", "F4 -", "A4 -", "D5 -", "A4 sharp", "B4 -", "F4 natural", "F4 sharp"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(accidentals_in_key(c.fifths, c.minor, c.pitches), c.expected)
            << "fifths " << c.fifths;
    }
}

TEST(MidiAdapter, CourtesyAccidentalsFollowAnAlteredStep) {
    // Quarters, four to a 4/4 measure, in C. The first note of a step that
    // last showed another accidental, in the measure before or in another
    // octave of this one, shows its accidental again; once shown, the step
    // and octave are as any other.
    Track line;
    for (const int pitch : {68, 69, 71, 69, 67, 79, 72, 73, 72, 60, 65, 64, 61, 72, 74, 72}) {
        line.note(0, pitch, 480);
    }
    const auto tree = tree_of(midi_file_bytes({line}));
    EXPECT_EQ(accidentals_of(*all(*tree, "part").at(0)),
              (std::vector<std::string>{"G4 sharp", "A4 -", "B4 -", "A4 -",        //
                                        "G4 natural", "G5 -", "C5 -", "C5 sharp",  //
                                        "C5 natural", "C4 -", "F4 -", "E4 -",      //
                                        "C4 sharp", "C5 natural", "D5 -", "C5 -"}));
}

TEST(MidiAdapter, OneTrackFilesArePartedByChannel) {
    Track both;
    both.note(0, 72, 480).event(0, {0x91, 48, 80}).event(480, {0x81, 48, 0});
    const auto tree = tree_of(midi_file_bytes({both}, 0));
    const auto names = all(*tree, "part-name");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0]->text, "Channel 1");
    EXPECT_EQ(names[1]->text, "Channel 2");
}

// A MIDI file holds one whole work and no bar lines: each part's last
// measure, and no other, ends with the final double bar (Music Braille Code
// 2015, bar lines: the final double bar ends a composition or movement).
TEST(MidiAdapter, EachPartEndsWithTheFinalDoubleBar) {
    struct Case {
        const char* name;
        int quarters;  // of one note in 4/4
        std::size_t measures;
    };
    const std::vector<Case> cases = {
        {"one measure", 4, 1},
        {"three measures, the last filled with rests", 9, 3},
    };
    for (const Case& c : cases) {
        const auto length = static_cast<std::uint32_t>(480 * c.quarters);
        const auto tree =
            tree_of(midi_file_bytes({Track{}.note(0, 72, length), Track{}.note(0, 48, 480)}));
        const auto parts = all(*tree, "part");
        ASSERT_EQ(parts.size(), 2u) << c.name;
        for (const core::Element* part : parts) {
            const auto measures = all(*part, "measure");
            ASSERT_EQ(measures.size(), c.measures) << c.name;
            for (std::size_t m = 0; m + 1 < measures.size(); ++m) {
                EXPECT_TRUE(all(*measures[m], "barline").empty()) << c.name << " measure " << m;
            }
            const auto barlines = all(*measures.back(), "barline");
            ASSERT_EQ(barlines.size(), 1u) << c.name;
            EXPECT_EQ(attribute(*barlines[0], "location"), "right") << c.name;
            const auto style = all(*barlines[0], "bar-style");
            ASSERT_EQ(style.size(), 1u) << c.name;
            EXPECT_EQ(style[0]->text, "light-heavy") << c.name;
        }
    }
}

// A General MIDI song gives each sound and drum a track of its own: two
// dozen tracks are two dozen parts, as many as the reader takes.
TEST(MidiAdapter, EveryTrackWithNotesIsAPart) {
    for (const std::size_t count : {std::size_t{17}, std::size_t{25}, music::MIDI_MAX_TRACKS}) {
        std::vector<Track> tracks;
        for (std::size_t i = 0; i < count; ++i) {
            tracks.push_back(Track{}.note(0, 48 + static_cast<int>(i % 24), 480));
        }
        const auto tree = tree_of(midi_file_bytes(tracks));
        EXPECT_EQ(all(*tree, "score-part").size(), count);
        EXPECT_EQ(all(*tree, "part").size(), count);
    }
}

// Two tracks of one piano program may be a keyboard's hands or two
// players: a MIDI file keeps no staves and no hands, so the reader does not
// guess a grand staff. Each track is a part of one staff, and the braille
// writes no hand sign for it (the hand signs mark the staves of keyboard
// music, which this file does not show).
TEST(MidiAdapter, TwoTracksOfOnePianoProgramAreTwoPartsWithoutHands) {
    Track upper;
    upper.event(0, {0xC0, 0}).note(0, 72, 960);
    Track lower;
    lower.event(0, {0xC1, 0}).note(0, 48, 960);
    const auto tree = tree_of(midi_file_bytes({upper, lower}));
    ASSERT_EQ(all(*tree, "part").size(), 2u);
    EXPECT_EQ(all(*tree, "staves").size(), 0u);
    EXPECT_EQ(all(*tree, "staff").size(), 0u);
}

// One track that plays both hands of a keyboard is written by hands, as the
// keyboard chapter of the Music Braille Code 2015 writes them: a part of two
// staves, middle C and above on the right hand's, the notes below on the
// left's, each staff its own voice after a backup of the bar. Only where
// nothing else fits: a track of a program other than a piano or organ, one
// sharing its channel with another track (a keyboard's staves already), one
// a staff holds with its ledger lines, and one that never sounds both sides
// of middle C at once keep one staff. The guess is warned of, naming the part.
TEST(MidiAdapter, OneTrackPlayingBothHandsIsWrittenByHands) {
    // C3 half under C5 E5 quarters, then G2 half under a C4-G4 chord: C4 is
    // middle C, the right hand's.
    const auto both_hands = [](std::initializer_list<int> program) {
        Track t;
        t.event(0, {0xFF, 0x03, 0x05, 'P', 'i', 'a', 'n', 'o'});
        if (program.size() > 0) t.event(0, program);
        t.event(0, {0x90, 48, 80}).note(0, 72, 480).note(0, 76, 480).event(0, {0x80, 48, 0});
        t.event(0, {0x90, 43, 80}).event(0, {0x90, 60, 80}).event(0, {0x90, 67, 80});
        t.event(960, {0x80, 43, 0}).event(0, {0x80, 60, 0}).event(0, {0x80, 67, 0});
        return t;
    };
    struct Case {
        const char* name;
        std::string bytes;
        bool by_hands;
    };
    Track leaping;  // C3 and C5 in turn, never together
    leaping.note(0, 48, 480).note(0, 72, 480).note(0, 48, 480).note(0, 72, 480);
    Track high_on_the_same_channel;
    high_on_the_same_channel.note(0, 84, 1920);
    const std::vector<Case> cases = {
        {"no program, format 0", midi_file_bytes({both_hands({})}, 0), true},
        {"piano", midi_file_bytes({both_hands({0xC0, 0})}), true},
        {"church organ", midi_file_bytes({both_hands({0xC0, 19})}), true},
        {"violin", midi_file_bytes({both_hands({0xC0, 40})}), false},
        {"vibraphone", midi_file_bytes({both_hands({0xC0, 11})}), false},
        {"another track on its channel",
         midi_file_bytes({both_hands({}), high_on_the_same_channel}), false},
        {"never both sides at once", midi_file_bytes({leaping}), false},
    };
    for (const Case& c : cases) {
        const core::MusicContext ctx("cn_current", {.source = "midi"});
        const auto tree = music::parse_music_tree(music::MusicBytes{c.bytes}, ctx);
        ASSERT_TRUE(tree) << c.name;
        const auto parts = all(*tree, "part");
        ASSERT_GE(parts.size(), 1u) << c.name;
        const auto notes = all(*parts[0], "note");
        if (!c.by_hands) {
            EXPECT_EQ(all(*tree, "staves").size(), 0u) << c.name;
            EXPECT_EQ(all(*tree, "staff").size(), 0u) << c.name;
            EXPECT_EQ(ctx.warnings->size(), 0u) << c.name;
            continue;
        }
        ASSERT_EQ(parts.size(), 1u) << c.name;
        EXPECT_EQ(text_of(*parts[0], "staves"), "2") << c.name;
        const auto clefs = all(*parts[0], "clef");
        ASSERT_EQ(clefs.size(), 2u) << c.name;
        EXPECT_EQ(attribute(*clefs[0], "number") + text_of(*clefs[0], "sign"), "1G") << c.name;
        EXPECT_EQ(attribute(*clefs[1], "number") + text_of(*clefs[1], "sign"), "2F") << c.name;
        // Each note with its staff and voice; a backup closes each bar's
        // right hand.
        std::vector<std::string> written;
        for (const core::Element* measure : all(*parts[0], "measure")) {
            for (const auto& child : measure->children) {
                if (child->tag == "backup")
                    written.push_back("backup " + text_of(*child, "duration"));
                if (child->tag != "note") continue;
                written.push_back(notes_of(*child).at(0) + " staff " + text_of(*child, "staff") +
                                  " voice " + text_of(*child, "voice"));
            }
        }
        EXPECT_EQ(written, (std::vector<std::string>{
                               "C-5 12 quarter staff 1 voice 1",
                               "E-5 12 quarter staff 1 voice 1",
                               "C-4 24 half staff 1 voice 1",
                               "G-4 24 half chord staff 1 voice 1",
                               "backup 48",
                               "C-3 24 half staff 2 voice 2",
                               "G-2 24 half staff 2 voice 2",
                           }))
            << c.name;
        ASSERT_EQ(ctx.warnings->size(), 1u) << c.name;
        const auto& warning = ctx.warnings->warnings()[0];
        EXPECT_EQ(warning.code, "MUSIC_UNSUPPORTED_NOTATION") << c.name;
        EXPECT_NE(warning.message.find("\"Piano\" plays both hands"), std::string::npos)
            << warning.message;
        const music::MidiSourceAdapter adapter;
        EXPECT_EQ(adapter.to_musicxml(c.bytes), core::tostring(*music::convert_midi(c.bytes)))
            << c.name;
    }
}

// General MIDI's channel 10 plays drums: its key numbers choose instruments
// (36 bass drum, 42 closed hi-hat), not staff places, so a track played
// there alone has nothing to write but rests that would say the drums are
// silent: it is left out, and one warning names it (or says it has no
// name). A track that plays other channels as well keeps its pitches. Read
// as a tree and as text, alike.
TEST(MidiAdapter, APartOnThePercussionChannelAloneIsLeftOutAndNamed) {
    Track drums;
    drums.data = kelvara_test::midi_number(0) + "\xFF\x03" + kelvara_test::midi_number(4) + "Kit!";
    drums.event(0, {0x99, 36, 100})
        .event(480, {0x89, 36, 0})
        .event(0, {0x99, 42, 90})
        .event(480, {0x89, 42, 0});
    Track unnamed;
    unnamed.event(0, {0x99, 38, 80}).event(960, {0x89, 38, 0});
    Track mixed;
    mixed.note(0, 72, 480).event(0, {0x99, 38, 80}).event(480, {0x89, 38, 0});
    const std::string bytes = midi_file_bytes({Track{}.note(0, 72, 960), drums, unnamed, mixed});
    const core::MusicContext ctx("cn_current", {.source = "midi"});
    const auto tree = music::parse_music_tree(music::MusicBytes{bytes}, ctx);
    ASSERT_TRUE(tree);
    const auto parts = all(*tree, "part");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(all(*tree, "score-part").size(), 2u);
    EXPECT_EQ(text_of(*parts[0], "sign"), "G");
    EXPECT_EQ(all(*tree, "unpitched").size(), 0u);
    EXPECT_EQ(all(*parts[1], "pitch").size(), 2u);
    ASSERT_EQ(ctx.warnings->size(), 2u);
    const auto& warnings = ctx.warnings->warnings();
    EXPECT_EQ(warnings[0].code, "MUSIC_UNSUPPORTED_NOTATION");
    EXPECT_NE(warnings[0].message.find("\"Kit!\""), std::string::npos) << warnings[0].message;
    EXPECT_NE(warnings[1].message.find("without a name"), std::string::npos) << warnings[1].message;
    const music::MidiSourceAdapter adapter;
    const core::MusicContext text_ctx("cn_current", {.source = "midi"});
    EXPECT_EQ(adapter.to_musicxml(bytes, &text_ctx), core::tostring(*music::convert_midi(bytes)));
    EXPECT_EQ(text_ctx.warnings->size(), 2u);
}

// The mode a key signature leaves open is heard in the pitches alone: drums
// struck on A and E (key numbers 57, 52, 45) would make C, G and a short
// E flat sound in A minor, which spells that black key D sharp; without
// them the notes sound in C major and it is E flat.
TEST(MidiAdapter, DrumKeysTakeNoPartInTheMode) {
    Track melody;
    melody.note(0, 60, 1920).note(0, 67, 1920).note(0, 63, 480);
    Track drums;
    drums.event(0, {0x99, 57, 100})
        .event(3840, {0x89, 57, 0})
        .event(0, {0x99, 52, 100})
        .event(1920, {0x89, 52, 0})
        .event(0, {0x99, 45, 100})
        .event(1920, {0x89, 45, 0});
    const core::MusicContext ctx("cn_current", {.source = "midi"});
    const auto tree =
        music::parse_music_tree(music::MusicBytes{midi_file_bytes({melody, drums})}, ctx);
    ASSERT_TRUE(tree);
    const auto parts = all(*tree, "part");
    ASSERT_EQ(parts.size(), 1u);
    const std::vector<std::string> notes = notes_of(*parts[0]);
    ASSERT_GE(notes.size(), 3u);
    EXPECT_EQ(notes[2].substr(0, 4), "E-14");
}

TEST(MidiAdapter, SoftFailures) {
    const music::MidiSourceAdapter adapter;
    EXPECT_EQ(adapter.to_musicxml_text("MThd"),
              music::music_error_wrap("MThd", "midi source requires bytes input, got str"));
    EXPECT_EQ(adapter.to_musicxml(""), music::music_error_wrap("", "empty midi payload"));
    const std::string good = midi_file_bytes({Track{}.note(0, 60, 480)});
    std::string smpte = good;
    smpte[12] = static_cast<char>(0xE7);
    std::string truncated = good.substr(0, good.size() - 3);
    std::string huge_delta = midi_file_bytes({Track{}.note(0x0FFFFFFF, 60, 480)}, 1, 1);
    std::vector<Track> many(65);
    // Seventeen parts of 18,825 bars of 4/4 (ppqn 1): more measures in all
    // than the budget, though each part is under the budget of one.
    std::vector<Track> long_parts(17, Track{}.note(0, 60, 1));
    long_parts[0] = Track{}.note(4 * 18824, 60, 1);
    // A note-on whose data bytes run past the end of its track.
    std::string cut = "MThd" + big_endian(6, 4) + big_endian(1, 2) + big_endian(1, 2) +
                      big_endian(480, 2) + "MTrk" + big_endian(3, 4);
    cut += std::string("\x00\x90\x3C", 3);
    std::string running = "MThd" + big_endian(6, 4) + big_endian(1, 2) + big_endian(1, 2) +
                          big_endian(480, 2) + "MTrk" + big_endian(3, 4);
    running += std::string("\x00\x3C\x40", 3);
    struct Case {
        std::string bytes, reason;
    };
    const Case cases[] = {
        {"<score-partwise/>", "partitura error: not a standard MIDI file (no MThd header)"},
        {smpte, "partitura error: SMPTE time division is not supported"},
        {truncated, "partitura error: chunk runs past the end of the file"},
        {midi_file_bytes({Track{}.note(0, 60, 480)}, 2),
         "partitura error: MIDI format 2 is not supported"},
        {midi_file_bytes(many), "partitura error: more than 64 tracks"},
        {midi_file_bytes({Track{}.event(0, {0xC0, 5})}),
         "partitura error: MIDI file without notes"},
        {cut, "partitura error: malformed track at byte 24: channel message cut short"},
        {running, "partitura error: malformed track at byte 23: data byte without a status"},
        {midi_file_bytes({Track{}.event(0, {0xF7, 0x01, 0x00}).note(0, 60, 480)}),
         "partitura error: malformed track at byte 24: escaped (F7) system exclusive is not "
         "supported"},
        {good.substr(0, good.size() - 4).replace(18, 4, big_endian(9, 4)),
         "partitura error: malformed track at byte 31: track without an end-of-track event"},
        {huge_delta, "partitura error: more than 20000 measures"},
        {midi_file_bytes(long_parts, 1, 1),
         "partitura error: more than 320000 measures in all parts"},
        {std::string(music::MIDI_MAX_BYTES + 1, 'M'),
         "partitura error: midi file larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(adapter.to_musicxml(c.bytes), music::music_error_wrap("", c.reason)) << c.reason;
    }
}

// A track name in UTF-8 is kept; one in an 8-bit set ("Sp\xE5r", as
// sequencers wrote Latin-1) is read byte by byte as Latin-1, never as
// replacement characters.
TEST(MidiAdapter, TrackNamesInUtf8OrLatin1) {
    const struct {
        std::string bytes;
        std::string name;
    } cases[] = {
        {"Sp\xC3\xA5r 1", "Sp\xC3\xA5r 1"},
        {"Sp\xE5r 1", "Sp\xC3\xA5r 1"},
        {"Caf\xE9 \xB0", "Caf\xC3\xA9 \xC2\xB0"},
    };
    for (const auto& c : cases) {
        Track named;
        named.data = kelvara_test::midi_number(0) + "\xFF\x03" +
                     kelvara_test::midi_number(static_cast<std::uint32_t>(c.bytes.size())) +
                     c.bytes;
        named.note(0, 60, 480);
        EXPECT_EQ(text_of(*tree_of(midi_file_bytes({named})), "part-name"), c.name) << c.bytes;
    }
}

// A key event after the start changes the key at the next bar line: the
// measure shows the new signature, and its notes are spelt and take their
// accidentals in it.
TEST(MidiAdapter, AKeyChangeTakesEffectAtTheNextBarLine) {
    Track meta;
    meta.event(0, {0xFF, 0x58, 0x04, 2, 2, 24, 8})     // 2/4
        .event(0, {0xFF, 0x59, 0x02, 0x00, 0x00})      // C major
        .event(1440, {0xFF, 0x59, 0x02, 0xFD, 0x00});  // three flats, inside bar 2
    Track line;
    line.note(0, 63, 960).note(0, 63, 960).note(0, 63, 960);
    const auto tree = tree_of(midi_file_bytes({meta, line}));
    const auto parts = all(*tree, "part");
    ASSERT_EQ(parts.size(), 1u);
    const auto measures = all(*parts[0], "measure");
    ASSERT_EQ(measures.size(), 3u);
    EXPECT_EQ(text_of(*measures[0], "fifths"), "0");
    EXPECT_EQ(text_of(*measures[1], "fifths"), "-");
    EXPECT_EQ(text_of(*measures[2], "fifths"), "-3");
    // Outside C major the black key shows its accidental; in the key of
    // three flats it is E flat, which the key gives.
    EXPECT_NE(text_of(*measures[0], "accidental"), "-");
    EXPECT_EQ(text_of(*measures[2], "step") + text_of(*measures[2], "alter") +
                  text_of(*measures[2], "accidental"),
              "E-1-");
}

TEST(MidiAdapter, LongTrackNamesAndChunksOfOtherKinds) {
    // A name of 150 bytes has a length of two bytes.
    const std::string name(150, 'n');
    Track named;
    named.data = kelvara_test::midi_number(0) + "\xFF\x03" + kelvara_test::midi_number(150) + name;
    named.note(0, 60, 480);
    const auto long_name = tree_of(midi_file_bytes({named}));
    EXPECT_EQ(text_of(*long_name, "part-name"), name);

    // A chunk of an unknown kind before the track is skipped, and so is a
    // header longer than six bytes.
    const std::string plain = midi_file_bytes({Track{}.note(0, 60, 480)});
    std::string foreign = plain;
    foreign.insert(14, "XFIH" + big_endian(3, 4) + "abc");
    std::string long_header = plain;
    long_header.replace(4, 4, big_endian(8, 4)).insert(14, 2, '\0');
    const auto expected = notes_of(*all(*tree_of(plain), "part").at(0));
    for (const std::string& bytes : {foreign, long_header}) {
        EXPECT_EQ(notes_of(*all(*tree_of(bytes), "part").at(0)), expected);
    }
}

// The text of a file is written a measure at a time, never as a tree: it is
// the tree's text, whatever the file holds (parts named or by channel,
// changes of time and tempo, a key of flats, chords over bar lines, tied
// and triplet notes, rests, a name that must be escaped).
TEST(MidiAdapter, TheTextIsTheTextOfTheTree) {
    const music::MidiSourceAdapter adapter;
    std::vector<std::pair<std::string, std::string>> files = {
        {"scale", fixture("scale.mid")},
        {"voices", fixture("voices.mid")},
        {"features", fixture("features.mid")},
    };
    Track meta;
    meta.event(0, {0xFF, 0x58, 0x04, 4, 2, 24, 8})
        .event(0, {0xFF, 0x59, 0x02, 0xFE, 0x01})  // two flats, minor
        .event(0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20})
        .event(1920 * 2, {0xFF, 0x58, 0x04, 3, 2, 24, 8})   // 3/4 from the third bar
        .event(700, {0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40});  // and a slower tempo
    Track upper;
    upper.event(0, {0xFF, 0x03, 0x07, 'R', '&', 'H', ' ', '<', '1', '>'});
    for (int i = 0; i < 40; ++i) upper.note(i % 3 == 0 ? 0 : 120, 58 + i % 14, 160 + 80 * (i % 5));
    upper.event(0, {0x90, 70, 90}).event(0, {0x90, 74, 90}).event(2000, {0x80, 70, 0});
    upper.event(0, {0x80, 74, 0});
    Track lower;
    for (int i = 0; i < 24; ++i) lower.note(0, 40 + i % 7, 480 + 240 * (i % 3));
    files.emplace_back("two named tracks", midi_file_bytes({meta, upper, lower}));
    Track channels;
    for (int i = 0; i < 30; ++i) {
        channels.event(0, {0x90, 60 + i % 5, 80}).event(0, {0x91, 48 + i % 4, 80});
        channels.event(360, {0x80, 60 + i % 5, 0}).event(0, {0x81, 48 + i % 4, 0});
    }
    files.emplace_back("one track of two channels", midi_file_bytes({channels}, 0));
    files.emplace_back("long melody", midi_file_bytes({kelvara_test::midi_melody(3000)}));
    for (const auto& [label, bytes] : files) {
        const std::string text = adapter.to_musicxml(bytes);
        EXPECT_EQ(text, core::tostring(*music::convert_midi(bytes))) << label;
        EXPECT_EQ(text, music::musicxml_text(adapter.to_musicxml_tree(bytes))) << label;
        EXPECT_EQ(text.find("<music-error"), std::string::npos) << label;
    }
}

// How many times a tag appears in the text.
std::size_t count_of(std::string_view text, std::string_view tag) {
    std::size_t n = 0;
    for (auto at = text.find(tag); at != std::string_view::npos; at = text.find(tag, at + 1)) ++n;
    return n;
}

TEST(MidiAdapter, LongMelodiesInSeveralTracksWithOrWithoutRunningStatus) {
    const music::MidiSourceAdapter adapter;
    struct Case {
        std::size_t notes;
        std::size_t tracks;
    };
    for (const Case c : {Case{8, 1}, Case{2000, 1}, Case{800, 3}}) {
        std::vector<Track> plain(c.tracks, kelvara_test::midi_melody(c.notes));
        std::vector<Track> running(c.tracks, kelvara_test::midi_melody(c.notes, true));
        const std::string xml = adapter.to_musicxml(midi_file_bytes(plain));
        // Eighth notes fill their bars exactly: one note each, no rest.
        EXPECT_EQ(count_of(xml, "<note>"), c.notes * c.tracks) << c.notes;
        EXPECT_EQ(count_of(xml, "<rest"), 0u) << c.notes;
        EXPECT_EQ(count_of(xml, "<part id="), c.tracks) << c.notes;
        EXPECT_EQ(count_of(xml, "<measure "), c.notes / 8 * c.tracks) << c.notes;
        EXPECT_EQ(adapter.to_musicxml(midi_file_bytes(running)), xml) << c.notes;
    }
}

// Best of five conversions of each input, in seconds; every run must give
// `expected` (any converted score when it is empty). The two inputs take
// turns, so that a burst of load on a shared machine slows both alike
// instead of only the one measured during it.
std::pair<double, double> seconds_to_convert(const std::string& small_bytes,
                                             const std::string& large_bytes,
                                             const std::string& expected) {
    const music::MidiSourceAdapter adapter;
    const auto once = [&](const std::string& bytes) {
        const auto start = std::chrono::steady_clock::now();
        const std::string xml = adapter.to_musicxml(bytes);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (expected.empty()) {
            EXPECT_EQ(xml.find("<music-error"), std::string::npos);
        } else {
            EXPECT_EQ(xml, expected);
        }
        return seconds;
    };
    double small = 1e9;
    double large = 1e9;
    for (int run = 0; run < 5; ++run) {
        small = std::min(small, once(small_bytes));
        large = std::min(large, once(large_bytes));
    }
    return {small, large};
}

// The bytes one conversion asks the heap for.
std::size_t bytes_to_convert(const std::string& bytes) {
    const music::MidiSourceAdapter adapter;
    std::string xml;
    const std::size_t used =
        kelvara_test::allocation_watch::bytes_allocated([&] { xml = adapter.to_musicxml(bytes); });
    EXPECT_FALSE(xml.empty());
    return used;
}

// Eight times the input costs about eight times the work when the reading
// is linear and sixty-four times when it is quadratic. The work is counted
// twice: as the heap bytes asked for, which no load changes (a copy of
// everything read so far for each event shows at once), and as time, for
// work that allocates nothing (a scan back over every earlier event). The
// times are compared with a bound three times the linear ratio, and only a
// ratio over it in each of three best-of-five rounds fails, so that a burst
// of load on a shared machine can hardly make it fail and a quadratic reading
// still does.
constexpr double SCALE = 8;
constexpr double BYTES_BOUND = 2 * SCALE;
constexpr double TIME_BOUND = 3 * SCALE;
constexpr int TIME_ROUNDS = 3;

void expect_work_in_step(const std::string& small_bytes, const std::string& large_bytes,
                         const std::string& expected = {}) {
    const double small_heap = static_cast<double>(bytes_to_convert(small_bytes));
    const double large_heap = static_cast<double>(bytes_to_convert(large_bytes));
    ASSERT_GT(small_heap, 0);
    EXPECT_LT(large_heap, BYTES_BOUND * small_heap)
        << small_heap << " bytes against " << large_heap << " bytes";
    double best = 1e9;
    std::string seen;
    for (int round = 0; round < TIME_ROUNDS && best >= TIME_BOUND; ++round) {
        const auto [small, large] = seconds_to_convert(small_bytes, large_bytes, expected);
        const double ratio = large / std::max(small, 1e-5);
        best = std::min(best, ratio);
        seen += ' ' + std::to_string(small) + " s against " + std::to_string(large) + " s;";
    }
    EXPECT_LT(best, TIME_BOUND) << seen;
}

TEST(MidiAdapter, ReadingTimeGrowsInStepWithTheNotes) {
    expect_work_in_step(midi_file_bytes({kelvara_test::midi_melody(1250)}),
                        midi_file_bytes({kelvara_test::midi_melody(10000)}));
}

TEST(MidiAdapter, AMebibyteOfControllersIsRefusedInStepWithItsSize) {
    const std::string full =
        midi_file_bytes({kelvara_test::midi_controllers(music::MIDI_MAX_BYTES - 40)});
    ASSERT_LE(full.size(), music::MIDI_MAX_BYTES);
    ASSERT_GT(full.size(), music::MIDI_MAX_BYTES - 64);
    const std::string eighth =
        midi_file_bytes({kelvara_test::midi_controllers(music::MIDI_MAX_BYTES / 8)});
    const std::string refusal =
        music::music_error_wrap("", "partitura error: MIDI file without notes");
    expect_work_in_step(eighth, full, refusal);
}

}  // namespace
