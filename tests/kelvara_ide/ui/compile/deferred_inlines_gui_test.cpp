// A long document's kept blocks hold their inline nodes deferred: which
// blocks do, and that every reader of the nodes (the IR pane's rows, anchors,
// case adoption's walks) finds what it found with the nodes kept made.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <memory>
#include <string>
#include <vector>

#include "kelvara/ir/document.hpp"
#include "kelvara/ir/serialize.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/compile/internal/assemble_stage.hpp"
#include "kelvara_ide/ui/compile/internal/compile_stage.hpp"
#include "kelvara_ide/ui/mapping/anchors.hpp"
#include "kelvara_ide/ui/mapping/ir_tree.hpp"
#include "kelvara_ide/ui/mapping/leaves.hpp"

namespace {

namespace ir = kelvara::ir;
namespace mapping = kelvara_ide::ui::mapping;
namespace domain = kelvara_ide::domain;
using kelvara::pipeline::Pipeline;
using kelvara_ide::domain::Override;
using namespace kelvara_ide::ui::compile;
using kelvara_ide::ui::workers::CompileBatch;
using kelvara_ide::ui::workers::CompileWorker;

PipelinePtr pipeline_of(const char* profile) {
    return std::make_shared<const Pipeline>(kelvara::pipeline::PipelineOptions{.profile = profile});
}

// Chinese prose with Latin words and numbers, a heading, a list (kept as
// compiled) and a repeated paragraph.
const char* const TEXT =
    "# 第一章 银行\n\n"
    "银行的行长说，重庆今年的经济增长了百分之七。\n\n"
    "你好，我们明天用 Python 3.11 写一个 hello world 程序。\n\n"
    "- 长城\n- 故宫\n\n"
    "银行的行长说，重庆今年的经济增长了百分之七。\n\n"
    "他把书还给了图书馆，然后又借了三本关于音乐的书。";

// A coordinator compiling on the calling thread; `defer_from` is the
// source size from which it defers.
struct Studio {
    explicit Studio(std::size_t defer_from, std::vector<Override> list = {})
        : overrides(std::move(list)) {
        coord->set_defer_inlines_from_bytes(defer_from);
    }
    std::string text = TEXT;
    std::vector<Override> overrides;
    PipelinePtr pipeline = pipeline_of("cn_current");
    CompileWorker worker{pipeline};
    std::unique_ptr<CompileCoordinator> coord =
        std::make_unique<CompileCoordinator>(&worker, DEFAULT_DEBOUNCE_MS, [this] {
            return CompileInputs{text, 0, std::make_shared<const std::vector<Override>>(overrides),
                                 "markdown", pipeline};
        });

    // The document the snapshot shows: the kept blocks.
    std::shared_ptr<ir::DocumentIR> populated() const {
        return SnapshotAssembler::build_populated_doc(*coord->doc(), coord->compiled_blocks());
    }
};

// An override on the second paragraph's first word.
Override reading_override(const std::string& surface) {
    Override out;
    out.override_id = "ov1";
    out.kind = "pinyin";
    out.payload = kelvara::core::Json{{"reading", "ni3 hao3"}};
    out.block_path = {2, 0};
    out.surface = surface;
    return out;
}

std::string dict_of(const ir::InlineNode* node) {
    return node ? kelvara::ir::to_dict(*node).dump() : "null";
}

TEST(DeferredInlines, ALongDocumentsParagraphsAndHeadingsAreKeptDeferred) {
    Studio made(DEFAULT_DEFER_INLINES_BYTES);
    made.coord->kick_now();
    ASSERT_FALSE(made.coord->compiled_blocks().empty());
    const std::string first_word = made.coord->compiled_blocks()[2]->ir->inlines[0]->surface;

    // The same text taken as long, one block with an override.
    Studio deferred(0, {reading_override(first_word)});
    deferred.coord->kick_now();
    const auto& slots = deferred.coord->compiled_blocks();
    const auto& kept = made.coord->compiled_blocks();
    ASSERT_EQ(slots.size(), kept.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(slots[i], nullptr);
        const ir::Block& block = *slots[i]->ir;
        const bool leaf =
            block.kind() == ir::BlockKind::paragraph || block.kind() == ir::BlockKind::heading;
        // Every block of a short document stays made.
        EXPECT_FALSE(kept[i]->ir->inlines.deferred());
        EXPECT_EQ(block.inlines.deferred(), leaf && i != 2);
        EXPECT_TRUE(!block.inlines.deferred() || !block.inlines.made_now());
        // The braille is the same either way.
        ASSERT_EQ(slots[i]->compact_blocks.size(), kept[i]->compact_blocks.size());
    }
    // The repeated paragraph shares its record, and so its one source.
    EXPECT_EQ(slots[1], slots[4]);
    EXPECT_TRUE(slots[1]->ir->inlines == slots[4]->ir->inlines);
    EXPECT_FALSE(slots[1]->ir->inlines.made_now());
}

TEST(DeferredInlines, TheRequestsOfALongDocumentAskForDeferralWhereNoOverrideApplies) {
    Studio deferred(0, {reading_override("你好")});
    QObject::disconnect(deferred.coord.get(), &CompileCoordinator::request_batch, &deferred.worker,
                        &CompileWorker::compile_batch);
    QSignalSpy batches(deferred.coord.get(), &CompileCoordinator::request_batch);
    deferred.coord->kick_now();
    ASSERT_EQ(batches.count(), 1);
    const auto batch = batches.at(0).at(0).value<CompileBatch>();
    ASSERT_EQ(batch.size(), 6U);
    for (const auto& request : batch) {
        EXPECT_EQ(request.defer_inlines, request.block_idx != 2) << request.block_idx;
    }
    Studio short_one(DEFAULT_DEFER_INLINES_BYTES);
    QObject::disconnect(short_one.coord.get(), &CompileCoordinator::request_batch,
                        &short_one.worker, &CompileWorker::compile_batch);
    QSignalSpy short_batches(short_one.coord.get(), &CompileCoordinator::request_batch);
    short_one.coord->kick_now();
    ASSERT_EQ(short_batches.count(), 1);
    for (const auto& request : short_batches.at(0).at(0).value<CompileBatch>()) {
        EXPECT_FALSE(request.defer_inlines);
    }
}

// The IR pane's rows, the anchors and case adoption's walks over a document
// of deferred blocks give what they give over the same blocks kept made.
TEST(DeferredInlines, ReadersFindWhatTheyFoundWithTheNodesMade) {
    Studio made(DEFAULT_DEFER_INLINES_BYTES);
    Studio deferred(0);
    made.coord->kick_now();
    deferred.coord->kick_now();
    const auto a = made.populated();
    const auto b = deferred.populated();
    ASSERT_EQ(a->blocks.size(), b->blocks.size());
    const auto leaves_a = mapping::collect_leaves(*a);
    const auto leaves_b = mapping::collect_leaves(*b);
    ASSERT_EQ(leaves_a.size(), leaves_b.size());

    // Anchoring one block makes its nodes alone.
    const auto one = domain::resolve_node(*b, {2, 0});
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(dict_of(one.get()), dict_of(domain::resolve_node(*a, {2, 0}).get()));
    EXPECT_TRUE(b->blocks[2]->inlines.made_now());
    EXPECT_FALSE(b->blocks[5]->inlines.made_now());

    // The IR pane: top-level rows and each row's children.
    const auto rows_a = mapping::build_ir_tree(*a, leaves_a);
    const auto rows_b = mapping::build_ir_tree(*b, leaves_b);
    ASSERT_EQ(rows_a.size(), rows_b.size());
    for (std::size_t r = 0; r < rows_a.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(rows_a[r].has_children, rows_b[r].has_children);
        EXPECT_EQ(rows_a[r].leaf_index, rows_b[r].leaf_index);
        const auto kids_a = mapping::expand_ir_node(rows_a[r], leaves_a);
        const auto kids_b = mapping::expand_ir_node(rows_b[r], leaves_b);
        ASSERT_EQ(kids_a.size(), kids_b.size());
        for (std::size_t k = 0; k < kids_a.size(); ++k) {
            EXPECT_EQ(dict_of(mapping::payload_inline(kids_a[k].payload)),
                      dict_of(mapping::payload_inline(kids_b[k].payload)));
            EXPECT_EQ(kids_a[k].leaf_index, kids_b[k].leaf_index);
            EXPECT_EQ(kids_a[k].top_index, kids_b[k].top_index);
            // A row's node is placed in its block.
            const auto path_a = mapping::block_path_for(a.get(), kids_a[k]);
            const auto path_b = mapping::block_path_for(b.get(), kids_b[k]);
            EXPECT_EQ(path_a.has_value(), path_b.has_value());
            if (path_a && path_b) {
                EXPECT_EQ(*path_a, *path_b);
            }
        }
    }

    // Anchors and case adoption, for words found once, twice and never.
    for (const std::string surface : {"银行", "重庆", "Python", "图书馆", "长城", "不在"}) {
        SCOPED_TRACE(surface);
        EXPECT_EQ(domain::count_surface_occurrences(*a, surface),
                  domain::count_surface_occurrences(*b, surface));
        EXPECT_EQ(domain::paths_by_surface(*a, surface), domain::paths_by_surface(*b, surface));
        EXPECT_EQ(mapping::count_surface_matches(a.get(), leaves_a, surface),
                  mapping::count_surface_matches(b.get(), leaves_b, surface));
        const auto anchor_a = mapping::anchor_for_surface(a.get(), leaves_a, surface);
        const auto anchor_b = mapping::anchor_for_surface(b.get(), leaves_b, surface);
        EXPECT_EQ(anchor_a.block_path, anchor_b.block_path);
    }
    // Words of the repeated paragraph are found in both places.
    const std::string repeated = b->blocks[1]->inlines[0]->surface;
    EXPECT_EQ(domain::paths_by_surface(*b, repeated).size(),
              domain::paths_by_surface(*a, repeated).size());
    EXPECT_GE(domain::count_surface_occurrences(*b, repeated), 2U);
    // The walks made every deferred block's nodes, and the blocks equal.
    for (std::size_t i = 0; i < b->blocks.size(); ++i) {
        EXPECT_TRUE(b->blocks[i]->inlines.made_now()) << i;
        EXPECT_EQ(to_dict(*b->blocks[i]), to_dict(*a->blocks[i])) << i;
    }
}

// The kept blocks do not hold the document's blocks: an edit moves the
// blocks after it in place, and the kept nodes read as they compiled.
TEST(DeferredInlines, AnEditMovesTheBlocksAfterItInPlace) {
    Studio made(DEFAULT_DEFER_INLINES_BYTES);
    Studio deferred(0);
    made.coord->kick_now();
    deferred.coord->kick_now();
    std::vector<const ir::Block*> objects;
    for (const auto& block : deferred.coord->doc()->blocks) objects.push_back(block.get());
    for (Studio* studio : {&made, &deferred}) {
        studio->text.insert(studio->text.find("银行的行长"), "又");
        studio->coord->kick_now();
    }
    const auto& blocks = deferred.coord->doc()->blocks;
    ASSERT_EQ(blocks.size(), objects.size());
    for (std::size_t i = 2; i < blocks.size(); ++i) EXPECT_EQ(blocks[i].get(), objects[i]) << i;
    const auto a = made.populated();
    const auto b = deferred.populated();
    EXPECT_TRUE(b->blocks[1]->inlines.deferred());
    for (std::size_t i = 0; i < b->blocks.size(); ++i) {
        EXPECT_EQ(to_dict(*b->blocks[i]), to_dict(*a->blocks[i])) << i;
    }
}

// A kept block outlives its coordinator and its pipeline's change: its
// nodes are made with the pipeline it compiled with.
TEST(DeferredInlines, AKeptBlockOutlivesItsCoordinatorAndAProfileSwitch) {
    Studio made(DEFAULT_DEFER_INLINES_BYTES);
    made.coord->kick_now();
    Studio deferred(0);
    deferred.coord->kick_now();
    const CachedBlockPtr held = deferred.coord->compiled_blocks()[1];
    const CachedBlockPtr other = deferred.coord->compiled_blocks()[5];
    ASSERT_TRUE(held->ir->inlines.deferred());
    ASSERT_FALSE(held->ir->inlines.made_now());

    // Another profile: the cache empties; the record held keeps its own.
    deferred.pipeline = pipeline_of("cn_ncb");
    deferred.coord->set_pipeline(deferred.pipeline);
    deferred.coord->kick_now();
    EXPECT_NE(deferred.coord->compiled_blocks()[1], held);
    deferred.coord.reset();
    const auto expect_same = [](const ir::Block& x, const ir::Block& y) {
        ASSERT_EQ(x.inlines.size(), y.inlines.size());
        for (std::size_t i = 0; i < x.inlines.size(); ++i) {
            EXPECT_EQ(dict_of(x.inlines.raw(i)), dict_of(y.inlines.raw(i))) << i;
        }
    };
    expect_same(*held->ir, *made.coord->compiled_blocks()[1]->ir);
    expect_same(*other->ir, *made.coord->compiled_blocks()[5]->ir);
}

}  // namespace
