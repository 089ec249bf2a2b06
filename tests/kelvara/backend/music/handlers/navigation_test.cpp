// Navigation signs of <sound> (BANA Music Braille Code 2015 Table 20) and
// chord symbols of <harmony> (Table 23, Par. 23.1: root letter, accidental,
// kind suffix, slash and bass).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara/backend/music/handlers/handler_bench.hpp"

namespace {

using music_test::dots_text;
using music_test::HandlerBench;
using music_test::source_texts;
using Json = nlohmann::ordered_json;

TEST(Sound, DaCapoSegnoAndCodaInThatOrder) {
    HandlerBench bench;
    const auto cells = bench.run("<sound dacapo=\"yes\" segno=\"A\" coda=\"1\"/>");
    EXPECT_EQ(source_texts(cells), (std::vector<std::string>{"D.C.", "segno:A", "coda:1"}));
    std::vector<std::string> roles;
    for (const auto& cell : cells) {
        if (roles.empty() || roles.back() != *cell.role()) roles.push_back(*cell.role());
    }
    EXPECT_EQ(roles, (std::vector<std::string>{"music_dacapo", "music_segno", "music_coda"}));
    EXPECT_TRUE(bench.warnings().empty());
}

TEST(Sound, DaCapoIsAnAbbreviatedWord) {
    // D.C. is print text: it opens with the word sign (345) and ends with the
    // abbreviation point (3).
    HandlerBench bench;
    const std::string dots = dots_text(bench.run("<sound dacapo=\"yes\"/>"));
    EXPECT_TRUE(dots.starts_with("345-")) << dots;
    EXPECT_TRUE(dots.ends_with("-3")) << dots;
}

TEST(Sound, ValuesThatAskForNothing) {
    for (const char* xml : {"<sound dacapo=\"Yes\"/>", "<sound dacapo=\"no\"/>",
                            "<sound coda=\"\"/>", "<sound tempo=\"120\" fine=\"yes\"/>"}) {
        HandlerBench bench;
        EXPECT_TRUE(bench.run(xml).empty()) << xml;
        EXPECT_TRUE(bench.warnings().empty()) << xml;
    }
    HandlerBench off(Json{{"music.show_dynamics", false}});
    EXPECT_TRUE(off.run("<sound dacapo=\"yes\" segno=\"a\"/>").empty());
}

TEST(Sound, SegnoOtherThanAWarnsAndStillWritesTheSign) {
    HandlerBench bench;
    const auto plain = HandlerBench().run("<sound segno=\"a\"/>");
    const auto cells = bench.run("<sound segno=\"2\"/>");
    EXPECT_FALSE(cells.empty());
    EXPECT_EQ(dots_text(cells), dots_text(plain));
    // The sign written is the segno a, the letter the message names.
    EXPECT_EQ(dots_text(cells), "346-1");
    EXPECT_EQ(source_texts(cells), std::vector<std::string>{"segno:2"});
    EXPECT_EQ(bench.warning_messages(),
              std::vector<std::string>{"segno label '2' has no per-letter braille marker; "
                                       "falling back to letter 'a'"});
}

TEST(Sound, CodaAndToCodaShareTheSign) {
    HandlerBench bench;
    const auto coda = bench.run("<sound coda=\"c\"/>");
    const auto tocoda = bench.run("<sound tocoda=\"x\"/>");
    EXPECT_FALSE(coda.empty());
    EXPECT_EQ(dots_text(coda), dots_text(tocoda));
    EXPECT_EQ(source_texts(tocoda), std::vector<std::string>{"to-coda:x"});
}

TEST(Sound, DalSegnoWithoutItsLetterFallsBackToA) {
    HandlerBench bench;
    const auto a = HandlerBench().run("<sound dalsegno=\"a\"/>");
    const auto cells = bench.run("<sound dalsegno=\"Q\"/>");
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(dots_text(cells), dots_text(a));
    EXPECT_EQ(source_texts(cells), std::vector<std::string>{"dal-segno:Q"});
    EXPECT_EQ(bench.warning_messages(),
              std::vector<std::string>{"dal segno label 'Q' has no per-letter braille marker; "
                                       "falling back to letter 'a'"});
}

struct ChordCase {
    const char* xml;
    const char* dots;
    std::vector<std::string> labels;
};

// Each chord gives its cells and labels, and no warning.
void expect_chords(const std::vector<ChordCase>& cases) {
    for (const ChordCase& c : cases) {
        HandlerBench bench;
        const auto cells = bench.run(c.xml);
        EXPECT_EQ(dots_text(cells), c.dots) << c.xml;
        EXPECT_EQ(source_texts(cells), c.labels) << c.xml;
        EXPECT_TRUE(bench.warnings().empty()) << c.xml;
    }
}

TEST(Harmony, WritesRootAccidentalKindAndBass) {
    const std::vector<ChordCase> cases = {
        // A major triad is its root letter alone.
        {"<harmony><root><root-step>C</root-step></root><kind>major</kind></harmony>",
         "14",
         {"chord:C"}},
        {"<harmony><root><root-step>C</root-step><root-alter>1</root-alter></root>"
         "<kind>major</kind></harmony>",
         "14-146",
         {"chord:C", "chord:C/alter:1"}},
        {"<harmony><root><root-step>B</root-step><root-alter>-1</root-alter></root>"
         "<kind>major</kind></harmony>",
         "12-126",
         {"chord:B", "chord:B/alter:-1"}},
        {"<harmony><root><root-step>C</root-step><root-alter>1.0</root-alter></root>"
         "<kind>major</kind></harmony>",
         "14",
         {"chord:C"}},
        {"<harmony><root><root-step>C</root-step><root-alter>2</root-alter></root>"
         "<kind></kind></harmony>",
         "14",
         {"chord:C"}},
    };
    for (const ChordCase& c : cases) {
        HandlerBench bench;
        const auto cells = bench.run(c.xml);
        EXPECT_EQ(dots_text(cells), c.dots) << c.xml;
        EXPECT_EQ(source_texts(cells), c.labels) << c.xml;
        EXPECT_TRUE(bench.warnings().empty()) << c.xml;
        for (const auto& cell : cells) EXPECT_EQ(cell.role(), "music_chord_symbol");
    }
}

TEST(Harmony, UnreadableChordsWarn) {
    struct Case {
        const char* xml;
        const char* dots;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"<harmony><function>V</function><bass><bass-step>G</bass-step></bass></harmony>", "",
         "<harmony> without <root> (e.g. roman <function>) not supported"},
        {"<harmony><root><root-step>H</root-step></root><kind>major</kind></harmony>", "",
         "chord root-step 'H' not in A-G"},
        {"<harmony><root><root-step>D</root-step></root><kind>Pedal-X</kind></harmony>", "145",
         "<harmony><kind>'Pedal-X'</kind> is not a known chord kind (writing the root alone)"},
    };
    for (const auto& c : cases) {
        HandlerBench bench;
        EXPECT_EQ(dots_text(bench.run(c.xml)), c.dots) << c.xml;
        EXPECT_EQ(bench.warning_messages(), std::vector<std::string>{c.message}) << c.xml;
    }
}

TEST(Harmony, KindSuffixAndBassFollowTheRoot) {
    const std::vector<ChordCase> cases = {
        // Minor seventh: m, then 7 in the lower cell (2356).
        {"<harmony><root><root-step>C</root-step></root><kind>minor-seventh</kind></harmony>",
         "14-134-2356",
         {"chord:C", "chord:C/minor-seventh"}},
        {"<harmony><root><root-step>C</root-step></root><kind> Minor-Seventh </kind></harmony>",
         "14-134-2356",
         {"chord:C", "chord:C/minor-seventh"}},
        // Kinds print spells with letters, lower-cell digits and the music
        // flat: half-diminished m7 flat 5 (134-2356-126-26), diminished
        // seventh dim7 (145-24-134-2356), major sixth 6 (235), minor sixth m6
        // (134-235).
        {"<harmony><root><root-step>F</root-step></root>"
         "<kind text=\"mi7b5\">half-diminished</kind></harmony>",
         "124-134-2356-126-26",
         {"chord:F", "chord:F/half-diminished"}},
        {"<harmony><root><root-step>C</root-step></root><kind>diminished-seventh</kind></harmony>",
         "14-145-24-134-2356",
         {"chord:C", "chord:C/diminished-seventh"}},
        {"<harmony><root><root-step>C</root-step></root><kind>major-sixth</kind></harmony>",
         "14-235",
         {"chord:C", "chord:C/major-sixth"}},
        {"<harmony><root><root-step>C</root-step></root><kind>minor-sixth</kind></harmony>",
         "14-134-235",
         {"chord:C", "chord:C/minor-sixth"}},
        // Dominant thirteenth: 13 in lower cells (2-25).
        {"<harmony><root><root-step>G</root-step></root><kind text=\"13\">dominant-13th</kind>"
         "</harmony>",
         "1245-2-25",
         {"chord:G", "chord:G/dominant-13th"}},
        // Slash (34) and the bass letter g, after the suffix.
        {"<harmony><root><root-step>C</root-step></root><kind>minor</kind>"
         "<bass><bass-step>G</bass-step></bass></harmony>",
         "14-134-34-1245",
         {"chord:C", "chord:C/minor", "chord:C/bass:G"}},
        // B flat over A flat: root accidental and bass accidental.
        {"<harmony><root><root-step>B</root-step><root-alter>-1</root-alter></root>"
         "<kind>major</kind><bass><bass-step>A</bass-step><bass-alter>-1</bass-alter></bass>"
         "</harmony>",
         "12-126-34-1-126",
         {"chord:B", "chord:B/alter:-1", "chord:B/bass:A", "chord:B/bass-alter:-1"}},
        // A bass step outside A-G keeps the slash and its letter when the
        // profile has one.
        {"<harmony><root><root-step>C</root-step></root><kind>major</kind>"
         "<bass><bass-step>H</bass-step></bass></harmony>",
         "14-34-125",
         {"chord:C", "chord:C/bass:H"}},
    };
    expect_chords(cases);
}

TEST(Harmony, AlteredDegreesFollowTheKind) {
    const std::vector<ChordCase> cases = {
        // C7 flat 9: c, 7 (2356), the flat (126), 9 (35).
        {"<harmony><root><root-step>C</root-step></root><kind text=\"7\">dominant</kind>"
         "<degree><degree-value>9</degree-value><degree-alter>-1</degree-alter>"
         "<degree-type>add</degree-type></degree></harmony>",
         "14-2356-126-35",
         {"chord:C", "chord:C/dominant", "chord:C/degree:b9"}},
        // Fmaj7 sharp 11, the degree given twice: maj7, the sharp (146), 11
        // (2-2) once.
        {"<harmony><root><root-step>F</root-step></root><kind>major-seventh</kind>"
         "<degree><degree-value>11</degree-value><degree-alter>1</degree-alter>"
         "<degree-type>add</degree-type></degree>"
         "<degree><degree-value>11</degree-value><degree-alter>1</degree-alter>"
         "<degree-type>add</degree-type></degree></harmony>",
         "124-134-1-245-2356-146-2-2",
         {"chord:F", "chord:F/major-seventh", "chord:F/degree:#11"}},
        // G7 with its fifth raised, then the bass: 7, sharp 5 (146-26),
        // slash b (34-12); a degree the print leaves out is not written.
        {"<harmony><root><root-step>G</root-step></root><kind>dominant</kind>"
         "<degree><degree-value>5</degree-value><degree-alter>1</degree-alter>"
         "<degree-type>alter</degree-type></degree>"
         "<degree print-object=\"no\"><degree-value>9</degree-value>"
         "<degree-alter>-1</degree-alter><degree-type>add</degree-type></degree>"
         "<bass><bass-step>B</bass-step></bass></harmony>",
         "1245-2356-146-26-34-12",
         {"chord:G", "chord:G/dominant", "chord:G/degree:#5", "chord:G/bass:B"}},
        // A 7sus flat 9 as MuseScore writes it: the added 7 prints as part of
        // the kind's text (its number's text empty), so it opens the kind as
        // printed, 7 (2356) before sus4 (234-136-234-256), and the flat 9
        // (126-35) follows.
        {"<harmony><root><root-step>C</root-step></root>"
         "<kind text=\"7sus\">suspended-fourth</kind>"
         "<degree><degree-value text=\"\">7</degree-value><degree-alter>0</degree-alter>"
         "<degree-type text=\"\">add</degree-type></degree>"
         "<degree><degree-value>9</degree-value><degree-alter>-1</degree-alter>"
         "<degree-type>add</degree-type></degree></harmony>",
         "14-2356-234-136-234-256-126-35",
         {"chord:C", "chord:C/suspended-fourth", "chord:C/degree:b9"}},
        // 9sus: the 7 and the 9 both print in the kind's text, which opens
        // with the 9 (35) alone.
        {"<harmony><root><root-step>G</root-step></root>"
         "<kind text=\"9sus\">suspended-fourth</kind>"
         "<degree><degree-value text=\"\">7</degree-value><degree-alter>0</degree-alter>"
         "<degree-type text=\"\">add</degree-type></degree>"
         "<degree><degree-value text=\"\">9</degree-value><degree-alter>0</degree-alter>"
         "<degree-type text=\"\">add</degree-type></degree></harmony>",
         "1245-35-234-136-234-256",
         {"chord:G", "chord:G/suspended-fourth"}},
    };
    expect_chords(cases);
}

TEST(Harmony, DegreesWithoutAnAlterationWarn) {
    // A subtracted fifth, and a ninth added as it stands: neither is written.
    HandlerBench bench;
    const auto cells = bench.run(
        "<harmony><root><root-step>C</root-step></root><kind>dominant</kind>"
        "<degree><degree-value>5</degree-value><degree-alter>0</degree-alter>"
        "<degree-type>subtract</degree-type></degree>"
        "<degree><degree-value>9</degree-value><degree-alter>0</degree-alter>"
        "<degree-type>add</degree-type></degree></harmony>");
    EXPECT_EQ(dots_text(cells), "14-2356");
    EXPECT_EQ(
        bench.warning_messages(),
        (std::vector<std::string>{"chord degree '5' ('subtract', alteration 0) is not written",
                                  "chord degree '9' ('add', alteration 0) is not written"}));
}

TEST(Harmony, SwitchedOffWritesNothing) {
    HandlerBench bench(Json{{"music.show_chord_symbols", false}});
    EXPECT_TRUE(
        bench.run("<harmony><root><root-step>C</root-step></root><kind>major</kind></harmony>")
            .empty());
    EXPECT_TRUE(bench.warnings().empty());
}

}  // namespace
