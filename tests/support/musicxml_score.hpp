#pragma once
// Small partwise MusicXML scores generated for the music override tests, and
// the IR tree's note rows of a score block, reached the way the IR pane
// reaches them (score row, part, measure, note).
#include <memory>
#include <string>
#include <vector>

#include "kelvara/core/xml.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara_ide/ui/mapping/ir_tree.hpp"
#include "kelvara_ide/ui/mapping/leaves.hpp"

namespace kelvara_test {

struct ScoreNote {
    std::string step = "C";
    std::string octave = "4";
    std::string type = "quarter";
    bool rest = false;
    // The second or later note of a chord.
    bool chord = false;
    std::string accidental{};
    int dots = 0;
    std::string fingering{};
};

struct ScoreMeasure {
    std::string number;
    std::vector<ScoreNote> notes;
};

// A one-part score in 4/4 with a treble clef; every note lasts one beat.
inline std::string musicxml_score(const std::vector<ScoreMeasure>& measures,
                                  const std::string& part_id = "P1") {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<score-partwise version=\"3.1\">"
        "<part-list><score-part id=\"" +
        part_id + "\"><part-name>Piano</part-name></score-part></part-list><part id=\"" + part_id +
        "\">";
    bool first = true;
    for (const ScoreMeasure& measure : measures) {
        xml += "<measure number=\"" + measure.number + "\">";
        if (first) {
            xml +=
                "<attributes><divisions>1</divisions><time><beats>4</beats><beat-type>4</"
                "beat-type></time><clef><sign>G</sign><line>2</line></clef></attributes>";
            first = false;
        }
        for (const ScoreNote& note : measure.notes) {
            xml += "<note>";
            if (note.chord) xml += "<chord/>";
            if (note.rest) {
                xml += "<rest/>";
            } else {
                xml += "<pitch><step>" + note.step + "</step><octave>" + note.octave +
                       "</octave></pitch>";
            }
            xml += "<duration>1</duration><type>" + note.type + "</type>";
            for (int i = 0; i < note.dots; ++i) xml += "<dot/>";
            if (!note.accidental.empty()) xml += "<accidental>" + note.accidental + "</accidental>";
            if (!note.fingering.empty()) {
                xml += "<notations><technical><fingering>" + note.fingering +
                       "</fingering></technical></notations>";
            }
            xml += "</note>";
        }
        xml += "</measure>";
    }
    return xml + "</part></score-partwise>\n";
}

// A score block holding `text` as its source and `tree_text` parsed as its
// tree (the two differ when a test stands in for a tree that overrides
// already edited).
inline kelvara::ir::BlockPtr score_block(const std::string& text, const std::string& tree_text) {
    auto tree = kelvara::core::safe_fromstring(tree_text);
    return std::make_shared<kelvara::ir::ScoreBlock>(
        kelvara::ir::BlockFields{.text = text},
        kelvara::ir::EmbeddedFields{.source = std::string("musicxml"), .tree = tree});
}

// The note rows of every measure of the first score block of `doc`, in
// document order.
inline std::vector<kelvara_ide::ui::mapping::IrTreeNode> note_rows(
    const kelvara::ir::DocumentIR& doc) {
    namespace mapping = kelvara_ide::ui::mapping;
    const auto leaves = mapping::collect_leaves(doc);
    std::vector<mapping::IrTreeNode> notes;
    for (const mapping::IrTreeNode& top : mapping::build_ir_tree(doc, leaves)) {
        for (const auto& part : mapping::expand_ir_node(top, leaves)) {
            for (const auto& measure : mapping::expand_ir_node(part, leaves)) {
                for (const auto& event : mapping::expand_ir_node(measure, leaves)) {
                    const auto* node = mapping::payload_inline(event.payload);
                    const auto* music = node ? mapping::as_musicxml_node(*node) : nullptr;
                    if (music != nullptr && music->tag == "note") notes.push_back(event);
                }
            }
        }
        if (!notes.empty()) break;
    }
    return notes;
}

}  // namespace kelvara_test
