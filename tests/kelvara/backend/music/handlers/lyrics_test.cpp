// Lyrics of a note: the marker form writes one word sign (345, BANA Music
// Braille Code 2015 Table 22) per lyric with the words in the source text;
// the inline form writes the syllables through the text path.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kelvara/backend/music/handlers/handler_bench.hpp"
#include "kelvara/backend/music/handlers/handlers.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace {

using music_test::dots_text;
using music_test::HandlerBench;
using music_test::source_texts;
using Json = nlohmann::ordered_json;
namespace handlers = kelvara::backend::music::handlers;

music_test::music::CellList lyrics_of(HandlerBench& bench, const char* note_xml) {
    const auto note = kelvara::core::safe_fromstring(note_xml);
    music_test::music::CellList cells;
    handlers::emit_lyrics(cells, bench.context(), *note);
    return cells;
}

struct LyricCase {
    const char* note;
    std::vector<std::string> labels;
};

// Converters from MIDI leave the file's text events as syllables: a label
// ending with a colon, or a number. Neither is sung: it is left out, and each
// text is warned once a part; words, punctuated words and an ellipsis stay.
TEST(LyricsMarker, SyllablesThatAreLabelsOrNumbersAreLeftOut) {
    struct Case {
        std::vector<const char*> texts;
        std::vector<std::string> written;
        std::vector<std::string> warned;
    };
    const std::vector<Case> cases = {
        {{"creator: ", "creator:", "la"},
         {"lyric[1/single]:la [p=P1,m=1]"},
         {"lyric syllable 'creator:' is not written: a label, no sung syllable"}},
        {{"5,2", "1.", "6 100"},
         {},
         {"lyric syllable '5,2' is not written: a number, no sung syllable",
          "lyric syllable '1.' is not written: a number, no sung syllable",
          "lyric syllable '6 100' is not written: a number, no sung syllable"}},
        {{"\u5408\uFF1A"},
         {},
         {"lyric syllable '\u5408\uFF1A' is not written: a label, no sung syllable"}},
        {{"...", "said:x", "day,", "2nd", "Ju-"},
         {"lyric[1/single]:... [p=P1,m=1]", "lyric[1/single]:said:x [p=P1,m=1]",
          "lyric[1/single]:day, [p=P1,m=1]", "lyric[1/single]:2nd [p=P1,m=1]",
          "lyric[1/single]:Ju- [p=P1,m=1]"},
         {}},
    };
    for (const Case& c : cases) {
        HandlerBench bench;
        bench.context().current_part_id = "P1";
        bench.context().current_measure_number = "1";
        std::vector<std::string> written;
        for (const char* text : c.texts) {
            const std::string xml =
                std::string("<note><lyric><text>") + text + "</text></lyric></note>";
            for (const std::string& label : source_texts(lyrics_of(bench, xml.c_str()))) {
                written.push_back(label);
            }
        }
        EXPECT_EQ(written, c.written) << c.texts.front();
        EXPECT_EQ(bench.warning_messages(), c.warned) << c.texts.front();
    }
}

// A MIDI file's text event (a credit, a track's label) that a converter
// puts on the part's first note is the part's only syllable and has several
// words: it is left out and warned. A syllable of several words beside
// others (a verse number and its first syllable), one word alone, or one
// text off the first note is sung and written.
TEST(LyricsMarker, ATextEventOnThePartsFirstNoteIsLeftOut) {
    const auto note = [](const char* step, const std::string& lyrics) {
        return std::string("<note><pitch><step>") + step +
               "</step><octave>4</octave></pitch><type>quarter</type>" + lyrics + "</note>";
    };
    const auto lyric = [](const char* text) {
        return std::string("<lyric number=\"1\"><text>") + text + "</text></lyric>";
    };
    const std::string rest = "<note><rest/><type>quarter</type></note>";
    struct Case {
        const char* name;
        std::string measure;
        std::size_t written;
        std::size_t warned;
    };
    const std::vector<Case> cases = {
        {"credit twice on the first note",
         note("C", lyric("Jim Redfarn") + lyric("Jim Redfarn")) + note("D", ""), 0, 1},
        {"label after a first rest", rest + note("C", lyric("note track  ")) + note("D", ""), 0, 1},
        {"verse number with the first syllable",
         note("C", lyric("1. Twin")) + note("D", lyric("kle")), 2, 0},
        {"one word alone", note("C", lyric("Hey!")) + note("D", ""), 1, 0},
        {"several words off the first note", note("C", "") + note("D", lyric("by and")), 1, 0},
    };
    for (const Case& c : cases) {
        HandlerBench bench;
        const auto cells =
            bench.run("<part id=\"P1\"><measure number=\"1\">" + c.measure + "</measure></part>");
        std::size_t markers = 0;
        for (const auto& cell : cells) {
            if (cell.role() == std::optional<std::string>("music_lyric_marker")) ++markers;
        }
        EXPECT_EQ(markers, c.written) << c.name;
        EXPECT_EQ(bench.warnings().size(), c.warned) << c.name;
    }
}

// A note sings one syllable in each verse: the same text again for the same
// verse (a MIDI importer's copy) is written once, warned once a part; the
// same text in another verse, or another text, is written.
TEST(LyricsMarker, ASyllableRepeatedForOneVerseIsWrittenOnce) {
    const std::vector<LyricCase> cases = {
        {"<note><lyric number=\"1\"><text>Aaa</text></lyric>"
         "<lyric number=\"1\"><text>Aaa</text></lyric><lyric><text> Aaa</text></lyric></note>",
         {"lyric[1/single]:Aaa [p=P1,m=1]"}},
        {"<note><lyric number=\"1\"><text>la</text></lyric>"
         "<lyric number=\"2\"><text>la</text></lyric>"
         "<lyric number=\"1\"><text>lo</text></lyric></note>",
         {"lyric[1/single]:la [p=P1,m=1]", "lyric[2/single]:la [p=P1,m=1]",
          "lyric[1/single]:lo [p=P1,m=1]"}},
    };
    HandlerBench bench;
    bench.context().current_part_id = "P1";
    bench.context().current_measure_number = "1";
    for (const LyricCase& c : cases) {
        EXPECT_EQ(source_texts(lyrics_of(bench, c.note)), c.labels) << c.note;
    }
    // The first note's copies warn; a second such note in the part does not.
    lyrics_of(bench, cases[0].note);
    EXPECT_EQ(
        bench.warning_messages(),
        std::vector<std::string>{"a syllable given twice for one verse of a note is written once"});
}

TEST(LyricsMarker, OneWordSignPerLyricWithTheWordsInTheSourceText) {
    const std::vector<LyricCase> cases = {
        {"<note><lyric number=\"2\"><syllabic>begin</syllabic><text>Hap</text></lyric></note>",
         {"lyric[2/begin]:Hap [p=P1,m=1]"}},
        {"<note><lyric><text>la</text></lyric></note>", {"lyric[1/single]:la [p=P1,m=1]"}},
        {"<note><lyric number=\" \"><text> la </text></lyric></note>",
         {"lyric[1/single]:la [p=P1,m=1]"}},
        {"<note><lyric><syllabic/><text>la</text></lyric></note>", {"lyric[1/]:la [p=P1,m=1]"}},
        {"<note><lyric><syllabic>END</syllabic><text>py</text></lyric></note>",
         {"lyric[1/end]:py [p=P1,m=1]"}},
        {"<note><lyric number=\"1\"><text>day</text></lyric>"
         "<lyric number=\"2\"><text>night</text></lyric></note>",
         {"lyric[1/single]:day [p=P1,m=1]", "lyric[2/single]:night [p=P1,m=1]"}},
        {"<note><lyric><text/></lyric><lyric><text>  </text></lyric><lyric/></note>", {}},
    };
    for (const LyricCase& c : cases) {
        HandlerBench bench;
        bench.context().current_part_id = "P1";
        bench.context().current_measure_number = "1";
        const auto cells = lyrics_of(bench, c.note);
        EXPECT_EQ(source_texts(cells), c.labels) << c.note;
        ASSERT_EQ(cells.size(), c.labels.size()) << c.note;
        for (const auto& cell : cells) {
            EXPECT_EQ(dots_text({cell}), "345");
            EXPECT_EQ(cell.role(), "music_lyric_marker");
        }
        EXPECT_TRUE(bench.warnings().empty()) << c.note;
    }
}

TEST(Lyrics, SwitchedOffWritesNothingWhateverTheForm) {
    HandlerBench bench(Json{{"music.show_lyrics", false}, {"music.lyrics_form", "below_score"}});
    EXPECT_TRUE(lyrics_of(bench, "<note><lyric><text>la</text></lyric></note>").empty());
    EXPECT_TRUE(bench.warnings().empty());
}

TEST(Lyrics, UnknownFormIsReportedOnceAndFallsBackToMarkers) {
    HandlerBench bench(Json{{"music.lyrics_form", "below_score"}});
    EXPECT_EQ(dots_text(lyrics_of(bench, "<note><lyric><text>la</text></lyric></note>")), "345");
    EXPECT_TRUE(lyrics_of(bench, "<note/>").empty());
    EXPECT_EQ(bench.warning_messages(),
              std::vector<std::string>(1,
                                       "music.lyrics_form='below_score' needs renderer "
                                       "support (handled: 'marker' / 'inline'); falling back "
                                       "to marker"));
}

TEST(LyricsInline, SyllablesGoThroughTheTextPath) {
    HandlerBench bench(Json{{"music.lyrics_form", "inline"}});
    std::vector<std::string> seen;
    bench.backend().options.inline_text_translator =
        kelvara::core::InlineTextTranslator::from_function([&seen](std::string_view text) {
            seen.emplace_back(text);
            return std::vector<kelvara::ir::BrailleCell>{
                kelvara::ir::BrailleCell({1, 2, 5}, "latin", kelvara::core::Span(0, 1), "H")};
        });
    const auto cells =
        lyrics_of(bench,
                  "<note><lyric number=\"1\"><text>Happy</text></lyric><lyric number=\"2\"><text/>"
                  "</lyric><lyric number=\"3\"><text>Glad</text></lyric></note>");
    EXPECT_EQ(seen, (std::vector<std::string>{"Happy", "Glad"}));
    ASSERT_EQ(cells.size(), 2u);
    for (const auto& cell : cells) {
        EXPECT_EQ(cell.role(), "music_lyric");
        EXPECT_EQ(cell.source_span(), kelvara::core::Span(0, 10));
        EXPECT_EQ(cell.source_text(), "H");
    }
    EXPECT_TRUE(bench.warnings().empty());
}

TEST(LyricsInline, WithoutATranslatorWarnsAndWritesMarkers) {
    HandlerBench bench(Json{{"music.lyrics_form", "inline"}});
    EXPECT_EQ(dots_text(lyrics_of(bench, "<note><lyric><text>la</text></lyric></note>")), "345");
    EXPECT_EQ(bench.warning_messages(),
              std::vector<std::string>{"music.lyrics_form='inline' needs the "
                                       "inline_text_translator (zh / latin frontend); none wired, "
                                       "falling back to marker"});
}

}  // namespace
