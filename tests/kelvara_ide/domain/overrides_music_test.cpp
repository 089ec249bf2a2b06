#include "kelvara_ide/domain/overrides_music.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "kelvara/core/xml.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"

namespace {

namespace fs = std::filesystem;
namespace ir = kelvara::ir;
using namespace kelvara_ide::domain;
using namespace kelvara_ide::domain::overrides_music;
using kelvara::core::Element;
using kelvara::core::Json;
using Path = std::vector<std::int64_t>;

const fs::path FIXTURE =
    fs::path(KELVARA_TEST_DATA) / "kelvara_ide" / "overrides" / "score.musicxml";

ir::serde::XmlTree load_score() {
    std::ifstream in(FIXTURE, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    auto root = kelvara::core::safe_fromstring(buffer.str());
    kelvara::core::strip_whitespace_text(*root);
    return root;
}

// [paragraph, math block, score, display-mode music block]
ir::DocumentIR make_doc() {
    std::vector<ir::BlockPtr> blocks;
    blocks.push_back(std::make_shared<ir::Paragraph>(
        ir::BlockFields{.inlines = {std::make_shared<ir::Word>("C")}}));
    blocks.push_back(std::make_shared<ir::MathBlock>(ir::BlockFields{},
                                                     ir::EmbeddedFields{.tree = load_score()}));
    blocks.push_back(std::make_shared<ir::ScoreBlock>(ir::BlockFields{},
                                                      ir::EmbeddedFields{.tree = load_score()}));
    blocks.push_back(std::make_shared<ir::MusicBlock>(ir::BlockFields{},
                                                      ir::EmbeddedFields{.tree = load_score()}));
    return ir::DocumentIR(ir::DocumentFields{.blocks = std::move(blocks)});
}

const ir::serde::XmlTree& tree_of(const ir::DocumentIR& d, std::size_t b) {
    return static_cast<const ir::EmbeddedBlock&>(*d.blocks.at(b)).tree;
}

Json anchor(Json part, Json measure, Json index) {
    Json out = Json::object();
    if (!part.is_discarded()) out["part_id"] = part;
    if (!measure.is_discarded()) out["measure_number"] = measure;
    if (!index.is_discarded()) out["element_index"] = index;
    return out;
}
Json anchor(const char* part, const char* measure, std::int64_t index) {
    return anchor(Json(part), Json(measure), Json(index));
}

Override element_override(Path path, Json where, Json changes) {
    Override ov;
    ov.override_id = "ovr_m";
    ov.kind = std::string(MUSIC_ELEMENT);
    ov.payload = Json{{"anchor", std::move(where)}, {"changes", std::move(changes)}};
    ov.block_path = std::move(path);
    return ov;
}
Override annotate_override(Path path, Json where, Json text) {
    Override ov;
    ov.override_id = "ovr_a";
    ov.kind = std::string(MUSIC_ANNOTATE);
    ov.payload = Json{{"anchor", std::move(where)}, {"text", std::move(text)}};
    ov.block_path = std::move(path);
    return ov;
}

// The located note of the block's current tree as XML text.
std::string note_xml(const ir::DocumentIR& d, std::size_t b, const Json& where) {
    const Element* note = locate_music_element(tree_of(d, b).get(), where);
    return note ? kelvara::core::tostring(*note) : "<none>";
}

class MusicOverrides : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { register_music_overrides(); }
};

TEST_F(MusicOverrides, AnchorsLocateByPartIdMeasureTextAndNoteOrdinal) {
    const auto score = load_score();
    const Json none(Json::value_t::discarded);
    struct Case {
        const char* name;
        Json where;
        const char* note;  // the located note's step (or "rest"), or null
    };
    const Case cases[] = {
        {"first note", anchor("P1", "1", 0), "C"},
        {"direction does not count", anchor("P1", "1", 1), "D"},
        {"runs on into the next measure of that number", anchor("P1", "1", 3), "F"},
        {"rest counts", anchor("P1", "2", 0), "rest"},
        {"chord member counts", anchor("P1", "2", 2), "B"},
        {"past every note", anchor("P1", "1", 5), nullptr},
        {"index as text", anchor(Json("P1"), Json("1"), Json("2")), nullptr},
        {"index as fraction", anchor(Json("P1"), Json("1"), Json(2.0)), nullptr},
        {"negative index", anchor("P1", "1", -1), nullptr},
        {"missing index", anchor(Json("P1"), Json("1"), none), nullptr},
        {"number as a number", anchor(Json("P1"), Json(1), Json(0)), nullptr},
        {"absent part and measure match the id-less ones", anchor(none, none, Json(0)), "A"},
        {"null part and measure likewise", anchor(Json(nullptr), Json(nullptr), Json(0)), "A"},
        {"empty id is not a missing id", anchor(Json(""), Json(nullptr), Json(0)), nullptr},
        {"unknown part", anchor("P2", "1", 0), nullptr},
    };
    for (const auto& c : cases) {
        const Element* note = locate_music_element(score.get(), c.where);
        if (!c.note) {
            EXPECT_EQ(note, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(note, nullptr) << c.name;
        const Element* pitch = nullptr;
        for (const auto& child : note->children) {
            if (child->tag == "pitch") pitch = child.get();
        }
        std::string step = "rest";
        if (pitch) {
            for (const auto& child : pitch->children) {
                if (child->tag == "step") step = *child->text;
            }
        }
        EXPECT_EQ(step, c.note) << c.name;
    }
    EXPECT_EQ(locate_music_element(nullptr, anchor("P1", "1", 0)), nullptr);
}

TEST_F(MusicOverrides, OnlyAMusicBlockAtThePathsFirstIndexIsEdited) {
    const Json changes = {{"step", "A"}};
    struct Case {
        Path path;
        int edited_block;  // -1: none
    };
    const Case cases[] = {{{}, -1},   {{0}, -1},   {{1}, -1}, {{4}, -1},
                          {{-1}, -1}, {{2, 5}, 2}, {{3}, 3}};
    for (const auto& c : cases) {
        auto d = make_doc();
        const auto before = d.blocks;
        const auto ov = element_override(c.path, anchor("P1", "1", 0), changes);
        apply_overrides(d, {ov});
        for (std::size_t b = 0; b < d.blocks.size(); ++b) {
            EXPECT_EQ(d.blocks[b] != before[b], static_cast<int>(b) == c.edited_block)
                << ::testing::PrintToString(c.path) << " block " << b;
        }
        const auto re = reanchor(d, ov);
        EXPECT_EQ(re.anchor_state, c.edited_block >= 0 ? AnchorState::active : AnchorState::lost);
        EXPECT_EQ(re.block_path, c.path);
    }
}

TEST_F(MusicOverrides, ElementChangesEditTheNoteAsTheTableSays) {
    struct Case {
        const char* name;
        Json where;
        Json changes;
        const char* expected;
    };
    const Case cases[] = {
        {"pitch and type",
         anchor("P1", "1", 0),
         {{"step", "E"}, {"octave", 5}, {"type", "half"}},
         "<note><pitch><step>E</step><octave>5</octave></pitch><type>half</type></note>"},
        {"non-text step and type are ignored",
         anchor("P1", "1", 0),
         {{"step", 3}, {"type", nullptr}, {"octave", nullptr}},
         "<note><pitch><step>C</step><octave>4</octave></pitch><type>quarter</type></note>"},
        {"rest keeps its missing pitch",
         anchor("P1", "2", 0),
         {{"step", "C"},
          {"octave", "4"},
          {"type", "whole"},
          {"accidental", "flat"},
          {"dots", 1},
          {"fingering", "2"}},
         "<note><rest /><type>whole</type><accidental>flat</accidental><dot />"
         "<notations><technical><fingering>2</fingering></technical></notations></note>"},
        {"dots as text replace the dots at the end",
         anchor("P1", "1", 1),
         {{"dots", "2"}},
         "<note><pitch><step>D</step><alter>1</alter><octave>4</octave></pitch><type>quarter</type>"
         "<accidental>sharp</accidental><dot /><dot /></note>"},
        {"negative dots remove them all",
         anchor("P1", "1", 1),
         {{"dots", -2}},
         "<note><pitch><step>D</step><alter>1</alter><octave>4</octave></pitch><type>quarter</type>"
         "<accidental>sharp</accidental></note>"},
        {"bad dots are skipped alone",
         anchor("P1", "1", 1),
         {{"dots", "x"}, {"fingering", "5"}},
         "<note><pitch><step>D</step><alter>1</alter><octave>4</octave></pitch><type>quarter</"
         "type><dot />"
         "<accidental>sharp</accidental><notations><technical><fingering>5</fingering></"
         "technical></notations></note>"},
        {"absurd dot counts are refused",
         anchor("P1", "1", 1),
         {{"dots", 100000000}},
         "<note><pitch><step>D</step><alter>1</alter><octave>4</octave></pitch><type>quarter</"
         "type><dot />"
         "<accidental>sharp</accidental></note>"},
        {"empty accidental removes it, alter stays",
         anchor("P1", "1", 1),
         {{"accidental", ""}},
         "<note><pitch><step>D</step><alter>1</alter><octave>4</octave></pitch><type>quarter</"
         "type><dot /></note>"},
        {"an accidental on a note without one becomes its last child",
         anchor("P1", "1", 0),
         {{"accidental", "sharp"}},
         "<note><pitch><step>C</step><octave>4</octave></pitch><type>quarter</type>"
         "<accidental>sharp</accidental></note>"},
        {"empty accidental on a note without one",
         anchor("P1", "1", 0),
         {{"accidental", ""}},
         "<note><pitch><step>C</step><octave>4</octave></pitch><type>quarter</type></note>"},
        {"fingering sets only the first",
         anchor("P1", "1", 2),
         {{"fingering", "3"}},
         "<note><pitch><step>E</step><octave>4</octave></pitch><type>eighth</type>"
         "<notations><technical><fingering>3</fingering><fingering>2</fingering></technical></"
         "notations></note>"},
        {"empty fingering keeps wrappers that hold more",
         anchor("P1", "1", 3),
         {{"fingering", ""}},
         "<note><pitch><step>F</step><octave>4</octave></pitch><type>eighth</type>"
         "<notations><technical><pluck>p</pluck></technical><fermata /></notations></note>"},
        {"empty fingering drops emptied wrappers",
         anchor("P1", "1", 4),
         {{"fingering", ""}},
         "<note><pitch><step>G</step><octave>4</octave></pitch><type>eighth</type></note>"},
    };
    for (const auto& c : cases) {
        auto d = make_doc();
        apply_overrides(d, {element_override({2}, c.where, c.changes)});
        EXPECT_EQ(note_xml(d, 2, c.where), c.expected) << c.name;
    }
}

TEST_F(MusicOverrides, OverLongPayloadsFromAFileAreRefused) {
    // A "changes" map padded with unknown members, and dot counts, at and
    // just past the bounds.
    const auto padded = [](std::size_t members) {
        Json changes = {{"step", "E"}};
        for (std::size_t i = 1; i < members; ++i) changes["x" + std::to_string(i)] = i;
        return changes;
    };
    const auto with_dots = [](std::size_t count) {
        std::string dots;
        for (std::size_t i = 0; i < count; ++i) dots += "<dot />";
        return "<note><pitch><step>D</step><alter>1</alter><octave>4</octave></pitch>"
               "<type>quarter</type><accidental>sharp</accidental>" +
               dots + "</note>";
    };
    struct Case {
        const char* name;
        Json changes;
        bool block_replaced;
        std::string expected;
    };
    // As the score holds it: the dot before the accidental.
    const std::string d_note =
        "<note><pitch><step>D</step><alter>1</alter><octave>4</octave></pitch>"
        "<type>quarter</type><dot /><accidental>sharp</accidental></note>";
    const std::string e_note =
        "<note><pitch><step>E</step><alter>1</alter><octave>4</octave></pitch>"
        "<type>quarter</type><dot /><accidental>sharp</accidental></note>";
    const Case cases[] = {
        {"64 members apply", padded(64), true, e_note},
        {"65 members change nothing", padded(65), false, d_note},
        {"64 dots", {{"dots", 64}}, true, with_dots(64)},
        {"65 dots leave the dots", {{"dots", "65"}}, true, d_note},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = make_doc();
        const auto before = d.blocks[2];
        const auto where = anchor("P1", "1", 1);
        const auto ov = element_override({2}, where, c.changes);
        const auto result = apply_overrides(d, {ov});
        EXPECT_EQ(d.blocks[2] != before, c.block_replaced);
        EXPECT_EQ(note_xml(d, 2, where), c.expected);
        // Refused payloads still name their note.
        EXPECT_EQ(result.overrides[0].anchor_state, AnchorState::active);
    }
}

TEST_F(MusicOverrides, AnnotationsShiftNoOrdinal) {
    auto d = make_doc();
    const auto first = anchor("P1", "1", 0);
    const auto following = anchor("P1", "1", 1);
    const auto result = apply_overrides(
        d, {annotate_override({2}, first, "one"), annotate_override({2}, first, "two"),
            element_override({2}, following, {{"step", "B"}})});
    for (const auto& ov : result.overrides) EXPECT_EQ(ov.anchor_state, AnchorState::active);
    EXPECT_NE(note_xml(d, 2, first).find("<step>C</step>"), std::string::npos);
    EXPECT_NE(note_xml(d, 2, following).find("<step>B</step>"), std::string::npos);
    const auto& measure = *tree_of(d, 2)->children[0]->children[0];
    std::vector<std::string> tags;
    for (const auto& child : measure.children) tags.push_back(child->tag);
    EXPECT_EQ(tags, (std::vector<std::string>{"attributes", "direction", "direction", "note",
                                              "direction", "note"}));
}

TEST_F(MusicOverrides, TheSharedTreeIsCopiedNeverEdited) {
    auto d = make_doc();
    const auto shared = tree_of(d, 2);
    const auto pristine = load_score();
    apply_overrides(d, {element_override({2}, anchor("P1", "1", 0), {{"step", "G"}, {"dots", 3}}),
                        annotate_override({2}, anchor("P1", "1", 0), "legato")});
    EXPECT_NE(tree_of(d, 2), shared);
    EXPECT_TRUE(kelvara::core::trees_equal(*shared, *pristine));

    auto unchanged = make_doc();
    const auto before = tree_of(unchanged, 2);
    apply_overrides(unchanged, {element_override({2}, anchor("P1", "1", 0), Json::object())});
    EXPECT_NE(tree_of(unchanged, 2), before);
    EXPECT_TRUE(kelvara::core::trees_equal(*tree_of(unchanged, 2), *before));
}

TEST_F(MusicOverrides, AnnotationsStandBeforeTheirNoteInApplicationOrder) {
    auto d = make_doc();
    const auto where = anchor("P1", "1", 1);
    apply_overrides(
        d, {annotate_override({2}, where, "first"), annotate_override({2}, where, "second"),
            element_override({2}, where, {{"step", "E"}})});
    const auto& measure = *tree_of(d, 2)->children[0]->children[0];
    std::vector<std::string> tags;
    for (const auto& child : measure.children) tags.push_back(child->tag);
    EXPECT_EQ(tags, (std::vector<std::string>{"attributes", "note", "direction", "direction",
                                              "direction", "note"}));
    EXPECT_EQ(
        kelvara::core::tostring(*measure.children[3]),
        R"(<direction data-bk-annotation="1"><direction-type><words>first</words></direction-type></direction>)");
    EXPECT_EQ(
        kelvara::core::tostring(*measure.children[4]),
        R"(<direction data-bk-annotation="1"><direction-type><words>second</words></direction-type></direction>)");
    EXPECT_NE(note_xml(d, 2, where).find("<step>E</step>"), std::string::npos);
}

TEST_F(MusicOverrides, AnnotationsThatCannotLandStayActiveAndChangeNothing) {
    struct Case {
        const char* name;
        Override ov;
        AnchorState state;
    };
    const Case cases[] = {
        {"empty text", annotate_override({2}, anchor("P1", "1", 0), ""), AnchorState::active},
        {"text not a string", annotate_override({2}, anchor("P1", "1", 0), 5), AnchorState::active},
        {"note in the later measure of that number",
         annotate_override({2}, anchor("P1", "1", 3), "x"), AnchorState::active},
        {"no such note", annotate_override({2}, anchor("P1", "1", 9), "x"), AnchorState::lost},
        {"anchor not a map", annotate_override({2}, Json::array({"P1", "1", 0}), "x"),
         AnchorState::lost},
    };
    for (const auto& c : cases) {
        auto d = make_doc();
        const auto before = d.blocks[2];
        const auto result = apply_overrides(d, {c.ov});
        EXPECT_EQ(result.overrides[0].anchor_state, c.state) << c.name;
        EXPECT_EQ(d.blocks[2], before) << c.name;
    }
}

TEST_F(MusicOverrides, ReanchoringIsActiveOrLostNeverStale) {
    auto d = make_doc();
    auto lost = element_override({2, 7}, anchor("P1", "9", 0), {{"step", "A"}});
    lost.anchor_state = AnchorState::stale;
    const auto out = reanchor_music(d, lost);
    EXPECT_EQ(out.anchor_state, AnchorState::lost);
    EXPECT_EQ(out.block_path, (Path{2, 7}));
    auto fine = element_override({2, 7}, anchor("P1", "1", 0), {{"step", "A"}});
    fine.anchor_state = AnchorState::lost;
    EXPECT_EQ(reanchor(d, fine).anchor_state, AnchorState::active);
    auto no_changes = fine;
    no_changes.payload.erase("changes");
    EXPECT_EQ(reanchor(d, no_changes).anchor_state, AnchorState::active);
}

}  // namespace
