// The signs around a note: grace-note prefix, tuplet signs, ties, slurs,
// glissandos, ornaments, tremolos, fingerings and string techniques.
// Expected cells are those of the BANA Music Braille Code 2015; the test
// profile below spells them out by the Code's tables, independently of the
// shipped data files (whose entries are checked at the end).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "../music_fixtures.hpp"
#include "kelvara/backend/music/entry.hpp"
#include "kelvara/backend/music/handlers/handlers.hpp"
#include "kelvara/backend/music/utils.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/config/validator.hpp"
#include "kelvara/core/json_value_json.hpp"

namespace {

namespace km = kelvara::backend::music;
namespace kh = kelvara::backend::music::handlers;
using namespace kelvara_test::music;
using kelvara::core::Json;

// The Code's signs for the topics of these handlers.
cfg::BrailleProfileFields notation_fields() {
    cfg::BrailleProfileFields f = bana_fields();
    const auto table = [](std::vector<std::pair<const char*, const char*>> rows) {
        cfg::CellTable t;
        for (const auto& [entity, dots] : rows) t.insert_or_assign(entity, cells_of(dots));
        return t;
    };
    f.music.insert_or_assign(
        "tie", table({{"tie_between_single_notes", "4 14"}, {"tie_between_chords", "46 14"}}));
    f.music.insert_or_assign("slur", table({{"simple_short_slur", "14"},
                                            {"bracket_slur_opening", "56 12"},
                                            {"bracket_slur_closing", "45 23"},
                                            {"second_bracket_slur_opening", "6 56 12"},
                                            {"second_bracket_slur_closing", "6 45 23"}}));
    f.music.insert_or_assign("grouping", table({{"triplet_single_cell", "23"},
                                                {"triplet_three_cell", "456 25 3"},
                                                {"group_of_two_notes", "456 23 3"},
                                                {"group_of_ten_notes", "456 2 356 3"}}));
    f.music.insert_or_assign("ornaments", table({{"long_appoggiatura", "5 26"},
                                                 {"short_appoggiatura", "26"},
                                                 {"short_appoggiatura_doubled", "26 26"},
                                                 {"trill", "235"},
                                                 {"upper_mordent", "5 235"},
                                                 {"lower_mordent", "5 235 123"},
                                                 {"turn_between_notes", "256"},
                                                 {"inverted_turn_between_notes", "256 123"},
                                                 {"glissando_line_between_notes", "4 1"},
                                                 {"arpeggio_upward", "345 13"},
                                                 {"arpeggio_downward", "345 13 13"}}));
    f.music.insert_or_assign("tremolo", table({{"repetition_8ths", "45 12"},
                                               {"repetition_16ths", "45 123"},
                                               {"repetition_32nds", "45 2"},
                                               {"alternation_8ths", "46 12"},
                                               {"alternation_16ths", "46 123"},
                                               {"alternation_32nds", "46 2"}}));
    f.music.insert_or_assign("fingerings", table({{"first_finger", "1"},
                                                  {"second_finger", "12"},
                                                  {"third_finger", "123"},
                                                  {"fourth_finger", "2"},
                                                  {"fifth_finger", "13"}}));
    f.music.insert_or_assign("articulations", table({{"staccato", "236"},
                                                     {"staccatissimo", "6 236"},
                                                     {"mezzo_staccato", "5 236"},
                                                     {"tenuto", "456 236"},
                                                     {"accent", "46 236"},
                                                     {"strong_accent", "56 236"},
                                                     {"fermata", "126 123"}}));
    // Open string is the fingering cell for 0; the other string signs are
    // told apart here by their source texts.
    f.music.insert_or_assign("instruments.strings", table({{"open_string", "13"},
                                                           {"up_bow", "126 13"},
                                                           {"down_bow", "126 12"},
                                                           {"left_hand_thumb", "456 13"},
                                                           {"natural_harmonic", "345"},
                                                           {"artificial_harmonic", "345 345"}}));
    return f;
}

struct Run {
    std::string dots;
    std::string sources;  // the source texts, space-separated
    std::string warnings;
};

std::string sources_of(const km::CellList& cells) {
    std::string out;
    std::optional<std::string> last;
    // One source text per sign: consecutive cells of one sign share it.
    for (const auto& cell : cells) {
        if (cell.source_text() == last) continue;
        last = cell.source_text();
        if (!out.empty()) out += ' ';
        out += last.value_or("None");
    }
    return out;
}

enum class Entry { post_note, in_chord, appoggiatura, tuplet, articulations, ornaments, note };

// Runs the handler `entry` names on `elem`.
void emit_entry(Entry entry, km::CellList& cells, km::MusicBrailleContext& mctx,
                const kelvara::core::Element& elem) {
    switch (entry) {
        case Entry::post_note:
            kh::emit_notations_post_note(cells, mctx, elem, false);
            break;
        case Entry::in_chord:
            kh::emit_notations_post_note(cells, mctx, elem, true);
            break;
        case Entry::appoggiatura:
            kh::emit_appoggiatura(cells, mctx, elem);
            break;
        case Entry::tuplet:
            kh::emit_tuplet_marker(cells, mctx, elem);
            break;
        case Entry::articulations:
            kh::emit_articulations(cells, mctx, elem);
            break;
        case Entry::ornaments:
            kh::emit_ornaments_before_note(cells, mctx, elem);
            break;
        case Entry::note:
            kh::emit_note(cells, mctx, elem);
            break;
    }
}

// Runs one handler on `note_xml` with a profile of `features`.
Run run(Entry entry, const std::string& note_xml, const Json& features = Json::object()) {
    cfg::BrailleProfileFields f = notation_fields();
    f.features = features;
    const auto profile = std::make_shared<const cfg::BrailleProfile>(std::move(f));
    auto ctx = make_ctx();
    // What the features hold amiss is reported as the loader reports it.
    cfg::warn_feature_problems(*profile, "notation.json", *ctx.warnings);
    km::MusicBrailleContext mctx(*profile, ctx);
    km::CellList cells;
    const auto elem = xml(note_xml);
    emit_entry(entry, cells, mctx, *elem);
    for (const auto& cell : cells) EXPECT_EQ(cell.role()->rfind("music_", 0), 0u);
    return {dots_text(cells), sources_of(cells), messages(*ctx.warnings)};
}

std::string with_notations(const std::string& body) {
    return "<note><pitch><step>C</step><octave>4</octave></pitch><type>quarter</type>"
           "<notations>" +
           body + "</notations></note>";
}

std::string tuplet_note(const std::string& tuplet_type, const std::string& actual) {
    return "<note><pitch><step>C</step><octave>4</octave></pitch><type>eighth</type>"
           "<time-modification><actual-notes>" +
           actual +
           "</actual-notes><normal-notes>2</normal-notes></time-modification>"
           "<notations><tuplet type=\"" +
           tuplet_type + "\"/></notations></note>";
}

struct Case {
    const char* name;
    Entry entry;
    std::string xml;
    Json features;
    Run expected;
};

void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const Run got = run(c.entry, c.xml, c.features);
        EXPECT_EQ(got.dots, c.expected.dots) << c.name;
        EXPECT_EQ(got.sources, c.expected.sources) << c.name;
        EXPECT_EQ(got.warnings, c.expected.warnings) << c.name;
    }
}

const Json kDefaults = Json::object();
const Json kNoOrnaments = {{"music", {{"show_ornaments", false}}}};

TEST(GraceNotes, AppoggiaturaSignBeforeTheNote) {
    check({
        {"no slash: long appoggiatura",
         Entry::appoggiatura,
         "<note><grace/></note>",
         kDefaults,
         {"5-26", "appoggiatura:long", ""}},
        {"slash yes, in capitals with blanks",
         Entry::appoggiatura,
         "<note><grace slash=\" YES \"/></note>",
         kDefaults,
         {"26", "appoggiatura:short", ""}},
        {"slash true is not yes",
         Entry::appoggiatura,
         "<note><grace slash=\"true\"/></note>",
         kDefaults,
         {"5-26", "appoggiatura:long", ""}},
        {"no grace", Entry::appoggiatura, "<note/>", kDefaults, {"", "", ""}},
        {"ornaments switched off",
         Entry::appoggiatura,
         "<note><grace/></note>",
         kNoOrnaments,
         {"", "", ""}},
    });
}

// The grace signs of every note of `notes` (a measure's children), each
// note's dots apart by "|", as the walk writes them with the measure set; a
// chord member is written as an interval, without one, and is passed over.
std::string grace_signs_in_measure(const std::string& notes) {
    cfg::BrailleProfileFields f = notation_fields();
    const auto profile = std::make_shared<const cfg::BrailleProfile>(std::move(f));
    auto ctx = make_ctx();
    km::MusicBrailleContext mctx(*profile, ctx);
    const auto measure = xml("<measure>" + notes + "</measure>");
    mctx.current_measure = measure.get();
    std::string out;
    for (const auto& child : measure->children) {
        if (!child || child->tag != "note" || km::find_child(*child, "chord")) continue;
        km::CellList cells;
        kh::emit_appoggiatura(cells, mctx, *child);
        if (!out.empty()) out += '|';
        out += dots_text(cells);
    }
    return out;
}

std::string grace(const std::string& voice = "1", const std::string& extra = "") {
    return "<note><grace slash=\"yes\"/>" + extra + "<voice>" + voice + "</voice></note>";
}
std::string principal(const std::string& voice = "1") {
    return "<note><voice>" + voice + "</voice></note>";
}
std::string times(int n, const std::string& note) {
    std::string out;
    for (int i = 0; i < n; ++i) out += note;
    return out;
}

TEST(GraceNotes, ARunOfMoreThanFourDoublesTheSignBeforeItsFirstAndSinglesItBeforeItsLast) {
    const struct {
        const char* name;
        std::string notes;
        const char* expected;
    } cases[] = {
        {"four: the sign before each", times(4, grace()) + principal(), "26|26|26|26|"},
        {"five: doubled, none between, single before the last", times(5, grace()) + principal(),
         "26-26||||26|"},
        {"unslashed: the long sign before each",
         times(5, "<note><grace/><voice>1</voice></note>") + principal(),
         "5-26|5-26|5-26|5-26|5-26|"},
        {"a long appoggiatura in the run: the sign before each",
         times(2, grace()) + "<note><grace/><voice>1</voice></note>" + times(2, grace()) +
             principal(),
         "26|26|5-26|26|26|"},
        {"a chord counts once: four heads, its member written as an interval",
         grace() + grace() + grace("1", "<chord/>") + times(2, grace()) + principal(),
         "26|26|26|26|"},
        {"another voice's notes between do not break the run",
         times(3, grace()) + "<backup/>" + principal("2") + "<forward/>" + times(2, grace()) +
             principal(),
         "26-26|||||26|"},
        {"a principal note ends the run", times(3, grace()) + principal() + times(3, grace()),
         "26|26|26||26|26|26"},
    };
    for (const auto& c : cases) EXPECT_EQ(grace_signs_in_measure(c.notes), c.expected) << c.name;
}

TEST(Tuplets, SignOnTheFirstNoteInEitherTripletForm) {
    const Json three_cell = {{"music", {{"tuplet_form", "three_cell"}}}};
    const Json unknown_form = {{"music", {{"tuplet_form", "one"}}}};
    check({
        {"triplet, single-cell form by default",
         Entry::tuplet,
         tuplet_note("start", "3"),
         kDefaults,
         {"23", "tuplet:3", ""}},
        {"triplet, three-cell form",
         Entry::tuplet,
         tuplet_note("start", "3"),
         three_cell,
         {"456-25-3", "tuplet:3", ""}},
        {"unknown form falls back to the single cell",
         Entry::tuplet,
         tuplet_note("start", "3"),
         unknown_form,
         {"23", "tuplet:3",
          "music.tuplet_form='one' is not supported (only 'single_cell' and 'three_cell' are "
          "supported); "
          "falling back"}},
        {"the form does not matter for five (the unknown form is still reported)",
         Entry::tuplet,
         tuplet_note("start", "5"),
         unknown_form,
         {"456-26-3", "tuplet:5",
          "music.tuplet_form='one' is not supported (only 'single_cell' and 'three_cell' are "
          "supported); falling back"}},
        {"two notes",
         Entry::tuplet,
         tuplet_note("start", "2"),
         kDefaults,
         {"456-23-3", "tuplet:2", ""}},
        {"ten notes",
         Entry::tuplet,
         tuplet_note("start", "10"),
         kDefaults,
         {"456-2-356-3", "tuplet:10", ""}},
        {"four notes",
         Entry::tuplet,
         tuplet_note("start", "4"),
         kDefaults,
         {"456-256-3", "tuplet:4", ""}},
        {"eleven notes",
         Entry::tuplet,
         tuplet_note("start", "11"),
         kDefaults,
         {"456-2-2-3", "tuplet:11", ""}},
        {"one note",
         Entry::tuplet,
         tuplet_note("start", "1"),
         kDefaults,
         {"456-2-3", "tuplet:1", ""}},
        {"zero notes",
         Entry::tuplet,
         tuplet_note("start", "0"),
         kDefaults,
         {"456-356-3", "tuplet:0", ""}},
        {"count not an integer",
         Entry::tuplet,
         tuplet_note("start", "three"),
         kDefaults,
         {"", "", ""}},
        {"inner or last note", Entry::tuplet, tuplet_note("stop", "3"), kDefaults, {"", "", ""}},
        {"no time modification",
         Entry::tuplet,
         with_notations("<tuplet type=\"start\"/>"),
         kDefaults,
         {"", "", ""}},
        {"a stop listed first hides the start",
         Entry::tuplet,
         "<note><time-modification><actual-notes>3</actual-notes></time-modification>"
         "<notations><tuplet type=\"stop\"/><tuplet type=\"start\"/></notations></note>",
         kDefaults,
         {"", "", ""}},
    });
}

TEST(NoteNotations, TiesSlursAndGlissandosWhereTheyStart) {
    check({
        {"no notations", Entry::post_note, "<note/>", kDefaults, {"", "", ""}},
        {"stop then start tie: one tie",
         Entry::post_note,
         with_notations("<tied type=\"stop\"/><tied type=\"start\"/>"),
         kDefaults,
         {"4-14", "tie", ""}},
        // The chord writes its written note's tie and slurs after its
        // intervals; slurs are planned over the voice (Slurs tests below).
        {"written note of a chord: tie and slur are the chord's",
         Entry::in_chord,
         with_notations("<tied type=\"start\"/><slur type=\"start\"/>"),
         kDefaults,
         {"", "", ""}},
        {"slur stop writes nothing",
         Entry::post_note,
         with_notations("<slur type=\"stop\"/>"),
         kDefaults,
         {"", "", ""}},
        {"glissando start",
         Entry::post_note,
         with_notations("<glissando type=\" Start\"/>"),
         kDefaults,
         {"4-1", "glissando", ""}},
        {"glissando stop",
         Entry::post_note,
         with_notations("<glissando type=\"stop\"/>"),
         kDefaults,
         {"", "", ""}},
        {"glissando with ornaments off; the tie stays",
         Entry::post_note,
         with_notations("<glissando type=\"start\"/><tied type=\"start\"/>"),
         kNoOrnaments,
         {"4-14", "tie", ""}},
        {"signs in a second notations element are not read",
         Entry::post_note,
         "<note><notations/><notations><ornaments><trill-mark/></ornaments>"
         "<technical><fingering>1</fingering></technical></notations></note>",
         kDefaults,
         {"", "", ""}},
        // The tie follows the fingering of its note; the trill stands
        // before the note and is not among the signs after it.
        {"fixed order: fermata, tremolo, fingering, technique, tie, glissando",
         Entry::post_note,
         with_notations("<technical><up-bow/><fingering>2</fingering></technical>"
                        "<ornaments><trill-mark/><tremolo>1</tremolo></ornaments>"
                        "<glissando type=\"start\"/><tied type=\"start\"/><fermata/>"),
         kDefaults,
         {"126-123-45-12-12-126-13-4-14-4-1",
          "fermata tremolo:single:1 finger:2 technical:up-bow tie glissando", ""}},
        {"a notation without a sign here is reported",
         Entry::post_note,
         with_notations("<non-arpeggiate/>"),
         kDefaults,
         {"", "", "<notations><non-arpeggiate/></notations> has no sign here; it is not written"}},
        {"the arpeggio is written before the note, not after it",
         Entry::post_note,
         with_notations("<arpeggiate/>"),
         kDefaults,
         {"", "", ""}},
    });
}

TEST(Articulations, StaccatoAccentAndFermata) {
    const auto articulations = [](const std::string& body) {
        return with_notations("<articulations>" + body + "</articulations>");
    };
    check({
        {"staccato",
         Entry::articulations,
         articulations("<staccato/>"),
         kDefaults,
         {"236", "staccato", ""}},
        {"accent",
         Entry::articulations,
         articulations("<accent placement=\"above\"/>"),
         kDefaults,
         {"46-236", "accent", ""}},
        {"tenuto and staccato in document order",
         Entry::articulations,
         articulations("<tenuto/><staccato/>"),
         kDefaults,
         {"456-236-236", "tenuto staccato", ""}},
        {"staccatissimo, mezzo staccato, strong accent",
         Entry::articulations,
         articulations("<staccatissimo/><detached-legato/><strong-accent/>"),
         kDefaults,
         {"6-236-5-236-56-236", "staccatissimo detached-legato strong-accent", ""}},
        // No sign is written for a breath mark or a caesura, and it is said.
        {"no sign for a breath mark",
         Entry::articulations,
         articulations("<breath-mark/>"),
         kDefaults,
         {"", "",
          "<articulations><breath-mark/></articulations> has no sign here; it is not written"}},
        {"no sign for a caesura",
         Entry::articulations,
         articulations("<caesura/>"),
         kDefaults,
         {"", "", "<articulations><caesura/></articulations> has no sign here; it is not written"}},
        {"articulations are not signs after the note",
         Entry::post_note,
         articulations("<staccato/>"),
         kDefaults,
         {"", "", ""}},
        {"fermata after the note",
         Entry::post_note,
         with_notations("<fermata type=\"upright\"/>"),
         kDefaults,
         {"126-123", "fermata", ""}},
        {"fermata is not a sign before the note",
         Entry::articulations,
         with_notations("<fermata/>"),
         kDefaults,
         {"", "", ""}},
        // The whole note: articulations before the accidental and octave mark,
        // the fermata after the note.
        {"in the note's cell order",
         Entry::note,
         "<note><pitch><step>C</step><alter>1</alter><octave>4</octave></pitch>"
         "<type>quarter</type><accidental>sharp</accidental><notations><fermata/>"
         "<articulations><staccato/><accent/></articulations></notations></note>",
         kDefaults,
         {"236-46-236-146-5-1456-126-123", "staccato accent sharp fourth_octave C4 fermata", ""}},
    });
}

TEST(NoteNotations, InTheirPlacesAroundAWrittenNote) {
    const std::string grace_note =
        "<note><grace/><pitch><step>D</step><octave>4</octave></pitch><type>eighth</type>"
        "<notations><slur type=\"start\"/><glissando type=\"start\"/></notations></note>";
    check({
        // Grace prefix and tuplet sign before the octave mark; dots before the
        // signs after the note.
        {"grace note in a triplet, dotted",
         Entry::note,
         "<note><grace slash=\"yes\"/><pitch><step>C</step><octave>4</octave></pitch>"
         "<type>eighth</type><dot/><time-modification><actual-notes>3</actual-notes>"
         "</time-modification><notations><tuplet type=\"start\"/><tied type=\"start\"/>"
         "</notations></note>",
         kDefaults,
         {"26-23-5-145-3-4-14", "appoggiatura:short tuplet:3 fourth_octave C4 dot tie", ""}},
        {"grace note, ornaments off: the note, no glissando",
         Entry::note,
         grace_note,
         kNoOrnaments,
         {"5-15", "fourth_octave D4", ""}},
        {"a tuplet starting on a rest: the triplet sign before the rest",
         Entry::note,
         "<note><rest/><type>eighth</type><time-modification><actual-notes>3</actual-notes>"
         "</time-modification><notations><tuplet type=\"start\"/></notations></note>",
         kDefaults,
         {"23-1346", "tuplet:3 rest:eighth", ""}},
    });
}

std::string ornaments(const std::string& body) {
    return with_notations("<ornaments>" + body + "</ornaments>");
}

TEST(Ornaments, TrillMordentTurnAndTheirInvertedForms) {
    const std::string not_in_set =
        "/></ornaments> not in M6 ornament set (trill/turn/mordent + inverted forms)";
    check({
        {"trill then wavy line",
         Entry::ornaments,
         ornaments("<trill-mark/><wavy-line/>"),
         kDefaults,
         {"235", "trill-mark", "<ornaments><wavy-line" + not_in_set}},
        {"turn, its accidental mark skipped",
         Entry::ornaments,
         ornaments("<turn/><accidental-mark>sharp</accidental-mark>"),
         kDefaults,
         {"256", "turn", ""}},
        {"inverted turn",
         Entry::ornaments,
         ornaments("<inverted-turn/>"),
         kDefaults,
         {"256-123", "inverted-turn", ""}},
        // MusicXML's mordent (with the stroke: the note below) is the
        // Code's mordent; its inverted mordent (the note above) is the
        // Code's short trill.
        {"mordent is the mordent",
         Entry::ornaments,
         ornaments("<mordent/>"),
         kDefaults,
         {"5-235-123", "mordent", ""}},
        {"inverted mordent is the short trill",
         Entry::ornaments,
         ornaments("<inverted-mordent/>"),
         kDefaults,
         {"5-235", "inverted-mordent", ""}},
        // The tremolo is no ornament sign before the note: it follows it.
        {"a tremolo is not written before the note",
         Entry::ornaments,
         ornaments("<trill-mark/><tremolo>3</tremolo>"),
         kDefaults,
         {"235", "trill-mark", ""}},
        {"delayed turn",
         Entry::ornaments,
         ornaments("<delayed-turn/>"),
         kDefaults,
         {"", "", "<ornaments><delayed-turn" + not_in_set}},
        {"ornaments off: no sign and no warning",
         Entry::ornaments,
         ornaments("<trill-mark/><delayed-turn/><tremolo>3</tremolo>"),
         kNoOrnaments,
         {"", "", ""}},
    });
}

// The arpeggio signs (New International Manual, Table 11): upward 345-13,
// downward 345-13-13, once before the chord and ahead of its other
// ornaments.
TEST(Ornaments, ArpeggioUpOrDownBeforeTheOtherOrnaments) {
    check({
        {"a line without a direction spreads upward",
         Entry::ornaments,
         with_notations("<arpeggiate/>"),
         kDefaults,
         {"345-13", "arpeggio:up", ""}},
        {"up as written",
         Entry::ornaments,
         with_notations("<arpeggiate direction=\" Up\"/>"),
         kDefaults,
         {"345-13", "arpeggio:up", ""}},
        {"the arrow down",
         Entry::ornaments,
         with_notations("<arpeggiate direction=\"down\" number=\"1\"/>"),
         kDefaults,
         {"345-13-13", "arpeggio:down", ""}},
        {"before a trill printed ahead of it",
         Entry::ornaments,
         with_notations("<ornaments><trill-mark/></ornaments><arpeggiate/>"),
         kDefaults,
         {"345-13-235", "arpeggio:up trill-mark", ""}},
        {"ornaments off: no sign",
         Entry::ornaments,
         with_notations("<arpeggiate/>"),
         kNoOrnaments,
         {"", "", ""}},
    });
}

TEST(Tremolo, RepetitionAndAlternationByStrokes) {
    const auto tremolo = [](const std::string& attrs, const std::string& text) {
        return ornaments("<tremolo" + attrs + ">" + text + "</tremolo>");
    };
    check({
        {"three strokes, no type",
         Entry::post_note,
         tremolo("", "3"),
         kDefaults,
         {"45-2", "tremolo:single:3", ""}},
        {"start in capitals, two strokes",
         Entry::post_note,
         tremolo(" type=\"START\"", "2"),
         kDefaults,
         {"46-123", "tremolo:start:2", ""}},
        {"its partner stop",
         Entry::post_note,
         tremolo(" type=\"stop\"", "2"),
         kDefaults,
         {"", "", ""}},
        {"empty: one stroke",
         Entry::post_note,
         tremolo("", ""),
         kDefaults,
         {"45-12", "tremolo:single:1", ""}},
        {"a word counts one",
         Entry::post_note,
         tremolo("", "three"),
         kDefaults,
         {"45-12", "tremolo:single:1", ""}},
        {"a decimal counts one",
         Entry::post_note,
         tremolo("", "3.0"),
         kDefaults,
         {"45-12", "tremolo:single:1", ""}},
        {"zero strokes",
         Entry::post_note,
         tremolo("", "0"),
         kDefaults,
         {"", "", "tremolo with 0 strokes is not supported (only 1 to 5 strokes are)"}},
        {"six strokes",
         Entry::post_note,
         tremolo("", " 6 "),
         kDefaults,
         {"", "", "tremolo with 6 strokes is not supported (only 1 to 5 strokes are)"}},
        {"a count past 64 bits is named as written",
         Entry::post_note,
         tremolo("", "+0099999999999999999999"),
         kDefaults,
         {"", "",
          "tremolo with 99999999999999999999 strokes is not supported (only 1 to 5 strokes are)"}},
        {"unmeasured",
         Entry::post_note,
         tremolo(" type=\"unmeasured\"", "3"),
         kDefaults,
         {"", "", "<tremolo type='unmeasured'/> not supported in M6"}},
        {"empty type",
         Entry::post_note,
         tremolo(" type=\"\"", "3"),
         kDefaults,
         {"", "", "unknown tremolo type ''"}},
        // The ornaments stand before the note, the tremolo after it.
        {"after the note, apart from the ornaments",
         Entry::post_note,
         ornaments("<trill-mark/><tremolo>1</tremolo><mordent/>"),
         kDefaults,
         {"45-12", "tremolo:single:1", ""}},
        {"the ornaments beside it stand before the note",
         Entry::ornaments,
         ornaments("<trill-mark/><tremolo>1</tremolo><mordent/>"),
         kDefaults,
         {"235-5-235-123", "trill-mark mordent", ""}},
    });
}

std::string technical(const std::string& body) {
    return with_notations("<technical>" + body + "</technical>");
}

TEST(Technique, FingeringsThenStringTechniques) {
    const Json no_fingering = {{"music", {{"show_fingering", false}}}};
    const Json no_strings = {{"music", {{"show_string_techniques", false}}}};
    check({
        {"finger 3 with blanks",
         Entry::post_note,
         technical("<fingering> 3 </fingering>"),
         kDefaults,
         {"123", "finger:3", ""}},
        {"fingers 1 and 3 as two elements",
         Entry::post_note,
         technical("<fingering>1</fingering><fingering>3</fingering>"),
         kDefaults,
         {"1-123", "finger:1 finger:3", ""}},
        {"finger 6",
         Entry::post_note,
         technical("<fingering>6</fingering>"),
         kDefaults,
         {"", "", "<fingering>'6'</fingering> is not a finger number from 1 to 5; skipped"}},
        {"empty fingering",
         Entry::post_note,
         technical("<fingering/>"),
         kDefaults,
         {"", "", "<fingering>''</fingering> is not a finger number from 1 to 5; skipped"}},
        {"fingering off: string signs stay",
         Entry::post_note,
         technical("<fingering>6</fingering><fingering>2</fingering><open-string/>"),
         no_fingering,
         {"13", "technical:open-string", ""}},
        {"string techniques off",
         Entry::post_note,
         technical("<up-bow/><fingering>2</fingering>"),
         no_strings,
         {"12", "finger:2", ""}},
        {"up-bow written after the fingering",
         Entry::post_note,
         technical("<up-bow/><fingering>2</fingering>"),
         kDefaults,
         {"12-126-13", "finger:2 technical:up-bow", ""}},
        {"bowing, thumb and open string in document order",
         Entry::post_note,
         technical("<down-bow/><thumb-position/><open-string/>"),
         kDefaults,
         {"126-12-456-13-13", "technical:down-bow technical:thumb-position technical:open-string",
          ""}},
        {"artificial harmonic",
         Entry::post_note,
         technical("<harmonic><artificial/></harmonic>"),
         kDefaults,
         {"345-345", "technical:harmonic", ""}},
        {"natural harmonic",
         Entry::post_note,
         technical("<harmonic/>"),
         kDefaults,
         {"345", "technical:harmonic", ""}},
        {"pluck and fret write nothing",
         Entry::post_note,
         technical("<pluck>p</pluck><fret>3</fret>"),
         kDefaults,
         {"", "", ""}},
    });
}

TEST(NoteNotations, CellsCarryTheScorePositionAndSpan) {
    const auto profile = std::make_shared<const cfg::BrailleProfile>(notation_fields());
    auto ctx = make_ctx();
    km::MusicBrailleContext mctx(*profile, ctx);
    mctx.span = kelvara::core::Span(3, 9);
    mctx.current_part_id = "P1";
    mctx.current_measure_number = "12";
    km::CellList cells;
    kh::emit_notations_post_note(cells, mctx, *xml(with_notations("<tied type=\"start\"/>")));
    EXPECT_EQ(trace_text(cells), "music_tie@3,9:tie [p=P1,m=12] music_tie@3,9:tie [p=P1,m=12]");
}

// Against a profile whose music tables lack these topics, every sign is
// left out and named in one MUSIC_UNKNOWN_ENTITY warning, so a gap in the
// tables cannot drop a sign unnoticed.
TEST(NoteNotations, AProfileWithoutTheEntriesWarnsForEverySignItLeavesOut) {
    struct Gap {
        const char* name;
        Entry entry;
        std::string xml;
        std::vector<std::string> missing;  // "topic entity", in writing order
    };
    const std::vector<Gap> gaps = {
        {"tie",
         Entry::post_note,
         with_notations("<tied type=\"start\"/>"),
         {"tie tie_between_single_notes"}},
        {"fermata and glissando",
         Entry::post_note,
         with_notations("<fermata/><glissando type=\"start\"/>"),
         {"articulations fermata", "ornaments glissando_line_between_notes"}},
        {"trill",
         Entry::ornaments,
         with_notations("<ornaments><trill-mark/></ornaments>"),
         {"ornaments trill"}},
        {"tremolo",
         Entry::post_note,
         with_notations("<ornaments><tremolo>2</tremolo></ornaments>"),
         {"tremolo repetition_16ths"}},
        {"fingering and bowing",
         Entry::post_note,
         with_notations("<technical><up-bow/><fingering>4</fingering></technical>"),
         {"fingerings fourth_finger", "instruments.strings up_bow"}},
        {"staccato and accent",
         Entry::articulations,
         with_notations("<articulations><staccato/><accent/></articulations>"),
         {"articulations staccato", "articulations accent"}},
        {"triplet", Entry::tuplet, tuplet_note("start", "3"), {"grouping triplet_single_cell"}},
        {"grace note",
         Entry::appoggiatura,
         "<note><grace slash=\"yes\"/></note>",
         {"ornaments short_appoggiatura"}},
    };
    const auto profile = bana_profile();
    for (const Gap& gap : gaps) {
        auto ctx = make_ctx();
        km::MusicBrailleContext mctx(*profile, ctx);
        km::CellList cells;
        const auto elem = xml(gap.xml);
        emit_entry(gap.entry, cells, mctx, *elem);
        EXPECT_TRUE(cells.empty()) << gap.name;
        std::string expected_codes, expected_messages;
        for (const std::string& ref : gap.missing) {
            const std::size_t blank = ref.find(' ');
            expected_codes +=
                (expected_codes.empty() ? "" : " ") + std::string("MUSIC_UNKNOWN_ENTITY");
            expected_messages += (expected_messages.empty() ? "" : " | ") + std::string("no ") +
                                 ref.substr(0, blank) + " entry for " + ref.substr(blank + 1) +
                                 "; the sign is left out (the profile's music tables are "
                                 "incomplete)";
        }
        EXPECT_EQ(codes(*ctx.warnings), expected_codes) << gap.name;
        EXPECT_EQ(messages(*ctx.warnings), expected_messages) << gap.name;
    }
}

// The shipped profiles hold the Code's cells for these signs.
TEST(NoteNotations, ShippedTablesHoldTheCodesSigns) {
    struct Entry {
        const char* topic;
        const char* entity;
        const char* dots;
    };
    const std::vector<Entry> entries = {
        {"tie", "tie_between_single_notes", "4 14"},
        {"tie", "tie_between_chords", "46 14"},
        {"slur", "simple_short_slur", "14"},
        {"slur", "bracket_slur_opening", "56 12"},
        {"slur", "bracket_slur_closing", "45 23"},
        {"slur", "second_bracket_slur_opening", "6 56 12"},
        {"slur", "second_bracket_slur_closing", "6 45 23"},
        {"grouping", "triplet_single_cell", "23"},
        {"grouping", "triplet_three_cell", "456 25 3"},
        {"ornaments", "long_appoggiatura", "5 26"},
        {"ornaments", "short_appoggiatura", "26"},
        {"ornaments", "short_appoggiatura_doubled", "26 26"},
        {"ornaments", "trill", "235"},
        {"ornaments", "arpeggio_upward", "345 13"},
        {"ornaments", "arpeggio_downward", "345 13 13"},
        {"fingerings", "first_finger", "1"},
        {"fingerings", "second_finger", "12"},
        {"fingerings", "third_finger", "123"},
        {"fingerings", "fourth_finger", "2"},
        {"fingerings", "fifth_finger", "13"},
        {"instruments.strings", "open_string", "13"},
        {"articulations", "staccato", "236"},
        {"articulations", "accent", "46 236"},
        {"articulations", "tenuto", "456 236"},
        {"articulations", "fermata", "126 123"},
    };
    for (const std::string name : {"cn_current", "cn_ncb"}) {
        const auto profile = cfg::load_profile(name);
        for (const Entry& e : entries) {
            const cfg::Cells* cells = profile->music_cell(e.topic, e.entity);
            ASSERT_NE(cells, nullptr) << name << " " << e.topic << "/" << e.entity;
            EXPECT_EQ(*cells, cells_of(e.dots)) << name << " " << e.topic << "/" << e.entity;
        }
        // Every entity the handlers name is present.
        for (const char* entity : {"upper_mordent", "lower_mordent", "turn_between_notes",
                                   "inverted_turn_between_notes", "glissando_line_between_notes"}) {
            EXPECT_NE(profile->music_cell("ornaments", entity), nullptr) << name << " " << entity;
        }
        for (const char* kind : {"repetition", "alternation"}) {
            for (const char* value : {"8ths", "16ths", "32nds", "64ths", "128ths"}) {
                const std::string entity = std::string(kind) + "_" + value;
                EXPECT_NE(profile->music_cell("tremolo", entity), nullptr) << name << " " << entity;
            }
        }
        for (const char* entity :
             {"up_bow", "down_bow", "left_hand_thumb", "natural_harmonic", "artificial_harmonic"}) {
            EXPECT_NE(profile->music_cell("instruments.strings", entity), nullptr)
                << name << " " << entity;
        }
        EXPECT_NE(profile->music_cell("grouping", "group_of_two_notes"), nullptr);
        EXPECT_NE(profile->music_cell("grouping", "group_of_ten_notes"), nullptr);
    }
}

}  // namespace

namespace {

// A whole score through the backend's entry with the notation profile: the
// slurs are planned over its voices before it is walked.
Run run_score(const std::vector<std::string>& measures) {
    cfg::BrailleProfileFields f = notation_fields();
    cfg::CellTable in_accord;
    in_accord.insert_or_assign("full_measure_in_accord", cells_of("126 345"));
    f.music.insert_or_assign("in_accord", in_accord);
    const auto profile = std::make_shared<const cfg::BrailleProfile>(std::move(f));
    auto ctx = make_ctx();
    const auto tree = xml(score_of(measures));
    const km::CellList cells = km::translate_tree(tree, ctx, *profile, {});
    return {dots_text(cells), sources_of(cells), messages(*ctx.warnings)};
}

std::string slurred(const char* pitch, const char* type, const std::string& slurs,
                    const std::string& more = "") {
    return note(pitch, type, "<notations>" + slurs + "</notations>" + more);
}

const std::string kStart = "<slur type=\"start\"/>";
const std::string kStop = "<slur type=\"stop\"/>";

TEST(Slurs, ByTheNumberOfNotesTheyCover) {
    struct SlurCase {
        const char* name;
        std::vector<std::string> measures;
        const char* dots;
        const char* warnings;
    };
    const std::vector<SlurCase> cases = {
        {"two notes: one sign",
         {slurred("C4", "quarter", kStart) + slurred("D4", "quarter", kStop)},
         "5-1456-14-156",
         ""},
        {"four notes: a sign after each but the last",
         {slurred("C4", "eighth", kStart) + note("D4", "eighth") + note("E4", "eighth") +
          slurred("F4", "eighth", kStop)},
         "5-145-14-15-14-124-14-1245",
         ""},
        {"five notes: doubled after the first, single after the next-to-last",
         {slurred("C4", "eighth", kStart) + note("D4", "eighth") + note("E4", "eighth") +
          note("F4", "eighth") + slurred("G4", "eighth", kStop)},
         "5-145-14-14-15-124-1245-14-125",
         ""},
        // Rests do not count; bar lines do not stop a slur.
        {"across a rest and a bar line",
         {slurred("C4", "quarter", kStart) + rest("quarter") + note("D4"),
          note("E4") + note("F4") + slurred("G4", "quarter", kStop)},
         "5-1456-14-14-1236-156-0-1246-12456-14-1256",
         ""},
        // One slur ends where the next begins.
        {"two slurs meeting on a note",
         {slurred("C4", "quarter", kStart) + slurred("D4", "quarter", kStop + kStart) +
          slurred("E4", "quarter", kStop)},
         "5-1456-14-156-14-1246",
         ""},
        // Two slurs starting and ending together are one set of signs.
        {"two numbered slurs over the same notes",
         {slurred("C4", "quarter",
                  "<slur number=\"1\" type=\"start\"/><slur number=\"2\" "
                  "type=\"start\"/>") +
          slurred("D4", "quarter",
                  "<slur number=\"1\" type=\"stop\"/><slur number=\"2\" "
                  "type=\"stop\"/>")},
         "5-1456-14-156",
         ""},
        // A slur that never ends in its voice reaches the next note, said so.
        {"a slur left open",
         {slurred("C4", "quarter", kStart) + note("D4")},
         "5-1456-14-156",
         "slur number 1 does not end in its voice; written as a slur to the next note"},
        // A chord's slur follows its interval; a slurred, tied note writes
        // the slur before the tie.
        {"a slurred chord",
         {slurred("C4", "quarter", kStart) +
          "<note><chord/><pitch><step>E</step><octave>4</octave></pitch><type>quarter</type>"
          "</note>" +
          slurred("D4", "quarter", kStop)},
         "5-1456-346-14-156",
         ""},
        {"slurred and tied",
         {slurred("C4", "quarter", kStart + "<tied type=\"start\"/>") +
          slurred("C4", "quarter", kStop + "<tied type=\"stop\"/>")},
         "5-1456-14-4-14-1456",
         ""},
    };
    for (const SlurCase& c : cases) {
        const auto got = run_score(c.measures);
        EXPECT_EQ(got.dots, c.dots) << c.name;
        EXPECT_EQ(got.warnings, c.warnings) << c.name;
    }
}

// A slur with other slurs inside it or across it is the bracket slur (56-12
// before its first note, 45-23 after its last); the others keep the sign
// between notes (14), so the phrase is not read as ending at an inner slur.
TEST(Slurs, ASlurOverOtherSlursIsABracketSlur) {
    const auto numbered = [](const char* type, const char* number) {
        return std::string("<slur number=\"") + number + "\" type=\"" + type + "\"/>";
    };
    struct SlurCase {
        const char* name;
        std::vector<std::string> measures;
        const char* dots;
    };
    const std::vector<SlurCase> cases = {
        // Phrase C-G, inner D-E: 56-12 | 5 145 C | 15 D 14 | 124 E | 1245 F | 125 G 45-23.
        {"a short slur inside a phrase",
         {slurred("C4", "eighth", numbered("start", "1")) +
          slurred("D4", "eighth", numbered("start", "2")) +
          slurred("E4", "eighth", numbered("stop", "2")) + note("F4", "eighth") +
          slurred("G4", "eighth", numbered("stop", "1"))},
         "56-12-5-145-15-14-124-1245-125-45-23"},
        // Phrase of three notes over a slur of two: without the bracket the
        // two would be one run of signs.
        {"a short phrase over a slur on its first notes",
         {slurred("C4", "quarter", numbered("start", "1") + numbered("start", "2")) +
          slurred("D4", "quarter", numbered("stop", "2")) +
          slurred("E4", "quarter", numbered("stop", "1"))},
         "56-12-5-1456-14-156-1246-45-23"},
        // Crossing slurs C-E and D-F: the first (earlier of two as long) is
        // the bracket; D-F writes 14 after D and E.
        {"two slurs crossing",
         {slurred("C4", "quarter", numbered("start", "1")) +
          slurred("D4", "quarter", numbered("start", "2")) +
          slurred("E4", "quarter", numbered("stop", "1")) +
          slurred("F4", "quarter", numbered("stop", "2"))},
         "56-12-5-1456-156-14-1246-14-45-23-12456"},
        // The phrase closes after its last note and before that note's tie
        // (4-14).
        {"a phrase ending on a tied note",
         {slurred("C4", "quarter", numbered("start", "1") + numbered("start", "2")) +
          slurred("D4", "quarter", numbered("stop", "2")) +
          slurred("E4", "quarter", numbered("stop", "1") + "<tied type=\"start\"/>") +
          slurred("E4", "quarter", "<tied type=\"stop\"/>")},
         "56-12-5-1456-14-156-1246-45-23-4-14-1246"},
        // A chord opens the phrase before its written note and closes it
        // after its interval (346, a third).
        {"a phrase over chords",
         {slurred("C4", "quarter", numbered("start", "1") + numbered("start", "2")) +
          "<note><chord/><pitch><step>E</step><octave>4</octave></pitch><type>quarter</type>"
          "</note>" +
          slurred("D4", "quarter", numbered("stop", "2")) + slurred("E4", "quarter", "") +
          slurred("C4", "quarter", numbered("stop", "1")) +
          "<note><chord/><pitch><step>E</step><octave>4</octave></pitch><type>quarter</type>"
          "</note>"},
         "56-12-5-1456-346-14-156-1246-1456-346-45-23"},
        // Bar lines do not end a bracket; slurs that only meet on a note
        // are not nested and keep the signs between notes.
        {"across a bar line",
         {slurred("C4", "quarter", numbered("start", "1")) +
              slurred("D4", "quarter", numbered("start", "2")),
          slurred("E4", "quarter", numbered("stop", "2")) +
              slurred("F4", "quarter", numbered("stop", "1"))},
         "56-12-5-1456-156-14-0-1246-12456-45-23"},
        {"two slurs meeting on a note stay plain",
         {slurred("C4", "quarter", numbered("start", "1")) +
          slurred("D4", "quarter", numbered("stop", "1") + numbered("start", "2")) +
          slurred("E4", "quarter", numbered("stop", "2"))},
         "5-1456-14-156-14-1246"},
    };
    for (const SlurCase& c : cases) {
        const auto got = run_score(c.measures);
        EXPECT_EQ(got.dots, c.dots) << c.name;
        EXPECT_EQ(got.warnings, "") << c.name;
    }
}

// A bracket slur inside or across another takes the second form of the
// bracket signs (6-56-12 before its first note, 6-45-23 after its last), so
// that each closing sign ends the bracket it names. Of two brackets opening
// (or closing) on one note the outer opens first (and closes last); of two
// crossing, the first to open keeps the first form. Quarter notes: C 1456,
// D 156, E 1246, F 12456, G 1256, A 246, B 2456.
TEST(Slurs, ABracketInsideOrAcrossABracketTakesTheSecondForm) {
    const auto at = [](const std::vector<std::pair<const char*, const char*>>& slurs) {
        std::string out;
        for (const auto& [type, number] : slurs) {
            out += std::string("<slur number=\"") + number + "\" type=\"" + type + "\"/>";
        }
        return out;
    };
    struct SlurCase {
        const char* name;
        std::vector<std::string> measures;
        const char* dots;
    };
    const std::vector<SlurCase> cases = {
        // Phrase C-A, a phrase D-G inside it, a short slur D-E inside that.
        {"three levels",
         {slurred("C4", "quarter", at({{"start", "1"}})) +
          slurred("D4", "quarter", at({{"start", "2"}, {"start", "3"}})) +
          slurred("E4", "quarter", at({{"stop", "3"}})) + note("F4", "quarter") +
          slurred("G4", "quarter", at({{"stop", "2"}})) +
          slurred("A4", "quarter", at({{"stop", "1"}}))},
         "56-12-5-1456-6-56-12-156-14-1246-12456-1256-6-45-23-246-45-23"},
        {"two brackets opening on one note",
         {slurred("C4", "quarter", at({{"start", "1"}, {"start", "2"}, {"start", "3"}})) +
          slurred("D4", "quarter", at({{"stop", "3"}})) +
          slurred("E4", "quarter", at({{"stop", "2"}})) +
          slurred("F4", "quarter", at({{"stop", "1"}}))},
         "56-12-6-56-12-5-1456-14-156-1246-6-45-23-12456-45-23"},
        {"two brackets closing on one note",
         {slurred("C4", "quarter", at({{"start", "1"}})) +
          slurred("D4", "quarter", at({{"start", "2"}, {"start", "3"}})) +
          slurred("E4", "quarter", at({{"stop", "3"}})) +
          slurred("F4", "quarter", at({{"stop", "2"}, {"stop", "1"}}))},
         "56-12-5-1456-6-56-12-156-14-1246-12456-6-45-23-45-23"},
        // C-E over C-D crosses D-F over E-F; the closing signs follow E's
        // slur sign.
        {"two brackets crossing",
         {slurred("C4", "quarter", at({{"start", "1"}, {"start", "3"}})) +
          slurred("D4", "quarter", at({{"stop", "3"}, {"start", "2"}})) +
          slurred("E4", "quarter", at({{"stop", "1"}, {"start", "3"}})) +
          slurred("F4", "quarter", at({{"stop", "3"}, {"stop", "2"}}))},
         "56-12-5-1456-14-6-56-12-156-1246-14-45-23-12456-6-45-23"},
        // The longer D-G opens after C-E: C-E keeps the first form.
        {"a longer bracket crossing from inside",
         {slurred("C4", "quarter", at({{"start", "1"}, {"start", "3"}})) +
              slurred("D4", "quarter", at({{"stop", "3"}, {"start", "2"}})),
          slurred("E4", "quarter", at({{"stop", "1"}})) +
              slurred("F4", "quarter", at({{"start", "3"}})) +
              slurred("G4", "quarter", at({{"stop", "3"}, {"stop", "2"}}))},
         "56-12-5-1456-14-6-56-12-156-0-1246-45-23-12456-14-1256-6-45-23"},
        // Four levels: there is no third form, so the third phrase E-A
        // keeps the signs between notes.
        {"a phrase inside two brackets",
         {slurred("C4", "quarter", at({{"start", "1"}})) +
              slurred("D4", "quarter", at({{"start", "2"}})) +
              slurred("E4", "quarter", at({{"start", "3"}, {"start", "4"}})) +
              slurred("F4", "quarter", at({{"stop", "4"}})),
          note("G4", "quarter") + slurred("A4", "quarter", at({{"stop", "3"}})) +
              slurred("B4", "quarter", at({{"stop", "2"}})) +
              slurred("C5", "quarter", at({{"stop", "1"}}))},
         "56-12-5-1456-6-56-12-156-1246-14-12456-14-0-1256-14-246-2456-6-45-23-1456-45-23"},
    };
    for (const SlurCase& c : cases) {
        const auto got = run_score(c.measures);
        EXPECT_EQ(got.dots, c.dots) << c.name;
        EXPECT_EQ(got.warnings, "") << c.name;
    }
}

// Every part plans its own slurs the same way, whichever number the outer
// slur carries: here part 2 numbers its phrase 2 and its inner slur 1.
TEST(Slurs, EveryPartWritesItsPhraseAsABracketSlur) {
    const auto phrase = [](const char* outer, const char* inner) {
        const auto at = [](const char* type, const char* number) {
            return std::string("<slur number=\"") + number + "\" type=\"" + type + "\"/>";
        };
        return "<measure number=\"1\">" + slurred("C4", "eighth", at("start", outer)) +
               slurred("D4", "eighth", at("start", inner)) +
               slurred("E4", "eighth", at("stop", inner)) + note("F4", "eighth") +
               "</measure><measure number=\"2\">" + note("G4", "eighth") +
               slurred("A4", "eighth", at("stop", outer)) + "</measure>";
    };
    const auto profile = std::make_shared<const cfg::BrailleProfile>(notation_fields());
    auto ctx = make_ctx();
    const auto tree =
        xml("<score-partwise><part-list/><part id=\"P1\">" + phrase("1", "2") +
            "</part><part id=\"P2\">" + phrase("2", "1") + "</part></score-partwise>");
    const km::CellList cells = km::translate_tree(tree, ctx, *profile, {});
    // The slur signs of both parts, in order: the phrase's bracket around
    // the inner slur's one sign, never the doubled sign.
    std::string slurs;
    std::istringstream words(sources_of(cells));
    for (std::string word; words >> word;) {
        if (word.rfind("slur", 0) == 0) slurs += (slurs.empty() ? "" : " ") + word;
    }
    const std::string one_part = "slur(bracket_open) slur slur(bracket_close)";
    EXPECT_EQ(slurs, one_part + " " + one_part);
    EXPECT_EQ(messages(*ctx.warnings), "");
}

// A slur left open is told with the part and the measure of its first note,
// so that the warning names its place and the studio can go there.
TEST(Slurs, ASlurLeftOpenNamesItsPartAndMeasure) {
    cfg::BrailleProfileFields f = notation_fields();
    const auto profile = std::make_shared<const cfg::BrailleProfile>(std::move(f));
    auto ctx = make_ctx();
    const auto tree = xml(
        score_of({note("C4") + note("D4"), slurred("E4", "quarter", kStart) + note("F4")}, "P7"));
    km::translate_tree(tree, ctx, *profile, {});
    const auto& warnings = ctx.warnings->warnings();
    ASSERT_EQ(warnings.size(), 1u);
    ASSERT_TRUE(warnings[0].anchor.has_value());
    EXPECT_EQ(warnings[0].anchor->get("part_id", std::string()), "P7");
    EXPECT_EQ(warnings[0].anchor->get("measure_number", std::string()), "2");
}

// Voices keep their own slurs: a slur of voice 1 counts only voice 1's notes.
TEST(Slurs, EachVoiceCountsItsOwnNotes) {
    const auto voiced = [](const char* pitch, const char* voice, const std::string& notations) {
        return std::string("<note><pitch><step>") + pitch[0] + "</step><octave>" + (pitch + 1) +
               "</octave></pitch><voice>" + voice + "</voice><type>quarter</type>" +
               (notations.empty() ? "" : "<notations>" + notations + "</notations>") + "</note>";
    };
    const auto got =
        run_score({voiced("C5", "1", kStart) + voiced("D5", "1", "") + voiced("E5", "1", kStop) +
                   "<backup><duration>3</duration></backup>" + voiced("C4", "2", "") +
                   voiced("D4", "2", "") + voiced("E4", "2", "")});
    // Voice 1: three notes under a short slur; voice 2 unslurred.
    EXPECT_EQ(got.dots, "46-1456-14-156-14-1246-126-345-5-1456-156-1246");
    EXPECT_EQ(got.warnings, "");
}

}  // namespace
