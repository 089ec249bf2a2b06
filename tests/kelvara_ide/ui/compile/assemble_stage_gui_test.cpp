#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/core/editable_text.hpp"
#include "kelvara_ide/domain/document_model.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/domain/warning_cases.hpp"
#include "kelvara_ide/ui/compile/internal/assemble_stage.hpp"
#include "kelvara_ide/ui/controllers/selection.hpp"
#include "kelvara_ide/ui/controllers/translation_bus.hpp"
#include "kelvara_ide/ui/panes/builtin/ir.hpp"
#include "support/compiled_snapshot.hpp"
#include "support/ir_rows.hpp"

namespace {

namespace ir = kelvara::ir;
namespace kcore = kelvara::core;
namespace mapping = kelvara_ide::ui::mapping;
namespace features = kelvara_ide::ui::features;
using kelvara::pipeline::Pipeline;
using kelvara_ide::domain::AnchorState;
using kelvara_ide::domain::Override;
using kelvara_ide::domain::OverrideStatus;
using namespace kelvara_ide::ui::compile;
using kelvara_ide::ui::controllers::SelectionBus;
using kelvara_ide::ui::controllers::SelectionPtr;
using kelvara_ide::ui::controllers::TranslationBus;
using kelvara_ide::ui::panes::builtin::IrPane;
using kelvara_ide::ui::workers::CompileBatch;
using kelvara_ide::ui::workers::CompileResult;
using kelvara_ide::ui::workers::CompileWorker;
using Path = std::vector<std::int64_t>;

PipelinePtr shared_pipeline(const std::string& profile = "cn_current") {
    static const auto current = std::make_shared<const Pipeline>(
        kelvara::pipeline::PipelineOptions{.profile = "cn_current"});
    static const auto ncb =
        std::make_shared<const Pipeline>(kelvara::pipeline::PipelineOptions{.profile = "cn_ncb"});
    return profile == "cn_ncb" ? ncb : current;
}

class FakeOverrideStore : public OverrideStoreInterface {
  public:
    std::vector<Override> list;
    int replace_calls = 0;
    mutable int shared_calls = 0;
    // When set, handed out as the shared list (as a real store does, the
    // same list until it changes) and renewed by replace.
    kelvara_ide::domain::SharedOverrides pinned;
    std::vector<Override> overrides() const override { return list; }
    kelvara_ide::domain::SharedOverrides shared_overrides() const override {
        ++shared_calls;
        if (pinned) return pinned;
        return std::make_shared<const std::vector<Override>>(list);
    }
    void replace(std::vector<Override> overrides) override {
        ++replace_calls;
        list = std::move(overrides);
        if (pinned) pin();
    }
    void pin() { pinned = std::make_shared<const std::vector<Override>>(list); }
};

class FakeCaseStore : public CaseStoreInterface {
  public:
    int sync_calls = 0;
    std::vector<kcore::Warning> synced;
    std::map<std::string, kelvara_ide::domain::WarningCase> cases;
    void sync_warning_cases(const std::vector<kcore::Warning>& warnings) override {
        ++sync_calls;
        synced = warnings;
        cases.clear();
        for (const auto& w : warnings) {
            kelvara_ide::domain::CaseKey key{.code = w.code, .surface = w.surface};
            if (w.span) key.span = w.span->to_tuple();
            auto c = kelvara_ide::domain::new_case(key);
            cases.emplace(c.case_id, c);
        }
    }
    std::map<std::string, kelvara_ide::domain::WarningCase> warning_cases() const override {
        return cases;
    }
};

using kelvara_test::markdown_paragraphs;

Override pinyin(std::string id, Path path, std::string surface,
                OverrideStatus status = OverrideStatus::active,
                AnchorState state = AnchorState::active) {
    Override out;
    out.override_id = std::move(id);
    out.kind = "pinyin";
    out.payload = kcore::Json{{"reading", "hao3"}};
    out.block_path = std::move(path);
    out.surface = std::move(surface);
    out.status = status;
    out.anchor_state = state;
    return out;
}

// The pane unpaged, and paged `page_height` lines high with page numbers.
std::vector<features::BraillePaneLayout> unpaged_and_paged(std::int64_t page_height) {
    features::BraillePaneLayout paged;
    paged.page_height = page_height;
    paged.show_page_numbers = true;
    return {{}, paged};
}

// One braille tab's compile cycle, the worker on this thread.
struct Tab {
    kelvara_ide::domain::DocumentModel model;
    FakeOverrideStore overrides;
    FakeCaseStore cases;
    TranslationBus translation_bus;
    SelectionBus selection_bus;
    PipelinePtr publish_pipeline = shared_pipeline();
    bool fail_layout_getter = false;
    kelvara_ide::ui::features::BraillePaneLayout pane_layout{};
    CompileWorker worker{shared_pipeline()};
    CompileCoordinator coord{&worker, DEFAULT_DEBOUNCE_MS, [this] {
                                 return CompileInputs{model.source_text(), model.cursor_offset(),
                                                      overrides.shared_overrides(), "markdown",
                                                      shared_pipeline()};
                             }};
    SnapshotAssembler assembler{{
        .coordinator = coord,
        .override_store = overrides,
        .case_store = cases,
        .document_model = model,
        .before_publish =
            [this](const SnapshotPtr& shown) {
                selection_bus.update_state(
                    kelvara_ide::ui::controllers::LeavesPtr(shown, &shown->leaves), shown->layout);
            },
        .publish = [this](SnapshotPtr snapshot) { translation_bus.publish(std::move(snapshot)); },
        .get_pane_layout =
            [this] {
                if (fail_layout_getter) throw std::runtime_error("layout unavailable");
                return pane_layout;
            },
        .get_pipeline = [this] { return publish_pipeline; },
    }};
    QSignalSpy published{&translation_bus, &TranslationBus::translation_changed};
    QSignalSpy batches{&coord, &CompileCoordinator::request_batch};

    Tab() {
        QObject::connect(&coord, &CompileCoordinator::ready_to_publish,
                         [this] { assembler.publish_snapshot(); });
    }
    void set_text(const std::string& text) { model.set_source(text, 0); }
    void manual() {
        QObject::disconnect(&coord, &CompileCoordinator::request_batch, &worker,
                            &CompileWorker::compile_batch);
    }
    CompileBatch last_batch() const {
        return batches.at(batches.count() - 1).at(0).value<CompileBatch>();
    }
    SnapshotPtr last_published() const {
        return published.at(published.count() - 1).at(0).value<SnapshotPtr>();
    }
    // The compiled blocks' compact blocks, in document order.
    std::vector<mapping::CompactBlockPtr> compact_blocks() const {
        std::vector<mapping::CompactBlockPtr> out;
        for (const auto& slot : coord.compiled_blocks()) {
            out.insert(out.end(), slot->compact_blocks.begin(), slot->compact_blocks.end());
        }
        return out;
    }
    static CompileResult result_for(const kelvara_ide::ui::workers::CompileRequest& r) {
        return CompileResult{.serial = r.serial,
                             .block_idx = r.block_idx,
                             .source_hash = r.source_hash,
                             .compiled = std::make_shared<const kelvara::pipeline::CompiledBlock>(
                                 shared_pipeline()->translate_block(r.block))};
    }
};

// ---- guards -------------------------------------------------------------------

TEST(SnapshotAssembler, ADocumentWithoutBlocksOnlyClearsTheBus) {
    Tab tab;
    tab.set_text("段落");
    tab.coord.kick_now();
    ASSERT_EQ(tab.published.count(), 1);
    const auto previous = tab.assembler.last_snapshot();
    ASSERT_NE(previous, nullptr);
    const int replaced = tab.overrides.replace_calls;
    const int synced = tab.cases.sync_calls;

    tab.set_text("");
    tab.coord.kick_now();
    ASSERT_EQ(tab.published.count(), 2);
    EXPECT_TRUE(tab.last_published()->is_empty()) << "the bus was cleared";
    EXPECT_EQ(tab.overrides.replace_calls, replaced);
    EXPECT_EQ(tab.cases.sync_calls, synced);
    EXPECT_EQ(tab.assembler.last_snapshot(), previous);
}

TEST(SnapshotAssembler, NothingHappensWhileASlotIsAbsent) {
    Tab tab;
    tab.manual();
    tab.set_text(markdown_paragraphs({"甲", "乙"}));
    tab.coord.kick_now();
    tab.assembler.publish_snapshot();
    tab.assembler.republish();
    EXPECT_EQ(tab.published.count(), 0);
    EXPECT_EQ(tab.overrides.replace_calls, 0);
    EXPECT_EQ(tab.cases.sync_calls, 0);
    EXPECT_EQ(tab.assembler.last_snapshot(), nullptr);
}

TEST(SnapshotAssembler, RepublishWithoutADocumentDoesNothingAtAll) {
    Tab tab;
    tab.assembler.republish();
    EXPECT_EQ(tab.published.count(), 0);
}

TEST(SnapshotAssembler, RepublishNeverWritesTheStoreNorCompiles) {
    Tab tab;
    tab.set_text(markdown_paragraphs({"你好", "世界"}));
    tab.overrides.list = {pinyin("gone", {}, "不存在", OverrideStatus::active, AnchorState::lost)};
    tab.coord.kick_now();
    const int replaced = tab.overrides.replace_calls;
    const auto serial = tab.coord.serial();
    const int synced = tab.cases.sync_calls;
    tab.assembler.republish();
    EXPECT_EQ(tab.published.count(), 2);
    EXPECT_EQ(tab.overrides.replace_calls, replaced);
    EXPECT_EQ(tab.coord.serial(), serial);
    EXPECT_FALSE(tab.coord.is_busy());
    EXPECT_EQ(tab.cases.sync_calls, synced + 1) << "cases are synced on every broadcast";
    EXPECT_EQ(*tab.last_published()->overrides, tab.overrides.list)
        << "the store's current contents";
}

// With no override in the store, a publish judges nothing (the verdicts and
// the blocks are not walked) and lets go of what re-anchoring remembered:
// overrides that come back later are judged as a fresh tab judges them.
TEST(SnapshotAssembler, APublishWithoutOverridesJudgesNothingAndLaterOnesAreJudgedAfresh) {
    struct Step {
        const char* name;
        std::vector<std::string> paragraphs;
        std::vector<Override> list;
    };
    const std::vector<Step> steps = {
        {"lost, then found",
         {"你好", "世界"},
         {pinyin("W", {}, "世界", OverrideStatus::active, AnchorState::lost)}},
        {"none", {"你好", "新世界"}, {}},
        {"found in a moved block",
         {"开头", "你好", "世界"},
         {pinyin("W", {}, "世界", OverrideStatus::active, AnchorState::lost),
          pinyin("H", {5, 0}, "你好")}},
        {"none again", {"开头", "你好"}, {}},
        {"lost for good",
         {"开头", "你好"},
         {pinyin("Z", {}, "不存在", OverrideStatus::active, AnchorState::lost)}},
    };
    Tab tab;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        tab.overrides.list = step.list;
        tab.set_text(markdown_paragraphs(step.paragraphs));
        tab.coord.kick_now();
        ASSERT_NE(tab.assembler.last_snapshot(), nullptr);
        if (step.list.empty()) {
            const auto judged = tab.assembler.reanchor_overrides(tab.assembler.last_snapshot()->ir);
            EXPECT_FALSE(judged.changed);
            EXPECT_FALSE(judged.revived);
            ASSERT_NE(judged.merged, nullptr);
            EXPECT_TRUE(judged.merged->empty());
            EXPECT_TRUE(tab.last_published()->overrides->empty());
            continue;
        }
        Tab fresh;
        fresh.overrides.list = step.list;
        fresh.set_text(markdown_paragraphs(step.paragraphs));
        fresh.coord.kick_now();
        ASSERT_NE(fresh.assembler.last_snapshot(), nullptr);
        EXPECT_EQ(tab.overrides.list, fresh.overrides.list);
        EXPECT_EQ(*tab.last_published()->overrides, *fresh.last_published()->overrides);
        // Each step's first record was handed in lost; it is found again
        // exactly where its surface stands.
        const bool findable = std::string(step.name) != "lost for good";
        ASSERT_FALSE(tab.overrides.list.empty());
        EXPECT_EQ(tab.overrides.list.front().anchor_state != AnchorState::lost, findable);
    }
}

// ---- the populated document and its metadata --------------------------------------

TEST(SnapshotAssembler, ThePublishedDocumentIsBuiltFromTheSlotsAndNamesThePipelinesProfile) {
    Tab tab;
    tab.publish_pipeline = shared_pipeline("cn_ncb");
    tab.set_text(markdown_paragraphs({"第一段", "第二段"}));
    tab.coord.kick_now();
    const auto snap = tab.assembler.last_snapshot();
    ASSERT_NE(snap, nullptr);
    ASSERT_EQ(snap->ir->blocks.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(snap->ir->blocks[i].get(), tab.coord.compiled_blocks()[i]->ir.get());
    }
    EXPECT_EQ((*snap->ir->metadata)["profile"], shared_pipeline("cn_ncb")->profile_name());
    EXPECT_EQ((*tab.coord.doc()->metadata)["profile"], "cn_current")
        << "the coordinator's document keeps its own metadata";
    EXPECT_EQ(snap->ir->version, tab.coord.doc()->version);
    EXPECT_EQ(snap->leaves.size(), snap->layout->n_blocks());
    EXPECT_EQ(snap->ir_roots.size(), 2u);
    EXPECT_EQ(snap->doc_text(), "第一段\n第二段");
    EXPECT_EQ(snap->default_renderer, "unicode");
    EXPECT_EQ(snap->source_text, tab.model.source_text());
}

// ---- warnings ---------------------------------------------------------------------

TEST(SnapshotAssembler, ShiftWarningSpanMovesOnlyWhatHasASpan) {
    const kcore::Warning with_span{.code = "W", .message = "m", .span = kcore::Span(3, 5)};
    const kcore::Warning without{.code = "W", .message = "m"};
    EXPECT_EQ(SnapshotAssembler::shift_warning_span(with_span, 40).span, kcore::Span(43, 45));
    EXPECT_EQ(SnapshotAssembler::shift_warning_span(with_span, 0), with_span);
    EXPECT_FALSE(SnapshotAssembler::shift_warning_span(without, 40).span.has_value());
    auto shifted = SnapshotAssembler::shift_warning_span(with_span, 7);
    shifted.span.reset();
    EXPECT_EQ(shifted, without) << "every other field carried over";
}

TEST(SnapshotAssembler, BlockWarningsAreRebasedByTheirBlocksFirstLeaf) {
    Tab tab;
    tab.manual();
    // 39 characters and a line break: the second block's leaf starts at 40.
    const std::string first(39, 'a');
    tab.set_text(markdown_paragraphs({first, "- 一\n- 二", "尾"}));
    tab.coord.kick_now();
    const auto batch = tab.last_batch();
    ASSERT_EQ(batch.size(), 3u);
    for (const auto& r : batch) {
        auto result = Tab::result_for(r);
        auto compiled = *result.compiled;
        compiled.warnings = {
            kcore::Warning{.code = "B" + std::to_string(r.block_idx),
                           .message = "a",
                           .span = kcore::Span(3, 5)},
            kcore::Warning{.code = "N" + std::to_string(r.block_idx), .message = "b"},
        };
        result.compiled = std::make_shared<const kelvara::pipeline::CompiledBlock>(compiled);
        Q_EMIT tab.worker.block_compiled(result);
    }
    Q_EMIT tab.worker.batch_done(batch.front().serial);
    const auto snap = tab.assembler.last_snapshot();
    ASSERT_NE(snap, nullptr);
    ASSERT_EQ(snap->leaves.size(), 4u);
    EXPECT_EQ(snap->leaves[1].doc_offset, 40);
    // List items "一" and "二": the list's offset is its first item's.
    const auto third_offset = snap->leaves[3].doc_offset;
    ASSERT_EQ(snap->warnings.size(), 6u);
    const std::vector<std::string> codes = {"B0", "N0", "B1", "N1", "B2", "N2"};
    for (std::size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(snap->warnings[i].code, codes[i]);
    EXPECT_EQ(snap->warnings[0].span, kcore::Span(3, 5));
    EXPECT_EQ(snap->warnings[2].span, kcore::Span(43, 45));
    EXPECT_EQ(snap->warnings[4].span, kcore::Span(3 + third_offset, 5 + third_offset));
    for (std::size_t i : {1u, 3u, 5u}) EXPECT_FALSE(snap->warnings[i].span.has_value());
    EXPECT_EQ(tab.cases.synced, snap->warnings) << "cases see display coordinates";
    EXPECT_EQ(snap->warning_cases, tab.cases.cases);
}

// ---- re-anchoring -----------------------------------------------------------------

// Publishes a five-block document whose results carry the given verdicts.
struct VerdictRig {
    Tab tab;
    explicit VerdictRig(std::vector<Override> store) {
        tab.manual();
        tab.overrides.list = std::move(store);
        tab.set_text(markdown_paragraphs({"零", "一", "二", "三", "四"}));
        tab.coord.kick_now();
    }
    void deliver(const std::map<std::int64_t, std::vector<Override>>& verdicts) {
        const auto batch = tab.last_batch();
        for (const auto& r : batch) {
            auto result = Tab::result_for(r);
            if (auto found = verdicts.find(r.block_idx); found != verdicts.end()) {
                result.reanchored = found->second;
            }
            Q_EMIT tab.worker.block_compiled(result);
        }
        Q_EMIT tab.worker.batch_done(batch.front().serial);
    }
    const Override& stored(const std::string& id) const {
        for (const auto& o : tab.overrides.list) {
            if (o.override_id == id) return o;
        }
        throw std::runtime_error("no override " + id);
    }
};

TEST(SnapshotAssembler, TheLowestBlocksVerdictWinsUnlessItIsLost) {
    const auto x = pinyin("X", {1, 0}, "一");
    const auto y = pinyin("Y", {1, 0}, "一");
    const auto z = pinyin("Z", {1, 0}, "不在文中");
    VerdictRig rig({x, y, z});
    const auto verdict = [](const Override& o, AnchorState state, Path path) {
        return kelvara_ide::domain::with_anchor(o, state, std::move(path));
    };
    rig.deliver({
        {1,
         {verdict(x, AnchorState::active, {0, 0}), verdict(y, AnchorState::lost, {0, 0}),
          verdict(z, AnchorState::lost, {0, 0})}},
        {3,
         {verdict(x, AnchorState::stale, {0, 0}), verdict(y, AnchorState::stale, {0, 0}),
          verdict(z, AnchorState::lost, {0, 5})}},
    });
    EXPECT_EQ(rig.stored("X").block_path, (Path{1, 0}));
    EXPECT_EQ(rig.stored("X").anchor_state, AnchorState::active);
    EXPECT_EQ(rig.stored("Y").block_path, (Path{3, 0}));
    EXPECT_EQ(rig.stored("Y").anchor_state, AnchorState::stale);
    // Two lost verdicts: the first is adopted, then re-anchored globally,
    // where its surface is nowhere either.
    EXPECT_EQ(rig.stored("Z").anchor_state, AnchorState::lost);
}

// A document-wide reading comes back from every block: those verdicts are
// kept as its id alone, whatever a block said, and it is judged against the
// whole document from where it stood.
TEST(SnapshotAssembler, DocumentWideVerdictsAreJudgedByTheWholeDocumentAlone) {
    const auto document_wide = [](std::string id, Path path, std::string surface) {
        auto out = pinyin(std::move(id), std::move(path), std::move(surface));
        out.payload["scope"] = "document";
        return out;
    };
    const auto found_in_three = document_wide("F", {1, 0}, "三");
    const auto lost_elsewhere = document_wide("L", {3, 0}, "三");
    const auto nowhere = document_wide("G", {2, 0}, "不在文中");
    VerdictRig rig({found_in_three, lost_elsewhere, nowhere});
    const auto verdict = [](const Override& o, AnchorState state) {
        return kelvara_ide::domain::with_anchor(o, state, {0, 0});
    };
    std::map<std::int64_t, std::vector<Override>> verdicts;
    for (std::int64_t block = 0; block < 5; ++block) {
        verdicts[block].push_back(
            verdict(found_in_three, block == 3 ? AnchorState::active : AnchorState::lost));
        if (block != 3) verdicts[block].push_back(verdict(lost_elsewhere, AnchorState::lost));
        verdicts[block].push_back(verdict(nowhere, AnchorState::lost));
    }
    rig.deliver(verdicts);

    const auto& wide_ids = rig.tab.coord.document_wide();
    EXPECT_EQ(std::set<std::string>(wide_ids.begin(), wide_ids.end()),
              (std::set<std::string>{"F", "L", "G"}));
    // No block's verdict on them stays in the slots.
    for (const auto& slot : rig.tab.coord.block_reanchor()) {
        ASSERT_TRUE(slot.has_value());
        EXPECT_TRUE(slot->empty());
    }
    // Block 3's "active" counts for nothing: from block 1, where it stood,
    // the whole document finds its surface in block 3 alone.
    EXPECT_EQ(rig.stored("F").block_path, (Path{3, 0}));
    EXPECT_EQ(rig.stored("F").anchor_state, AnchorState::stale);
    EXPECT_EQ(rig.stored("L").block_path, (Path{3, 0}));
    EXPECT_EQ(rig.stored("L").anchor_state, AnchorState::active);
    EXPECT_EQ(rig.stored("G").anchor_state, AnchorState::lost);
    EXPECT_EQ(rig.stored("G").block_path, (Path{2, 0}));
}

// What a publish re-anchors is read from the store's list once and kept
// while the store hands out that same list; a new list for a document of as
// many blocks is read afresh, so a record that came to name no block is
// found again by its surface.
TEST(SnapshotAssembler, ANewListForTheSameDocumentIsJudgedAfresh) {
    VerdictRig rig({pinyin("X", {1, 0}, "一")});
    rig.tab.overrides.pin();
    rig.deliver({});
    // The list as the idle loop indexes it ahead of the next publish.
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.stored("X").block_path, (Path{1, 0}));
    EXPECT_EQ(rig.stored("X").anchor_state, AnchorState::active);

    rig.tab.overrides.list = {pinyin("X", {9, 0}, "一")};
    rig.tab.overrides.pin();
    rig.tab.assembler.publish_snapshot();
    EXPECT_EQ(rig.stored("X").block_path, (Path{1, 0}));
    EXPECT_EQ(rig.stored("X").anchor_state, AnchorState::stale);

    // Published again with that list unchanged: now standing where it was
    // found, it is kept as it is.
    const int written = rig.tab.overrides.replace_calls;
    rig.tab.assembler.publish_snapshot();
    EXPECT_EQ(rig.tab.overrides.replace_calls, written);
    EXPECT_EQ(rig.stored("X").anchor_state, AnchorState::stale);
}

TEST(SnapshotAssembler, VerdictsAreRebasedAndNeverChangeTheStatus) {
    auto revoked = pinyin("R", {4, 0}, "四", OverrideStatus::revoked);
    auto moved = pinyin("M", {4, 0}, "四");
    VerdictRig rig({revoked, moved});
    rig.deliver({{4,
                  {kelvara_ide::domain::with_anchor(moved, AnchorState::stale, {0, 2}),
                   kelvara_ide::domain::with_anchor(revoked, AnchorState::active, {0, 0}),
                   kelvara_ide::domain::with_anchor(pinyin("gone", {0, 0}, "x"),
                                                    AnchorState::active, {0, 0})}}});
    EXPECT_EQ(rig.stored("M").block_path, (Path{4, 2}));
    EXPECT_EQ(rig.stored("M").anchor_state, AnchorState::stale);
    EXPECT_EQ(rig.stored("R").status, OverrideStatus::revoked);
    EXPECT_EQ(rig.tab.overrides.list.size(), 2u) << "a verdict for an unknown id is ignored";
    EXPECT_EQ(*rig.tab.last_published()->overrides, rig.tab.overrides.list);
}

TEST(SnapshotAssembler, UnbucketedOrLostOverridesAreReanchoredGloballyOthersKeptExactly) {
    auto empty_path = pinyin("E", {}, "三");
    auto negative = pinyin("N", {-1, 0}, "三");
    auto past_end = pinyin("P", {5, 0}, "三");
    auto kept = pinyin("K", {2, 0}, "不是二", OverrideStatus::active, AnchorState::stale);
    VerdictRig rig({empty_path, negative, past_end, kept});
    rig.deliver({});
    for (const char* id : {"E", "N", "P"}) {
        EXPECT_EQ(rig.stored(id).block_path.front(), 3) << id;
        EXPECT_NE(rig.stored(id).anchor_state, AnchorState::lost) << id;
    }
    EXPECT_EQ(rig.stored("K"), kept) << "in range, not lost, no verdict: passed through";
}

TEST(SnapshotAssembler, ARevivedOverrideSchedulesExactlyOneFollowUpCompile) {
    Tab tab;
    tab.set_text(markdown_paragraphs({"你好", "世界"}));
    tab.overrides.list = {
        pinyin("lost", {0, 0}, "再见", OverrideStatus::active, AnchorState::lost),
        pinyin("revoked", {0, 0}, "再见", OverrideStatus::revoked, AnchorState::lost)};
    tab.coord.kick_now();
    ASSERT_EQ(tab.published.count(), 1);
    EXPECT_FALSE(tab.coord.is_busy()) << "nothing came back";
    EXPECT_EQ(tab.overrides.replace_calls, 0) << "nothing moved: the store is not rewritten";

    tab.set_text(markdown_paragraphs({"再见", "世界"}));
    const auto serial = tab.coord.serial();
    tab.coord.kick_now();
    ASSERT_EQ(tab.published.count(), 2);
    EXPECT_EQ(tab.overrides.replace_calls, 1) << "the revived anchor is written back";
    EXPECT_NE(tab.overrides.list[0].anchor_state, AnchorState::lost);
    EXPECT_EQ(tab.overrides.list[1].status, OverrideStatus::revoked);
    EXPECT_EQ(tab.coord.serial(), serial + 2) << "kick_now, then exactly one schedule";
    EXPECT_TRUE(tab.coord.is_busy());
    ASSERT_TRUE(tab.published.wait(5000));
    EXPECT_EQ(tab.published.count(), 3);
    EXPECT_EQ(tab.coord.serial(), serial + 2) << "the follow-up revived nothing more";
    EXPECT_FALSE(tab.coord.is_busy());
}

// ---- settling -----------------------------------------------------------------

// Overrides made against one snapshot, several in each paragraph: a split of
// its first word of two or more characters, a merge of the two words after
// it and a reading on its last word. The split and the merge move the later
// words, so the reading and the merge come back re-anchored.
std::vector<Override> crowded_overrides(const ir::DocumentIR& doc) {
    std::vector<Override> out;
    for (std::size_t b = 0; b < doc.blocks.size(); ++b) {
        const auto* children =
            doc.blocks[b] ? kelvara_ide::domain::children_of(*doc.blocks[b]) : nullptr;
        if (children == nullptr) continue;
        std::vector<std::size_t> words;
        for (std::size_t c = 0; c < children->size(); ++c) {
            const auto& node = (*children)[c];
            if (node && node->kind() == ir::InlineKind::word) words.push_back(c);
        }
        const auto path = [b](std::size_t c) {
            return Path{static_cast<std::int64_t>(b), static_cast<std::int64_t>(c)};
        };
        const auto surface = [&](std::size_t c) { return (*children)[c]->surface; };
        const auto split_at = std::find_if(words.begin(), words.end(), [&](std::size_t c) {
            return kcore::cp_length(surface(c)) >= 2;
        });
        if (split_at == words.end()) continue;
        out.push_back(kelvara_ide::domain::new_override({.kind = "split",
                                                         .payload = {{"split_offsets", {1}}},
                                                         .block_path = path(*split_at),
                                                         .surface = surface(*split_at),
                                                         .note = {}}));
        const auto first = static_cast<std::size_t>(split_at - words.begin()) + 1;
        if (first + 1 < words.size() && words[first + 1] == words[first] + 1) {
            out.push_back(kelvara_ide::domain::new_override(
                {.kind = "merge",
                 .payload = {{"count", 2},
                             {"merged_surface", surface(words[first]) + surface(words[first + 1])}},
                 .block_path = path(words[first]),
                 .surface = surface(words[first]),
                 .note = {}}));
        }
        if (words.back() != *split_at) {
            out.push_back(kelvara_ide::domain::new_override({.kind = "pinyin",
                                                             .payload = {{"pinyin", "ce4"}},
                                                             .block_path = path(words.back()),
                                                             .surface = surface(words.back()),
                                                             .note = {}}));
        }
    }
    return out;
}

using Anchors = std::map<std::string, std::pair<AnchorState, Path>>;

Anchors anchors_of(const std::vector<Override>& list) {
    Anchors out;
    for (const auto& o : list) out[o.override_id] = {o.anchor_state, o.block_path};
    return out;
}

// Each request compiled alone by a worker of its own, as the parallel
// helpers do, then the results in the order asked for.
std::vector<CompileResult> compiled_each(const CompileBatch& batch) {
    CompileWorker helper{shared_pipeline()};
    std::vector<CompileResult> out;
    QObject::connect(&helper, &CompileWorker::block_compiled,
                     [&out](const CompileResult& r) { out.push_back(r); });
    for (const auto& request : batch) helper.compile_batch({request});
    return out;
}

enum class Delivery { in_order, reversed, interleaved };

// Runs passes until the coordinator has nothing left to do, the results of
// each batch handed over in `delivery` order; the passes it took.
int settle(Tab& tab, Delivery delivery) {
    std::int64_t delivered = -1;
    int passes = 0;
    for (int i = 0; i < 8 && tab.coord.is_busy(); ++i) {
        tab.coord.flush();
        if (tab.batches.count() == 0) continue;
        const auto batch = tab.last_batch();
        if (batch.empty() || batch.front().serial == delivered) continue;
        delivered = batch.front().serial;
        ++passes;
        auto results = compiled_each(batch);
        if (delivery == Delivery::reversed) std::reverse(results.begin(), results.end());
        if (delivery == Delivery::interleaved) {
            std::stable_partition(results.begin(), results.end(),
                                  [](const CompileResult& r) { return r.block_idx % 2 == 1; });
        }
        for (const auto& r : results) Q_EMIT tab.worker.block_compiled(r);
        Q_EMIT tab.worker.batch_done(delivered);
    }
    return passes;
}

TEST(CompileCycle, SettledAnchorsAreTheSameWhateverOrderTheBlocksComeBackIn) {
    std::vector<std::string> paragraphs;
    const std::vector<std::string> sentences = {
        "我们今天在学校学习中文和数学。", "老师说明天下午开会讨论计划。",
        "这个软件可以帮助用户检查密码。", "请在配置文件里修改默认选项。"};
    // More blocks than a batch the worker compiles on one thread, some of
    // them repeats (which share a cache entry).
    for (std::size_t i = 0; i < 20; ++i) paragraphs.push_back(sentences[(i * 3 + i / 4) % 4]);
    const std::string text = markdown_paragraphs(paragraphs);

    Tab plain;
    plain.set_text(text);
    plain.coord.kick_now();
    ASSERT_EQ(plain.published.count(), 1);
    const auto made = crowded_overrides(*plain.last_published()->ir);
    ASSERT_GE(made.size(), 40u);

    // The worker's own parallel batch first, then the same results handed
    // over in other orders.
    Tab parallel;
    parallel.overrides.list = made;
    parallel.set_text(text);
    parallel.coord.kick_now();
    for (int i = 0; i < 8 && parallel.coord.is_busy(); ++i) parallel.coord.flush();
    ASSERT_FALSE(parallel.coord.is_busy());
    const Anchors settled = anchors_of(parallel.overrides.list);
    EXPECT_NE(settled, anchors_of(made)) << "the split and merge moved some anchors";

    for (const auto delivery : {Delivery::in_order, Delivery::reversed, Delivery::interleaved}) {
        SCOPED_TRACE(static_cast<int>(delivery));
        Tab tab;
        tab.manual();
        tab.overrides.list = made;
        tab.set_text(text);
        tab.coord.kick_now();
        EXPECT_GE(settle(tab, delivery), 1);
        ASSERT_FALSE(tab.coord.is_busy());
        EXPECT_EQ(anchors_of(tab.overrides.list), settled);

        // Settled is a fixed point: one more full pass over the settled
        // anchors moves none of them and rewrites nothing.
        const int writes = tab.overrides.replace_calls;
        tab.coord.reset();
        tab.coord.kick_now();
        settle(tab, delivery);
        EXPECT_EQ(anchors_of(tab.overrides.list), settled);
        EXPECT_EQ(tab.overrides.replace_calls, writes);
    }
}

// Overrides stacked on one word after a split or merge of that word: the
// split or merge takes the word apart in every compile, so the later ones
// find it gone in their block. They stay lost where they were made, never
// moved onto the one other paragraph that holds the same word, and edits
// elsewhere leave every anchor as it is.
TEST(CompileCycle, OverridesAfterASplitOrMergeOfTheirWordStayLostInTheirPlace) {
    const std::string text =
        markdown_paragraphs({"学校很大。", "我们在学校学习。", "今天天气很好。"});
    Tab plain;
    plain.set_text(text);
    plain.coord.kick_now();
    ASSERT_EQ(plain.published.count(), 1);
    const auto& doc = *plain.last_published()->ir;
    const auto* first = kelvara_ide::domain::children_of(*doc.blocks.at(0));
    const auto* second = kelvara_ide::domain::children_of(*doc.blocks.at(1));
    ASSERT_TRUE(first != nullptr && second != nullptr);
    // A word of the first paragraph, followed by a separator and a second
    // word, that stands once in the second paragraph too.
    std::optional<std::size_t> at;
    for (std::size_t c = 0; c + 2 < first->size() && !at; ++c) {
        const auto& node = (*first)[c];
        if (!node || node->kind() != ir::InlineKind::word || kcore::cp_length(node->surface) < 2) {
            continue;
        }
        const auto same = std::count_if(second->begin(), second->end(), [&](const auto& n) {
            return n && n->surface == node->surface;
        });
        if (same == 1) at = c;
    }
    ASSERT_TRUE(at.has_value()) << "the segmentation keeps a shared word";
    const std::string word = (*first)[*at]->surface;
    const std::string next = (*first)[*at + 2]->surface;
    const Path path{0, static_cast<std::int64_t>(*at)};
    const auto make = [&](std::string kind, kcore::Json payload) {
        return kelvara_ide::domain::new_override({.kind = std::move(kind),
                                                  .payload = std::move(payload),
                                                  .block_path = path,
                                                  .surface = word,
                                                  .note = {}});
    };
    const Override split = make("split", {{"split_offsets", {1}}});
    const Override merge = make("merge", {{"count", 3}, {"merged_surface", word + next}});
    struct Case {
        const char* name;
        Override taker;
    };
    for (const auto& [name, taker] : {Case{"split", split}, Case{"merge", merge}}) {
        SCOPED_TRACE(name);
        const std::vector<Override> made = {taker, make("pinyin", {{"pinyin", "ce4"}}),
                                            make("ignore_warning", {{"code", "PINYIN_AMBIGUOUS"}}),
                                            make("split", {{"split_offsets", {1}}})};
        Tab tab;
        tab.overrides.list = made;
        tab.set_text(text);
        tab.coord.kick_now();
        for (int i = 0; i < 8 && tab.coord.is_busy(); ++i) tab.coord.flush();
        ASSERT_FALSE(tab.coord.is_busy());
        const auto& list = tab.overrides.list;
        ASSERT_EQ(list.size(), made.size());
        EXPECT_EQ(list[0].anchor_state, AnchorState::active);
        EXPECT_EQ(list[0].block_path, path);
        for (std::size_t i = 1; i < list.size(); ++i) {
            EXPECT_EQ(list[i].anchor_state, AnchorState::lost) << list[i].kind;
            EXPECT_EQ(list[i].block_path, path) << list[i].kind;
        }
        // The other paragraph's word took none of them.
        const auto* other =
            kelvara_ide::domain::children_of(*tab.last_published()->ir->blocks.at(1));
        ASSERT_NE(other, nullptr);
        for (const auto& node : *other) {
            if (!node || node->surface != word) continue;
            ASSERT_EQ(node->kind(), ir::InlineKind::word);
            EXPECT_NE(static_cast<const ir::Word&>(*node).reading,
                      std::optional<std::string>("ce4"));
        }

        // An edit of the third paragraph moves nothing.
        const Anchors settled = anchors_of(list);
        tab.set_text(
            markdown_paragraphs({"学校很大。", "我们在学校学习。", "今天天气很好，对吗。"}));
        tab.coord.schedule();
        for (int i = 0; i < 8 && tab.coord.is_busy(); ++i) tab.coord.flush();
        EXPECT_EQ(anchors_of(tab.overrides.list), settled);
    }
}

TEST(SnapshotAssembler, AnUnchangedListIsPublishedAsTheStoresOwn) {
    Tab tab;
    tab.set_text(markdown_paragraphs({"你好", "世界"}));
    tab.overrides.list = {
        pinyin("gone", {0, 0}, "再见", OverrideStatus::active, AnchorState::lost)};
    tab.coord.kick_now();
    ASSERT_EQ(tab.published.count(), 1);
    EXPECT_EQ(tab.overrides.shared_calls, 2) << "one pass, one publish: each asked once";
    EXPECT_EQ(*tab.last_published()->overrides, tab.overrides.list);
    EXPECT_EQ(tab.overrides.replace_calls, 0);
}

TEST(SnapshotAssembler, TheStoreIsWrittenOnlyWithASnapshotThatWasBuilt) {
    Tab tab;
    tab.set_text(markdown_paragraphs({"你好"}));
    tab.overrides.list = {pinyin("E", {}, "你好")};
    tab.fail_layout_getter = true;
    tab.manual();
    tab.coord.kick_now();
    const auto batch = tab.last_batch();
    for (const auto& r : batch) Q_EMIT tab.worker.block_compiled(Tab::result_for(r));
    // The host's slot is the assembler: its failure is caught at the
    // coordinator's boundary, and nothing was written or published.
    Q_EMIT tab.worker.batch_done(batch.front().serial);
    EXPECT_EQ(tab.overrides.replace_calls, 0);
    EXPECT_EQ(tab.overrides.list[0].block_path, Path{});
    EXPECT_EQ(tab.published.count(), 0);
    EXPECT_EQ(tab.assembler.last_snapshot(), nullptr);

    tab.fail_layout_getter = false;
    tab.assembler.publish_snapshot();
    EXPECT_EQ(tab.overrides.replace_calls, 1);
    EXPECT_EQ(tab.overrides.list[0].block_path.front(), 0);
    EXPECT_EQ(tab.published.count(), 1);
}

TEST(SnapshotAssembler, ClearDropsTheCachedSnapshotAndBroadcastsNothing) {
    Tab tab;
    tab.set_text("段");
    tab.coord.kick_now();
    ASSERT_NE(tab.assembler.last_snapshot(), nullptr);
    tab.assembler.clear();
    EXPECT_EQ(tab.assembler.last_snapshot(), nullptr);
    EXPECT_EQ(tab.published.count(), 1);
}

TEST(SnapshotAssembler, TheSelectionBusLearnsTheSnapshotBeforeTheTranslationBus) {
    Tab tab;
    tab.set_text(markdown_paragraphs({"你好", "世界"}));
    bool had_context = false;
    QObject::connect(&tab.translation_bus, &TranslationBus::translation_changed,
                     [&](const SnapshotPtr&) { had_context = tab.selection_bus.has_context(); });
    QSignalSpy selections(&tab.selection_bus, &SelectionBus::selection_changed);
    tab.coord.kick_now();
    EXPECT_TRUE(had_context);
    EXPECT_EQ(selections.count(), 0) << "update_state emits nothing";
}

// The whole cycle: an edit compiles only its block and publishes one snapshot
// whose source spans, IR rows and braille cells point at each other.
TEST(CompileCycle, AnEditCompilesOneBlockAndPublishesOneConsistentSnapshot) {
    Tab tab;
    const std::string before =
        "# 标题\n\n第一段文字。\n\n第二段有一个词语。\n\n- 项目一\n- 项目二\n";
    tab.set_text(before);
    tab.coord.kick_now();
    ASSERT_EQ(tab.published.count(), 1);
    ASSERT_EQ(tab.batches.count(), 1);

    std::string after = before;
    const std::string old_paragraph = "第二段有一个词语。";
    after.replace(after.find(old_paragraph), old_paragraph.size(), "第二段改成了新的句子。");
    tab.set_text(after);
    tab.coord.schedule();
    ASSERT_TRUE(tab.published.wait(5000)) << "the debounce timer runs the pass";
    EXPECT_EQ(tab.published.count(), 2);
    ASSERT_EQ(tab.batches.count(), 2);
    const auto batch = tab.last_batch();
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].block_idx, 2);

    const auto snap = tab.last_published();
    ASSERT_EQ(snap.get(), tab.assembler.last_snapshot().get());
    ASSERT_EQ(snap->leaves.size(), 5u);
    ASSERT_EQ(snap->layout->n_blocks(), 5u);
    EXPECT_EQ(snap->source_text, after);
    EXPECT_EQ(snap->doc_text().find('#'), std::string::npos) << "display text has no markup";
    const auto result = snap->result();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->text.rfind("# 标题", 0), 0u) << "the result keeps the Markdown";

    // A word of the edited paragraph.
    const auto& leaf = snap->leaves[2];
    const auto& block = snap->ir->blocks[2];
    EXPECT_EQ(leaf.block.get(), block.get());
    ir::InlinePtr word;
    for (const auto& node : block->inlines) {
        if (node->kind() == ir::InlineKind::word && node->span && !node->span->is_empty()) {
            word = node;
            break;
        }
    }
    ASSERT_NE(word, nullptr);

    // Its source span in display coordinates covers exactly its surface.
    const auto display = mapping::span_for_payload(mapping::IrPayload(word), 2, snap->leaves);
    ASSERT_TRUE(display.has_value());
    EXPECT_EQ(*display, word->span->shift(leaf.doc_offset));
    EXPECT_EQ(kcore::cp_substr(snap->doc_text(), static_cast<std::size_t>(display->start()),
                               static_cast<std::size_t>(display->length())),
              word->surface);

    // Its IR row: under the block's top-level row, the word itself.
    const auto& root = snap->ir_roots[2];
    EXPECT_EQ(mapping::payload_block(root.payload), block.get());
    bool found_row = false;
    for (const auto& row : mapping::expand_ir_node(root, snap->leaves)) {
        if (mapping::payload_inline(row.payload) == word.get()) {
            found_row = true;
            EXPECT_EQ(row.leaf_index, 2);
        }
    }
    EXPECT_TRUE(found_row);

    // Its braille: picking the row selects the cells compiled from the word,
    // and the display text shows those very cells there.
    QSignalSpy picks(&tab.selection_bus, &SelectionBus::selection_changed);
    tab.selection_bus.emit_from_ir(mapping::IrPayload(word), 2);
    ASSERT_EQ(picks.count(), 1);
    const auto sel = picks.at(0).at(0).value<SelectionPtr>();
    EXPECT_EQ(sel->source_span, display);
    ASSERT_TRUE(sel->cell_positions.has_value());
    ASSERT_FALSE(sel->cell_positions->empty());
    const auto display_chars = kcore::to_u32(snap->layout->display_text.str());
    const auto rebuilt = mapping::reconstruct_block(*snap->layout->blocks[2], leaf.source_text);
    std::vector<std::int32_t> expected;
    for (std::size_t i = 0; i < rebuilt.cells.size(); ++i) {
        const auto& span = rebuilt.cells[i].source_span();
        const auto position = snap->layout->position(2, i);
        if (!span || position < 0 || !span->overlaps(*word->span)) continue;
        expected.push_back(position);
        ASSERT_LT(static_cast<std::size_t>(position), display_chars.size());
        EXPECT_EQ(display_chars[static_cast<std::size_t>(position)],
                  U'\u2800' + snap->layout->blocks[2]->dots()[i])
            << "cell " << i;
    }
    auto got = *sel->cell_positions;
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

// What one copy of a repeated paragraph shows in a snapshot: its display
// text, its rows, the display spans of its words, and what picking a word
// selects in the braille. Every one of them must name this copy, not
// another copy holding the same text.
template <class Check>
void each_word_of_copy(const TranslationSnapshot& snap, std::size_t b, Check&& check) {
    const auto& block = snap.ir->blocks.at(b);
    for (const auto& node : block->inlines) {
        if (node && node->kind() == ir::InlineKind::word && node->span && !node->span->is_empty()) {
            check(node);
        }
    }
}

void expect_copy_shows_its_own_text(const TranslationSnapshot& snap, std::size_t b,
                                    const std::string& text) {
    SCOPED_TRACE("copy " + std::to_string(b));
    const auto& leaf = snap.leaves.at(b);
    const auto& block = snap.ir->blocks.at(b);
    EXPECT_EQ(leaf.block.get(), block.get());
    EXPECT_EQ(leaf.source_text, text);
    const auto start = static_cast<std::size_t>(leaf.doc_offset);
    const auto length = kcore::cp_length(text);
    EXPECT_EQ(kcore::cp_substr(snap.doc_text(), start, length), text);

    const auto& root = snap.ir_roots.at(b);
    EXPECT_EQ(mapping::payload_block(root.payload), block.get());
    EXPECT_EQ(root.leaf_index, static_cast<std::int64_t>(b));
    // An override made on one of its rows is anchored in this copy.
    const auto root_path = mapping::block_path_for(snap.ir.get(), root);
    ASSERT_TRUE(root_path.has_value());
    EXPECT_EQ(*root_path, (mapping::BlockPath{static_cast<std::int64_t>(b)}));
    for (const auto& row : mapping::expand_ir_node(root, snap.leaves)) {
        EXPECT_EQ(row.leaf_index, static_cast<std::int64_t>(b));
        const auto path = mapping::block_path_for(snap.ir.get(), row);
        ASSERT_TRUE(path.has_value());
        ASSERT_FALSE(path->empty());
        EXPECT_EQ(path->front(), static_cast<std::int64_t>(b));
    }

    std::size_t words = 0;
    each_word_of_copy(snap, b, [&](const ir::InlinePtr& word) {
        ++words;
        const auto display = mapping::span_for_payload(mapping::IrPayload(word),
                                                       static_cast<std::int64_t>(b), snap.leaves);
        ASSERT_TRUE(display.has_value());
        EXPECT_GE(display->start(), leaf.doc_offset);
        EXPECT_LE(display->end(), leaf.doc_offset + static_cast<std::int64_t>(length));
        EXPECT_EQ(kcore::cp_substr(snap.doc_text(), static_cast<std::size_t>(display->start()),
                                   static_cast<std::size_t>(display->length())),
                  word->surface);
    });
    EXPECT_GT(words, 0u);

    // The braille pane shows this copy's own cells where the layout puts them.
    const auto display_chars = kcore::to_u32(snap.layout->display_text.str());
    const auto& cells = *snap.layout->blocks.at(b);
    ASSERT_FALSE(cells.dots().empty());
    for (std::size_t i = 0; i < cells.dots().size(); ++i) {
        const auto position = snap.layout->position(b, i);
        if (position < 0) continue;
        ASSERT_LT(static_cast<std::size_t>(position), display_chars.size());
        EXPECT_EQ(display_chars[static_cast<std::size_t>(position)], U'\u2800' + cells.dots()[i]);
    }
}

TEST(CompileCycle, EditingOneOfManyCopiesOfAParagraphChangesThatCopyAlone) {
    constexpr std::size_t copies = 50;
    constexpr std::size_t edited = 23;
    const std::string same = "我们今天在学校学习中文。";
    const std::string changed = "老师说明天下午开会讨论计划。";
    std::vector<std::string> texts(copies, same);
    Tab tab;
    tab.set_text(markdown_paragraphs(texts));
    tab.coord.kick_now();
    ASSERT_EQ(tab.published.count(), 1);
    const auto before = tab.last_published();
    ASSERT_EQ(before->ir->blocks.size(), copies);
    ASSERT_EQ(before->layout->n_blocks(), copies);
    for (std::size_t b = 0; b < copies; ++b) expect_copy_shows_its_own_text(*before, b, same);

    texts[edited] = changed;
    tab.set_text(markdown_paragraphs(texts));
    tab.coord.kick_now();
    ASSERT_EQ(tab.published.count(), 2);
    const auto batch = tab.last_batch();
    ASSERT_EQ(batch.size(), 1u) << "only the edited copy is compiled again";
    EXPECT_EQ(batch[0].block_idx, static_cast<std::int64_t>(edited));
    const auto after = tab.last_published();
    ASSERT_EQ(after->ir->blocks.size(), copies);
    ASSERT_EQ(after->layout->n_blocks(), copies);

    for (std::size_t b = 0; b < copies; ++b) {
        SCOPED_TRACE("copy " + std::to_string(b));
        expect_copy_shows_its_own_text(*after, b, b == edited ? changed : same);
        const auto& was = before->ir_roots.at(b);
        const auto& now = after->ir_roots.at(b);
        if (b == edited) {
            EXPECT_FALSE(std::ranges::equal(after->layout->blocks[b]->dots(),
                                            before->layout->blocks[b]->dots()));
            EXPECT_NE(mapping::payload_identity(now.payload),
                      mapping::payload_identity(was.payload));
        } else {
            // The other copies keep their braille and their rows.
            EXPECT_TRUE(std::ranges::equal(after->layout->blocks[b]->dots(),
                                           before->layout->blocks[b]->dots()));
            EXPECT_EQ(mapping::payload_identity(now.payload),
                      mapping::payload_identity(was.payload));
        }
    }

    // Picking a word of a copy selects that copy's cells, never those of
    // another copy of the same text.
    for (const std::size_t b : {std::size_t{0}, edited - 1, edited, edited + 1, copies - 1}) {
        SCOPED_TRACE("copy " + std::to_string(b));
        std::set<std::int32_t> own;
        for (std::size_t i = 0; i < after->layout->blocks[b]->dots().size(); ++i) {
            if (const auto position = after->layout->position(b, i); position >= 0) {
                own.insert(position);
            }
        }
        ASSERT_FALSE(own.empty());
        each_word_of_copy(*after, b, [&](const ir::InlinePtr& word) {
            QSignalSpy picks(&tab.selection_bus, &SelectionBus::selection_changed);
            tab.selection_bus.emit_from_ir(mapping::IrPayload(word), static_cast<std::int64_t>(b));
            ASSERT_EQ(picks.count(), 1);
            const auto sel = picks.at(0).at(0).value<SelectionPtr>();
            ASSERT_TRUE(sel->cell_positions.has_value());
            ASSERT_FALSE(sel->cell_positions->empty()) << word->surface;
            for (const auto position : *sel->cell_positions) {
                EXPECT_TRUE(own.contains(position)) << word->surface << " " << position;
            }
        });
    }
}

// ---- incremental assembly ---------------------------------------------------------

void expect_same_rows(const mapping::IrTreeNode& a, const mapping::IrTreeNode& b) {
    EXPECT_EQ(mapping::payload_identity(a.payload), mapping::payload_identity(b.payload));
    EXPECT_EQ(a.leaf_index, b.leaf_index);
    EXPECT_EQ(a.has_children, b.has_children);
    ASSERT_EQ(a.children.size(), b.children.size());
    for (std::size_t i = 0; i < a.children.size(); ++i)
        expect_same_rows(a.children[i], b.children[i]);
}

TEST(AssemblyMemo, EveryDerivedFieldEqualsTheWholeDocumentBuildAcrossEdits) {
    Tab tab;
    std::vector<std::string> texts = {
        "# 标题",         "第一段。",
        "- 一\n- 二",     "| 甲 | 乙 |\n|---|---|\n| 一 | 二 |",
        "```\ncode\n```", "第二段，稍微长一些的文字，足够折行的文字内容在这里。"};
    AssemblyMemo memo;
    // Used only through leaf_side, so its rows are always made there.
    AssemblyMemo side_memo;
    for (int round = 0; round < 6; ++round) {
        if (round == 2) texts.insert(texts.begin() + 1, "插入的段落。");
        if (round == 3) texts.erase(texts.begin() + 3);
        if (round == 4) texts[0] = "## 改了的标题";
        tab.set_text(markdown_paragraphs(texts));
        tab.coord.kick_now();
        const auto& slots = tab.coord.compiled_blocks();
        auto doc = SnapshotAssembler::build_populated_doc(*tab.coord.doc(), slots);
        std::vector<mapping::CompactBlockPtr> compact;
        for (const auto& slot : slots) {
            compact.insert(compact.end(), slot->compact_blocks.begin(), slot->compact_blocks.end());
        }
        const auto leaves = mapping::collect_leaves(*doc);
        const auto memo_leaves = memo.leaves(*doc);
        ASSERT_EQ(memo_leaves.size(), leaves.size()) << round;
        for (std::size_t i = 0; i < leaves.size(); ++i) {
            EXPECT_EQ(memo_leaves[i].block.get(), leaves[i].block.get());
            EXPECT_EQ(memo_leaves[i].source_text, leaves[i].source_text);
            EXPECT_EQ(memo_leaves[i].doc_offset, leaves[i].doc_offset) << round << " leaf " << i;
            EXPECT_EQ(memo_leaves[i].braille_block_idx, leaves[i].braille_block_idx);
            EXPECT_EQ(memo_leaves[i].parent.get(), leaves[i].parent.get());
            EXPECT_EQ(memo_leaves[i].parent_index, leaves[i].parent_index);
        }
        const auto offsets = memo.block_offsets(*doc);
        ASSERT_EQ(offsets.size(), doc->blocks.size());
        for (const auto& leaf : leaves) {
            const auto* top = leaf.parent ? leaf.parent.get() : leaf.block.get();
            for (std::size_t b = 0; b < doc->blocks.size(); ++b) {
                if (doc->blocks[b].get() == top &&
                    leaf.braille_block_idx ==
                        std::find_if(leaves.begin(), leaves.end(), [&](const auto& l) {
                            return (l.parent ? l.parent.get() : l.block.get()) == top;
                        })->braille_block_idx) {
                    EXPECT_EQ(offsets[b], leaf.doc_offset);
                }
            }
        }
        const auto rows = mapping::build_ir_tree(*doc, leaves);
        const auto memo_rows = memo.ir_roots(*doc, memo_leaves);
        ASSERT_EQ(memo_rows.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) expect_same_rows(memo_rows[i], rows[i]);

        const LeafSide side = side_memo.leaf_side(*doc);
        ASSERT_EQ(side.leaves.size(), leaves.size()) << round;
        for (std::size_t i = 0; i < leaves.size(); ++i) {
            EXPECT_EQ(side.leaves[i].block.get(), leaves[i].block.get());
            EXPECT_EQ(side.leaves[i].source_text, leaves[i].source_text);
            EXPECT_EQ(side.leaves[i].doc_offset, leaves[i].doc_offset) << round << " leaf " << i;
            EXPECT_EQ(side.leaves[i].braille_block_idx, leaves[i].braille_block_idx);
            EXPECT_EQ(side.leaves[i].parent.get(), leaves[i].parent.get());
            EXPECT_EQ(side.leaves[i].parent_index, leaves[i].parent_index);
        }
        EXPECT_EQ(mapping::build_doc_text(side.leaves), mapping::build_doc_text(leaves)) << round;
        ASSERT_EQ(side.ir_roots.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) expect_same_rows(side.ir_roots[i], rows[i]);

        for (const auto& pane : unpaged_and_paged(3)) {
            const auto whole = mapping::assemble_compact_layout(
                compact, pane.to_layout_options(),
                {.show_page_break_marker = pane.show_page_break_marker});
            const auto incremental = memo.layout(compact, pane);
            EXPECT_EQ(incremental->display_text, whole->display_text) << round;
            EXPECT_EQ(incremental->absolute_positions(), whole->absolute_positions()) << round;
            EXPECT_EQ(incremental->line_width, whole->line_width);
            EXPECT_EQ(incremental->blocks, whole->blocks);
        }
    }
}

// Edits of every kind one after another over a short Markdown document
// (blocks changed, split, merged, inserted, deleted, far apart), to build
// each document over the containers of the one or two before it, as the
// assembler's spare is.
namespace {

using Texts = std::vector<std::string>;
using Edit = std::function<void(Texts&)>;

const std::vector<std::pair<const char*, Edit>>& spare_edits() {
    static const std::vector<std::pair<const char*, Edit>> edits = {
        {"first changed", [](Texts& t) { t.front() += "改"; }},
        {"middle changed", [](Texts& t) { t[3] += "又改了"; }},
        {"last changed", [](Texts& t) { t.back() += "尾"; }},
        {"split", [](Texts& t) { t.insert(t.begin() + 2, "拆出的一段。"); }},
        {"merged", [](Texts& t) { t.erase(t.begin() + 2); }},
        {"inserted first", [](Texts& t) { t.insert(t.begin(), "新的开头。"); }},
        {"first deleted", [](Texts& t) { t.erase(t.begin()); }},
        {"list grown", [](Texts& t) { t[2] = "- 一\n- 二\n- 三"; }},
        {"rule inserted", [](Texts& t) { t.insert(t.begin() + 1, "---"); }},
        {"table changed", [](Texts& t) { t[4] = "| 甲 | 乙 |\n|---|---|\n| 三 | 四 |"; }},
        {"last deleted", [](Texts& t) { t.pop_back(); }},
        {"appended", [](Texts& t) { t.push_back("新的结尾。"); }},
        {"two far apart",
         [](Texts& t) {
             t.front() += "头";
             t.back() += "尾";
         }},
        {"all but one deleted", [](Texts& t) { t.erase(t.begin() + 1, t.end()); }},
        {"regrown",
         [](Texts& t) {
             t.insert(t.end(), {"第一段。", "- 一\n- 二", "```\ncode\n```", "尾段"});
         }},
        // The stretch between the ends grows by a repeat of the block the
        // shared end starts with: the block before that end stands where
        // the earlier document's end began.
        {"first changed, one repeated before the end",
         [](Texts& t) {
             t.front() += "又";
             t.insert(t.end() - 1, t[t.size() - 2]);
         }},
    };
    return edits;
}

Texts spare_edits_start() {
    return {"# 标题",
            "第一段。",
            "- 一\n- 二",
            "第二段，稍微长一些的文字，足够折行的文字内容在这里。",
            "| 甲 | 乙 |\n|---|---|\n| 一 | 二 |",
            "```\ncode\n```",
            "尾段"};
}

}  // namespace

// A leaf side written over the one of an earlier document (one or two edits
// back, as the assembler's spare is) derives only the blocks between the ends
// the two share and moves the rest: whatever the edit, it equals the whole
// build of the new document.
TEST(AssemblyMemo, ALeafSideWrittenOverAnEarlierDocumentsEqualsAWholeBuild) {
    const auto& edits = spare_edits();
    Tab tab;
    Texts texts = spare_edits_start();
    struct Step {
        std::vector<CachedBlockPtr> slots;
        LeafSide side;
    };
    // How far back the spare is: the last document's or the one before it;
    // and whether the build knows the slots of both documents (then a run
    // of blocks in place between the ends is moved, not derived again).
    for (const auto& [back, with_slots] :
         {std::pair{std::size_t{1}, false}, std::pair{std::size_t{2}, false},
          std::pair{std::size_t{1}, true}, std::pair{std::size_t{2}, true}}) {
        SCOPED_TRACE(back);
        SCOPED_TRACE(with_slots);
        AssemblyMemo memo;
        std::vector<Step> steps;
        Texts now = texts;
        for (std::size_t e = 0; e <= edits.size(); ++e) {
            if (e > 0) edits[e - 1].second(now);
            SCOPED_TRACE(e == 0 ? "opened" : edits[e - 1].first);
            tab.set_text(markdown_paragraphs(now));
            tab.coord.kick_now();
            const auto& slots = tab.coord.compiled_blocks();
            const auto doc = SnapshotAssembler::build_populated_doc(*tab.coord.doc(), slots);
            LeafSide side;
            if (steps.size() >= back) {
                const Step& before = steps[steps.size() - back];
                const std::size_t n = slots.size();
                const std::size_t m = before.slots.size();
                SpareBasis basis{.blocks = m, .head = 0, .tail = 0, .slots = {}, .sources = {}};
                while (basis.head < std::min(n, m) &&
                       slots[basis.head] == before.slots[basis.head]) {
                    ++basis.head;
                }
                while (basis.tail < std::min(n, m) - basis.head &&
                       slots[n - 1 - basis.tail] == before.slots[m - 1 - basis.tail]) {
                    ++basis.tail;
                }
                if (with_slots) {
                    basis.slots = slots;
                    basis.sources = before.slots;
                }
                side = memo.leaf_side(*doc, before.side, false, basis);
            } else {
                side = memo.leaf_side(*doc, {}, false);
            }
            const auto leaves = mapping::collect_leaves(*doc);
            ASSERT_EQ(side.leaves.size(), leaves.size());
            for (std::size_t i = 0; i < leaves.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(side.leaves[i].block, leaves[i].block);
                EXPECT_EQ(side.leaves[i].source_text, leaves[i].source_text);
                EXPECT_EQ(side.leaves[i].doc_offset, leaves[i].doc_offset);
                EXPECT_EQ(side.leaves[i].braille_block_idx, leaves[i].braille_block_idx);
                EXPECT_EQ(side.leaves[i].parent, leaves[i].parent);
                EXPECT_EQ(side.leaves[i].parent_index, leaves[i].parent_index);
                EXPECT_EQ(side.leaves[i].top_index, leaves[i].top_index);
            }
            const auto rows = mapping::build_ir_tree(*doc, leaves);
            ASSERT_EQ(side.ir_roots.size(), rows.size());
            for (std::size_t i = 0; i < rows.size(); ++i) {
                expect_same_rows(side.ir_roots[i], rows[i]);
                EXPECT_EQ(side.ir_roots[i].top_index, rows[i].top_index) << i;
            }
            steps.push_back({.slots = slots, .side = std::move(side)});
        }
    }
}

// The populated document written over the blocks of an earlier one (one or
// two edits back, as the assembler's spare is), with the slots that one was
// made from, holds every slot's block at its place: a slot standing where it
// stood there keeps the block in place, whatever the edit moved around it.
TEST(SnapshotAssembler, APopulatedDocumentWrittenOverAnEarlierOnesBlocksHoldsEachSlotsBlock) {
    const auto& edits = spare_edits();
    Tab tab;
    struct Step {
        std::vector<CachedBlockPtr> slots;
        std::vector<kelvara::ir::BlockPtr> blocks;
    };
    for (const std::size_t back : {std::size_t{1}, std::size_t{2}}) {
        SCOPED_TRACE(back);
        std::vector<Step> steps;
        Texts now = spare_edits_start();
        for (std::size_t e = 0; e <= edits.size(); ++e) {
            if (e > 0) edits[e - 1].second(now);
            SCOPED_TRACE(e == 0 ? "opened" : edits[e - 1].first);
            tab.set_text(markdown_paragraphs(now));
            tab.coord.kick_now();
            const auto& slots = tab.coord.compiled_blocks();
            std::shared_ptr<kelvara::ir::DocumentIR> doc;
            if (steps.size() >= back) {
                const Step& before = steps[steps.size() - back];
                doc = SnapshotAssembler::build_populated_doc(*tab.coord.doc(), slots, before.blocks,
                                                             &before.slots);
            } else {
                doc = SnapshotAssembler::build_populated_doc(*tab.coord.doc(), slots);
            }
            ASSERT_EQ(doc->blocks.size(), slots.size());
            for (std::size_t i = 0; i < slots.size(); ++i) {
                EXPECT_EQ(doc->blocks[i], slots[i]->ir) << i;
            }
            steps.push_back({.slots = slots, .blocks = doc->blocks});
        }
    }
}

// While the layout before is held, runs of blocks that stood together there
// are shared from its pieces: whatever the next list (blocks moved, repeated,
// dropped, new, none), the result equals a whole build.
TEST(AssemblyMemo, ALayoutBuiltOverTheOneBeforeEqualsAWholeBuildForAnyNextList) {
    Tab tab;
    tab.set_text(
        markdown_paragraphs({"# 标题", "第一段。", "- 一\n- 二", "```\ncode\n```",
                             "第二段，稍微长一些的文字，足够折行的文字内容在这里。", "尾段"}));
    tab.coord.kick_now();
    std::vector<mapping::CompactBlockPtr> pool = tab.compact_blocks();
    ASSERT_GE(pool.size(), 6U);
    const auto pick = [&pool](std::initializer_list<std::size_t> at) {
        std::vector<mapping::CompactBlockPtr> out;
        for (const std::size_t i : at) out.push_back(pool.at(i));
        return out;
    };
    const std::vector<std::vector<mapping::CompactBlockPtr>> lists = {
        pool,
        pool,                      // the same again
        pick({0, 1, 2, 5, 3, 4}),  // one moved
        pick({0, 1, 2, 3, 4}),     // the last dropped
        pick({5, 0, 1, 2, 3, 4}),  // one put in front
        pick({5, 5, 0, 1, 1, 2}),  // repeats
        pick({1, 2}),
        pick({4, 3, 2, 1, 0}),  // reversed: nothing stands together
        {},
        pool,
        // One block standing where it stood counted from the start and,
        // once more, counted from the end: both places take its rows.
        pick({0, 1, 2}),
        pick({0, 1, 2, 2}),
        pick({0, 1, 2, 2, 2}),
        pick({0, 0, 1, 2, 2}),
        pick({0, 1, 2}),
        pick({3, 0, 1, 2}),
        pick({3, 3, 0, 1, 2}),
        pool,
        // Blocks between the edit's ends that stood, counted from the start,
        // among the blocks after it: they share the rows kept there.
        pick({0, 1, 2, 3}),
        pick({0, 5, 2, 3, 2, 3}),
        pick({0, 1, 2, 3}),
        pick({2, 3, 0, 1, 2, 3}),
        pool,
    };
    const features::BraillePaneLayout pane;
    // A piece per block, pieces of a few blocks, one piece for it all.
    for (const std::size_t piece_bytes : {std::size_t{1}, std::size_t{20}, DISPLAY_PIECE_BYTES}) {
        AssemblyMemo memo;
        memo.set_display_piece_bytes(piece_bytes);
        mapping::CompactLayoutPtr held;
        for (std::size_t round = 0; round < lists.size(); ++round) {
            const auto whole = mapping::assemble_compact_layout(
                lists[round], pane.to_layout_options(),
                {.show_page_break_marker = pane.show_page_break_marker});
            const auto next = memo.layout(lists[round], pane);
            EXPECT_EQ(next->display_text, whole->display_text) << piece_bytes << " " << round;
            EXPECT_EQ(next->absolute_positions(), whole->absolute_positions())
                << piece_bytes << " " << round;
            EXPECT_EQ(next->blocks, whole->blocks) << piece_bytes << " " << round;
            held = next;
        }
    }
}

TEST(AssemblyMemo, ALongListLaidOutAtOnceEqualsAWholeBuild) {
    // A document just opened lays out thousands of blocks in one call
    // (shared among threads); repeats, blocks known from the call before
    // and a figure-free mix of kinds must come out as the whole assembly.
    Tab tab;
    tab.set_text(markdown_paragraphs({"# 标题", "第一段。", "- 一\n- 二", "```\ncode\n```",
                                      "第二段，稍微长一些的文字，足够折行的文字内容在这里。",
                                      "尾段", "1. 甲\n2. 乙"}));
    tab.coord.kick_now();
    std::vector<mapping::CompactBlockPtr> pool = tab.compact_blocks();
    ASSERT_GE(pool.size(), 7U);
    // Each block once, then blocks of their own made from the pool's (so
    // that most of the long list is new to the memo), with repeats.
    std::vector<mapping::CompactBlockPtr> distinct = pool;
    for (std::size_t i = 0; distinct.size() < 3000; ++i) {
        distinct.push_back(
            std::make_shared<const mapping::CompactBrailleBlock>(*pool[i % pool.size()]));
    }
    std::vector<mapping::CompactBlockPtr> repeated;
    for (std::size_t i = 0; i < 4000; ++i) repeated.push_back(distinct[(i * 7919) % 1500]);
    std::vector<mapping::CompactBlockPtr> half_known(distinct.begin(), distinct.begin() + 1000);
    half_known.insert(half_known.end(), distinct.rbegin(), distinct.rbegin() + 1500);
    for (const auto& pane : unpaged_and_paged(3)) {
        const bool pages = pane.page_height > 0;
        AssemblyMemo memo;
        mapping::CompactLayoutPtr held;
        const std::vector<std::vector<mapping::CompactBlockPtr>> lists = {distinct, pool, repeated,
                                                                          half_known, distinct};
        for (std::size_t round = 0; round < lists.size(); ++round) {
            const auto whole = mapping::assemble_compact_layout(
                lists[round], pane.to_layout_options(),
                {.show_page_break_marker = pane.show_page_break_marker});
            const auto next = memo.layout(lists[round], pane);
            EXPECT_EQ(next->display_text, whole->display_text) << pages << round;
            EXPECT_EQ(next->absolute_positions(), whole->absolute_positions()) << pages << round;
            EXPECT_EQ(next->blocks, whole->blocks) << pages << round;
            held = next;
        }
    }
}

TEST(AssemblyMemo, ALayoutSharesTheDisplayPiecesOfTheBlocksThatStandAsTheyStoodBefore) {
    // Successive layouts hold one document's braille once: a piece whose
    // blocks all stand together again, in the same order, is the same
    // object in the next layout; the text and every position are those of
    // the whole assembly however the text is cut.
    Tab tab;
    tab.set_text(
        markdown_paragraphs({"# 标题", "第一段。", "- 一\n- 二", "第二段，稍长的文字。", "尾段"}));
    tab.coord.kick_now();
    std::vector<mapping::CompactBlockPtr> pool = tab.compact_blocks();
    ASSERT_GE(pool.size(), 5U);
    const auto pick = [&pool](std::initializer_list<std::size_t> at) {
        std::vector<mapping::CompactBlockPtr> out;
        for (const std::size_t i : at) out.push_back(pool.at(i));
        return out;
    };
    // Each list after the one before it, and (with a piece per block) how
    // many of its pieces the layout before holds as well: those of the
    // blocks standing where they stood, counted from either end, as an edit
    // leaves the blocks around it.
    struct Step {
        std::vector<mapping::CompactBlockPtr> blocks;
        std::size_t shared;
    };
    const std::vector<Step> steps = {
        {pick({0, 1, 2, 3, 4}), 0},  // nothing before it
        {pick({0, 1, 2, 3, 4}), 5},  // the same again
        {pick({0, 1, 4, 2, 3}), 2},  // one moved: the two before it
        {pick({0, 1, 2, 3}), 4},     // one dropped
        {pick({4, 0, 1, 2, 3}), 4},  // one put in front, not held before
        {pick({3, 2, 1, 0}), 1},     // reversed: the one left in its place
        {pick({3, 3, 2}), 1},        // one twice
    };
    const features::BraillePaneLayout pane;
    // A piece per block, pieces of a few blocks, one piece for it all.
    for (const std::size_t piece_bytes : {std::size_t{1}, std::size_t{20}, DISPLAY_PIECE_BYTES}) {
        SCOPED_TRACE(piece_bytes);
        AssemblyMemo memo;
        memo.set_display_piece_bytes(piece_bytes);
        mapping::CompactLayoutPtr held;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const auto next = memo.layout(steps[i].blocks, pane);
            const auto whole = mapping::assemble_compact_layout(
                steps[i].blocks, pane.to_layout_options(),
                {.show_page_break_marker = pane.show_page_break_marker});
            EXPECT_EQ(next->display_text, whole->display_text.str()) << i;
            EXPECT_EQ(next->absolute_positions(), whole->absolute_positions()) << i;
            std::size_t shared = 0;
            if (held != nullptr) {
                const auto& before = held->display_text.pieces();
                for (const auto& piece : next->display_text.pieces()) {
                    if (std::find(before.begin(), before.end(), piece) != before.end()) ++shared;
                }
            }
            if (piece_bytes == 1) {
                EXPECT_EQ(next->display_text.pieces().size(), steps[i].blocks.size()) << i;
                EXPECT_EQ(shared, steps[i].shared) << i;
            }
            // Nothing changed: every piece is the one before.
            if (i == 1) {
                EXPECT_EQ(next->display_text.pieces(), held->display_text.pieces());
            }
            held = next;
        }
    }
}

TEST(AssemblyMemo, ABlockLaidOutOnceKeepsItsCellOffsetsWhileEditsBeforeItMoveIt) {
    for (const auto& pane : unpaged_and_paged(2)) {
        const bool pages = pane.page_height > 0;
        Tab tab;
        std::vector<std::string> texts = {
            "第一段。", "第二段，稍微长一些的文字，足够折行的文字内容在这里，还要再长一点才好。",
            "第三段。"};
        AssemblyMemo memo;
        mapping::CompactLayoutPtr before;
        for (int round = 0; round < 3; ++round) {
            if (round > 0) texts[0] += "加长的文字内容";
            tab.set_text(markdown_paragraphs(texts));
            tab.coord.kick_now();
            std::vector<mapping::CompactBlockPtr> compact = tab.compact_blocks();
            ASSERT_EQ(compact.size(), 3u);
            const auto whole = mapping::assemble_compact_layout(
                compact, pane.to_layout_options(),
                {.show_page_break_marker = pane.show_page_break_marker});
            const auto after = memo.layout(compact, pane);
            EXPECT_EQ(after->display_text, whole->display_text) << pages << round;
            EXPECT_EQ(after->absolute_positions(), whole->absolute_positions()) << pages << round;
            // Every cell's position is the start of its block plus its own
            // offset; the block's positions point at its own dots.
            const auto chars = kcore::to_u32(after->display_text.str());
            for (std::size_t b = 0; b < compact.size(); ++b) {
                for (std::size_t i = 0; i < compact[b]->n_cells(); ++i) {
                    const auto p = after->position(b, i);
                    if (p < 0) continue;
                    ASSERT_LT(static_cast<std::size_t>(p), chars.size());
                    EXPECT_EQ(chars[static_cast<std::size_t>(p)],
                              U'\u2800' + compact[b]->dots()[i]);
                }
            }
            if (before && !pages) {
                // The blocks after the edit are the cached ones: their arrays
                // are shared with the last layout, only their bases moved.
                for (std::size_t b = 1; b < compact.size(); ++b) {
                    ASSERT_EQ(before->blocks[b], compact[b]);
                    EXPECT_EQ(after->places.offsets(b), before->places.offsets(b));
                    EXPECT_GT(after->places.base(b), before->places.base(b));
                }
            }
            before = after;
        }
    }
}

TEST(AssemblyMemo, ABlockGoneFromALayoutAndBackKeepsItsCellOffsets) {
    // The rows of a block the last layout did not show (an undo brings it
    // back) are found again, not laid out anew; the layout is the same as
    // a whole build either way.
    Tab tab;
    tab.set_text(markdown_paragraphs({"第一段。", "第二段，稍微长一些。", "第三段。", "尾段。"}));
    tab.coord.kick_now();
    const std::vector<mapping::CompactBlockPtr> pool = tab.compact_blocks();
    ASSERT_EQ(pool.size(), 4u);
    const features::BraillePaneLayout pane;
    AssemblyMemo memo;
    const auto first = memo.layout(pool, pane);
    std::map<const mapping::CompactBrailleBlock*, const mapping::CellOffsets*> offsets;
    for (std::size_t b = 0; b < pool.size(); ++b) {
        offsets[pool[b].get()] = first->places.offsets(b);
    }
    const std::vector<std::vector<mapping::CompactBlockPtr>> lists = {
        {pool[1], pool[2], pool[3]},  // the first gone
        pool,                         // back
        {pool[0], pool[1], pool[3]},  // one in the middle gone
        pool,                         // back
    };
    for (std::size_t round = 0; round < lists.size(); ++round) {
        const auto& list = lists[round];
        const auto next = memo.layout(list, pane);
        const auto whole = mapping::assemble_compact_layout(
            list, pane.to_layout_options(),
            {.show_page_break_marker = pane.show_page_break_marker});
        EXPECT_EQ(next->display_text, whole->display_text) << round;
        EXPECT_EQ(next->absolute_positions(), whole->absolute_positions()) << round;
        for (std::size_t b = 0; b < list.size(); ++b) {
            EXPECT_EQ(next->places.offsets(b), offsets.at(list[b].get())) << round << " " << b;
        }
    }
}

TEST(AssemblyMemo, ABlockOfManyRowsReadsItsCellsBackWhereverItsTextIsCut) {
    // A paragraph long enough for many rows, between two short ones: its
    // cells' places are held as runs along its rows, and read back where the
    // whole assembly puts them however the text is cut into pieces (one
    // piece per row when paged: the block spans many pieces) and whether or
    // not a page break falls inside it.
    Tab tab;
    std::string long_text;
    for (int i = 0; i < 12; ++i) long_text += "长段落里的文字一句接着一句，";
    long_text += "完。";
    tab.set_text(markdown_paragraphs({"短。", long_text, "尾。"}));
    tab.coord.kick_now();
    std::vector<mapping::CompactBlockPtr> compact = tab.compact_blocks();
    ASSERT_EQ(compact.size(), 3u);
    for (const auto& pane : unpaged_and_paged(3)) {
        const bool pages = pane.page_height > 0;
        for (const std::size_t piece_bytes : {std::size_t{1}, DISPLAY_PIECE_BYTES}) {
            SCOPED_TRACE(std::to_string(pages) + " " + std::to_string(piece_bytes));
            AssemblyMemo memo;
            memo.set_display_piece_bytes(piece_bytes);
            const auto whole = mapping::assemble_compact_layout(
                compact, pane.to_layout_options(),
                {.show_page_break_marker = pane.show_page_break_marker});
            // Twice: the second layout is made from the memo's rows alone.
            for (int round = 0; round < 2; ++round) {
                const auto laid = memo.layout(compact, pane);
                EXPECT_EQ(laid->display_text, whole->display_text.str()) << round;
                EXPECT_EQ(laid->absolute_positions(), whole->absolute_positions()) << round;
                if (pages && piece_bytes == 1) {
                    EXPECT_GT(laid->display_text.pieces().size(), 6u);
                }
                const auto chars = kcore::to_u32(laid->display_text.str());
                std::size_t placed = 0;
                for (std::size_t b = 0; b < compact.size(); ++b) {
                    ASSERT_EQ(laid->n_positions(b), compact[b]->n_cells());
                    for (std::size_t i = 0; i < compact[b]->n_cells(); ++i) {
                        const auto p = laid->position(b, i);
                        if (p < 0) continue;
                        ++placed;
                        ASSERT_LT(static_cast<std::size_t>(p), chars.size());
                        EXPECT_EQ(chars[static_cast<std::size_t>(p)],
                                  U'\u2800' + compact[b]->dots()[i]);
                    }
                }
                EXPECT_GT(placed, 100u);
                if (!pages) {
                    // Many rows, a run or two each: far fewer runs than cells.
                    const auto& held = *laid->places.offsets(1);
                    EXPECT_TRUE(held.as_runs());
                    EXPECT_LT(held.n_runs() * 8, held.size());
                }
            }
        }
    }
}

TEST(AssemblyMemo, TheMemoKeepsNoDisplayPieceThatTheLastLayoutDoesNotShow) {
    // The memo reads the rows of blocks it joined from the display pieces
    // they were joined into. An edit replaces a piece; the rows of the block
    // it removed must not keep the old piece alive, nor must an undo read
    // anything but the block's own braille.
    Tab tab;
    tab.set_text(markdown_paragraphs({"第一段，文字。", "第二段。", "第三段，要改的一段。",
                                      "第四段。", "第五段，尾部。", "第三段，改过的。"}));
    tab.coord.kick_now();
    std::vector<mapping::CompactBlockPtr> pool = tab.compact_blocks();
    ASSERT_EQ(pool.size(), 6u);
    const auto pick = [&pool](std::initializer_list<std::size_t> at) {
        std::vector<mapping::CompactBlockPtr> out;
        for (const std::size_t i : at) out.push_back(pool.at(i));
        return out;
    };
    // An edit of the third block, its undo, the edit again, one dropped.
    const std::vector<std::vector<mapping::CompactBlockPtr>> steps = {
        pick({0, 1, 2, 3, 4}), pick({0, 1, 5, 3, 4}), pick({0, 1, 2, 3, 4}),
        pick({0, 1, 5, 3, 4}), pick({0, 1, 3, 4}),    pick({0, 1, 2, 3, 4})};
    const features::BraillePaneLayout pane;
    for (const bool keep_last : {true, false}) {
        for (const std::size_t piece_bytes :
             {std::size_t{1}, std::size_t{14}, DISPLAY_PIECE_BYTES}) {
            SCOPED_TRACE(std::to_string(keep_last) + " " + std::to_string(piece_bytes));
            AssemblyMemo memo;
            memo.set_display_piece_bytes(piece_bytes);
            mapping::CompactLayoutPtr last;
            std::vector<std::weak_ptr<const mapping::DisplayPiece>> seen;
            for (std::size_t i = 0; i < steps.size(); ++i) {
                // Without the last layout held, nothing of it can be shared.
                if (!keep_last) last = nullptr;
                auto next = memo.layout(steps[i], pane);
                const auto whole = mapping::assemble_compact_layout(
                    steps[i], pane.to_layout_options(),
                    {.show_page_break_marker = pane.show_page_break_marker});
                EXPECT_EQ(next->display_text, whole->display_text.str()) << i;
                EXPECT_EQ(next->absolute_positions(), whole->absolute_positions()) << i;
                last = std::move(next);
                const auto& shown = last->display_text.pieces();
                for (const auto& weak : seen) {
                    const auto piece = weak.lock();
                    if (piece == nullptr) continue;
                    EXPECT_NE(std::find(shown.begin(), shown.end(), piece), shown.end())
                        << i << ": a piece the layout does not show is still held";
                }
                for (const auto& piece : shown) seen.push_back(piece);
            }
        }
    }
}

// `idle_between_edits`: the event loop runs after each publish, as it does
// while the user types.
void expect_builds_over_the_spare_equal_fresh_builds(bool idle_between_edits) {
    Tab tab;
    tab.manual();
    std::vector<std::string> texts = {"# 标题",
                                      "第一段。",
                                      "- 一\n- 二",
                                      "| 甲 | 乙 |\n|---|---|\n| 一 | 二 |",
                                      "第二段，稍长一些。",
                                      "尾段"};
    std::vector<const void*> leaf_storage;
    std::vector<const void*> warning_storage;
    std::vector<std::string> before_round;
    for (int round = 0; round < 12; ++round) {
        const std::vector<std::string> previous = texts;
        if (round == 1) texts[1] += "改";
        if (round == 2) texts[4] += "又改了";
        if (round == 3) texts.insert(texts.begin() + 2, "插入的段落。");
        if (round == 4) texts.erase(texts.begin());
        if (round == 5) texts[1] = "- 一\n- 二\n- 三";
        if (round == 6) texts[0] = "开头变得长了许多许多的一段文字。";
        if (round == 7) texts.push_back("新的一段");
        // Two blocks far apart, the last repeated, the edit before undone.
        if (round == 8) {
            texts.front() += "头";
            texts.back() += "尾";
        }
        if (round == 9) texts.push_back(texts.back());
        if (round == 10) texts = before_round;
        if (round == 11) texts.insert(texts.begin() + 1, "又一段。");
        before_round = previous;
        tab.set_text(markdown_paragraphs(texts));
        const auto batches = tab.batches.count();
        tab.coord.kick_now();
        if (tab.batches.count() > batches) {
            // Every compiled block carries a warning with a span, every
            // other one a second without.
            const auto batch = tab.last_batch();
            for (const auto& r : batch) {
                auto result = Tab::result_for(r);
                auto compiled = *result.compiled;
                compiled.warnings.push_back(
                    kcore::Warning{.code = "W" + std::to_string(r.block_idx),
                                   .message = "a message long enough to live on the heap",
                                   .span = kcore::Span(1, 2)});
                if (r.block_idx % 2 == 0) {
                    compiled.warnings.push_back(kcore::Warning{.code = "N", .message = "b"});
                }
                result.compiled =
                    std::make_shared<const kelvara::pipeline::CompiledBlock>(compiled);
                Q_EMIT tab.worker.block_compiled(result);
            }
            Q_EMIT tab.worker.batch_done(batch.front().serial);
        }
        // Only the assembler and the selection bus keep the latest snapshot,
        // so the one before becomes the spare the next build reuses.
        tab.published.clear();
        const auto snap = tab.assembler.last_snapshot();
        ASSERT_NE(snap, nullptr);
        leaf_storage.push_back(snap->leaves.data());
        warning_storage.push_back(snap->warnings.data());

        const auto& doc = *snap->ir;
        const auto leaves = mapping::collect_leaves(doc);
        ASSERT_EQ(snap->leaves.size(), leaves.size()) << round;
        for (std::size_t i = 0; i < leaves.size(); ++i) {
            EXPECT_EQ(snap->leaves[i].block, leaves[i].block) << round << " leaf " << i;
            EXPECT_EQ(snap->leaves[i].source_text, leaves[i].source_text) << round;
            EXPECT_EQ(snap->leaves[i].doc_offset, leaves[i].doc_offset) << round;
            EXPECT_EQ(snap->leaves[i].braille_block_idx, leaves[i].braille_block_idx) << round;
            EXPECT_EQ(snap->leaves[i].parent, leaves[i].parent) << round;
            EXPECT_EQ(snap->leaves[i].parent_index, leaves[i].parent_index) << round;
        }
        const auto rows = mapping::build_ir_tree(doc, leaves);
        ASSERT_EQ(snap->ir_roots.size(), rows.size()) << round;
        for (std::size_t i = 0; i < rows.size(); ++i) expect_same_rows(snap->ir_roots[i], rows[i]);
        EXPECT_EQ(snap->doc_text(), mapping::build_doc_text(leaves)) << round;
        EXPECT_EQ(snap->source_text, tab.model.source_text()) << round;

        const auto& slots = tab.coord.compiled_blocks();
        ASSERT_EQ(slots.size(), doc.blocks.size());
        std::vector<mapping::CompactBlockPtr> compact;
        std::vector<kcore::Warning> warnings;
        for (std::size_t b = 0; b < slots.size(); ++b) {
            EXPECT_EQ(doc.blocks[b], slots[b]->ir);
            compact.insert(compact.end(), slots[b]->compact_blocks.begin(),
                           slots[b]->compact_blocks.end());
            // A block's warnings move by its first leaf's offset (told by
            // place: a repeated block is one object at two places).
            std::int64_t offset = 0;
            for (const auto& leaf : leaves) {
                if (leaf.top_index == static_cast<std::int64_t>(b)) {
                    offset = leaf.doc_offset;
                    break;
                }
            }
            for (const auto& w : slots[b]->warnings) {
                warnings.push_back(SnapshotAssembler::shift_warning_span(w, offset));
            }
        }
        EXPECT_EQ(snap->warnings, warnings) << round;
        const kelvara_ide::ui::features::BraillePaneLayout pane;
        const auto whole = mapping::assemble_compact_layout(
            compact, pane.to_layout_options(),
            {.show_page_break_marker = pane.show_page_break_marker});
        EXPECT_EQ(snap->layout->blocks, compact) << round;
        EXPECT_EQ(snap->layout->display_text, whole->display_text) << round;
        EXPECT_EQ(snap->layout->absolute_positions(), whole->absolute_positions()) << round;
        if (idle_between_edits) QCoreApplication::processEvents();
    }
    // Rounds 0 and 2 have as many leaves and warnings: the third snapshot was
    // built in the first one's storage.
    EXPECT_EQ(leaf_storage[2], leaf_storage[0]);
    EXPECT_EQ(warning_storage[2], warning_storage[0]);
}

TEST(SnapshotAssembler, SnapshotsBuiltOverTheSpareEqualFreshBuilds) {
    expect_builds_over_the_spare_equal_fresh_builds(false);
}

TEST(SnapshotAssembler, SnapshotsBuiltOverAWarmedSpareEqualFreshBuilds) {
    expect_builds_over_the_spare_equal_fresh_builds(true);
}

TEST(SnapshotAssembler, TheSpareKeepsOnlyContainersNotTheTextsOfItsSnapshot) {
    // A replaced snapshot nobody holds gives its containers to the next
    // build; its source and display texts must not stay beside the shown
    // snapshot's (on a long document each is as long as the document).
    Tab tab;
    const std::vector<std::vector<std::string>> edits = {
        {"第一段。", "第二段。"}, {"第一段改了。", "第二段。"}, {"第一段又改了。", "第二段。"}};
    std::weak_ptr<const TranslationSnapshot> replaced;
    std::vector<const void*> leaf_storage;
    for (std::size_t round = 0; round < edits.size(); ++round) {
        tab.set_text(markdown_paragraphs(edits[round]));
        tab.coord.kick_now();
        ASSERT_EQ(tab.published.count(), 1) << round;
        tab.published.clear();
        const SnapshotPtr& shown = tab.assembler.last_snapshot();
        ASSERT_NE(shown, nullptr);
        leaf_storage.push_back(shown->leaves.data());
        EXPECT_EQ(shown->doc_text(), mapping::build_doc_text(mapping::collect_leaves(*shown->ir)));
        EXPECT_EQ(shown->source_text, tab.model.source_text());
        if (round == 1) replaced = shown;
    }
    // The round-1 snapshot was replaced by round 2 with nobody else holding
    // it; what is left of it is freed beside the GUI thread.
    (void)QTest::qWaitFor([&] { return replaced.expired(); }, 5000);
    EXPECT_TRUE(replaced.expired()) << "the replaced snapshot, with its texts, is not kept";
    // Its leaf list still went to the spare: round 2 was built over round 0's.
    EXPECT_EQ(leaf_storage[2], leaf_storage[0]);
}

// Every field of `snap` against a snapshot assembled from scratch (no memo,
// no spare) from the coordinator's slots.
void expect_equals_fresh_assembly(const Tab& tab, const TranslationSnapshot& snap,
                                  const std::string& step) {
    SCOPED_TRACE(step);
    const auto& slots = tab.coord.compiled_blocks();
    const auto populated = SnapshotAssembler::build_populated_doc(*tab.coord.doc(), slots);
    std::vector<mapping::CompactBlockPtr> compact;
    for (const auto& slot : slots) {
        compact.insert(compact.end(), slot->compact_blocks.begin(), slot->compact_blocks.end());
    }
    const auto leaves = mapping::collect_leaves(*populated);
    kcore::WarningCollector warnings;
    for (std::size_t b = 0; b < slots.size(); ++b) {
        // A block's warnings move by its first leaf's offset.
        std::int64_t offset = 0;
        for (const auto& leaf : leaves) {
            if ((leaf.parent ? leaf.parent : leaf.block) == populated->blocks[b]) {
                offset = leaf.doc_offset;
                break;
            }
        }
        for (const auto& w : slots[b]->warnings) {
            warnings.warnings().push_back(SnapshotAssembler::shift_warning_span(w, offset));
        }
    }
    const auto fresh = assemble_snapshot({
        .populated_doc = populated,
        .compact_blocks = compact,
        .warnings = std::move(warnings),
        .overrides = nullptr,
        .warning_cases = {},
        .source_text = tab.model.shared_source(),
        .source_editable = true,
        .pane_layout = tab.pane_layout,
        .profile_name = "cn_current",
        .default_renderer = "unicode",
    });
    ASSERT_EQ(snap.ir->blocks, fresh->ir->blocks);
    ASSERT_EQ(snap.leaves.size(), fresh->leaves.size());
    for (std::size_t i = 0; i < fresh->leaves.size(); ++i) {
        const auto& got = snap.leaves[i];
        const auto& want = fresh->leaves[i];
        EXPECT_EQ(got.block, want.block) << "leaf " << i;
        EXPECT_EQ(got.source_text, want.source_text) << "leaf " << i;
        EXPECT_EQ(got.doc_offset, want.doc_offset) << "leaf " << i;
        EXPECT_EQ(got.braille_block_idx, want.braille_block_idx) << "leaf " << i;
        EXPECT_EQ(got.parent, want.parent) << "leaf " << i;
        EXPECT_EQ(got.parent_index, want.parent_index) << "leaf " << i;
        EXPECT_EQ(got.top_index, want.top_index) << "leaf " << i;
    }
    ASSERT_EQ(snap.ir_roots.size(), fresh->ir_roots.size());
    for (std::size_t i = 0; i < fresh->ir_roots.size(); ++i) {
        expect_same_rows(snap.ir_roots[i], fresh->ir_roots[i]);
    }
    EXPECT_EQ(snap.warnings, fresh->warnings);
    EXPECT_EQ(snap.doc_text(), fresh->doc_text());
    EXPECT_EQ(snap.source_text, tab.model.source_text());
    EXPECT_EQ(snap.layout->blocks, fresh->layout->blocks);
    EXPECT_EQ(snap.layout->line_width, fresh->layout->line_width);
    EXPECT_EQ(snap.layout->display_text, fresh->layout->display_text);
    EXPECT_EQ(snap.layout->absolute_positions(), fresh->layout->absolute_positions());
}

// Waits (bounded) for the copy of the shown snapshot's containers that the
// idle event loop starts after an open, and for its result to be taken.
bool spare_copied(Tab& tab) {
    return QTest::qWaitFor(
        [&tab] {
            tab.assembler.wait_for_spare_copy();
            return tab.assembler.holds_spare();
        },
        5000);
}

// Forty short paragraphs, a long document to these tests, two of them
// longer than the rest.
std::vector<std::string> forty_paragraphs() {
    std::vector<std::string> texts;
    for (int i = 0; i < 40; ++i) texts.push_back("第" + std::to_string(i) + "段文字。");
    texts[2] += "雪人☃。";
    texts[30] += "☃";
    return texts;
}

// Lets a copy the idle loop may have queued start and end, then says whether
// a spare is held: for the cases in which none may be.
bool holds_spare_once_idle(Tab& tab) {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    tab.assembler.wait_for_spare_copy();
    QCoreApplication::processEvents();
    return tab.assembler.holds_spare();
}

TEST(SnapshotAssembler, TheFirstEditIsBuiltOverACopyMadeWhileIdleAndEqualsAFreshAssembly) {
    for (const auto& pane_layout : unpaged_and_paged(4)) {
        SCOPED_TRACE(pane_layout.page_height);
        Tab tab;
        tab.pane_layout = pane_layout;
        std::vector<std::string> texts;
        for (int i = 0; i < 12; ++i) {
            texts.push_back(i % 5 == 3 ? "- 项目一\n- 项目二"
                                       : "第" + std::to_string(i) + "段文字。");
        }
        // Blocks with warnings before and after the edits: their spans move
        // with the blocks before them.
        texts[1] += "雪人☃。";
        texts[10] += "☃";
        tab.set_text(markdown_paragraphs(texts));
        tab.coord.kick_now();
        ASSERT_EQ(tab.published.count(), 1);
        ASSERT_EQ(tab.assembler.last_snapshot()->warnings.size(), 2U);
        // Nothing was replaced yet: the open leaves no spare but its copy.
        EXPECT_FALSE(tab.assembler.holds_spare());
        tab.published.clear();
        ASSERT_TRUE(spare_copied(tab));
        struct Edit {
            std::string name;
            std::function<void(std::vector<std::string>&)> apply;
            // A second edit the editor makes before the compile of the first.
            std::function<void(std::vector<std::string>&)> then = nullptr;
        };
        // Undo and redo: the texts before and after the edit before them.
        std::vector<std::vector<std::string>> undone;
        std::vector<std::string> before_last;
        const auto undo = [&before_last, &undone](auto& t) {
            undone.push_back(t);
            t = before_last;
        };
        const auto redo = [&undone](auto& t) {
            t = undone.back();
            undone.pop_back();
        };
        const std::vector<Edit> edits = {
            {"first edit, in the middle", [](auto& t) { t[6] += "改"; }},
            {"a later edit, same block", [](auto& t) { t[6] += "又改"; }},
            {"an edit in the first block", [](auto& t) { t.front() = "开头改了。"; }},
            {"an edit in the last block", [](auto& t) { t.back() += "结尾改了。"; }},
            {"a block split in two by a blank line",
             [](auto& t) {
                 t[7] = "第7段";
                 t.insert(t.begin() + 8, "文字。");
             }},
            {"the two merged again",
             [](auto& t) {
                 t[7] += t[8];
                 t.erase(t.begin() + 8);
             }},
            {"a list item added", [](auto& t) { t[3] += "\n- 项目三"; }},
            // More blocks than a small edit changes: assembled with helpers.
            {"every block changed",
             [](auto& t) {
                 for (auto& text : t) text += "全";
             }},
            {"one block again after it", [](auto& t) { t[5] += "再改"; }},
            {"that edit undone", undo},
            {"and redone", redo},
            {"an edit at the very start", [](auto& t) { t.front() = "起" + t.front(); }},
            {"the last block repeated after it: one record at two places",
             [](auto& t) { t.push_back(t.back()); }},
            {"the first block repeated before it", [](auto& t) { t.insert(t.begin(), t.front()); }},
            {"a block taken out", [](auto& t) { t.erase(t.begin() + 4); }},
            {"that undone", undo},
            {"two edits far apart before the compile", [](auto& t) { t[2] += "前"; },
             [](auto& t) { t[t.size() - 2] += "后"; }},
            {"a block added, then the one before it edited before the compile",
             [](auto& t) { t.insert(t.begin() + 5, "新的一段。"); }, [](auto& t) { t[4] += "又"; }},
        };
        ASSERT_GT(texts.size(), SMALL_EDIT_BLOCKS);
        for (const auto& edit : edits) {
            const std::vector<std::string> previous = texts;
            edit.apply(texts);
            before_last = previous;
            tab.set_text(markdown_paragraphs(texts));
            if (edit.then) {
                // The first edit's batch goes out and is never answered:
                // the second edit's pass replaces it.
                tab.manual();
                tab.coord.kick_now();
                edit.then(texts);
                tab.set_text(markdown_paragraphs(texts));
                QObject::connect(&tab.coord, &CompileCoordinator::request_batch, &tab.worker,
                                 &CompileWorker::compile_batch);
            }
            tab.coord.kick_now();
            const SnapshotPtr shown = tab.assembler.last_snapshot();
            ASSERT_NE(shown, nullptr);
            expect_equals_fresh_assembly(tab, *shown, edit.name);
            // Only the assembler keeps the latest snapshot: the one it
            // replaced became the spare of the next edit.
            tab.published.clear();
            QCoreApplication::processEvents();
            EXPECT_TRUE(tab.assembler.holds_spare()) << edit.name;
        }
    }
}

TEST(SnapshotAssembler, AReplacedSnapshotLetsGoOfTheEditorsTextAtOnceUnlessSomeoneReadsIt) {
    // The model holds the editor's own text, as the source pane hands it
    // over; each edit changes that text while the shown snapshot reads the
    // one before, so the editor copies it and keeps the old buffer to copy
    // into next. That buffer is free as soon as the snapshot reading it is
    // replaced, unless a reader still holds the snapshot: then the reader
    // goes on seeing its text unchanged.
    Tab tab;
    auto editor = std::make_shared<kelvara_ide::core::EditableText>();
    const std::vector<std::vector<std::string>> rounds = {
        {"第一段。", "第二段。"},       {"第一段改了。", "第二段。"},
        {"第一段又改了。", "第二段。"}, {"第一段又改了。", "插入的段落。", "第二段。"},
        {"插入的段落。", "第二段。"},   {"插入的段落。", "第二段也改了。"},
    };
    SnapshotPtr reader;
    std::string read_text;
    for (std::size_t round = 0; round < rounds.size(); ++round) {
        const std::string text = markdown_paragraphs(rounds[round]);
        editor->assign(std::string_view(text));
        tab.model.hold_edited_text(editor, 0);
        tab.coord.kick_now();
        ASSERT_EQ(tab.published.count(), 1) << round;
        tab.published.clear();
        const SnapshotPtr& shown = tab.assembler.last_snapshot();
        ASSERT_NE(shown, nullptr) << round;
        EXPECT_EQ(shown->source_text, text) << round;
        // Odd rounds keep a reader of the snapshot they replace.
        const bool read = round % 2 == 0 && round > 0;
        if (round > 0 && !read) {
            EXPECT_NE(editor->take_spare(0), nullptr)
                << round << ": the replaced snapshot still holds the text it showed";
        }
        if (read) {
            ASSERT_NE(reader, nullptr);
            EXPECT_EQ(reader->source_text, read_text) << round;
            EXPECT_EQ(editor->take_spare(0), nullptr) << round << ": a read text was handed out";
            reader.reset();
        }
        if (round % 2 == 1) {
            reader = shown;
            read_text = text;
        }
    }
}

TEST(SnapshotAssembler, ASpareIsCopiedForADocumentAssembledOnTheHelperBelowTheCopyLength) {
    struct Case {
        std::size_t copy_below;
        bool copied;
    };
    for (const Case c : {Case{SPARE_COPY_BLOCKS, true}, Case{4, true}, Case{3, false}}) {
        SCOPED_TRACE(c.copy_below);
        Tab tab;
        // Every whole snapshot of this document is assembled on the helper
        // thread; its small edits are assembled here over a spare that fits.
        tab.assembler.set_off_thread_from(1);
        tab.assembler.set_spare_copy_below(c.copy_below);
        tab.set_text(markdown_paragraphs({"第一段。", "第二段。", "第三段。"}));
        tab.coord.kick_now();
        ASSERT_TRUE(QTest::qWaitFor([&tab] { return tab.published.count() == 1; }, 5000));
        if (c.copied) {
            EXPECT_TRUE(spare_copied(tab));
        } else {
            EXPECT_FALSE(holds_spare_once_idle(tab));
        }
    }
}

TEST(SnapshotAssembler, ALongDocumentsFirstEditIsAssembledHereOverTheCopyAndEqualsAFreshAssembly) {
    Tab tab;
    // 40 blocks count as a long document: its open is assembled on the
    // helper, an edit of one block here when a spare fits.
    tab.assembler.set_off_thread_from(32);
    std::vector<std::string> texts = forty_paragraphs();
    tab.set_text(markdown_paragraphs(texts));
    tab.coord.kick_now();
    ASSERT_TRUE(QTest::qWaitFor([&tab] { return tab.published.count() == 1; }, 5000));
    ASSERT_TRUE(spare_copied(tab));
    const std::vector<std::pair<std::string, std::size_t>> edits = {
        {"first edit, in the middle", 20}, {"a later edit", 5}, {"the last block", 39}};
    for (const auto& [name, at] : edits) {
        texts[at] += "改";
        tab.set_text(markdown_paragraphs(texts));
        // Only the assembler holds the snapshot shown: the next edit is
        // built over it once it is replaced.
        tab.published.clear();
        tab.coord.kick_now();
        // Published inside the call: assembled on this thread.
        ASSERT_EQ(tab.published.count(), 1) << name;
        const SnapshotPtr shown = tab.assembler.last_snapshot();
        ASSERT_NE(shown, nullptr);
        expect_equals_fresh_assembly(tab, *shown, name);
    }
}

TEST(SnapshotAssembler, ACopyAskedForBeforeAClearIsNotTaken) {
    Tab tab;
    tab.set_text(markdown_paragraphs({"第一段。", "第二段。"}));
    tab.coord.kick_now();
    ASSERT_EQ(tab.published.count(), 1);
    // The copy is queued for the idle loop; the document goes before it lands.
    tab.assembler.clear();
    EXPECT_FALSE(holds_spare_once_idle(tab));
}

}  // namespace

namespace {

// A long document opened: its first screenful is shown while the rest still
// compiles, and the whole document's snapshot that follows is the one a
// compile without that first look publishes.
TEST(CompileCycle, ALongDocumentShowsItsFirstBlocksBeforeItCompiledWhole) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < VISIBLE_BLOCKS * 3; ++i) {
        texts.push_back("第" + std::to_string(i) + "段，" + std::string(i % 5 + 1, 'x') + "。");
    }
    const std::string text = markdown_paragraphs(texts);

    struct Case {
        const char* name;
        // The block the cursor stands in.
        std::size_t block;
    };
    for (const Case& c :
         {Case{"opened at the start", 0}, Case{"a cursor in the middle", VISIBLE_BLOCKS * 2}}) {
        SCOPED_TRACE(c.name);
        std::int64_t cursor = 0;
        for (std::size_t i = 0; i < c.block; ++i) {
            cursor += static_cast<std::int64_t>(kcore::cp_length(texts[i])) + 2;
        }
        Tab tab;
        tab.manual();
        // As the tab's controller wires it.
        QObject::connect(&tab.coord, &CompileCoordinator::visible_blocks_ready,
                         [&tab] { tab.assembler.publish_preview(); });
        tab.model.set_source(text, cursor);
        QSignalSpy visible(&tab.coord, &CompileCoordinator::visible_blocks_ready);
        tab.coord.kick_now();
        const CompileBatch batch = tab.last_batch();
        ASSERT_EQ(batch.size(), texts.size());
        std::size_t delivered = 0;
        for (const auto& r : batch) {
            Q_EMIT tab.worker.block_compiled(Tab::result_for(r));
            ++delivered;
            // The signal comes with the screenful's last result, once.
            EXPECT_EQ(visible.count(), delivered >= VISIBLE_BLOCKS ? 1 : 0) << delivered;
            if (delivered == VISIBLE_BLOCKS) {
                // The last block is still to come.
                EXPECT_EQ(tab.coord.compiled_blocks().back(), nullptr);
            }
        }
        Q_EMIT tab.worker.batch_done(batch.front().serial);
        ASSERT_EQ(tab.published.count(), 2) << "the first look, then the whole";
        const auto first = tab.published.at(0).at(0).value<SnapshotPtr>();
        const auto whole = tab.last_published();
        // From the start, the first look holds the leading blocks that came
        // back; in the middle the cursor's block came first, so the leading
        // run is one block shorter.
        const std::size_t shown = c.block == 0 ? VISIBLE_BLOCKS : VISIBLE_BLOCKS - 1;
        EXPECT_EQ(first->ir->blocks.size(), shown);
        EXPECT_EQ(whole->ir->blocks.size(), texts.size());
        EXPECT_EQ(whole->layout->display_text.str().rfind(first->layout->display_text.str(), 0), 0u)
            << "the first look's braille opens the whole braille";
        EXPECT_EQ(tab.cases.sync_calls, 1) << "the first look syncs no warning cases";

        // The same document compiled in one go publishes the same braille.
        Tab plain;
        plain.set_text(text);
        plain.coord.kick_now();
        ASSERT_EQ(plain.published.count(), 1);
        EXPECT_EQ(plain.last_published()->layout->display_text, whole->layout->display_text);
        EXPECT_EQ(plain.last_published()->doc_text(), whole->doc_text());
    }
}

// A short batch and an edit of a document already shown bring no first look.
TEST(CompileCycle, NoFirstLookForAShortBatchOrADocumentAlreadyShown) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < VISIBLE_BLOCKS * 2; ++i) texts.push_back("段" + std::to_string(i));
    Tab tab;
    QObject::connect(&tab.coord, &CompileCoordinator::visible_blocks_ready,
                     [&tab] { tab.assembler.publish_preview(); });
    tab.set_text(markdown_paragraphs(
        std::vector<std::string>(texts.begin(), texts.begin() + VISIBLE_BLOCKS)));
    tab.coord.kick_now();
    EXPECT_EQ(tab.published.count(), 1);
    // Every block new, the tab already showing a snapshot.
    for (auto& t : texts) t += "改";
    tab.set_text(markdown_paragraphs(texts));
    tab.coord.kick_now();
    EXPECT_EQ(tab.published.count(), 2);
}

}  // namespace

namespace {

// ---- assembly off the GUI thread ------------------------------------------------

// Lets the helper finish and the event loop run what it handed back.
void let_assembly_land(Tab& tab) {
    tab.assembler.wait_for_assembly();
    QCoreApplication::processEvents();
}

TEST(OffThreadAssembly, TheSnapshotArrivesLaterAndEqualsTheOneBuiltOnTheCallingThread) {
    const std::string text =
        "# 标题\n\n第一段文字。\n\n第二段有一个词语。\n\n- 项目一\n- 项目二\n\n" +
        markdown_paragraphs({"甲乙", "丙丁"});
    Tab here;
    here.overrides.list = {pinyin("E", {}, "词语")};
    here.set_text(text);
    here.coord.kick_now();
    ASSERT_EQ(here.published.count(), 1);
    const auto expected = here.assembler.last_snapshot();

    Tab tab;
    tab.assembler.set_off_thread_from(1);
    tab.overrides.list = {pinyin("E", {}, "词语")};
    tab.set_text(text);
    tab.coord.kick_now();
    EXPECT_EQ(tab.published.count(), 0) << "nothing is shown before the helper is done";
    EXPECT_TRUE(tab.assembler.is_assembling());
    EXPECT_EQ(tab.assembler.last_snapshot(), nullptr);
    EXPECT_EQ(tab.overrides.replace_calls, 0) << "the store waits for the snapshot";
    let_assembly_land(tab);
    ASSERT_EQ(tab.published.count(), 1);
    EXPECT_FALSE(tab.assembler.is_assembling());
    const auto snap = tab.assembler.last_snapshot();
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(tab.last_published(), snap);
    EXPECT_EQ(tab.cases.sync_calls, 1);
    EXPECT_EQ(tab.overrides.replace_calls, 1) << "the re-anchored list went in with it";
    EXPECT_EQ(tab.overrides.list[0].block_path.front(), 2);

    EXPECT_EQ(snap->doc_text(), expected->doc_text());
    EXPECT_EQ(snap->source_text, text);
    EXPECT_EQ(snap->warnings, expected->warnings);
    EXPECT_EQ(snap->leaves.size(), expected->leaves.size());
    EXPECT_EQ(snap->ir_roots.size(), expected->ir_roots.size());
    EXPECT_EQ(snap->layout->display_text, expected->layout->display_text);
    EXPECT_EQ(snap->layout->absolute_positions(), expected->layout->absolute_positions());
    EXPECT_EQ((*snap->ir->metadata)["profile"], (*expected->ir->metadata)["profile"]);
    std::vector<std::string> cases;
    for (const auto& [id, c] : snap->warning_cases) cases.push_back(id);
    std::vector<std::string> synced;
    for (const auto& [id, c] : tab.cases.cases) synced.push_back(id);
    EXPECT_EQ(cases, synced) << "the snapshot carries the cases synced with its warnings";
}

TEST(OffThreadAssembly, WithoutOverridesTheHelperMakesTheDocumentOfTheCompiledBlocks) {
    // A publish and a republish of a document with no override: the
    // snapshot made on the helper equals the one made here and holds the
    // compiled blocks themselves.
    const std::string text =
        "# 标题\n\n第一段文字。\n\n- 项目一\n- 项目二\n\n" + markdown_paragraphs({"甲乙", "丙丁"});
    for (const bool republish : {false, true}) {
        SCOPED_TRACE(republish ? "republish" : "publish");
        Tab here;
        here.set_text(text);
        here.coord.kick_now();
        ASSERT_EQ(here.published.count(), 1);
        const auto expected = here.assembler.last_snapshot();

        Tab tab;
        tab.assembler.set_off_thread_from(1);
        tab.set_text(text);
        tab.coord.kick_now();
        if (republish) {
            let_assembly_land(tab);
            ASSERT_EQ(tab.published.count(), 1);
            tab.assembler.republish();
        }
        EXPECT_TRUE(tab.assembler.is_assembling());
        let_assembly_land(tab);
        ASSERT_EQ(tab.published.count(), republish ? 2 : 1);
        const auto snap = tab.assembler.last_snapshot();
        ASSERT_NE(snap, nullptr);
        const auto& slots = tab.coord.compiled_blocks();
        ASSERT_EQ(snap->ir->blocks.size(), slots.size());
        for (std::size_t i = 0; i < slots.size(); ++i) {
            EXPECT_EQ(snap->ir->blocks[i], slots[i]->ir) << i;
        }
        EXPECT_EQ((*snap->ir->metadata)["profile"], (*expected->ir->metadata)["profile"]);
        EXPECT_EQ(snap->doc_text(), expected->doc_text());
        EXPECT_EQ(snap->source_text, text);
        EXPECT_EQ(snap->warnings, expected->warnings);
        EXPECT_EQ(snap->leaves.size(), expected->leaves.size());
        EXPECT_EQ(snap->layout->display_text, expected->layout->display_text);
        EXPECT_EQ(tab.overrides.replace_calls, 0);
    }
}

TEST(OffThreadAssembly, AnAssemblyOvertakenByANewerOneIsNeverShown) {
    Tab tab;
    tab.assembler.set_off_thread_from(1);
    tab.set_text(markdown_paragraphs({"第一段", "第二段"}));
    tab.coord.kick_now();
    const std::string newer = markdown_paragraphs({"第一段", "改过的第二段"});
    tab.set_text(newer);
    // Asked for before the first one could land.
    tab.coord.kick_now();
    let_assembly_land(tab);
    ASSERT_EQ(tab.published.count(), 1) << "only the newer snapshot is shown";
    EXPECT_EQ(tab.last_published()->source_text, newer);
    EXPECT_EQ(tab.last_published()->doc_text(), "第一段\n改过的第二段");
    EXPECT_EQ(tab.cases.sync_calls, 1) << "the dropped one synced nothing";
    QCoreApplication::processEvents();
    EXPECT_EQ(tab.published.count(), 1);
}

TEST(OffThreadAssembly, SnapshotsShareTheTextsOfUnchangedBlocksAndJoinThemOnlyWhenAsked) {
    Tab tab;
    tab.assembler.set_off_thread_from(1);
    tab.set_text(markdown_paragraphs({"第一段", "第二段", "第三段"}));
    tab.coord.kick_now();
    let_assembly_land(tab);
    const SnapshotPtr before = tab.last_published();
    ASSERT_NE(before, nullptr);
    tab.set_text(markdown_paragraphs({"第一段", "改过的第二段", "第三段"}));
    tab.coord.kick_now();
    let_assembly_land(tab);
    const SnapshotPtr after = tab.last_published();
    ASSERT_NE(after, nullptr);
    ASSERT_NE(after, before);
    ASSERT_EQ(before->leaves.size(), 3u);
    ASSERT_EQ(after->leaves.size(), 3u);
    // The snapshot keeps only the blocks' own texts, and an unchanged block's
    // is the very object the previous snapshot held.
    EXPECT_TRUE(after->leaves[0].source_text.same_object(before->leaves[0].source_text));
    EXPECT_FALSE(after->leaves[1].source_text.same_object(before->leaves[1].source_text));
    EXPECT_TRUE(after->leaves[2].source_text.same_object(before->leaves[2].source_text));
    EXPECT_EQ(after->doc_text(), "第一段\n改过的第二段\n第三段");
    EXPECT_EQ(after->doc_text_size(), after->doc_text().size());
    EXPECT_EQ(before->doc_text(), "第一段\n第二段\n第三段");
}

TEST(OffThreadAssembly, SnapshotsThatLandInTurnAreShownInTurn) {
    Tab tab;
    tab.assembler.set_off_thread_from(1);
    const std::vector<std::string> texts = {markdown_paragraphs({"一", "二"}),
                                            markdown_paragraphs({"一", "二", "三"}),
                                            markdown_paragraphs({"二", "三"})};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        tab.set_text(texts[i]);
        tab.coord.kick_now();
        let_assembly_land(tab);
        ASSERT_EQ(tab.published.count(), static_cast<int>(i + 1));
        EXPECT_EQ(tab.last_published()->source_text, texts[i]);
        EXPECT_EQ(tab.last_published()->ir->blocks.size(), tab.coord.compiled_blocks().size());
    }
}

TEST(OffThreadAssembly, ClearOrAPublishOnTheCallingThreadDropsTheOneUnderWay) {
    {
        Tab tab;
        tab.assembler.set_off_thread_from(1);
        tab.set_text(markdown_paragraphs({"甲", "乙"}));
        tab.coord.kick_now();
        tab.assembler.clear();
        EXPECT_FALSE(tab.assembler.is_assembling());
        let_assembly_land(tab);
        EXPECT_EQ(tab.published.count(), 0);
        EXPECT_EQ(tab.assembler.last_snapshot(), nullptr);
    }
    {
        Tab tab;
        tab.assembler.set_off_thread_from(1);
        tab.set_text(markdown_paragraphs({"甲", "乙"}));
        tab.coord.kick_now();
        // Documents shorter than the bound publish at once, overtaking it.
        tab.assembler.set_off_thread_from(DEFAULT_OFF_THREAD_BLOCKS);
        tab.assembler.republish();
        ASSERT_EQ(tab.published.count(), 1);
        const auto shown = tab.assembler.last_snapshot();
        let_assembly_land(tab);
        EXPECT_EQ(tab.published.count(), 1);
        EXPECT_EQ(tab.assembler.last_snapshot(), shown);
    }
}

// A document shorter than the off-thread bound is assembled on the helper
// too whenever many of its blocks are new to the panes (each is laid out
// afresh): its first snapshot, a new pane layout, many blocks replaced. An
// edit of a few blocks is assembled at once.
TEST(OffThreadAssembly, BlocksNewToThePanesAreAssembledOnTheHelperAFewHere) {
    constexpr std::size_t BOUND = 8 * FRESH_BLOCKS_DIVISOR;
    constexpr std::size_t FRESH = BOUND / FRESH_BLOCKS_DIVISOR;
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < 3 * FRESH; ++i) texts.push_back("第" + std::to_string(i) + "段");
    Tab tab;
    tab.assembler.set_off_thread_from(BOUND);
    struct Step {
        const char* name;
        // Paragraphs rewritten from the first on, or none.
        std::size_t rewritten;
        bool new_layout;
        bool off_thread;
    };
    const Step steps[] = {
        {"the first snapshot", 0, false, true},
        {"one block edited", 1, false, false},
        {"one fewer than the share rewritten", FRESH - 1, false, false},
        {"the share rewritten", FRESH, false, true},
        {"another pane layout", 0, true, true},
        {"the same layout again", 0, false, false},
    };
    int shown = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        for (std::size_t i = 0; i < step.rewritten; ++i) texts[i] += "改";
        if (step.new_layout) tab.pane_layout.line_width -= 2;
        if (step.rewritten > 0 || shown == 0) {
            tab.set_text(markdown_paragraphs(texts));
            tab.coord.kick_now();
        } else {
            tab.assembler.republish();
        }
        EXPECT_EQ(tab.assembler.is_assembling(), step.off_thread);
        EXPECT_EQ(tab.published.count(), step.off_thread ? shown : shown + 1);
        let_assembly_land(tab);
        ASSERT_EQ(tab.published.count(), ++shown);
        EXPECT_EQ(tab.last_published()->ir->blocks.size(), texts.size());
        EXPECT_EQ(tab.last_published()->doc_text().find(texts.front()), 0u);
    }
    // What the helper made is what the calling thread makes.
    Tab here;
    here.pane_layout = tab.pane_layout;
    here.set_text(markdown_paragraphs(texts));
    here.coord.kick_now();
    ASSERT_EQ(here.published.count(), 1);
    EXPECT_EQ(here.last_published()->layout->display_text,
              tab.last_published()->layout->display_text);
}

// A long document's edit of a few blocks is assembled on the calling thread
// as soon as the spare was made from the snapshot shown (the first edit after
// the first snapshot has none and still goes to the helper). Along a random
// chain of small edits, each snapshot equals the one a fresh tab assembles
// from scratch for the same text.
TEST(OffThreadAssembly, SmallEditsOfALongDocumentAreAssembledHereAndEqualAFreshAssembly) {
    constexpr std::size_t BOUND = 48;
    std::mt19937 random(4243u);
    const auto below = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < BOUND + 8; ++i) {
        texts.push_back("第" + std::to_string(i) + "段文字");
    }
    Tab tab;
    tab.assembler.set_off_thread_from(BOUND);
    tab.set_text(markdown_paragraphs(texts));
    tab.coord.kick_now();
    EXPECT_TRUE(tab.assembler.is_assembling()) << "the first snapshot goes to the helper";
    let_assembly_land(tab);
    ASSERT_EQ(tab.published.count(), 1);
    // Only the assembler and the buses hold a snapshot once it is replaced,
    // so that its containers become the next build's spare.
    tab.published.clear();
    const std::vector<std::string> pieces = {"改", "x", "😀", "。"};
    for (int edit = 0; edit < 30; ++edit) {
        const std::string what = "edit " + std::to_string(edit);
        const std::size_t at = below(texts.size());
        switch (below(4)) {
            case 0:
                texts[at] += pieces[below(pieces.size())];
                break;
            case 1:
                texts[at] = pieces[below(pieces.size())] + texts[at];
                break;
            case 2:
                texts.insert(texts.begin() + static_cast<std::ptrdiff_t>(at),
                             "新" + std::to_string(edit) + "段");
                break;
            default:
                if (texts.size() > BOUND) {
                    texts.erase(texts.begin() + static_cast<std::ptrdiff_t>(at));
                } else {
                    texts[at] += "加";
                }
                break;
        }
        const std::string text = markdown_paragraphs(texts);
        tab.set_text(text);
        tab.coord.kick_now();
        if (edit > 0) {
            EXPECT_FALSE(tab.assembler.is_assembling()) << what;
            EXPECT_EQ(tab.published.count(), 1) << what << ": shown at once";
        }
        let_assembly_land(tab);
        ASSERT_EQ(tab.published.count(), 1) << what;
        const SnapshotPtr snap = tab.last_published();
        tab.published.clear();

        Tab fresh;
        fresh.set_text(text);
        fresh.coord.kick_now();
        ASSERT_EQ(fresh.published.count(), 1) << what;
        const SnapshotPtr expected = fresh.last_published();
        EXPECT_EQ(snap->source_text, text) << what;
        EXPECT_EQ(snap->doc_text(), expected->doc_text()) << what;
        EXPECT_EQ(snap->warnings, expected->warnings) << what;
        ASSERT_EQ(snap->leaves.size(), expected->leaves.size()) << what;
        for (std::size_t i = 0; i < snap->leaves.size(); ++i) {
            EXPECT_EQ(snap->leaves[i].doc_offset, expected->leaves[i].doc_offset) << what;
            EXPECT_EQ(snap->leaves[i].top_index, expected->leaves[i].top_index) << what;
            EXPECT_EQ(snap->leaves[i].source_text, expected->leaves[i].source_text) << what;
        }
        EXPECT_EQ(snap->ir_roots.size(), expected->ir_roots.size()) << what;
        // The compiled blocks themselves, as on the helper (a kept block's
        // record is the cache's, made where the block first stood).
        const auto& slots = tab.coord.compiled_blocks();
        ASSERT_EQ(snap->ir->blocks.size(), slots.size()) << what;
        ASSERT_EQ(snap->ir->blocks.size(), expected->ir->blocks.size()) << what;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            EXPECT_EQ(snap->ir->blocks[i], slots[i]->ir) << what << " block " << i;
        }
        EXPECT_EQ(snap->layout->display_text, expected->layout->display_text) << what;
        EXPECT_EQ(snap->layout->absolute_positions(), expected->layout->absolute_positions())
            << what;
    }
}

TEST(OffThreadAssembly, AnAssemblerDestroyedMidAssemblyDeliversNothing) {
    TranslationBus bus;
    QSignalSpy published(&bus, &TranslationBus::translation_changed);
    {
        Tab tab;
        QObject::connect(&tab.translation_bus, &TranslationBus::translation_changed, &bus,
                         &TranslationBus::publish);
        tab.assembler.set_off_thread_from(1);
        tab.set_text(markdown_paragraphs({"甲", "乙", "丙"}));
        tab.coord.kick_now();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(published.count(), 0);
}

}  // namespace

// A document of at least the small-edit bound's blocks sends even an edit of
// one block to the helper (a walk over a million slots is itself longer than
// a frame); a shorter one assembles the same edit here. Either way the
// snapshot equals the one a fresh tab assembles for the same text.
TEST(OffThreadAssembly, SmallEditsOfAVeryLongDocumentGoToTheHelperAndEqualAFreshAssembly) {
    constexpr std::size_t BOUND = 48;
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < BOUND + 8; ++i) texts.push_back("第" + std::to_string(i) + "段");
    struct Case {
        const char* name;
        std::size_t here_below;
        bool off_thread;
    };
    for (const Case& c : {Case{"longer than the bound", BOUND + 8, true},
                          Case{"shorter than the bound", BOUND + 9, false}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> edited = texts;
        Tab tab;
        tab.assembler.set_off_thread_from(BOUND);
        tab.assembler.set_small_edit_here_below(c.here_below);
        tab.set_text(markdown_paragraphs(edited));
        tab.coord.kick_now();
        let_assembly_land(tab);
        ASSERT_EQ(tab.published.count(), 1);
        tab.published.clear();
        // One block changed at the start, in the middle and at the end.
        for (const std::size_t at : {std::size_t{0}, edited.size() / 2, edited.size() - 1}) {
            edited[at] += "改";
            const std::string text = markdown_paragraphs(edited);
            tab.set_text(text);
            tab.coord.kick_now();
            // The first edit after an open may find no spare yet, and goes to
            // the helper in any document.
            if (c.off_thread || at > 0) {
                EXPECT_EQ(tab.assembler.is_assembling(), c.off_thread) << at;
                EXPECT_EQ(tab.published.count(), c.off_thread ? 0 : 1) << at;
            }
            let_assembly_land(tab);
            ASSERT_EQ(tab.published.count(), 1) << at;
            const SnapshotPtr snap = tab.last_published();
            tab.published.clear();

            Tab fresh;
            fresh.set_text(text);
            fresh.coord.kick_now();
            ASSERT_EQ(fresh.published.count(), 1) << at;
            const SnapshotPtr expected = fresh.last_published();
            EXPECT_EQ(snap->doc_text(), expected->doc_text()) << at;
            ASSERT_EQ(snap->leaves.size(), expected->leaves.size()) << at;
            for (std::size_t i = 0; i < snap->leaves.size(); ++i) {
                EXPECT_EQ(snap->leaves[i].doc_offset, expected->leaves[i].doc_offset) << at;
                EXPECT_EQ(snap->leaves[i].source_text, expected->leaves[i].source_text) << at;
            }
            EXPECT_EQ(snap->ir_roots.size(), expected->ir_roots.size()) << at;
            EXPECT_EQ(snap->layout->display_text, expected->layout->display_text) << at;
            EXPECT_EQ(snap->layout->absolute_positions(), expected->layout->absolute_positions())
                << at;
        }
    }
}

namespace {

// A document too long for the copy made while idle after an open: its
// first edit has the shown snapshot's containers copied, and the edit's
// snapshot, built on the helper over that copy (waiting there for it while
// it is still under way, or making it when no helper has begun it), equals
// a fresh assembly, as do the edits after it.
TEST(OffThreadAssembly, AnEditCopiesTheSpareOfADocumentTooLongForTheIdleCopy) {
    struct Case {
        const char* name;
        // Whether the copy has landed before the edit compiles.
        bool copy_landed;
    };
    for (const Case c : {Case{"the copy landed before the compile", true},
                         Case{"the compile at once after the edit", false}}) {
        SCOPED_TRACE(c.name);
        Tab tab;
        // 40 blocks count as a very long document: every snapshot is
        // assembled on the helper, and nothing is copied while idle.
        tab.assembler.set_off_thread_from(32);
        tab.assembler.set_small_edit_here_below(32);
        tab.assembler.set_spare_copy_below(32);
        std::vector<std::string> texts = forty_paragraphs();
        tab.set_text(markdown_paragraphs(texts));
        tab.coord.kick_now();
        let_assembly_land(tab);
        ASSERT_EQ(tab.published.count(), 1);
        ASSERT_FALSE(holds_spare_once_idle(tab)) << "the open is copied while idle";
        const std::vector<std::pair<std::string, std::size_t>> edits = {
            {"first edit, in the middle", 20}, {"a later edit", 5}, {"the last block", 39}};
        for (const auto& [name, at] : edits) {
            texts[at] += "改";
            tab.set_text(markdown_paragraphs(texts));
            // As the road does when the source changes.
            tab.assembler.copy_spare_for_edit();
            if (c.copy_landed && at == edits.front().second) {
                ASSERT_TRUE(spare_copied(tab)) << "the edit copies no spare";
            }
            tab.published.clear();
            tab.coord.kick_now();
            EXPECT_TRUE(tab.assembler.is_assembling()) << name;
            let_assembly_land(tab);
            ASSERT_EQ(tab.published.count(), 1) << name;
            const SnapshotPtr shown = tab.assembler.last_snapshot();
            ASSERT_NE(shown, nullptr) << name;
            expect_equals_fresh_assembly(tab, *shown, name);
            // The replaced snapshot, which nobody else holds, is the next
            // edit's spare.
            EXPECT_TRUE(tab.assembler.holds_spare()) << name;
        }
    }
}

// An edit while a long document's first look is shown (its head alone, the
// rest still compiling) copies nothing: the whole document's snapshot
// follows, and a copy of the head would be of little use to its build.
TEST(OffThreadAssembly, AnEditDuringTheFirstLookCopiesNoSpare) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < VISIBLE_BLOCKS * 3; ++i) texts.push_back("段" + std::to_string(i));
    Tab tab;
    tab.manual();
    QObject::connect(&tab.coord, &CompileCoordinator::visible_blocks_ready,
                     [&tab] { tab.assembler.publish_preview(); });
    // Any length is too long for the idle copy.
    tab.assembler.set_spare_copy_below(1);
    tab.set_text(markdown_paragraphs(texts));
    tab.coord.kick_now();
    const CompileBatch batch = tab.last_batch();
    ASSERT_EQ(batch.size(), texts.size());
    for (std::size_t i = 0; i < VISIBLE_BLOCKS; ++i) {
        Q_EMIT tab.worker.block_compiled(Tab::result_for(batch[i]));
    }
    ASSERT_EQ(tab.published.count(), 1) << "the first look";
    texts[1] += "改";
    tab.set_text(markdown_paragraphs(texts));
    tab.assembler.copy_spare_for_edit();
    EXPECT_FALSE(holds_spare_once_idle(tab));
}

// Rows alike as the IR pane compares them: the same node, at the same leaf
// and block, nothing built in advance.
bool alike_rows(const mapping::IrTreeNode& a, const mapping::IrTreeNode& b) {
    return a.payload.index() == b.payload.index() &&
           mapping::payload_identity(a.payload) == mapping::payload_identity(b.payload) &&
           a.leaf_index == b.leaf_index && a.top_index == b.top_index &&
           a.has_children == b.has_children;
}

// One random edit of `texts` (paragraphs, some of them lists): a character at
// either end of a block, a block more, a block less, an item more.
std::size_t random_edit(std::vector<std::string>& texts, std::mt19937& random, int edit,
                        std::size_t floor) {
    const auto below = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    const std::vector<std::string> marks = {"改", "x", "😀", "。"};
    const std::size_t at = below(texts.size());
    const auto where = texts.begin() + static_cast<std::ptrdiff_t>(at);
    switch (below(5)) {
        case 0:
            texts[at] += marks[below(marks.size())];
            break;
        case 1:
            texts[at] = marks[below(marks.size())] + texts[at];
            break;
        case 2:
            texts.insert(where, "新" + std::to_string(edit) + "段");
            break;
        case 3:
            texts.insert(where, "- 甲" + std::to_string(edit) + "\n- 乙");
            break;
        default:
            if (texts.size() > floor) {
                texts.erase(where);
            } else {
                texts[at] += "加";
            }
            break;
    }
    return at;
}

// Each snapshot tells which of its top-level rows it shares with the one
// published before: along a random chain of edits and republishes, those
// rows are field by field the earlier snapshot's (the tail's where both have
// as many blocks and leaves), and an edit of a block shares every row before
// it.
TEST(SnapshotAssembler, ASnapshotsSharedRowsAreThoseOfTheSnapshotBefore) {
    std::mt19937 random(1817u);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < 40; ++i) texts.push_back("第" + std::to_string(i) + "段文字");
    texts[7] = "- 项目一\n- 项目二";
    Tab tab;
    tab.set_text(markdown_paragraphs(texts));
    tab.coord.kick_now();
    let_assembly_land(tab);
    ASSERT_GE(tab.published.count(), 1);
    SnapshotPtr before = tab.last_published();
    ASSERT_NE(before->serial, 0u);
    std::size_t long_heads = 0;
    std::size_t shared_tails = 0;
    for (int edit = 0; edit < 60; ++edit) {
        const std::string what = "edit " + std::to_string(edit);
        std::optional<std::size_t> edited;
        if (edit % 7 == 3) {
            tab.assembler.republish();
        } else {
            edited = random_edit(texts, random, edit, 24);
            tab.set_text(markdown_paragraphs(texts));
            tab.coord.kick_now();
        }
        let_assembly_land(tab);
        const SnapshotPtr snap = tab.last_published();
        ASSERT_NE(snap, before) << what;
        ASSERT_GT(snap->serial, before->serial) << what;
        ASSERT_EQ(snap->shared_rows.since, before->serial) << what;
        const auto& rows = snap->ir_roots;
        const auto& earlier = before->ir_roots;
        const std::size_t common = std::min(rows.size(), earlier.size());
        const std::size_t head = std::min(snap->shared_rows.head, common);
        for (std::size_t i = 0; i < head; ++i) {
            ASSERT_TRUE(alike_rows(rows[i], earlier[i])) << what << " head row " << i;
        }
        if (rows.size() == earlier.size() && snap->leaves.size() == before->leaves.size()) {
            const std::size_t tail = std::min(snap->shared_rows.tail, common - head);
            for (std::size_t k = 1; k <= tail; ++k) {
                ASSERT_TRUE(alike_rows(rows[rows.size() - k], earlier[earlier.size() - k]))
                    << what << " tail row " << k;
            }
            if (tail > 0) ++shared_tails;
        }
        // Every block object the edit left where it stood is shared: the
        // blocks before the edited one, and those after it that kept their
        // object.
        const auto& blocks = snap->ir->blocks;
        const auto& earlier_blocks = before->ir->blocks;
        std::size_t same_head = 0;
        while (same_head < common && blocks[same_head] == earlier_blocks[same_head]) ++same_head;
        std::size_t same_tail = 0;
        while (same_tail < common - same_head &&
               blocks[blocks.size() - 1 - same_tail] ==
                   earlier_blocks[earlier_blocks.size() - 1 - same_tail]) {
            ++same_tail;
        }
        if (edited) {
            EXPECT_EQ(head, same_head) << what;
            EXPECT_EQ(std::min(snap->shared_rows.tail, common - head), same_tail) << what;
            if (head > 0) ++long_heads;
        } else {
            // The same blocks again: every row is shared.
            EXPECT_GE(snap->shared_rows.head, rows.size()) << what;
        }
        before = snap;
    }
    EXPECT_GT(long_heads, 0u);
    EXPECT_GT(shared_tails, 0u);
}

// An IR pane told which rows a snapshot shares with the one it shows tells
// its view of the same rows, keeps the same rows open and shows the same
// rows as a pane that compares every row, along a random chain of edits of a
// document long enough to have its rows replaced rather than rebuilt.
TEST(SnapshotAssembler, AnIrPaneToldTheSharedRowsShowsWhatAPaneComparingAllShows) {
    std::mt19937 random(2903u);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < 2200; ++i) texts.push_back("第" + std::to_string(i) + "段");
    for (std::size_t i = 5; i < texts.size(); i += 300) texts[i] = "- 甲\n- 乙" + std::to_string(i);
    Tab tab;
    IrPane told;
    IrPane comparing;
    for (IrPane* pane : {&told, &comparing}) {
        pane->resize(400, 600);
        pane->show();
    }
    told.attach_translation_bus(tab.translation_bus);
    TranslationBus plain_bus;
    comparing.attach_translation_bus(plain_bus);
    // The same snapshot without its shared rows.
    QObject::connect(&tab.translation_bus, &TranslationBus::translation_changed,
                     [&plain_bus](const SnapshotPtr& snap) {
                         if (!snap) return;
                         auto copy = std::make_shared<TranslationSnapshot>(*snap);
                         copy->shared_rows = {};
                         plain_bus.publish(std::move(copy));
                     });
    tab.set_text(markdown_paragraphs(texts));
    tab.coord.kick_now();
    let_assembly_land(tab);
    ASSERT_GE(tab.published.count(), 1);
    ASSERT_EQ(kelvara_test::ir_top_count(told), static_cast<int>(texts.size()));
    for (IrPane* pane : {&told, &comparing}) {
        for (const int row : {5, 905, 1505}) kelvara_test::ir_top(*pane, row)->setExpanded(true);
        kelvara_test::ir_set_current(*pane, kelvara_test::ir_top(*pane, 1200));
    }
    for (int edit = 0; edit < 40; ++edit) {
        const std::string what = "edit " + std::to_string(edit);
        random_edit(texts, random, edit, 2000);
        const kelvara_test::IrRowsWatch told_watch(told);
        const kelvara_test::IrRowsWatch comparing_watch(comparing);
        tab.set_text(markdown_paragraphs(texts));
        tab.coord.kick_now();
        let_assembly_land(tab);
        EXPECT_EQ(told_watch.resets(), comparing_watch.resets()) << what;
        EXPECT_EQ(told_watch.shifts(), comparing_watch.shifts()) << what;
        EXPECT_EQ(told_watch.told_rows(), comparing_watch.told_rows()) << what;
        const int n = kelvara_test::ir_top_count(told);
        ASSERT_EQ(n, kelvara_test::ir_top_count(comparing)) << what;
        ASSERT_EQ(n, static_cast<int>(tab.last_published()->ir_roots.size())) << what;
        EXPECT_EQ(told.rows().opened_top_rows(), comparing.rows().opened_top_rows()) << what;
        EXPECT_EQ(told.currentIndex().row(), comparing.currentIndex().row()) << what;
        for (int i = 0; i < n; ++i) {
            const auto a = kelvara_test::ir_top(told, i);
            const auto b = kelvara_test::ir_top(comparing, i);
            ASSERT_EQ(a.text(), b.text()) << what << " row " << i;
            ASSERT_EQ(a->isExpanded(), b->isExpanded()) << what << " row " << i;
            ASSERT_EQ(a->childCount(), b->childCount()) << what << " row " << i;
            const auto node = a.node();
            ASSERT_TRUE(node) << what << " row " << i;
            EXPECT_TRUE(
                alike_rows(*node, tab.last_published()->ir_roots[static_cast<std::size_t>(i)]))
                << what << " row " << i;
        }
    }
}

}  // namespace
