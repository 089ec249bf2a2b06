// The cells the backend leaves for the music layout (measure numbers, the
// octave mark a note shows when it begins a braille line, the points where
// a measure may be divided, hand signs), written with the shipped profile:
// number sign 3456, lower-cell digits 1 = 2, 2 = 23; fourth-octave mark 5;
// music hyphen 5; right hand 46-345, left hand 456-345. Quarter C 1456,
// D 156, E 1246; eighth C 145, D 15.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../music_fixtures.hpp"
#include "kelvara/backend/music/entry.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/json_value_json.hpp"

namespace {

using namespace kelvara_test::music;

std::vector<kelvara::ir::BrailleCell> translate(const std::string& measures_xml,
                                                const char* features = "{}") {
    static const cfg::ProfilePtr shipped = cfg::load_profile("cn_current");
    const auto profile = shipped->with_features(kelvara::core::Json::parse(features));
    auto ctx = make_ctx();
    const kelvara::ir::serde::XmlTree tree =
        xml("<score-partwise><part id=\"P1\">" + measures_xml + "</part></score-partwise>");
    auto cells = kelvara::backend::music::translate_tree(tree, ctx, *profile, {});
    EXPECT_TRUE(ctx.warnings->empty()) << messages(*ctx.warnings);
    return cells;
}

std::string measure(int number, const std::string& content) {
    return "<measure number=\"" + std::to_string(number) + "\">" + content + "</measure>";
}

// Every cell as role:dots, the layout's marks shown by a short name.
std::string marked(const std::vector<kelvara::ir::BrailleCell>& cells) {
    std::string out;
    for (const auto& cell : cells) {
        std::string dots = all_dots_text({cell});
        const std::string role = cell.role().value_or("");
        std::string name;
        if (role == "music_lay_num") name = "number:";
        if (role == "music_lay_oct") name = "line-start:";
        if (role == "music_lay_hyph") name = "divide:";
        if (role == "music_lay_hand") name = "hand:";
        out += (out.empty() ? "" : " ") + name + dots;
    }
    return out;
}

TEST(MusicLayoutMarks, MeasureNumbersAndLineStartOctaves) {
    struct Case {
        const char* name;
        std::string measures;
        const char* cells;
    };
    const std::vector<Case> cases = {
        // The first note has its mark already; the first note of measure 2
        // (a second higher) carries its mark for a line that starts there.
        {"two measures", measure(1, note("C4")) + measure(2, note("D4")),
         "number:3456 number:2 5 1456 0 number:3456 number:23 line-start:5 156"},
        // A note whose mark the interval rule writes needs no line-start one.
        {"a sixth", measure(1, note("C4")) + measure(2, note("A4")),
         "number:3456 number:2 5 1456 0 number:3456 number:23 5 246"},
        // Rests leave the next note the first of a line that starts there.
        {"a rest first", measure(1, note("C4")) + measure(2, rest() + note("D4")),
         "number:3456 number:2 5 1456 0 number:3456 number:23 1236 divide:5 line-start:5 156"},
        // A measure number that is no plain number is not written, nor the
        // number of a pickup the print does not count.
        {"an unnumbered measure", "<measure number=\"X1\">" + note("C4") + "</measure>", "5 1456"},
        {"a pickup",
         "<measure number=\"0\" implicit=\"yes\">" + note("C4") + "</measure>" +
             measure(1, note("D4")),
         "5 1456 0 number:3456 number:2 line-start:5 156"},
    };
    for (const Case& c : cases) EXPECT_EQ(marked(translate(c.measures)), c.cells) << c.name;
    // With measure numbers switched off the line-start octave marks remain.
    EXPECT_EQ(marked(translate(measure(1, note("C4")) + measure(2, note("D4")),
                               R"({"music.measure_numbers": false})")),
              "5 1456 0 line-start:5 156");
}

// Every note written without an octave mark carries its line-start mark: a
// line too wide may be cut before any of them.
TEST(MusicLayoutMarks, DivisionPointsBetweenNotes) {
    struct Case {
        const char* name;
        std::string measure;
        const char* cells;
    };
    const std::vector<Case> cases = {
        {"between two notes", measure(1, note("C4", "eighth") + note("D4", "eighth")),
         "number:3456 number:2 5 145 divide:5 line-start:5 15"},
        // Before the signs that lead up to a note (here its accidental).
        {"ahead of an accidental",
         measure(1, note("C4", "eighth") + note("D4", "eighth", "<accidental>sharp</accidental>")),
         "number:3456 number:2 5 145 divide:5 146 line-start:5 15"},
        // A grace note stays on the line of the note it ornaments.
        {"not after a grace note",
         measure(1, note("C4") +
                        "<note><grace/><pitch><step>D</step><octave>4</octave></pitch>"
                        "<type>eighth</type></note>" +
                        note("C4")),
         "number:3456 number:2 5 1456 divide:5 5 26 line-start:5 15 line-start:5 1456"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(marked(translate(c.measure)), c.cells) << c.name;
    }
    // With the timing known a measure is divided only where a beat begins:
    // in 2/4, before the third eighth (time signature 3456-12-256 and its
    // blank, then C D | E F).
    const std::string eighth = "<duration>1</duration>";
    EXPECT_EQ(marked(translate(
                  measure(1,
                          "<attributes><divisions>2</divisions><time><beats>2</beats><beat-type>4"
                          "</beat-type></time></attributes>" +
                              note("C4", "eighth", eighth) + note("D4", "eighth", eighth) +
                              note("E4", "eighth", eighth) + note("F4", "eighth", eighth)))),
              "number:3456 number:2 3456 12 256 0 5 145 line-start:5 15 divide:5 line-start:5 124 "
              "line-start:5 1245");
    // In 6/8 the beat is a dotted quarter: before the fourth eighth only.
    EXPECT_EQ(marked(translate(
                  measure(1,
                          "<attributes><divisions>2</divisions><time><beats>6</beats><beat-type>8"
                          "</beat-type></time></attributes>" +
                              note("C4", "eighth", eighth) + note("D4", "eighth", eighth) +
                              note("E4", "eighth", eighth) + note("F4", "eighth", eighth) +
                              note("E4", "eighth", eighth) + note("D4", "eighth", eighth)))),
              "number:3456 number:2 3456 124 236 0 5 145 line-start:5 15 line-start:5 124 divide:5 "
              "line-start:5 1245 line-start:5 124 line-start:5 15");
    // The voices of a measure in accord are never divided.
    const auto accord = translate(measure(1, note("C4", "quarter", "<voice>1</voice>") +
                                                 note("D4", "quarter", "<voice>1</voice>") +
                                                 "<backup><duration>2</duration></backup>" +
                                                 note("E4", "quarter", "<voice>2</voice>") +
                                                 note("C4", "quarter", "<voice>2</voice>")));
    EXPECT_EQ(marked(accord).find("divide:"), std::string::npos) << marked(accord);
}

TEST(MusicLayoutMarks, KeyboardStavesBeginWithTheirHandSigns) {
    const std::string staff1 = "<staff>1</staff>";
    const std::string staff2 = "<staff>2</staff>";
    const auto cells = translate(measure(1, note("C5", "quarter", staff1) +
                                                "<backup><duration>1</duration></backup>" +
                                                note("C3", "quarter", staff2)));
    EXPECT_EQ(marked(cells),
              "number:3456 number:2 hand:46 hand:345 46 1456 0 number:3456 number:2 hand:456 "
              "hand:345 456 1456");
    // Three staves name no hands.
    const auto organ =
        translate(measure(1, note("C5", "quarter", staff1) + note("C4", "quarter", staff2) +
                                 note("C3", "quarter", "<staff>3</staff>")));
    EXPECT_EQ(marked(organ).find("hand:"), std::string::npos) << marked(organ);
}

// Four or more measures of rest are one counted rest (the number sign and
// upper digits, 4 = 145, 5 = 15, then the whole rest 134); a sectional
// double bar (126-13-3) or final double bar (126-13) after the rest of
// a run's measure follows the run's rest, and the run ends there (Music
// Braille Code 2015, multiple measures of rest).
// A sign after the rest of a run's last measure follows the run's rest and
// ends the run there; a sign before a later measure's rest begins a new run.
// Backward repeat 126-23, forward repeat 126-2356, final bar 126-13,
// double bar 126-13-3, word sign and p 345-1234, F clef 345-3456-123 (the
// note after it takes its octave mark, third octave 456).
TEST(MusicLayoutMarks, ARunOfMeasureRestsEndsAtASignAfterItsLastRest) {
    const auto rests = [](int from, int to, const std::string& after_last) {
        std::string out;
        for (int m = from; m <= to; ++m) {
            std::string content = R"(<note><rest measure="yes"/><duration>4</duration></note>)";
            if (m == to) content += after_last;
            out += measure(m, content);
        }
        return out;
    };
    const auto bar = [](const std::string& inner) {
        return R"(<barline location="right">)" + inner + "</barline>";
    };
    const std::string piano =
        "<direction><direction-type><dynamics><p/></dynamics></direction-type></direction>";
    const std::string rest = R"(<note><rest measure="yes"/><duration>4</duration></note>)";
    struct Case {
        const char* name;
        std::string measures;
        const char* dots;
    };
    const std::vector<Case> cases = {
        {"a final bar closes the run",
         measure(1, note("C4", "whole")) + rests(2, 6, bar("<bar-style>light-heavy</bar-style>")),
         "5-13456-0-3456-15-134-126-13"},
        {"a run after a double bar is counted on its own",
         measure(1, note("C4", "whole")) + rests(2, 5, bar("<bar-style>light-light</bar-style>")) +
             rests(6, 9, "") + measure(10, note("D4", "whole")),
         "5-13456-0-3456-145-134-126-13-3-0-3456-145-134-0-1356"},
        {"a backward repeat closes the run",
         measure(1, note("C4", "whole")) +
             rests(2, 5,
                   bar(R"(<bar-style>light-heavy</bar-style><repeat direction="backward"/>)")) +
             measure(6, note("D4", "whole")),
         "5-13456-0-3456-145-134-126-23-0-1356"},
        {"a direction after the last rest closes the run",
         measure(1, note("C4", "whole")) + rests(2, 5, piano) + measure(6, note("D4", "whole")),
         "5-13456-0-3456-145-134-345-1234-0-5-1356"},
        {"a clef before a later rest begins a new run",
         measure(1, note("C4", "whole")) + rests(2, 5, "") +
             measure(6,
                     "<attributes><clef><sign>F</sign><line>4</line></clef></attributes>" + rest) +
             rests(7, 9, "") + measure(10, note("D3", "whole")),
         "5-13456-0-3456-145-134-0-345-3456-123-3-3456-145-134-0-456-1356"},
        {"a forward repeat before a later rest begins a new run",
         measure(1, note("C4", "whole")) + rests(2, 5, "") +
             measure(6,
                     R"(<barline location="left"><repeat direction="forward"/></barline>)" + rest) +
             rests(7, 9, "") + measure(10, note("D4", "whole")),
         "5-13456-0-3456-145-134-0-126-2356-3456-145-134-0-1356"},
    };
    for (const Case& c : cases) EXPECT_EQ(dots_text(translate(c.measures)), c.dots) << c.name;
}

TEST(MusicLayoutMarks, PlainRenderersDoNotShowTheMarks) {
    const auto cells =
        translate(measure(1, note("C4")) + measure(2, note("D4", "eighth") + note("E4", "eighth")));
    EXPECT_EQ(dots_text(cells), "5-1456-0-15-124");
}

}  // namespace

namespace {

// The beats the division points of the cells stand at, in order ("-" for a
// point without one).
std::vector<std::string> division_beats(const std::vector<kelvara::ir::BrailleCell>& cells) {
    std::vector<std::string> out;
    for (const auto& cell : cells) {
        if (cell.role() != std::optional<std::string>("music_lay_hyph")) continue;
        const std::string text = cell.source_text().value_or("-");
        out.push_back(text.rfind("at:", 0) == 0 ? text.substr(3) : text);
    }
    return out;
}

std::string timed(int divisions, int beats, int beat_type) {
    return "<attributes><divisions>" + std::to_string(divisions) + "</divisions><time><beats>" +
           std::to_string(beats) + "</beats><beat-type>" + std::to_string(beat_type) +
           "</beat-type></time></attributes>";
}

std::string lasting(int duration) {
    return "<duration>" + std::to_string(duration) + "</duration>";
}

}  // namespace

// Each division point names the beat it stands at, in quarter notes from the
// start of the measure, reduced, so that the layout can divide the parts of
// a parallel at one beat whatever their divisions.
TEST(MusicLayoutMarks, DivisionPointsNameTheirBeat) {
    struct Case {
        const char* name;
        std::string measure;
        std::vector<std::string> beats;
    };
    const std::vector<Case> cases = {
        {"quarters in 3/4",
         timed(480, 3, 4) + note("C4", "quarter", lasting(480)) +
             note("D4", "quarter", lasting(480)) + note("E4", "quarter", lasting(480)),
         {"1/1", "2/1"}},
        // In 6/8 the beat is a dotted quarter: one and a half quarters in.
        {"eighths in 6/8",
         timed(2, 6, 8) + note("C4", "eighth", lasting(1)) + note("D4", "eighth", lasting(1)) +
             note("E4", "eighth", lasting(1)) + note("F4", "eighth", lasting(1)) +
             note("E4", "eighth", lasting(1)) + note("D4", "eighth", lasting(1)),
         {"3/2"}},
        // A half note then two quarters in 4/4: the third and fourth beats.
        {"after a half note",
         timed(4, 4, 4) + note("C4", "half", lasting(8)) + note("D4", "quarter", lasting(4)) +
             note("E4", "quarter", lasting(4)),
         {"2/1", "3/1"}},
        // Without the timing the points name no beat.
        {"no timing", note("C4", "eighth") + note("D4", "eighth"), {"-"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(division_beats(translate(measure(1, c.measure))), c.beats) << c.name;
    }
}

// A text of three words inside a measure stands after the music hyphen
// (dots 5) and a blank, between word signs (345) (New International Manual
// 10-8, 10-9). The division point before the next note stands after that
// hyphen and blank, without dots of its own: divided there, the text's
// hyphen ends the line and the text begins the next, never the hyphen.
TEST(MusicLayoutMarks, ADivisionAtATextFollowsTheTextsOwnHyphen) {
    const std::string words =
        "<direction><direction-type><words>poco a poco</words>"
        "</direction-type></direction>";
    static const cfg::ProfilePtr profile = cfg::load_profile("cn_current");
    auto ctx = make_ctx();
    // The words as the cells 1 and 2, whatever they say.
    ctx.options.inline_text_translator =
        kelvara::core::InlineTextTranslator::from_function([](std::string_view) {
            return std::vector<kelvara::ir::BrailleCell>{
                kelvara::ir::BrailleCell({1}, "text", kelvara::core::Span(0, 1), "a"),
                kelvara::ir::BrailleCell({2}, "text", kelvara::core::Span(1, 2), " ")};
        });
    const kelvara::ir::serde::XmlTree tree =
        xml("<score-partwise><part id=\"P1\">" +
            measure(1, timed(1, 4, 4) + note("C4", "quarter", lasting(1)) +
                           note("D4", "quarter", lasting(1)) + words +
                           note("E4", "quarter", lasting(1))) +
            "</part></score-partwise>");
    const auto cells = kelvara::backend::music::translate_tree(tree, ctx, *profile, {});
    EXPECT_TRUE(ctx.warnings->empty()) << messages(*ctx.warnings);
    std::size_t at = cells.size();
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (cells[i].role() == std::optional<std::string>("music_lay_hyph")) at = i;
    }
    ASSERT_GE(at, 3u) << marked(cells);
    ASSERT_LT(at + 1, cells.size()) << marked(cells);
    const std::vector<kelvara::ir::BrailleCell> around(cells.begin() + static_cast<long>(at) - 3,
                                                       cells.begin() + static_cast<long>(at) + 2);
    EXPECT_EQ(marked(around), "156 5 0 divide:0 345") << marked(cells);
}

namespace {

// The short name of each part as its text, the point after it as "'",
// in the order of the parts; a stand-in for the literary translator gives
// each character a cell of its own that keeps it.
std::vector<std::string> short_names(const std::string& part_list, int parts) {
    static const cfg::ProfilePtr shipped = cfg::load_profile("cn_current");
    auto ctx = make_ctx();
    ctx.options.inline_text_translator =
        kelvara::core::InlineTextTranslator::from_function([](std::string_view text) {
            std::vector<kelvara::ir::BrailleCell> cells;
            for (std::size_t i = 0; i < text.size(); ++i) {
                cells.emplace_back(std::vector<int>{1}, "latin", kelvara::core::Span(0, 1),
                                   std::string(text.substr(i, 1)));
            }
            return cells;
        });
    std::string score = "<score-partwise><part-list>" + part_list + "</part-list>";
    for (int p = 1; p <= parts; ++p) {
        score += "<part id=\"P" + std::to_string(p) + "\">" + measure(1, note("C4")) + "</part>";
    }
    const kelvara::ir::serde::XmlTree tree = xml(score + "</score-partwise>");
    const auto cells = kelvara::backend::music::translate_tree(tree, ctx, *shipped, {});
    std::vector<std::string> out;
    bool in_run = false;
    for (const auto& cell : cells) {
        const bool short_cell = cell.role() == std::optional<std::string>("music_lay_abbr");
        if (short_cell && !in_run) out.emplace_back();
        if (short_cell) out.back() += cell.source_text() ? *cell.source_text() : "'";
        in_run = short_cell;
    }
    return out;
}
std::string score_part(int p, const std::string& name, const std::string& abbreviation = "") {
    std::string out =
        "<score-part id=\"P" + std::to_string(p) + "\"><part-name>" + name + "</part-name>";
    if (!abbreviation.empty()) out += "<part-abbreviation>" + abbreviation + "</part-abbreviation>";
    return out + "</score-part>";
}

}  // namespace

// A score for several parts gives each part a short name of two or three
// letters followed by dot 3 (New International Manual 20-1): the print's
// abbreviation without its full stop when it is that short, else one
// devised as a transcriber would (first three letters of a word, initials
// of several); parts sharing one are numbered among them.
TEST(MusicLayoutMarks, EachPartOfAScoreForSeveralPartsHasAShortName) {
    struct Case {
        const char* name;
        std::string parts;
        int count;
        std::vector<std::string> shorts;
    };
    const std::vector<Case> cases = {
        {"a score of one part needs none", score_part(1, "Flute", "Fl."), 1, {}},
        {"the print's abbreviation, or three letters of a one-word name",
         score_part(1, "Flute", "Fl.") + score_part(2, "Oboe"),
         2,
         {"Fl'", "Obo'"}},
        {"the initials of several words; a print abbreviation of four letters shortened",
         score_part(1, "Bass clarinet") + score_part(2, "Timpani", "Timp."),
         2,
         {"Bc'", "Tim'"}},
        {"numbers kept whole; a shared short name numbered",
         score_part(1, "Violin 1") + score_part(2, "Violin 2") + score_part(3, "Tuba", "Tba.") +
             score_part(4, "Tuba", "Tba."),
         4,
         {"V1'", "V2'", "Tba 1'", "Tba 2'"}},
    };
    for (const Case& c : cases) EXPECT_EQ(short_names(c.parts, c.count), c.shorts) << c.name;
}
