// The compile road through its one face: an edit goes in, snapshots come
// out, and nothing else is reached.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/domain/document_model.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/compile/compile_road.hpp"
#include "kelvara_ide/ui/workers/compile_worker.hpp"
#include "support/compiled_snapshot.hpp"

namespace {

using kelvara_ide::domain::Override;
using namespace kelvara_ide::ui::compile;
using kelvara_ide::ui::workers::CompileWorker;

constexpr int BOUND_MS = 60000;

class ListStore : public OverrideStoreInterface {
  public:
    std::vector<Override> list;
    std::vector<Override> overrides() const override { return list; }
    void replace(std::vector<Override> overrides) override { list = std::move(overrides); }
};

class NoCases : public CaseStoreInterface {
  public:
    int syncs = 0;
    void sync_warning_cases(const std::vector<kelvara::core::Warning>&) override { ++syncs; }
    std::map<std::string, kelvara_ide::domain::WarningCase> warning_cases() const override {
        return {};
    }
};

PipelinePtr pipeline() {
    static const auto shared = std::make_shared<const kelvara::pipeline::Pipeline>(
        kelvara::pipeline::PipelineOptions{.profile = "cn_current"});
    return shared;
}

// One tab's road, its worker on this thread.
struct Road {
    kelvara_ide::domain::DocumentModel model;
    ListStore overrides;
    NoCases cases;
    CompileWorker worker{pipeline()};
    std::vector<SnapshotPtr> shown_first;
    std::vector<SnapshotPtr> published;
    CompileRoad road{RoadParts{
        .worker = &worker,
        .debounce_ms = 0,
        .inputs =
            [this] {
                return CompileInputs{model.shared_source(), model.cursor_offset(),
                                     overrides.shared_overrides(), "markdown", pipeline()};
            },
        .overrides = {},
        .override_store = overrides,
        .case_store = cases,
        .document_model = model,
        .before_publish = [this](const SnapshotPtr& snap) { shown_first.push_back(snap); },
        .get_pane_layout = [] { return kelvara_ide::ui::features::BraillePaneLayout{}; },
        .get_pipeline = [] { return pipeline(); },
    }};

    Road() {
        QObject::connect(&road, &CompileRoad::snapshot_published,
                         [this](const SnapshotPtr& snap) { published.push_back(snap); });
    }
    // Types `text` and waits for the snapshot of it.
    SnapshotPtr edit(const std::string& text) {
        model.set_source(text, 0);
        const std::size_t before = published.size();
        road.apply_edit();
        QDeadlineTimer deadline(BOUND_MS);
        while ((published.size() == before || road.is_busy()) && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        EXPECT_GT(published.size(), before) << text;
        return published.empty() ? nullptr : published.back();
    }
    // An editor's change taken by the model and, with `tell`, handed to the
    // road; waits for the snapshot of it.
    SnapshotPtr change(const kelvara_ide::domain::SourceChange& change, const std::string& text,
                       bool tell) {
        model.apply_change(change, text, 0);
        const std::size_t before = published.size();
        if (tell) {
            road.apply_edit(change);
        } else {
            road.apply_edit();
        }
        QDeadlineTimer deadline(BOUND_MS);
        while ((published.size() == before || road.is_busy()) && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        EXPECT_GT(published.size(), before) << text;
        return published.empty() ? nullptr : published.back();
    }
};

TEST(CompileRoad, AnEditComesOutAsTheSnapshotOfItsText) {
    struct Case {
        std::vector<std::string> paragraphs;
    };
    for (const Case& c : {Case{{"你好。"}}, Case{{"一。", "二。", "三。"}}}) {
        Road tab;
        const std::string text = kelvara_test::markdown_paragraphs(c.paragraphs);
        const SnapshotPtr snap = tab.edit(text);
        ASSERT_NE(snap, nullptr);
        ASSERT_FALSE(snap->is_empty());
        EXPECT_EQ(snap->ir->blocks.size(), c.paragraphs.size());
        EXPECT_EQ(snap->source_text.str(), text);
        // The same braille as the blocks compiled one by one.
        const auto expected = kelvara_test::compiled_snapshot(text);
        EXPECT_EQ(snap->layout->display_text, expected->layout->display_text);
        EXPECT_EQ(snap->doc_text(), expected->doc_text());
        EXPECT_TRUE(tab.road.slots_complete());
        EXPECT_EQ(tab.road.last_snapshot(), snap);
        EXPECT_EQ(tab.road.compiled_counts().sources,
                  static_cast<std::int64_t>(c.paragraphs.size()));
    }
}

TEST(CompileRoad, EachPublishIsShownFirstThenPublishedOnce) {
    Road tab;
    tab.edit("甲。");
    tab.edit(kelvara_test::markdown_paragraphs({"甲。", "乙。"}));
    ASSERT_EQ(tab.published.size(), 2u);
    EXPECT_EQ(tab.shown_first, tab.published);
    EXPECT_EQ(tab.published.back()->ir->blocks.size(), 2u);
}

TEST(CompileRoad, AnUnchangedBlockIsServedFromTheCache) {
    Road tab;
    tab.edit(kelvara_test::markdown_paragraphs({"甲。", "乙。"}));
    const std::size_t cached = tab.road.cached_blocks();
    EXPECT_EQ(cached, 2u);
    const SnapshotPtr snap = tab.edit(kelvara_test::markdown_paragraphs({"甲。", "乙。", "丙。"}));
    EXPECT_EQ(tab.road.cached_blocks(), 3u);
    ASSERT_EQ(snap->layout->blocks.size(), 3u);
}

TEST(CompileRoad, AnEmptyDocumentPublishesTheEmptySnapshot) {
    Road tab;
    tab.edit("甲。");
    tab.model.set_source("", 0);
    tab.road.reset();
    tab.road.publish();
    ASSERT_FALSE(tab.published.empty());
    EXPECT_TRUE(tab.published.back()->is_empty());
    EXPECT_EQ(tab.road.parsed_doc(), nullptr);
}

}  // namespace

// A road told where each change lies plans as one that compares the texts:
// the same blocks and the same braille, after edits at either end,
// deletions, a paste of several lines and an undo.
TEST(CompileRoad, AnEditorsChangesPlanAsComparingTheTexts) {
    using kelvara_ide::domain::SourceChange;
    using kelvara_ide::domain::SourceSplice;
    Road told;
    Road compared;
    std::string text = kelvara_test::markdown_paragraphs({"一。", "二。", "三。", "四。"});
    std::uint64_t state = 0;
    const auto step = [&](const std::string& name, const std::vector<SourceSplice>& splices) {
        for (const auto& s : splices) text.replace(s.at, s.removed, s.inserted);
        const SourceChange change{.stream = 5, .from = state, .to = state + 1, .splices = splices};
        ++state;
        const SnapshotPtr mine = told.change(change, text, true);
        const SnapshotPtr theirs = compared.change(change, text, false);
        ASSERT_NE(mine, nullptr) << name;
        ASSERT_NE(theirs, nullptr) << name;
        ASSERT_EQ(mine->source_text.str(), text) << name;
        const auto& a = told.road.parsed_doc()->blocks;
        const auto& b = compared.road.parsed_doc()->blocks;
        ASSERT_EQ(a.size(), b.size()) << name;
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_TRUE(*a[i] == *b[i]) << name << " block " << i;
        }
        EXPECT_EQ(mine->layout->display_text, theirs->layout->display_text) << name;
        const auto expected = kelvara_test::compiled_snapshot(text);
        EXPECT_EQ(mine->layout->display_text, expected->layout->display_text) << name;
        EXPECT_EQ(mine->doc_text(), expected->doc_text()) << name;
    };
    step("the first text", {});
    step("typed at the start", {{.at = 0, .removed = 0, .inserted = "甲"}});
    step("typed at the end", {{.at = text.size(), .removed = 0, .inserted = "尾。"}});
    const std::size_t second = text.find("二");
    step("a character deleted", {{.at = second, .removed = 3, .inserted = ""}});
    step("a paste of several lines",
         {{.at = second, .removed = 0, .inserted = "乙。\n\n## 丙\n\n- 丁\n\n"}});
    step("typed and partly undone in one report",
         {{.at = 0, .removed = 0, .inserted = "改写"}, {.at = 0, .removed = 3, .inserted = ""}});
    step("a paragraph break deleted", {{.at = text.find("\n\n"), .removed = 2, .inserted = ""}});
}
