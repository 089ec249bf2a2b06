// Clef, key and time signatures: cells checked against BANA Music Braille
// Code 2015 Table 4 (clefs), Par. 6.5 with Table 6 (key signatures) and
// Table 7 with Par. 7.1 (time signatures).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../score_fixtures.hpp"
#include "kelvara/backend/music/handlers/handler_bench.hpp"

namespace {

using music_test::dots_text;
using music_test::HandlerBench;
using Json = nlohmann::ordered_json;

struct SignCase {
    const char* xml;
    const char* dots;
    const char* label;  // source text before the provenance suffix
};

class SignCells : public ::testing::TestWithParam<SignCase> {};

TEST_P(SignCells, WritesTheCodesSign) {
    const SignCase& c = GetParam();
    HandlerBench bench;
    const auto cells = bench.run(c.xml);
    EXPECT_EQ(dots_text(cells), c.dots) << c.xml;
    for (const auto& cell : cells) EXPECT_EQ(cell.source_text(), std::string(c.label)) << c.xml;
    EXPECT_TRUE(bench.warnings().empty()) << c.xml;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SignCells,
    ::testing::Values(
        // Clefs: prefix 345, G 34 / F 3456 / C 346, the line's octave mark
        // when off its usual line, then 123.
        SignCase{"<clef><sign>G</sign><line>2</line></clef>", "345-34-123", "clef:G2"},
        SignCase{"<clef><sign>g</sign><line>2</line></clef>", "345-34-123", "clef:G2"},
        SignCase{"<clef><sign>F</sign><line>4</line></clef>", "345-3456-123", "clef:F4"},
        SignCase{"<clef><sign>F</sign></clef>", "345-3456-123", "clef:F"},
        SignCase{"<clef><sign>C</sign><line>3</line></clef>", "345-346-123", "clef:C3"},
        SignCase{"<clef><sign>C</sign><line>4</line></clef>", "345-346-5-123", "clef:C4"},
        SignCase{"<clef><sign>G</sign><line>1</line></clef>", "345-34-4-123", "clef:G1"},
        SignCase{"<clef><sign>F</sign><line>3</line></clef>", "345-3456-456-123", "clef:F3"},
        // An unreadable line falls back to the sign's usual clef; an empty
        // clef reads as G. (A line without a sign: LineWithoutASign below.)
        SignCase{"<clef><sign>G</sign><line>two</line></clef>", "345-34-123", "clef:G"},
        SignCase{"<clef/>", "345-34-123", "clef:G"},
        // Key signatures: up to three accidentals written out, four as the
        // numeral and one accidental, more as number sign, upper digit, sign.
        SignCase{"<key><fifths>3</fifths></key>", "146-146-146", "key:3"},
        SignCase{"<key><fifths>-2</fifths></key>", "126-126", "key:-2"},
        SignCase{"<key><fifths>-3</fifths></key>", "126-126-126", "key:-3"},
        SignCase{"<key><fifths>4</fifths></key>", "3456-145-146", "key:4"},
        SignCase{"<key><fifths>-4</fifths></key>", "3456-145-126", "key:-4"},
        SignCase{"<key><fifths>-6</fifths></key>", "3456-124-126", "key:-6"},
        SignCase{"<key><fifths>7</fifths></key>", "3456-1245-146", "key:7"},
        // Time signatures: C and cut-time symbols, else number sign, upper
        // digits of the beats, lower digits of the beat type.
        SignCase{"<time symbol=\"common\"><beats>4</beats><beat-type>4</beat-type></time>", "46-14",
                 "C"},
        SignCase{"<time symbol=\"Cut\"><beats>2</beats><beat-type>2</beat-type></time>", "456-14",
                 "cut"},
        SignCase{"<time><beats>3</beats><beat-type>4</beat-type></time>", "3456-14-256", "3/4"},
        SignCase{"<time><beats>4</beats><beat-type>4</beat-type></time>", "3456-145-256", "4/4"},
        SignCase{"<time><beats>6</beats><beat-type>8</beat-type></time>", "3456-124-236", "6/8"},
        SignCase{"<time><beats>2</beats><beat-type>4</beat-type></time>", "3456-12-256", "2/4"},
        SignCase{"<time><beats>12</beats><beat-type>8</beat-type></time>", "3456-1-12-236",
                 "12/8"}));

// Key and time, a space, then the clef that stands right before its note,
// whatever the order of the file; divisions and staves write nothing.
TEST(Attributes, WritesKeyAndTimeThenASpaceThenTheClefAndSkipsDivisions) {
    for (const char* xml :
         {"<attributes><divisions>2</divisions><key><fifths>1</fifths></key>"
          "<time><beats>3</beats><beat-type>4</beat-type></time>"
          "<staves>1</staves><clef><sign>G</sign><line>2</line></clef></attributes>",
          "<attributes><clef><sign>G</sign><line>2</line></clef><divisions>2</divisions>"
          "<key><fifths>1</fifths></key><time><beats>3</beats><beat-type>4</beat-type></time>"
          "</attributes>"}) {
        HandlerBench bench;
        const auto cells = bench.run(xml);
        EXPECT_EQ(dots_text(cells), "146-3456-14-256-0-345-34-123") << xml;
        EXPECT_EQ(cells[4].role(), "music_signature_space") << xml;
        EXPECT_TRUE(bench.warnings().empty()) << xml;
    }
}

// The note after a key or time signature always shows its octave, as after
// a clef; a clef alone takes no space.
TEST(Attributes, TheNoteAfterASignatureShowsItsOctave) {
    struct Case {
        const char* attributes;
        const char* dots;
    };
    for (const Case& c : {
             Case{"<key><fifths>-1</fifths></key>", "5-1456-126-0-5-156"},
             Case{"<time><beats>2</beats><beat-type>4</beat-type></time>",
                  "5-1456-3456-12-256-0-5-156"},
             Case{"<clef><sign>G</sign><line>2</line></clef>", "5-1456-345-34-123-5-156"},
         }) {
        using kelvara_test::music::note;
        const auto t = kelvara_test::music::translate_score(kelvara_test::music::score_of(
            {note("C4") + "<attributes>" + c.attributes + "</attributes>" + note("D4")}));
        EXPECT_EQ(kelvara_test::music::dots_text(t.cells), c.dots) << c.attributes;
    }
}

TEST(Clef, RecordsTheClefForChordReading) {
    HandlerBench bench;
    bench.run("<clef><sign>f</sign><line>4</line></clef>");
    EXPECT_EQ(bench.context().current_clef_sign, "F");
    EXPECT_EQ(bench.context().current_clef_line, 4);
    bench.run("<clef><sign>C</sign></clef>");
    EXPECT_EQ(bench.context().current_clef_sign, "C");
    EXPECT_EQ(bench.context().current_clef_line, std::nullopt);
}

// A sign without a cell writes nothing and is warned. The tablature sign
// clears the clef; the percussion sign is kept, since its staff places are
// given as the treble staff's and its chords read that way.
TEST(Clef, UnsupportedSignClearsTheClefAndWarns) {
    for (const char* sign : {"TAB", "percussion"}) {
        HandlerBench bench;
        bench.run("<clef><sign>G</sign><line>2</line></clef>");
        const auto cells = bench.run(std::string("<clef><sign>") + sign + "</sign></clef>");
        EXPECT_TRUE(cells.empty());
        const bool percussion = std::string(sign) == "percussion";
        EXPECT_EQ(bench.context().current_clef_sign,
                  percussion ? std::optional<std::string>("PERCUSSION") : std::nullopt);
        EXPECT_EQ(bench.context().current_clef_line, std::nullopt);
        ASSERT_EQ(bench.warnings().size(), 1u);
        EXPECT_EQ(bench.warnings()[0].code, "MUSIC_UNKNOWN_CLEF");
        EXPECT_EQ(bench.warnings()[0].message,
                  std::string("unsupported clef sign '") + (percussion ? "PERCUSSION" : "TAB") +
                      "' (BANA Table 4 covers G / F / C) \u2014 no clef cell emitted");
    }
}

// A clef's cells, and the one warning that names what it leaves out (or
// none), case by case.
struct ClefCase {
    const char* xml;
    const char* dots;
    const char* warning;  // empty: none
};

void expect_clef_cases(const std::vector<ClefCase>& cases) {
    for (const ClefCase& c : cases) {
        HandlerBench bench;
        EXPECT_EQ(dots_text(bench.run(c.xml)), c.dots) << c.xml;
        if (*c.warning == '\0') {
            EXPECT_TRUE(bench.warnings().empty()) << c.xml;
            continue;
        }
        ASSERT_EQ(bench.warnings().size(), 1u) << c.xml;
        EXPECT_EQ(bench.warnings()[0].code, "MUSIC_UNSUPPORTED_NOTATION");
        EXPECT_EQ(bench.warnings()[0].message, c.warning);
    }
}

// A clef with a small 8 has no cell of its own: the plain clef is written,
// the pitches as printed (New International Manual 2-7), and the figure left
// out is said.
TEST(Clef, OctaveChangeIsWarnedAndThePlainClefWritten) {
    const std::vector<ClefCase> cases = {
        {"<clef><sign>G</sign><line>2</line><clef-octave-change>-1</clef-octave-change></clef>",
         "345-34-123",
         "clef octave change -1 is not written: the plain G clef stands for the clef with its "
         "figure below"},
        {"<clef><sign>F</sign><line>4</line><clef-octave-change>1</clef-octave-change></clef>",
         "345-3456-123",
         "clef octave change 1 is not written: the plain F clef stands for the clef with its "
         "figure above"},
        {"<clef><sign>G</sign><line>2</line><clef-octave-change>0</clef-octave-change></clef>",
         "345-34-123", ""},
    };
    expect_clef_cases(cases);
    // Clefs switched off write nothing, so nothing is left out.
    HandlerBench off(Json{{"music.show_clef", false}});
    EXPECT_TRUE(
        off.run("<clef><sign>G</sign><clef-octave-change>-1</clef-octave-change></clef>").empty());
    EXPECT_TRUE(off.warnings().empty());
}

TEST(Clef, LineWithoutASignIsWrittenAsTheUsualClefAndWarned) {
    // The clef table has signs for G on lines 2 and 1, F on 4 and 3, C on 3
    // and 4; a clef on another line falls back to its sign's usual clef,
    // which is said.
    const std::vector<ClefCase> cases = {
        {"<clef><sign>C</sign><line>1</line></clef>", "345-346-123",
         "the C clef on line 1 has no sign of its own; it is written as the C clef of its usual "
         "line"},
        {"<clef><sign>C</sign><line>2</line></clef>", "345-346-123",
         "the C clef on line 2 has no sign of its own; it is written as the C clef of its usual "
         "line"},
        {"<clef><sign>F</sign><line>5</line></clef>", "345-3456-123",
         "the F clef on line 5 has no sign of its own; it is written as the F clef of its usual "
         "line"},
        {"<clef><sign>C</sign><line>4</line></clef>", "345-346-5-123", ""},
        {"<clef><sign>F</sign></clef>", "345-3456-123", ""},
    };
    expect_clef_cases(cases);
}

TEST(Clef, SwitchedOffStillRecordsTheClef) {
    HandlerBench bench(Json{{"music.show_clef", false}});
    const auto cells = bench.run("<clef><sign>F</sign><line>4</line></clef>");
    EXPECT_TRUE(cells.empty());
    EXPECT_TRUE(bench.warnings().empty());
    EXPECT_EQ(bench.context().current_clef_sign, "F");
    EXPECT_EQ(bench.context().current_clef_line, 4);
}

TEST(SwitchesAndSilentCases, WriteNothingAndWarnNothing) {
    struct Case {
        Json features;
        const char* xml;
    };
    const std::vector<Case> cases = {
        {Json::object(), "<key><fifths>0</fifths></key>"},
        {Json::object(), "<key><fifths>x</fifths></key>"},
        {Json::object(), "<key><key-step>C</key-step><key-alter>1</key-alter></key>"},
        {Json::object(), "<key><fifths>1.0</fifths></key>"},
        {Json::object(), "<time><senza-misura/></time>"},
        {Json{{"music.show_key_signature", false}}, "<key><fifths>3</fifths></key>"},
        {Json{{"music.show_time_signature", false}},
         "<time><beats>3+2</beats><beat-type>8</beat-type></time>"},
        {Json{{"music.show_time_signature", false}}, "<time symbol=\"common\"/>"},
    };
    for (const Case& c : cases) {
        HandlerBench bench(c.features);
        EXPECT_TRUE(bench.run(c.xml).empty()) << c.xml;
        EXPECT_TRUE(bench.warnings().empty()) << c.xml;
    }
}

TEST(MissingEntries, ClefAndMeterWithoutAnEntryWarn) {
    auto bench = HandlerBench::without("clefs", "f_clef_third_line");
    EXPECT_TRUE(bench.run("<clef><sign>F</sign><line>3</line></clef>").empty());
    EXPECT_TRUE(bench.run("<clef><sign>F</sign><line>3</line></clef>").empty());
    EXPECT_EQ(
        bench.warning_messages(),
        std::vector<std::string>(2, "no clef entry for 'f_clef_third_line' (sign='F', line=3)"));
    EXPECT_EQ(bench.warnings()[0].code, "MUSIC_UNKNOWN_CLEF");

    auto no_bass = HandlerBench::without("clefs", "f_clef_bass");
    EXPECT_TRUE(no_bass.run("<clef><sign>F</sign></clef>").empty());
    EXPECT_EQ(no_bass.warning_messages(),
              std::vector<std::string>{"no clef entry for 'f_clef_bass' (sign='F', line=None)"});

    auto no_common = HandlerBench::without("meter", "common_time");
    EXPECT_TRUE(no_common.run("<time symbol=\"common\"/>").empty());
    EXPECT_EQ(no_common.warning_messages(),
              std::vector<std::string>{"no meter entry for 'common_time'"});
    EXPECT_EQ(no_common.warnings()[0].code, "MUSIC_UNKNOWN_TIME");
}

TEST(Time, AdditiveMeterWarnsAndWritesNothing) {
    HandlerBench bench;
    EXPECT_TRUE(bench.run("<time><beats>3+2</beats><beat-type> 8 </beat-type></time>").empty());
    EXPECT_EQ(bench.warning_messages(),
              std::vector<std::string>{"unsupported time signature beats='3+2' beat-type='8' "
                                       "\u2014 no meter cells emitted"});
}

TEST(Time, CompoundMeterWarnsOnceAndWritesTheFirstGroup) {
    HandlerBench bench;
    const auto cells = bench.run(
        "<time><beats>3</beats><beat-type>8</beat-type><beats>2</beats>"
        "<beat-type>4</beat-type></time>");
    EXPECT_EQ(dots_text(cells), "3456-14-236");
    EXPECT_EQ(bench.warning_messages(),
              std::vector<std::string>{"compound time signature (multiple beats/beat-type "
                                       "groups) \u2014 only the first group is rendered"});
}

TEST(Provenance, CellsNameThePartAndMeasure) {
    HandlerBench bench;
    bench.context().current_part_id = "P1";
    bench.context().current_measure_number = "1";
    const auto cells = bench.run("<clef><sign>G</sign><line>2</line></clef>");
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[0].source_text(), "clef:G2 [p=P1,m=1]");
    EXPECT_EQ(cells[0].role(), "music_clef");
    EXPECT_EQ(cells[0].source_span(), kelvara::core::Span(0, 10));
}

}  // namespace

namespace {

// A multi-measure rest is written from its measures, each of which holds
// its own rest (a run of them is counted as the braille groups it): the
// print's grouping itself writes nothing and is not reported as lost.
TEST(MeasureStyle, AMultiMeasureRestWritesNothingOfItsOwn) {
    HandlerBench bench;
    const auto cells = bench.run(
        "<attributes><divisions>1</divisions><measure-style><multiple-rest>8</multiple-rest>"
        "</measure-style></attributes>");
    EXPECT_TRUE(cells.empty());
    EXPECT_TRUE(bench.warnings().empty());
}

}  // namespace
