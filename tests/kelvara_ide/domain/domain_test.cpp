#include "kelvara_ide/domain/domain.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara/core/xml.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara_ide/domain/overrides.hpp"

namespace {

namespace ir = kelvara::ir;
using namespace kelvara_ide::domain;
using kelvara::core::Json;

constexpr const char* SCORE =
    "<score-partwise><part id=\"P1\"><measure number=\"1\">"
    "<note><pitch><step>C</step><octave>4</octave></pitch><type>quarter</type></note>"
    "</measure></part></score-partwise>";

ir::DocumentIR score_doc() {
    std::vector<ir::BlockPtr> blocks;
    blocks.push_back(std::make_shared<ir::ScoreBlock>(
        ir::BlockFields{}, ir::EmbeddedFields{.tree = kelvara::core::safe_fromstring(SCORE)}));
    return ir::DocumentIR(ir::DocumentFields{.blocks = std::move(blocks)});
}

std::vector<Override> music_overrides() {
    const Json where = {{"part_id", "P1"}, {"measure_number", "1"}, {"element_index", 0}};
    Override element;
    element.override_id = "ovr_1";
    element.kind = "music_element";
    element.payload = {{"anchor", where}, {"changes", {{"step", "D"}}}};
    element.block_path = {0};
    Override annotate = element;
    annotate.override_id = "ovr_2";
    annotate.kind = "music_annotate";
    annotate.payload = {{"anchor", where}, {"text", "dolce"}};
    return {element, annotate};
}

std::string score_text(const ir::DocumentIR& d) {
    return kelvara::core::tostring(*static_cast<const ir::EmbeddedBlock&>(*d.blocks[0]).tree);
}

// Each test starts from a start-up that has not wired the music kinds yet.
class BuiltinOverrides : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* kind : {"music_element", "music_annotate"}) {
            unregister_apply(kind);
            unregister_reanchor(kind);
        }
    }
};

TEST_F(BuiltinOverrides, MusicKindsApplyOnlyAfterTheCall) {
    auto before = score_doc();
    const auto untouched = score_text(before);
    const auto skipped = apply_overrides(before, music_overrides());
    EXPECT_EQ(score_text(before), untouched);
    ASSERT_EQ(skipped.overrides.size(), 2u);

    register_builtin_overrides();
    auto after = score_doc();
    const auto applied = apply_overrides(after, music_overrides());
    EXPECT_EQ(
        score_text(after),
        "<score-partwise><part id=\"P1\"><measure number=\"1\">"
        "<direction "
        "data-bk-annotation=\"1\"><direction-type><words>dolce</words></direction-type></direction>"
        "<note><pitch><step>D</step><octave>4</octave></pitch><type>quarter</type></note>"
        "</measure></part></score-partwise>");
    EXPECT_EQ(applied.overrides[0].anchor_state, AnchorState::active);
    EXPECT_EQ(applied.overrides[1].anchor_state, AnchorState::active);
}

TEST_F(BuiltinOverrides, TwoCallsLeaveOneEntryPerKind) {
    register_builtin_overrides();
    register_builtin_overrides();
    const auto kinds = registered_apply_kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "music_element"), 1);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "music_annotate"), 1);
    EXPECT_TRUE(find_reanchor("music_element"));
    EXPECT_TRUE(find_reanchor("music_annotate"));
}

TEST_F(BuiltinOverrides, ALaterRegistrationForAMusicKindWins) {
    register_builtin_overrides();
    int calls = 0;
    register_apply("music_element", [&](ir::DocumentIR&, const Override&) { ++calls; });
    auto d = score_doc();
    const auto untouched = score_text(d);
    apply_overrides(d, {music_overrides()[0]});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(score_text(d), untouched);
}

}  // namespace
