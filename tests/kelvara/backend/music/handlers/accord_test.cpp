// Voices in accord (BANA Music Braille Code 2015 Par. 11.1): the measure's
// head elements, each voice in turn with the full-measure in-accord sign
// <> (126-345) between two voices, then the closing elements. Each voice
// after a sign starts afresh: its first note carries an octave mark.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara/backend/music/handlers/handler_bench.hpp"

namespace {

using music_test::dots_text;
using music_test::HandlerBench;
using Json = nlohmann::ordered_json;

std::string note(const char* step, int octave, const char* type, const char* voice,
                 const std::string& extra = "") {
    std::string out = std::string("<note><pitch><step>") + step + "</step><octave>" +
                      std::to_string(octave) + "</octave></pitch><type>" + type + "</type>";
    if (voice != nullptr) out += std::string("<voice>") + voice + "</voice>";
    return out + extra + "</note>";
}

std::string measure(const std::string& body) {
    return "<measure number=\"1\">" + body + "</measure>";
}

const std::string TREBLE = "<attributes><clef><sign>G</sign><line>2</line></clef></attributes>";
const std::string BACKUP = "<backup><duration>2</duration></backup>";
const std::string FINAL = "<barline><bar-style>light-heavy</bar-style></barline>";
const std::string PIANO_DYNAMIC =
    "<direction><direction-type><dynamics><p/></dynamics></direction-type></direction>";

struct AccordCase {
    const char* name;
    std::string body;
    const char* dots;
};

TEST(InAccord, LaysTheVoicesOutOneAfterAnother) {
    const std::vector<AccordCase> cases = {
        // Clef; voice 1 (E5 half); <>; voice 2 (C5, D5 quarters, the first
        // octave-marked again); final bar.
        {"two voices",
         TREBLE + note("E", 5, "half", "1") + BACKUP + note("C", 5, "quarter", "2") +
             note("D", 5, "quarter", "2") + FINAL,
         "345-34-123-46-1234-126-345-46-1456-156-126-13"},
        {"three voices give two signs",
         note("E", 5, "whole", "1") + BACKUP + note("C", 5, "whole", "2") + BACKUP +
             note("A", 4, "whole", "3"),
         "46-12346-126-345-46-13456-126-345-5-2346"},
        // Unvoiced notes beside voice 2 form voice 1.
        {"unvoiced notes are voice 1",
         note("E", 5, "whole", nullptr) + BACKUP + note("C", 5, "whole", "2"),
         "46-12346-126-345-46-13456"},
        // All of voice 1 comes first even when another voice interrupts it.
        {"an interrupted voice is gathered",
         note("E", 5, "half", "1") + BACKUP + note("C", 5, "whole", "2") +
             "<forward><duration>2</duration></forward>" + note("F", 5, "half", "1"),
         "46-1234-12345-126-345-46-13456"},
        // A direction between two notes of a voice stays right after the first;
        // the note after it carries an octave mark (46), as every note after
        // a word-sign expression does.
        {"a direction inside voice 1",
         note("E", 5, "quarter", "1") + PIANO_DYNAMIC + note("F", 5, "quarter", "1") + BACKUP +
             note("C", 5, "half", "2"),
         "46-1246-345-1234-46-12456-126-345-46-1345"},
        // A direction after <backup>, before voice 2's first note, is at that
        // note's time: it stands in voice 2's part, before the note, as a
        // dynamic stands before the note it applies to (Code 2015, Sec. 22,
        // within the voice's part of the in-accord, Sec. 11).
        {"a direction before the next voice",
         note("E", 5, "half", "1") + BACKUP + PIANO_DYNAMIC + note("C", 5, "half", "2"),
         "46-1234-126-345-345-1234-46-1345"},
        // One that stands before the <backup> still ends voice 1; dot 3 ends
        // the p before the in-accord sign (126 would read as a letter).
        {"a direction before the step back",
         note("E", 5, "half", "1") + PIANO_DYNAMIC + BACKUP + note("C", 5, "half", "2"),
         "46-1234-345-1234-3-126-345-46-1345"},
        // Voice 2 opening with a silence: the direction stands before its rest.
        {"a direction before the next voice's silence",
         "<attributes><divisions>1</divisions></attributes>" + note("E", 5, "whole", "1") +
             "<backup><duration>4</duration></backup>" + PIANO_DYNAMIC +
             "<forward><duration>2</duration><voice>2</voice></forward>" +
             note("C", 5, "half", "2"),
         "46-12346-126-345-345-1234-3-136-46-1345"},
        // A measure opening with <backup> and a direction writes it at the head.
        {"a direction at the head",
         BACKUP + PIANO_DYNAMIC + note("E", 5, "half", "1") + BACKUP + note("C", 5, "half", "2"),
         "345-1234-46-1234-126-345-46-1345"},
    };
    for (const AccordCase& c : cases) {
        HandlerBench bench;
        const auto cells = bench.run(measure(c.body));
        EXPECT_EQ(dots_text(cells), c.dots) << c.name;
        EXPECT_TRUE(bench.warnings().empty()) << c.name;
    }
}

std::string wedge(const char* type) {
    return std::string("<direction><direction-type><wedge type=\"") + type +
           "\"/></direction-type></direction>";
}

TEST(InAccord, AHairpinOpenedBeforeTheVoicesSpansTheMeasure) {
    HandlerBench bench;
    const auto cells = bench.run(measure(wedge("crescendo") + note("E", 5, "whole", "1") + BACKUP +
                                         note("C", 5, "whole", "2") + wedge("stop")));
    // >c, voice 1, <>, voice 2, and the closing >3 after the voices.
    EXPECT_EQ(dots_text(cells), "345-14-46-12346-126-345-46-13456-345-25");
}

TEST(InAccord, AHairpinOpenedInsideAVoiceEndsWithIt) {
    HandlerBench bench;
    const auto cells = bench.run(measure(note("E", 5, "half", "1") + wedge("crescendo") +
                                         note("F", 5, "half", "1") + BACKUP +
                                         note("C", 5, "whole", "2") + wedge("stop")));
    EXPECT_EQ(dots_text(cells), "46-1234-345-14-12345-126-345-46-13456");
}

TEST(InAccord, AHairpinClosedByTheFirstVoiceIsNotClosedAgain) {
    HandlerBench bench;
    const auto cells =
        bench.run("<part id=\"P1\">" +
                  measure(wedge("crescendo") + note("E", 5, "half", "1") + wedge("stop") +
                          note("F", 5, "half", "1") + BACKUP + note("C", 5, "whole", "2")) +
                  measure(wedge("stop") + note("C", 5, "whole", nullptr)) + "</part>");
    // One opening and one closing; the stray stop of measure 2 writes nothing.
    // Measure 2 follows one in accord, so its C5 carries its octave mark.
    EXPECT_EQ(dots_text(cells), "345-14-46-1234-345-25-12345-126-345-46-13456-0-46-13456");
}

TEST(InAccord, TheMeasureAfterOneInAccordOpensWithAnOctaveMark) {
    HandlerBench bench;
    const auto cells = bench.run(
        "<part id=\"P1\">" +
        measure(note("E", 5, "whole", "1") + BACKUP + note("C", 5, "whole", "2")) +
        measure(note("D", 5, "whole", "1")) + measure(note("E", 5, "whole", "1")) + "</part>");
    // Voice 1, <>, voice 2 (C5); D5, a second from C5, is marked all the
    // same (46); E5 after it, in a measure after one without <>, is not.
    EXPECT_EQ(dots_text(cells), "46-12346-126-345-46-13456-0-46-1356-0-12346");
}

TEST(InAccord, SignHasItsRoleAndProvenance) {
    HandlerBench bench;
    bench.context().current_part_id = "P1";
    const auto cells =
        bench.run(measure(note("E", 5, "whole", "1") + BACKUP + note("C", 5, "whole", "2")));
    int signs = 0;
    for (const auto& cell : cells) {
        if (cell.role() != "music_in_accord") continue;
        ++signs;
        EXPECT_EQ(cell.source_text(), "in-accord [p=P1,m=1]");
    }
    EXPECT_EQ(signs, 2);  // one sign of two cells
}

// A <forward> that names a voice is a silence of that voice: written as the
// rests of its length (the measure's divisions give it), so that each voice
// accounts for the whole measure.
TEST(InAccord, ASilentStretchOfAVoiceIsWrittenAsRests) {
    const std::string divisions = "<attributes><divisions>2</divisions></attributes>";
    const auto forward = [](int duration, const char* voice) {
        return "<forward><duration>" + std::to_string(duration) + "</duration><voice>" + voice +
               "</voice></forward>";
    };
    const std::vector<AccordCase> cases = {
        // Voice 2 is silent for a half: the half rest, then its E4.
        {"a half of silence",
         divisions + note("C", 5, "whole", "1") + "<backup><duration>8</duration></backup>" +
             forward(4, "2") + note("E", 4, "half", "2"),
         "46-13456-126-345-136-5-1234"},
        // Three quarters of silence: a half and a quarter rest.
        {"three quarters of silence",
         divisions + note("C", 5, "whole", "1") + "<backup><duration>8</duration></backup>" +
             forward(6, "2") + note("E", 4, "quarter", "2"),
         "46-13456-126-345-136-1236-5-1246"},
    };
    for (const AccordCase& c : cases) {
        HandlerBench bench;
        const auto cells = bench.run(measure(c.body));
        EXPECT_EQ(dots_text(cells), c.dots) << c.name;
        EXPECT_TRUE(bench.warnings().empty()) << c.name;
    }
    // Without divisions, or with a duration no measure holds, the silence
    // cannot be measured: said, not dropped.
    for (const std::string& head : {std::string(), divisions}) {
        HandlerBench bench;
        const std::string silence =
            head.empty() ? forward(4, "2")
                         : "<forward><duration>9223372036854775807</duration><voice>2</voice>"
                           "</forward>";
        bench.run(measure(head + note("C", 5, "whole", "1") +
                          "<backup><duration>8</duration></backup>" + silence +
                          note("E", 4, "half", "2")));
        ASSERT_EQ(bench.warnings().size(), 1u);
        EXPECT_EQ(bench.warnings()[0].message,
                  "silent stretch of voice 2 (<forward>) has no readable duration; its rests are "
                  "not written");
    }
}

// A voice none of whose notes is in print (print-object="no": a note kept
// for playback, the rest an exporter fills an empty pickup with) is not
// music the reader sees or plays, and is not written; a hidden rest in a
// voice that prints notes completes that voice, as a silent stretch does.
TEST(InAccord, AVoiceWithNoNoteInPrintIsLeftOut) {
    const auto hidden = [](const std::string& written) {
        return "<note print-object=\"no\">" + written.substr(std::string("<note>").size());
    };
    const std::string hidden_half_rest =
        "<note print-object=\"no\"><rest/><type>half</type><voice>2</voice></note>";
    const std::vector<AccordCase> cases = {
        // Voice 2 only a hidden whole G5: C5 whole alone, no in-accord sign.
        {"a hidden note", note("C", 5, "whole", "1") + BACKUP + hidden(note("G", 5, "whole", "2")),
         "46-13456"},
        {"a hidden rest and note",
         note("C", 5, "whole", "1") + BACKUP + hidden_half_rest + hidden(note("B", 4, "half", "2")),
         "46-13456"},
        // The hidden half rest (136) before the printed E4 half stays.
        {"a hidden rest beside printed notes",
         note("C", 5, "whole", "1") + BACKUP + hidden_half_rest + note("E", 4, "half", "2"),
         "46-13456-126-345-136-5-1234"},
        // A measure whose only note is hidden still reads as a measure of
        // rest (134), as an empty one does.
        {"a measure of hidden notes only", hidden(note("C", 5, "whole", "1")), "134"},
    };
    for (const AccordCase& c : cases) {
        HandlerBench bench;
        const auto cells = bench.run(measure(c.body));
        EXPECT_EQ(dots_text(cells), c.dots) << c.name;
        EXPECT_TRUE(bench.warnings().empty()) << c.name;
    }
    // A pickup whose only note is a hidden rest prints empty and short:
    // neither the rest nor a measure rest is written.
    HandlerBench bench;
    const auto cells = bench.run(
        "<measure number=\"0\" implicit=\"yes\"><note print-object=\"no\"><rest/>"
        "<type>quarter</type><voice>1</voice></note></measure>");
    EXPECT_EQ(dots_text(cells), "");
    EXPECT_TRUE(bench.warnings().empty());
}

TEST(InAccord, OneVoiceKeepsThePlainWalk) {
    HandlerBench bench;
    // <backup> reaches the dispatch there and is skipped.
    const auto cells =
        bench.run(measure(note("C", 5, "half", "1") + BACKUP + note("E", 5, "half", "1")));
    EXPECT_EQ(dots_text(cells), "46-1345-1234");
}

TEST(InAccord, MarkerSwitchedOffWarnsThatTheBrailleIsNotValid) {
    HandlerBench bench(Json{{"music.in_accord_marker", false}});
    bench.context().current_part_id = "P1";
    const auto cells =
        bench.run(measure(note("E", 5, "whole", "1") + BACKUP + note("C", 5, "whole", "2")));
    // No sign, but the second voice is still octave-marked afresh.
    EXPECT_EQ(dots_text(cells), "46-12346-46-13456");
    ASSERT_EQ(bench.warnings().size(), 1u);
    const auto& warning = bench.warnings()[0];
    EXPECT_EQ(warning.code, "MUSIC_UNSUPPORTED_NOTATION");
    EXPECT_EQ(warning.message,
              "music.in_accord_marker=False: the 2 voices of this measure follow each other "
              "without the in-accord sign; the braille is not valid music braille (proofreading "
              "only)");
    EXPECT_EQ(warning.anchor->get("part_id"), "P1");
    EXPECT_EQ(warning.anchor->get("measure_number"), "1");
}

TEST(InAccord, OtherFormIsReportedOnceAndWritesTheFullMeasureForm) {
    HandlerBench bench(Json{{"music.in_accord_form", "part_measure"}});
    const std::string body = note("E", 5, "whole", "1") + BACKUP + note("C", 5, "whole", "2");
    const auto cells = bench.run("<part id=\"P1\">" + measure(body) + measure(body) + "</part>");
    // The second measure follows one in accord: its first note carries its
    // octave mark (46) although C5 to E5 is only a third.
    EXPECT_EQ(dots_text(cells), "46-12346-126-345-46-13456-0-46-12346-126-345-46-13456");
    EXPECT_EQ(bench.warning_messages(),
              std::vector<std::string>(1,
                                       "music.in_accord_form='part_measure' is not supported "
                                       "(only 'full_measure' is supported); falling back"));
}

TEST(InAccord, AccidentalsAndClefHoldAcrossVoices) {
    HandlerBench bench;
    // F sharp written in voice 1 holds for the same pitch in voice 2.
    const auto cells =
        bench.run(measure(note("F", 5, "whole", "1", "<accidental>sharp</accidental>") + BACKUP +
                          note("F", 5, "whole", "2", "<accidental>sharp</accidental>")));
    EXPECT_EQ(dots_text(cells), "146-46-123456-126-345-46-123456");
}

TEST(InAccord, ManyVoicesStayLinear) {
    // Every note its own voice: the walk must not grow with voices squared.
    HandlerBench bench;
    std::string body;
    const int voices = 8000;
    for (int v = 1; v <= voices; ++v) {
        body += note("C", 4, "whole", std::to_string(v).c_str()) + BACKUP;
    }
    const auto cells = bench.run(measure(body));
    int signs = 0;
    for (const auto& cell : cells) signs += cell.role() == "music_in_accord" ? 1 : 0;
    EXPECT_EQ(signs, 2 * (voices - 1));
}

}  // namespace
