// A MusicXML score taken in pieces by a sink gives the braille and warnings
// of the whole-tree translation, and never hands out (so never holds) the
// braille of a long score at once.
#include "kelvara/pipeline/score_pieces.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara/pipeline/stream.hpp"

namespace kelvara::pipeline {
namespace {

// How a sink takes a score: whole from its tree, in pieces, or whole but
// made from pieces.
enum class Taking { whole, pieces, gathered };

// Collects the braille of a run.
class Collect final : public BrailleBlockSink {
  public:
    explicit Collect(Taking taking) : taking_(taking) {}

    std::vector<core::Warning> warnings;
    mutable std::vector<ir::BrailleCell> cells;
    mutable std::size_t piece_count = 0;
    mutable std::size_t largest_piece = 0;
    mutable std::size_t whole_blocks = 0;

    void warning(const core::Warning& warning) override { warnings.push_back(warning); }
    void block(ir::BrailleBlock&& block) override { take_whole(block); }
    std::optional<std::string> render(ir::BrailleBlock& block) const override {
        take_whole(block);
        return std::string();
    }
    std::unique_ptr<BlockPieceWriter> piece_writer(const ir::BrailleBlock&) const override {
        if (taking_ != Taking::pieces) return nullptr;
        return std::make_unique<Writer>(*this);
    }
    bool gathers_pieces() const override { return taking_ == Taking::gathered; }

  private:
    class Writer final : public BlockPieceWriter {
      public:
        explicit Writer(const Collect& sink) : sink_(sink) {}
        void cells(std::vector<ir::BrailleCell>&& piece) override {
            ++sink_.piece_count;
            sink_.largest_piece = std::max(sink_.largest_piece, piece.size());
            sink_.cells.insert(sink_.cells.end(), piece.begin(), piece.end());
        }
        std::string finish() override { return std::string(); }

      private:
        const Collect& sink_;
    };

    void take_whole(const ir::BrailleBlock& block) const {
        ++whole_blocks;
        cells.insert(cells.end(), block.cells.begin(), block.cells.end());
    }

    Taking taking_;
};

Collect run(const Pipeline& pipeline, const std::string& xml, Taking taking) {
    auto document =
        std::make_shared<ir::DocumentIR>(pipeline.parse_text(xml, {.format = "musicxml"}));
    Collect sink(taking);
    std::size_t next = 0;
    translate_blocks(pipeline,
                     [&]() -> ir::BlockPtr {
                         return next < document->blocks.size() ? document->blocks[next++] : nullptr;
                     },
                     sink, {.threads = 1});
    return sink;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// ---- generated scores ---------------------------------------------------------------

const char* const STEPS = "CDEFGAB";

struct NoteShape {
    std::size_t index;
    std::string staff = "";
    std::string voice = "1";
    std::string notations = "";
    bool chord = false;
    bool typed = true;
};

std::string note(const NoteShape& shape) {
    std::string out = "<note>";
    if (shape.chord) out += "<chord/>";
    out += std::string("<pitch><step>") + STEPS[(shape.index * 3) % 7] + "</step><octave>" +
           std::to_string(4 + (shape.index / 7) % 2) + "</octave></pitch><duration>1</duration>";
    if (!shape.voice.empty()) out += "<voice>" + shape.voice + "</voice>";
    if (shape.typed) out += "<type>eighth</type>";
    if (!shape.staff.empty()) out += "<staff>" + shape.staff + "</staff>";
    if (!shape.notations.empty()) out += "<notations>" + shape.notations + "</notations>";
    return out + "</note>";
}

std::string slur(const char* type, int number) {
    return std::string("<slur type=\"") + type + "\" number=\"" + std::to_string(number) + "\"/>";
}

const std::string HEAD =
    "<?xml version=\"1.0\"?>\n<score-partwise><work><work-title>Orchestra</work-title></work>"
    "<identification><creator type=\"composer\">Someone</creator></identification>"
    "<part-list><score-part id=\"P1\"><part-name>Flute</part-name></score-part>"
    "<score-part id=\"P2\"><part-name>Piano</part-name></score-part></part-list>\n";

const std::string ATTRIBUTES =
    "<attributes><divisions>2</divisions><key><fifths>-1</fifths></key><time><beats>4</beats>"
    "<beat-type>4</beat-type></time></attributes>";

// A melody whose slurs cross bar lines, nest (a phrase over short slurs)
// and stay open over several measures; a repeat, ties and hairpins. With
// `long_slur`, one more slur from the first measure to that one.
std::string melody_part(std::size_t measures, std::size_t long_slur = 0,
                        const std::string& id = "P1") {
    std::string out = "<part id=\"" + id + "\">";
    for (std::size_t m = 0; m < measures; ++m) {
        out += "<measure number=\"" + std::to_string(m + 1) + "\">";
        if (m == 0) out += ATTRIBUTES;
        if (m % 6 == 1) {
            out +=
                "<direction><direction-type><wedge type=\"crescendo\"/></direction-type>"
                "</direction>";
        }
        // Every slur begun here ends in the score.
        const bool room = m + 4 <= measures;
        for (std::size_t k = 0; k < 8; ++k) {
            NoteShape shape{.index = m * 8 + k};
            if (room && m % 6 == 0 && k == 6) shape.notations = slur("start", 1);
            if (m % 6 == 1 && k == 1) shape.notations = slur("stop", 1);
            if (room && m % 6 == 2 && k == 0) shape.notations = slur("start", 1) + slur("start", 2);
            if (m % 6 == 2 && k == 2) shape.notations = slur("stop", 2);
            if (m % 6 == 2 && k == 4) shape.notations = slur("start", 2);
            if (m % 6 == 2 && k == 6) shape.notations = slur("stop", 2);
            if (m % 6 == 5 && k == 3) shape.notations = slur("stop", 1);
            if (m % 6 == 5 && k == 7) shape.notations = "<tied type=\"start\"/>";
            if (long_slur > 0 && m == 0 && k == 0) shape.notations += slur("start", 3);
            if (long_slur > 0 && m == long_slur && k == 0) shape.notations += slur("stop", 3);
            out += note(shape);
        }
        if (m % 6 == 2) {
            out += "<direction><direction-type><wedge type=\"stop\"/></direction-type></direction>";
        }
        if (m % 12 == 11) {
            out +=
                "<barline location=\"right\"><bar-style>light-heavy</bar-style>"
                "<repeat direction=\"backward\"/></barline>";
        }
        out += "</measure>";
    }
    return out + "</part>\n";
}

// Measures as `shape` names them: 'n' notes (a slur from the last 'n'
// before a run of rests to the first after it when `slurred`), 'r' a
// measure rest, 'F' and 'D' one ending in a final or a double bar; on two
// staves ("2" in `staves`), the left hand plays in
// every measure while the right hand follows `shape`.
std::string rests_part(const std::string& shape, const std::string& id, bool slurred,
                       bool two_staves) {
    std::string out = "<part id=\"" + id + "\">";
    const std::string staff = two_staves ? "1" : "";
    for (std::size_t m = 0; m < shape.size(); ++m) {
        out += "<measure number=\"" + std::to_string(m + 1) + "\">";
        if (m == 0) {
            out += two_staves
                       ? "<attributes><divisions>2</divisions><staves>2</staves></attributes>"
                       : ATTRIBUTES;
        }
        if (shape[m] == 'r' || shape[m] == 'F' || shape[m] == 'D') {
            out += "<note><rest measure=\"yes\"/><duration>8</duration><voice>1</voice>";
            if (two_staves) out += "<staff>1</staff>";
            out += "</note>";
            if (shape[m] != 'r') {
                out += std::string("<barline location=\"right\"><bar-style>") +
                       (shape[m] == 'F' ? "light-heavy" : "light-light") + "</bar-style></barline>";
            }
        } else {
            for (std::size_t k = 0; k < 8; ++k) {
                NoteShape note_shape{.index = m * 8 + k, .staff = staff};
                const bool rests_next = m + 1 < shape.size() && shape[m + 1] == 'r';
                if (slurred && k == 7 && rests_next) note_shape.notations = slur("start", 1);
                if (slurred && k == 0 && m > 0 && shape[m - 1] == 'r') {
                    note_shape.notations = slur("stop", 1);
                }
                out += note(note_shape);
            }
        }
        if (two_staves) {
            out += "<backup><duration>8</duration></backup>";
            for (std::size_t k = 0; k < 8; ++k) {
                out += note({.index = m * 8 + k, .staff = "2", .voice = "5"});
            }
        }
        out += "</measure>";
    }
    return out + "</part>\n";
}

// A piano part on two staves with the voice names a notation program
// writes (1 and 5), chords in the left hand, slurs in both.
std::string piano_part(std::size_t measures, const std::string& id = "P2",
                       std::size_t cross_every = 0) {
    std::string out = "<part id=\"" + id + "\">";
    for (std::size_t m = 0; m < measures; ++m) {
        out += "<measure number=\"" + std::to_string(m + 1) + "\">";
        if (m == 0) {
            out +=
                "<attributes><divisions>2</divisions><time><beats>4</beats><beat-type>4"
                "</beat-type></time><staves>2</staves><clef number=\"1\"><sign>G</sign>"
                "<line>2</line></clef><clef number=\"2\"><sign>F</sign><line>4</line></clef>"
                "</attributes>";
        }
        for (std::size_t k = 0; k < 8; ++k) {
            NoteShape shape{.index = m * 8 + k + 7, .staff = "1"};
            if (k == 6 && m + 1 < measures) shape.notations = slur("start", 1);
            if (k == 1 && m > 0) shape.notations = slur("stop", 1);
            out += note(shape);
        }
        out += "<backup><duration>8</duration></backup>";
        // With `cross_every`, a slur from the right hand's first note down
        // to the left hand's last in every so many measures: a slur that
        // ends in neither voice.
        const bool cross = cross_every > 0 && m % cross_every == 0;
        if (cross) {
            out.insert(out.find("<note>", out.rfind("<measure ")) + 6,
                       "<notations>" + slur("start", 7) + "</notations>");
        }
        for (std::size_t k = 0; k < 8; ++k) {
            const std::string end = cross && k == 7 ? slur("stop", 7) : "";
            out += note({.index = m * 4 + k, .staff = "2", .voice = "5", .notations = end});
            if (k % 2 == 0)
                out += note({.index = m * 4 + k + 2, .staff = "2", .voice = "5", .chord = true});
        }
        out += "</measure>";
    }
    return out + "</part>\n";
}

std::string score(const std::string& parts) { return HEAD + parts + "</score-partwise>\n"; }

// A score of several parts as a notation program writes one: the part list
// in groups, a part name (a heading in the braille) for every part, winds
// and strings with their phrases, a piano on two staves.
std::string orchestra(std::size_t measures, std::size_t long_slur = 0,
                      std::size_t cross_every = 0) {
    const std::vector<std::pair<std::string, std::string>> parts = {{"P1", "Flute"},
                                                                    {"P2", "Oboe"},
                                                                    {"P3", "Violin I"},
                                                                    {"P4", "Violoncello"},
                                                                    {"P5", "Piano"}};
    std::string out =
        "<?xml version=\"1.0\"?>\n<score-partwise><work><work-title>Orchestra</work-title></work>"
        "<identification><creator type=\"composer\">Someone</creator></identification>"
        "<credit page=\"1\"><credit-words>Orchestra</credit-words></credit><part-list>"
        "<part-group type=\"start\" number=\"1\"><group-symbol>bracket</group-symbol>"
        "</part-group>";
    for (const auto& [id, name] : parts) {
        if (id == "P3") out += "<part-group type=\"stop\" number=\"1\"/>";
        out += "<score-part id=\"" + id + "\"><part-name>" + name + "</part-name></score-part>";
    }
    out += "</part-list>\n";
    for (const auto& [id, name] : parts) {
        out += id == "P5" ? piano_part(measures, id, cross_every)
                          : melody_part(measures, id == "P3" ? long_slur : 0, id);
    }
    return out + "</score-partwise>\n";
}

class ScorePieces : public ::testing::Test {
  protected:
    void expect_same(const std::string& xml, const std::string& label, bool expect_pieces) {
        const Collect whole = run(*pipeline_, xml, Taking::whole);
        const Collect pieces = run(*pipeline_, xml, Taking::pieces);
        const Collect gathered = run(*pipeline_, xml, Taking::gathered);
        EXPECT_EQ(whole.piece_count, 0u) << label;
        EXPECT_EQ(pieces.cells, whole.cells) << label;
        EXPECT_EQ(pieces.warnings, whole.warnings) << label;
        EXPECT_EQ(gathered.cells, whole.cells) << label;
        EXPECT_EQ(gathered.warnings, whole.warnings) << label;
        if (expect_pieces) {
            EXPECT_GT(pieces.piece_count, 0u) << label;
            EXPECT_EQ(pieces.whole_blocks, 0u) << label;
        } else {
            EXPECT_EQ(pieces.piece_count, 0u) << label;
        }
    }

    std::unique_ptr<Pipeline> pipeline_ =
        std::make_unique<Pipeline>(PipelineOptions{.profile = "cn_current"});
};

TEST_F(ScorePieces, EveryMusicXmlFixtureGivesTheWholeTreeBraille) {
    const std::filesystem::path root = std::filesystem::path(KELVARA_TEST_DATA) / "music";
    std::size_t seen = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string suffix = entry.path().extension().string();
        if (suffix != ".musicxml" && suffix != ".xml") continue;
        ++seen;
        // Some fixtures must be read whole (a timewise score, a slur that
        // never ends): either way the braille is the same.
        const std::string xml = read_file(entry.path());
        const Collect whole = run(*pipeline_, xml, Taking::whole);
        for (const Taking taking : {Taking::pieces, Taking::gathered}) {
            const Collect other = run(*pipeline_, xml, taking);
            EXPECT_EQ(other.cells, whole.cells) << entry.path();
            EXPECT_EQ(other.warnings, whole.warnings) << entry.path();
        }
    }
    EXPECT_GT(seen, 20u);
}

TEST_F(ScorePieces, GeneratedScoresGiveTheWholeTreeBraille) {
    struct Case {
        std::string label;
        std::string xml;
        bool pieces;
    };
    const std::vector<Case> cases = {
        {"melody", score(melody_part(40)), true},
        {"melody and piano", score(melody_part(30) + piano_part(30)), true},
        {"piano alone", score(piano_part(25)), true},
        {"orchestra", orchestra(30), true},
        {"orchestra with a phrase over a long stretch", orchestra(120, 100), true},
        {"no parts", score(""), true},
        // Runs of measure rests are counted once they end: of three, five
        // (under a slur), more than a run counts at once, and at the end.
        {"runs of measure rests",
         score(rests_part("nrrrn" + std::string(5, 'r') + "n" + std::string(1003, 'r') + "n" +
                              std::string(6, 'r'),
                          "P1", false, false) +
               rests_part("nrrrrrnrrrrrrn", "P2", true, false)),
         true},
        {"a resting right hand", score(rests_part("nrrrrnrrrrrr", "P2", false, true)), true},
        // A double or final bar ends a run at its measure.
        {"runs of rests ending at bars", score(rests_part("nrrrDrrrrrFrrnrrF", "P1", false, false)),
         true},
        {"part without measures", score("<part id=\"P1\"></part>"), true},
        // A note without a type whose duration names none: reported by the
        // normalization, before the walk's own warnings.
        {"ambiguous duration",
         score("<part id=\"P1\"><measure number=\"1\"><attributes><divisions>3</divisions>"
               "</attributes>" +
               note({.index = 1, .typed = false}) + "</measure></part>"),
         true},
        // Voices named as a notation program names them, a stray element
        // between measures, voices in accord; notes without a voice among
        // renamed voices are read whole.
        {"voiceless notes among renamed voices",
         score("<part id=\"P1\"><measure number=\"1\">" + ATTRIBUTES +
               note({.index = 1, .voice = "3", .notations = slur("start", 1)}) +
               note({.index = 2, .voice = "", .notations = slur("start", 1)}) +
               "<backup><duration>2</duration></backup>" + note({.index = 3, .voice = "7"}) +
               note({.index = 4, .voice = "7"}) + "</measure><print new-system=\"yes\"/>" +
               "<measure number=\"2\">" +
               note({.index = 5, .voice = "3", .notations = slur("stop", 1)}) +
               note({.index = 6, .voice = "", .notations = slur("stop", 1)}) + "</measure></part>"),
         false},
        {"renamed voices",
         score("<part id=\"P1\"><measure number=\"1\">" + ATTRIBUTES +
               note({.index = 1, .voice = "3", .notations = slur("start", 1)}) +
               "<backup><duration>1</duration></backup>" +
               note({.index = 3, .voice = "7", .notations = slur("start", 1)}) +
               "</measure><print new-system=\"yes\"/><measure number=\"2\">" +
               note({.index = 5, .voice = "3", .notations = slur("stop", 1)}) +
               "<backup><duration>1</duration></backup>" +
               note({.index = 6, .voice = "7", .notations = slur("stop", 1)}) +
               "</measure></part>"),
         true},
        {"slurs meeting on a note over a bar line",
         score("<part id=\"P1\"><measure number=\"1\">" + ATTRIBUTES +
               note({.index = 1, .notations = slur("start", 1)}) + note({.index = 2}) +
               "</measure><measure number=\"2\">" +
               note({.index = 3, .notations = slur("stop", 1) + slur("start", 1)}) +
               note({.index = 4}) + note({.index = 5}) + note({.index = 6}) + note({.index = 7}) +
               "</measure><measure number=\"3\">" +
               note({.index = 8, .notations = slur("stop", 1)}) + note({.index = 9}) +
               "</measure></part>"),
         true},
        {"namespaced score",
         "<m:score-partwise xmlns:m=\"urn:music\"><m:part-list><m:score-part id=\"P1\">"
         "<m:part-name>Oboe</m:part-name></m:score-part></m:part-list><m:part id=\"P1\">"
         "<m:measure number=\"1\"><m:note><m:pitch><m:step>D</m:step><m:octave>5"
         "</m:octave></m:pitch><m:duration>1</m:duration><m:type>quarter</m:type>"
         "</m:note></m:measure></m:part></m:score-partwise>",
         true},
        // Slurs that never end in their voices (a slur to the other staff, a
        // number started again before it ends) are left out of the stretches,
        // however long the part; their warnings come first.
        {"unended slur",
         score("<part id=\"P1\"><measure number=\"1\">" +
               note({.index = 1, .notations = slur("start", 1)}) + note({.index = 2}) +
               "</measure></part>"),
         true},
        {"slurs to the other staff in a long piano part", score(piano_part(300, "P2", 7)), true},
        {"orchestra with slurs to the other staff", orchestra(300, 0, 5), true},
        {"a slur started again before it ends, over a long stretch",
         score(
             "<part id=\"P1\"><measure number=\"1\">" + ATTRIBUTES +
             note({.index = 1, .notations = slur("start", 1)}) + note({.index = 2}) + "</measure>" +
             [] {
                 std::string out;
                 for (std::size_t m = 2; m <= 300; ++m) {
                     out += "<measure number=\"" + std::to_string(m) + "\">";
                     out += note({.index = m,
                                  .notations = m == 200   ? slur("start", 1)
                                               : m == 290 ? slur("stop", 1)
                                                          : ""});
                     out += note({.index = m + 1}) + "</measure>";
                 }
                 return out;
             }() +
             "</part>"),
         true},
        // Voices 9 and 10 become 1 and 2: the warnings follow the new
        // numbers, as the whole-tree planning meets them. One slur of voice
        // 10 opens on a chord's second note.
        {"unended slurs in renamed voices",
         score("<part id=\"P1\"><measure number=\"1\">" + ATTRIBUTES +
               note({.index = 1, .voice = "10", .notations = slur("start", 2)}) +
               note({.index = 3, .voice = "10", .notations = slur("start", 1), .chord = true}) +
               "<backup><duration>1</duration></backup>" +
               note({.index = 4, .voice = "9", .notations = slur("start", 3)}) +
               "</measure><measure number=\"2\">" + note({.index = 5, .voice = "10"}) +
               "<backup><duration>1</duration></backup>" + note({.index = 6, .voice = "9"}) +
               "</measure></part>"),
         true},
        // Refused, so read whole: a slur longer than a stretch; a heading
        // after the first part; a chord over a bar line; not well-formed;
        // timewise.
        {"slur over a long stretch", score(melody_part(120, 100)), true},
        {"slur longer than a stretch", score(melody_part(300, 280)), false},
        // The slur that never ends does not account for the long one.
        {"slur longer than a stretch beside one that never ends",
         score("<part id=\"P1\"><measure number=\"1\">" + ATTRIBUTES +
               note({.index = 1, .notations = slur("start", 1)}) +
               note({.index = 2, .notations = slur("start", 5)}) + "</measure>" +
               [] {
                   std::string out;
                   for (std::size_t m = 2; m <= 300; ++m) {
                       out += "<measure number=\"" + std::to_string(m) + "\">" +
                              note({.index = m, .notations = m == 280 ? slur("stop", 1) : ""}) +
                              "</measure>";
                   }
                   return out;
               }() +
               "</part>"),
         false},
        {"late part list",
         "<score-partwise><part id=\"P1\"><measure number=\"1\">" + note({.index = 1}) +
             "</measure></part><part-list><score-part id=\"P1\"><part-name>Late</part-name>"
             "</score-part></part-list></score-partwise>",
         false},
        {"chord over a bar line",
         score("<part id=\"P1\"><measure number=\"1\">" +
               note({.index = 1, .notations = slur("start", 1)}) +
               "</measure><measure number=\"2\">" +
               note({.index = 3, .notations = slur("stop", 1), .chord = true}) +
               note({.index = 4}) + "</measure></part>"),
         false},
        {"not well-formed", "<score-partwise><part id=\"P1\"><measure>", false},
        {"timewise",
         "<score-timewise><measure number=\"1\"><part id=\"P1\">" + note({.index = 1}) +
             "</part></measure></score-timewise>",
         false},
    };
    for (const Case& c : cases) expect_same(c.xml, c.label, c.pieces);
}

// Slurs that never end in their voices are told before anything else, voice
// by voice in the voices' new numbers (9 and 10 become 1 and 2), each
// voice's by number, at the measure of each one's start; and a part of them
// is still read a stretch at a time however long it is.
TEST_F(ScorePieces, UnendedSlursAreToldFirstInTheOrderOfTheRenamedVoices) {
    std::string measures;
    for (std::size_t m = 1; m <= 400; ++m) {
        const std::string opens = m == 3 ? slur("start", 2) + slur("start", 1) : "";
        measures +=
            "<measure number=\"" + std::to_string(m) + "\">" + (m == 1 ? ATTRIBUTES : "") +
            note({.index = m, .voice = "10", .notations = opens}) +
            "<backup><duration>1</duration></backup>" +
            note({.index = m + 2, .voice = "9", .notations = m == 2 ? slur("start", 3) : ""}) +
            "</measure>";
    }
    const std::string xml = score("<part id=\"P1\">" + measures + "</part>");
    const Collect pieces = run(*pipeline_, xml, Taking::pieces);
    EXPECT_EQ(pieces.whole_blocks, 0u);
    EXPECT_GT(pieces.piece_count, 0u);
    std::vector<std::string> told;
    for (const core::Warning& warning : pieces.warnings) {
        const core::Anchor anchor = warning.anchor.value_or(core::Anchor());
        told.push_back(warning.code + " " + warning.message + " @" + anchor.get("part_id", "-") +
                       "/" + anchor.get("measure_number", "-"));
    }
    const auto unended = [](const char* number, const char* measure) {
        return std::string("MUSIC_UNSUPPORTED_NOTATION slur number ") + number +
               " does not end in its voice; written as a slur to the next note @P1/" + measure;
    };
    EXPECT_EQ(told,
              (std::vector<std::string>{unended("3", "2"), unended("1", "3"), unended("2", "3")}));
    EXPECT_EQ(run(*pipeline_, xml, Taking::whole).warnings, pieces.warnings);
}

// The mechanism: a long score's braille is handed out a stretch of measures
// at a time, so that no piece, and so nothing the writer is given at once,
// grows with the score.
TEST_F(ScorePieces, ALongScoreComesInPiecesOfBoundedSize) {
    for (const std::size_t measures : {600, 2400}) {
        const Collect pieces = run(
            *pipeline_, score(melody_part(measures) + piano_part(measures / 2)), Taking::pieces);
        EXPECT_EQ(pieces.whole_blocks, 0u);
        // Pieces of about four thousand cells, plus at most one stretch.
        EXPECT_GE(pieces.piece_count, pieces.cells.size() / 8192);
        EXPECT_LT(pieces.largest_piece, 8192u) << measures;
    }
}

// A sink that writes each cell as two hex digits of its dots, a block's
// bytes ended by "|", and keeps what it is told in order: a warning, or a
// part of the bytes. With `early` it takes a score's bytes as they are made.
class Record final : public BrailleBlockSink {
  public:
    explicit Record(bool early) : early_(early) {}

    struct Told {
        bool is_bytes;
        std::string text;
    };
    std::vector<Told> told;

    void warning(const core::Warning& warning) override {
        told.push_back({false, warning.code + " " + warning.message});
    }
    void block(ir::BrailleBlock&& block) override {
        told.push_back({true, bytes_of(block.cells) + "|"});
    }
    std::optional<std::string> render(ir::BrailleBlock& block) const override {
        return bytes_of(block.cells) + "|";
    }
    void rendered(std::string&& bytes) override { told.push_back({true, std::move(bytes)}); }
    std::unique_ptr<BlockPieceWriter> piece_writer(const ir::BrailleBlock&) const override {
        return std::make_unique<Writer>();
    }
    bool takes_bytes_early() const override { return early_; }

    std::string bytes() const {
        std::string out;
        for (const Told& one : told) out += one.is_bytes ? one.text : "";
        return out;
    }
    // Each warning with the bytes told before it.
    std::vector<std::pair<std::string, std::size_t>> warnings() const {
        std::vector<std::pair<std::string, std::size_t>> out;
        std::size_t bytes = 0;
        for (const Told& one : told) {
            if (one.is_bytes) {
                bytes += one.text.size();
            } else {
                out.emplace_back(one.text, bytes);
            }
        }
        return out;
    }
    std::size_t parts() const {
        std::size_t count = 0;
        for (const Told& one : told) count += one.is_bytes ? 1 : 0;
        return count;
    }
    std::size_t largest_part() const {
        std::size_t largest = 0;
        for (const Told& one : told)
            largest = std::max(largest, one.is_bytes ? one.text.size() : 0);
        return largest;
    }

  private:
    static std::string bytes_of(const std::vector<ir::BrailleCell>& cells) {
        static const char* const hex = "0123456789abcdef";
        std::string out;
        for (const ir::BrailleCell& cell : cells) {
            out.push_back(hex[cell.dot_mask() >> 4]);
            out.push_back(hex[cell.dot_mask() & 0xF]);
        }
        return out;
    }

    class Writer final : public BlockPieceWriter {
      public:
        void cells(std::vector<ir::BrailleCell>&& piece) override { made_ += bytes_of(piece); }
        std::string finish() override { return std::exchange(made_, std::string()) + "|"; }
        std::string take_made() override { return std::exchange(made_, std::string()); }

      private:
        std::string made_;
    };

    bool early_;
};

// A sink that takes a score's bytes early is given the bytes and warnings of
// one that waits for the whole block, on one thread and on several: the
// bytes in the same order, each warning after the same blocks, and a
// warning raised late in a long score after the measures written before it.
// The score's braille then comes in parts of bounded size, never whole.
TEST_F(ScorePieces, BytesWrittenAsTheScoreIsMadeAreThoseOfTheWholeBlock) {
    const auto blocks_of = [this](const std::string& text, const std::string& format) {
        return pipeline_->parse_text(text, {.format = format}).blocks;
    };
    std::string long_melody = score(melody_part(900));
    // An element the walk does not know, near the end: its warning is raised
    // after most of the score's braille is made.
    const std::size_t late = long_melody.rfind("<measure number=\"890\">");
    long_melody.insert(long_melody.find("</measure>", late), "<bogus/>");
    std::vector<ir::BlockPtr> document;
    for (const auto& [text, format] : std::vector<std::pair<std::string, std::string>>{
             {"第一段。", "plain"},
             {long_melody, "musicxml"},
             {"第二段。", "plain"},
             // Its slurs to the other staff are told before its braille.
             {score(piano_part(400, "P2", 7)), "musicxml"},
             {score(melody_part(20)), "musicxml"},
             {"第三段。", "plain"}}) {
        for (ir::BlockPtr& block : blocks_of(text, format)) document.push_back(std::move(block));
    }
    const auto run_on = [&document, this](Record& sink, unsigned threads) {
        std::size_t next = 0;
        translate_blocks(
            *pipeline_,
            [&]() -> ir::BlockPtr { return next < document.size() ? document[next++] : nullptr; },
            sink, {.threads = threads});
    };
    Record whole(false);
    run_on(whole, 1);
    ASSERT_FALSE(whole.warnings().empty());
    EXPECT_EQ(whole.parts(), document.size());
    const std::string bytes = whole.bytes();
    for (const unsigned threads : {1U, 4U}) {
        Record early(true);
        run_on(early, threads);
        EXPECT_EQ(early.bytes(), bytes) << threads;
        const auto told = early.warnings();
        const auto expected = whole.warnings();
        ASSERT_EQ(told.size(), expected.size()) << threads;
        bool any_later = false;
        for (std::size_t i = 0; i < told.size(); ++i) {
            EXPECT_EQ(told[i].first, expected[i].first) << threads;
            // After the same blocks, and no sooner than when the block waits.
            const auto blocks_before = [&bytes](std::size_t at) {
                return std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                  '|');
            };
            EXPECT_EQ(blocks_before(told[i].second), blocks_before(expected[i].second))
                << told[i].first;
            EXPECT_GE(told[i].second, expected[i].second) << told[i].first;
            if (told[i].first.find("<bogus>") != std::string::npos) {
                any_later = told[i].second > expected[i].second;
            } else {
                EXPECT_EQ(told[i].second, expected[i].second) << told[i].first;
            }
        }
        // On one thread the score is always the block being written. With
        // more, it may wait for the blocks before it, and what it made
        // meanwhile goes out at once when its turn comes: on a busy machine
        // that can be most of it, so only the order holds there.
        if (threads == 1) {
            EXPECT_TRUE(any_later);
            EXPECT_GT(early.parts(), 2 * document.size());
            EXPECT_LT(early.largest_part(), bytes.size() / 8);
        }
    }
}

}  // namespace
}  // namespace kelvara::pipeline
