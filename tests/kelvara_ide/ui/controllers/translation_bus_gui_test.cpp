#include <gtest/gtest.h>

#include <QSignalSpy>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/ui/compile/compile_road.hpp"
#include "kelvara_ide/ui/controllers/translation_bus.hpp"
#include "support/compiled_snapshot.hpp"

namespace {

namespace ir = kelvara::ir;
namespace kcore = kelvara::core;
namespace mapping = kelvara_ide::ui::mapping;
using kelvara::pipeline::Pipeline;
using namespace kelvara_ide::ui::controllers;
using kelvara_ide::ui::compile::SnapshotPtr;
using kelvara_ide::ui::compile::TranslationSnapshot;

// A compiled snapshot, optionally with its last leaf dropped (a snapshot
// whose leaves and braille blocks disagree).
SnapshotPtr compiled_snapshot(const std::string& markdown, std::vector<kcore::Warning> warnings,
                              bool drop_last_leaf = false) {
    auto snap = kelvara_test::compiled_snapshot(markdown, std::move(warnings));
    if (!drop_last_leaf) return snap;
    auto trimmed = std::make_shared<TranslationSnapshot>(*snap);
    trimmed->leaves.pop_back();
    return trimmed;
}

TEST(TranslationSnapshot, TheEmptySnapshotHasEveryDefault) {
    const TranslationSnapshot snap;
    EXPECT_TRUE(snap.is_empty());
    EXPECT_FALSE(snap.result().has_value());
    EXPECT_EQ(snap.ir, nullptr);
    EXPECT_EQ(snap.layout, nullptr);
    EXPECT_TRUE(snap.leaves.empty());
    EXPECT_TRUE(snap.ir_roots.empty());
    EXPECT_TRUE(snap.warnings.empty());
    EXPECT_TRUE(snap.overrides->empty());
    EXPECT_TRUE(snap.warning_cases.empty());
    EXPECT_EQ(snap.doc_text(), "");
    EXPECT_EQ(snap.source_text, "");
    EXPECT_TRUE(snap.source_editable);
    EXPECT_EQ(snap.default_renderer, "unicode");
}

TEST(TranslationSnapshot, AnIrWithoutALayoutIsNotEmptyButHasNoResult) {
    const TranslationSnapshot snap{.ir = std::make_shared<const ir::DocumentIR>()};
    EXPECT_FALSE(snap.is_empty());
    EXPECT_FALSE(snap.result().has_value());
}

TEST(TranslationSnapshot, ResultRebuildsTheTranslationFromTheCompactLayout) {
    const std::string markdown = "# 标题\n\n你好，世界。\n\n- 一项\n- 两项\n";
    const kcore::Warning error{.code = "E",
                               .message = "bad",
                               .level = kcore::WarningLevel::error,
                               .span = kcore::Span(0, 1)};
    const auto snap = compiled_snapshot(markdown, {error});
    const auto first = snap->result();
    const auto second = snap->result();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->text, markdown) << "the raw source, markup and all";
    EXPECT_NE(first->text.find('#'), std::string::npos);
    EXPECT_EQ(first->ir.get(), snap->ir.get());
    EXPECT_EQ(second->ir.get(), snap->ir.get());
    EXPECT_EQ(first->braille_ir, second->braille_ir);
    EXPECT_EQ(first->warnings->warnings(), (std::vector<kcore::Warning>{error}))
        << "an error-level warning is carried, not raised";
    EXPECT_EQ(first->warnings->mode(), kcore::RunMode::normal);
    EXPECT_EQ((*first->braille_ir.metadata)["profile"],
              kelvara_test::studio_pipeline().profile_name());

    // Cells come back with their source texts, recovered from the leaves.
    ASSERT_EQ(first->braille_ir.blocks.size(), snap->leaves.size());
    for (std::size_t b = 0; b < snap->leaves.size(); ++b) {
        const auto rebuilt =
            mapping::reconstruct_block(*snap->layout->blocks[b], snap->leaves[b].source_text);
        EXPECT_EQ(first->braille_ir.blocks[b], rebuilt) << b;
    }

    // Results are the caller's: changing one touches neither the snapshot
    // nor the other result.
    first->warnings->warnings().push_back(kcore::Warning{.code = "X", .message = "added"});
    EXPECT_EQ(second->warnings->size(), 1u);
    EXPECT_EQ(snap->warnings.size(), 1u);
}

TEST(TranslationSnapshot, SurplusCompactBlocksRebuildWithoutASource) {
    const auto snap = compiled_snapshot("甲。\n\n乙。", {}, /*drop_last_leaf=*/true);
    const auto result = snap->result();
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->braille_ir.blocks.size(), 2u);
    EXPECT_EQ(result->braille_ir.blocks[1], mapping::reconstruct_block(*snap->layout->blocks[1]));
}

TEST(TranslationSnapshot, RenderingTheResultUsesTheSnapshotsDefaultRenderer) {
    auto snap = std::make_shared<TranslationSnapshot>(*compiled_snapshot("你好。", {}));
    snap->default_renderer = "brf";
    const auto result = snap->result();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->default_renderer, "brf");
    const auto unnamed = result->render();
    const auto named = result->render(std::string("brf"));
    ASSERT_TRUE(std::holds_alternative<kcore::RenderedBytes>(unnamed));
    ASSERT_TRUE(std::holds_alternative<kcore::RenderedBytes>(named));
    EXPECT_EQ(std::get<kcore::RenderedBytes>(unnamed).bytes,
              std::get<kcore::RenderedBytes>(named).bytes);
    EXPECT_TRUE(
        std::holds_alternative<kcore::RenderedText>(result->render(std::string("unicode"))));
}

TEST(TranslationBus, PublishReachesEverySubscriberWithTheSameObjectEveryTime) {
    TranslationBus bus;
    QSignalSpy a(&bus, &TranslationBus::translation_changed);
    QSignalSpy b(&bus, &TranslationBus::translation_changed);
    const auto snap =
        std::make_shared<const TranslationSnapshot>(TranslationSnapshot{.source_text = "x"});
    bus.publish(snap);
    bus.publish(snap);
    for (const auto* spy : {&a, &b}) {
        ASSERT_EQ(spy->count(), 2);
        for (const auto& args : *spy) EXPECT_EQ(args.at(0).value<SnapshotPtr>().get(), snap.get());
    }
}

TEST(TranslationBus, ClearSendsTheEmptySnapshotAndLateSubscribersWait) {
    TranslationBus bus;
    bus.publish(std::make_shared<const TranslationSnapshot>());
    QSignalSpy late(&bus, &TranslationBus::translation_changed);
    EXPECT_EQ(late.count(), 0);
    bus.clear();
    ASSERT_EQ(late.count(), 1);
    const auto snap = late.at(0).at(0).value<SnapshotPtr>();
    ASSERT_NE(snap, nullptr);
    EXPECT_TRUE(snap->is_empty());
    EXPECT_TRUE(snap->source_editable);
    EXPECT_EQ(snap->default_renderer, "unicode");
}

}  // namespace
