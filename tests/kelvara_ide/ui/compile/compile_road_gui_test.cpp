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
