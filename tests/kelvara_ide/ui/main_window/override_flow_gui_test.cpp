// The override flow's lookups of the override that governs a node, the
// document they resolve against, and its restore request, over a real
// controller in a window-context double.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QListWidget>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QUndoStack>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/input/registry.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/main_window/override_flow.hpp"
#include "kelvara_ide/ui/panes/builtin/ir.hpp"
#include "kelvara_ide/ui/panes/builtin/overrides.hpp"
#include "kelvara_ide/ui/panes/builtin/source.hpp"
#include "kelvara_ide/ui/panes/builtin/warnings.hpp"
#include "kelvara_ide/ui/panes/bus_hooks.hpp"
#include "support/accessibility_capture.hpp"
#include "support/fake_window_context.hpp"
#include "support/ir_rows.hpp"
#include "support/prompt_fake.hpp"
#include "support/studio_scopes.hpp"

namespace {

namespace domain = kelvara_ide::domain;
namespace ir = kelvara::ir;
namespace mapping = kelvara_ide::ui::mapping;
using domain::AnchorState;
using domain::Override;
using domain::OverrideStatus;
using kelvara::core::Json;
using Extras = kelvara_ide::core::EditorExtras;
using kelvara::pipeline::Pipeline;
using kelvara::pipeline::PipelineOptions;
using kelvara_ide::input::SourceDocument;
using kelvara_ide::ui::main_window::OverrideFlow;
using namespace kelvara_ide::ui::controllers;
using kelvara_ide::ui::compile::SnapshotPtr;
using kelvara_ide::ui::compile::TranslationSnapshot;

// One braille document whose worker shares this thread, so a batch compiles
// before the call that started it returns; shown as the active tab of a
// window-context double.
struct Tab {
    std::shared_ptr<Pipeline> pipeline =
        std::make_shared<Pipeline>(PipelineOptions{.profile = "cn_current"});
    TranslationBus translation_bus;
    SelectionBus selection_bus;
    kelvara_ide::ui::workers::CompileWorker worker{pipeline};
    ProjectController ctl{pipeline, translation_bus, selection_bus, &worker, 40};
    kelvara_test::FakeWindowContext ctx;
    OverrideFlow flow{ctx};

    explicit Tab(kelvara_ide::ui::main_window::PaneMap panes = {},
                 const std::string& profile = "cn_current")
        : pipeline(std::make_shared<Pipeline>(PipelineOptions{.profile = profile})) {
        ctx.add_tab(kelvara_test::FakeTab{.braille = true,
                                          .session = kelvara_test::session_token(0),
                                          .controller = &ctl,
                                          .panes = std::move(panes)});
        ctx.active = 0;
    }
    void open(const std::string& markdown) {
        ctl.open_file("/tmp/kelvara-override-flow-test.md",
                      SourceDocument{.text = markdown, .parser_name = "markdown"});
        ASSERT_NE(ctl.last_snapshot(), nullptr);
    }
    QUndoStack& stack() { return *ctx.tabs[0].undo_stack; }
    // What the window does for the tab: its panes when it is built, the
    // document when it comes to the front.
    void wire() {
        flow.wire_tab(ctx.tabs[0].session, ctx.tabs[0].panes);
        flow.watch_active_document();
    }
};

Override record(std::string id, std::string kind, std::vector<std::int64_t> path,
                std::string surface, Json payload = Json::object(),
                OverrideStatus status = OverrideStatus::active) {
    Override out;
    out.override_id = std::move(id);
    out.kind = std::move(kind);
    out.block_path = std::move(path);
    out.surface = std::move(surface);
    out.payload = std::move(payload);
    out.status = status;
    return out;
}

Json music_anchor(const std::string& measure) {
    return {{"anchor", {{"part_id", "P1"}, {"measure_number", measure}, {"element_index", 2}}}};
}

// Listed so that order matters: a superseded record and a document-wide
// reading come before the per-occurrence one they must not shadow.
std::vector<Override> governing_list() {
    auto lost = record("ovr_lost", "split", {4, 0}, "不行", {{"offsets", {1}}});
    lost.anchor_state = AnchorState::lost;
    // Keys stored in another order than the one the flow builds.
    Json reordered = {
        {"anchor", {{"element_index", 2}, {"measure_number", "12"}, {"part_id", "P1"}}}};
    return {
        record("ovr_old", "pinyin", {0, 1}, "行", {{"pinyin", "xing2"}},
               OverrideStatus::superseded),
        record("ovr_doc", "pinyin", {3, 0}, "行", {{"pinyin", "hang2"}, {"scope", "document"}}),
        record("ovr_node", "pinyin", {0, 1}, "行", {{"pinyin", "hang4"}}),
        record("ovr_node2", "pinyin", {0, 1}, "行", {{"pinyin", "heng2"}, {"scope", "node"}}),
        record("ovr_doc_dead", "pinyin", {}, "长", {{"scope", "document"}},
               OverrideStatus::revoked),
        record("ovr_math_old", "math_source", {1, 0}, "x^2", {{"latex", "x^3"}},
               OverrideStatus::revoked),
        record("ovr_math", "math_source", {1, 0}, "x^2", {{"latex", "x^2+1"}}),
        lost,
        record("ovr_note", "music_element", {2}, "", reordered),
        record("ovr_note_words", "music_annotate", {2}, "", music_anchor("12")),
        record("ovr_note13", "music_element", {2}, "", music_anchor("13")),
    };
}

std::string id_of(const std::optional<Override>& found) {
    return found ? found->override_id : std::string("(none)");
}

mapping::MusicXmlNode note_at(const std::string& measure, std::int64_t index = 2) {
    mapping::MusicXmlNode node;
    node.tag = "note";
    node.kind = "note";
    node.part_id = "P1";
    node.measure_number = measure;
    node.element_index = index;
    return node;
}

TEST(OverrideFlowLookups, EachFinderReturnsTheFirstActiveRecordOfItsKey) {
    Tab tab;  // no document: setting the list compiles nothing, so nothing moves
    tab.ctl.set_overrides(governing_list());
    const OverrideFlow& flow = tab.flow;
    const struct {
        const char* what;
        std::optional<Override> found;
        const char* expected;
    } cases[] = {
        // The superseded record of the same key is passed over; of two
        // matching active ones the earlier wins; no "scope" means one token.
        {"own reading", flow.find_existing_override({0, 1}, "行", "pinyin"), "ovr_node"},
        {"document-wide at its own path", flow.find_existing_override({3, 0}, "行", "pinyin"),
         "(none)"},
        {"other surface", flow.find_existing_override({0, 1}, "银", "pinyin"), "(none)"},
        {"other kind", flow.find_existing_override({0, 1}, "行", "split"), "(none)"},
        {"lost but active", flow.find_existing_override({4, 0}, "不行", "split"), "ovr_lost"},
        // A formula rewrite changed the node's surface, not the record's.
        {"node-keyed", flow.find_existing_node_override({1, 0}, "math_source"), "ovr_math"},
        {"node-keyed skips document-wide", flow.find_existing_node_override({3, 0}, "pinyin"),
         "(none)"},
        {"document-wide", flow.find_existing_doc_pinyin("行"), "ovr_doc"},
        {"document-wide revoked", flow.find_existing_doc_pinyin("长"), "(none)"},
        // The token's own reading beats the document-wide one listed before it.
        {"precedence, own token", flow.pinyin_existing({0, 1}, "行"), "ovr_node"},
        {"precedence, another token", flow.pinyin_existing({7, 3}, "行"), "ovr_doc"},
        {"precedence, nothing", flow.pinyin_existing({0, 1}, "好"), "(none)"},
        {"note", flow.find_existing_music_override(note_at("12")), "ovr_note"},
        {"note annotation", flow.find_existing_music_override(note_at("12"), "music_annotate"),
         "ovr_note_words"},
        {"measure 13", flow.find_existing_music_override(note_at("13")), "ovr_note13"},
        {"other measure", flow.find_existing_music_override(note_at("14")), "(none)"},
        {"other note", flow.find_existing_music_override(note_at("12", 3)), "(none)"},
        // By id, whatever the status.
        {"by id, superseded", flow.find_override_by_id("ovr_old"), "ovr_old"},
        {"by id, revoked", flow.find_override_by_id("ovr_math_old"), "ovr_math_old"},
        {"by id, unknown", flow.find_override_by_id("ovr_zz"), "(none)"},
        {"in a controller", OverrideFlow::find_override_in(tab.ctl, "ovr_doc"), "ovr_doc"},
    };
    for (const auto& c : cases) EXPECT_EQ(id_of(c.found), c.expected) << c.what;
}

TEST(OverrideFlowLookups, WithoutAnActiveBrailleTabNothingIsFound) {
    Tab tab;
    tab.ctl.set_overrides(governing_list());
    tab.ctx.active.reset();
    EXPECT_FALSE(tab.flow.find_existing_override({0, 1}, "行", "pinyin"));
    EXPECT_FALSE(tab.flow.find_existing_doc_pinyin("行"));
    EXPECT_FALSE(tab.flow.find_override_by_id("ovr_node"));
    EXPECT_EQ(tab.flow.read_doc(), nullptr);
    EXPECT_TRUE(tab.flow.latest_leaves().empty());
}

TEST(OverrideFlowLookups, WithoutADocumentThereIsNothingToResolveAgainst) {
    Tab tab;
    ASSERT_EQ(tab.ctl.doc(), nullptr);
    EXPECT_EQ(tab.flow.read_doc(), nullptr);
    EXPECT_TRUE(tab.flow.latest_leaves().empty());
    const mapping::IrPayload word = ir::InlinePtr(std::make_shared<ir::Word>("我们"));
    EXPECT_FALSE(tab.flow.pinyin_extras(word, "我们"));
    EXPECT_FALSE(tab.flow.block_path_for(mapping::IrTreeNode{.payload = word}));
}

TEST(OverrideFlowLookups, ThePublishedSnapshotIsWhatGesturesResolveAgainst) {
    Tab tab;
    tab.open("我们学习。\n\n- 我们\n\n| 我们 | 乙 |\n|---|---|\n| 丙 | 丁 |\n\n3");
    const SnapshotPtr snap = tab.ctl.last_snapshot();
    ASSERT_TRUE(snap->ir);
    EXPECT_EQ(tab.flow.read_doc(), snap->ir);
    const auto leaves = tab.flow.latest_leaves();
    ASSERT_EQ(leaves.size(), snap->leaves.size());
    for (std::size_t i = 0; i < leaves.size(); ++i)
        EXPECT_EQ(leaves[i].block, snap->leaves[i].block);

    const ir::DocumentIR& doc = *snap->ir;
    const ir::InlinePtr& first = doc.blocks.at(0)->inlines.at(0);
    ASSERT_EQ(first->surface, "我们");
    const mapping::IrPayload first_word = first;
    EXPECT_EQ(tab.flow.block_path_for(mapping::IrTreeNode{.payload = first_word}),
              (mapping::BlockPath{0, 0}));
    // A block row has no path of its own, nor has an equal copy of a node.
    EXPECT_FALSE(tab.flow.block_path_for(mapping::IrTreeNode{.payload = doc.blocks.at(0)}));
    const mapping::IrPayload copy = ir::InlinePtr(std::make_shared<ir::Word>("我们"));
    EXPECT_FALSE(tab.flow.block_path_for(mapping::IrTreeNode{.payload = copy}));

    // The paragraph's, the list item's and the table cell's: every token a
    // document-wide reading touches.
    EXPECT_EQ(tab.flow.pinyin_extras(first_word, "我们"), (Extras{{"occurrence_count", 3}}));
    const struct {
        const char* what;
        mapping::IrPayload node;
        std::string surface;
        std::optional<Extras> expected;
    } cases[] = {
        {"empty word", ir::InlinePtr(std::make_shared<ir::Word>("")), "",
         Extras{{"occurrence_count", 0}}},
        {"punctuation", ir::InlinePtr(std::make_shared<ir::Punct>("。")), "。", std::nullopt},
        {"number", ir::InlinePtr(std::make_shared<ir::Number>("3")), "3", std::nullopt},
        {"block", doc.blocks.at(0), "我们", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tab.flow.pinyin_extras(c.node, c.surface), c.expected) << c.what;

    // The current node of an override at that path, through the same tree.
    const auto placed = tab.flow.payload_for_override(record("ovr_a", "pinyin", {0, 0}, "我们"));
    ASSERT_TRUE(placed.payload);
    EXPECT_EQ(mapping::payload_identity(*placed.payload), first.get());
}

TEST(OverrideFlowRestore, ARestoreRequestFromThePaneIsOneUndoableStepAndIsReported) {
    kelvara_test::ScopedLocale locale{"en_US"};
    kelvara_ide::ui::panes::builtin::OverridesPane pane;
    Tab tab({{"overrides", &pane}});
    auto v1 =
        record("ovr_v1", "pinyin", {0, 1}, "行", {{"pinyin", "xing2"}}, OverrideStatus::superseded);
    auto v2 = record("ovr_v2", "pinyin", {0, 1}, "行", {{"pinyin", "hang2"}});
    v1.superseded_by = "ovr_v2";
    v2.supersedes = "ovr_v1";
    tab.ctl.set_overrides({v1, v2});
    tab.wire();
    tab.wire();  // wiring the tab again adds nothing

    const auto status_of = [&](const char* id) {
        return id_of(OverrideFlow::find_override_in(tab.ctl, id)) == id
                   ? domain::to_string(OverrideFlow::find_override_in(tab.ctl, id)->status)
                   : std::string_view("(none)");
    };
    Q_EMIT pane.restore_requested("ovr_zz");
    EXPECT_EQ(tab.stack().count(), 0);
    EXPECT_TRUE(tab.ctx.reported.empty());

    Q_EMIT pane.restore_requested("ovr_v1");
    ASSERT_EQ(tab.stack().count(), 1);
    EXPECT_EQ(status_of("ovr_v1"), "active");
    EXPECT_EQ(status_of("ovr_v2"), "superseded");
    ASSERT_EQ(tab.ctx.reported.size(), 1u);
    EXPECT_EQ(tab.ctx.reported[0].message.toStdString(), "Restored override for '行'");
    EXPECT_FALSE(tab.ctx.reported[0].assertive);

    tab.stack().undo();
    EXPECT_EQ(tab.ctl.overrides(), (std::vector<Override>{v1, v2}));
}

// An editor that hands back what the test chose, noting what it was given.
class FakeHandler final : public kelvara_ide::core::OverrideHandler {
  public:
    enum class Answer { supersede, cancel, raise, dictionary };
    explicit FakeHandler(Answer answer) : answer_(answer) {}
    std::string kind() const override { return "pinyin"; }
    std::string label_key() const override { return "override.kind.pinyin.label"; }
    bool can_handle(const kelvara_ide::core::OverridePayload&,
                    const std::optional<kelvara::core::Warning>&) const override {
        return true;
    }
    kelvara_ide::core::OverridePtr open_editor(
        QObject*, const kelvara_ide::core::OverrideContext& context) override {
        seen.push_back(context);
        switch (answer_) {
            case Answer::cancel:
                return nullptr;
            case Answer::raise:
                throw std::runtime_error("editor broke");
            case Answer::dictionary:
                return std::make_shared<Override>(
                    record("ovr_dict", "pinyin", context.block_path, context.surface,
                           {{"pinyin", "wo3 men5"}, {"scope", "dictionary"}}));
            case Answer::supersede:
                break;
        }
        return std::make_shared<Override>(record("ovr_new", "pinyin", context.block_path,
                                                 context.surface, {{"pinyin", "wo3 men5"}}));
    }
    std::vector<kelvara_ide::core::OverrideContext> seen;

  private:
    Answer answer_;
};

// Installs one handler in the process-wide registry for the scope.
struct ScopedHandler {
    explicit ScopedHandler(std::shared_ptr<FakeHandler> handler)
        : saved(kelvara_ide::core::override_registry().snapshot()) {
        kelvara_ide::core::override_registry().clear();
        kelvara_ide::core::override_registry().register_handler(std::move(handler));
    }
    ~ScopedHandler() { kelvara_ide::core::override_registry().restore(saved); }
    kelvara_ide::core::OverrideSnapshot saved;
};

std::vector<std::string> messages(const kelvara_test::FakeWindowContext& ctx) {
    std::vector<std::string> out;
    for (const auto& status : ctx.reported) out.push_back(status.message.toStdString());
    return out;
}

TEST(OverrideFlowEdit, TheEditorOpensOnTheNextTurnOnTheNodeAndItsResultSupersedes) {
    kelvara_test::ScopedLocale locale{"en_US"};
    using Answer = FakeHandler::Answer;
    const struct {
        Answer answer;
        std::vector<std::string> reported;
        int pushed;
        OverrideStatus old_status;
    } cases[] = {
        {Answer::supersede, {"Updated override for '我们'"}, 1, OverrideStatus::superseded},
        {Answer::cancel, {}, 0, OverrideStatus::active},
        {Answer::raise,
         {"The override editor failed to open; the action was not completed."},
         0,
         OverrideStatus::active},
        // A reading for the dictionary: the edited override gives way at once,
        // off the undo stack; this context has no dictionary to take it.
        {Answer::dictionary, {"No override handler available."}, 0, OverrideStatus::revoked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        kelvara_ide::ui::panes::builtin::OverridesPane pane;
        Tab tab({{"overrides", &pane}});
        tab.open("学习。我们好。\n\n- 我们");
        const auto places = domain::paths_by_surface(*tab.ctl.last_snapshot()->ir, "我们");
        ASSERT_FALSE(places.empty());
        const std::vector<std::int64_t> path = {static_cast<std::int64_t>(places[0].first),
                                                static_cast<std::int64_t>(places[0].second)};
        auto existing = record("ovr_old", "pinyin", path, "我们", {{"pinyin", "wo3 men2"}});
        existing.source_span = domain::SourceSpan{0, 0};
        tab.ctl.set_overrides({existing});
        const auto stored = OverrideFlow::find_override_in(tab.ctl, "ovr_old");
        ASSERT_TRUE(stored);
        ASSERT_EQ(stored->anchor_state, AnchorState::active);
        // Setting the list recompiled: this is the tree the editor is given.
        const SnapshotPtr shown = tab.ctl.last_snapshot();
        auto handler = std::make_shared<FakeHandler>(c.answer);
        ScopedHandler installed(handler);
        tab.wire();

        Q_EMIT pane.edit_requested("ovr_zz");  // unknown: nothing at all
        Q_EMIT pane.edit_requested("ovr_old");
        EXPECT_TRUE(handler->seen.empty()) << "opened inside the slot";
        QCoreApplication::processEvents();
        ASSERT_EQ(handler->seen.size(), 1u);
        const auto& context = handler->seen[0];
        ASSERT_TRUE(context.existing_override);
        EXPECT_EQ(*context.existing_override, *stored);
        EXPECT_EQ(context.block_path, path);
        EXPECT_EQ(context.surface, "我们");
        EXPECT_FALSE(context.warning);
        const auto* node = std::get_if<ir::InlinePtr>(&context.payload);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->get(), domain::resolve_node(*shown->ir, path).get());
        // The node's span in the display text wins over the stored one.
        ASSERT_TRUE(context.source_span);
        EXPECT_EQ(*context.source_span, kelvara::core::Span(3, 5));  // 学习。 before it
        EXPECT_EQ(context.extras, (Extras{{"occurrence_count", 2}}));

        EXPECT_EQ(messages(tab.ctx), c.reported);
        EXPECT_EQ(tab.stack().count(), c.pushed);
        const auto old = OverrideFlow::find_override_in(tab.ctl, "ovr_old");
        ASSERT_TRUE(old);
        EXPECT_EQ(old->status, c.old_status);
        EXPECT_EQ(OverrideFlow::find_override_in(tab.ctl, "ovr_new").has_value(), c.pushed == 1);
        EXPECT_FALSE(OverrideFlow::find_override_in(tab.ctl, "ovr_dict"));
    }
}

TEST(OverrideFlowEdit, AKindWithoutAHandlerIsSaidAndOpensNothing) {
    kelvara_test::ScopedLocale locale{"en_US"};
    const kelvara_ide::core::OverrideSnapshot saved =
        kelvara_ide::core::override_registry().snapshot();
    kelvara_ide::core::override_registry().clear();
    Tab tab;
    tab.ctl.set_overrides({record("ovr_a", "pinyin", {0, 0}, "行")});
    tab.flow.on_edit_requested("ovr_a");
    QCoreApplication::processEvents();
    EXPECT_EQ(messages(tab.ctx), std::vector<std::string>{"No override handler available."});
    EXPECT_EQ(tab.stack().count(), 0);
    kelvara_ide::core::override_registry().restore(saved);
}

// Each re-anchor says its outcome: found where it was, or still lost and why;
// an unknown id says nothing.
TEST(OverrideFlowReanchor, EachReanchorSaysWhereTheOverrideStands) {
    kelvara_test::ScopedLocale locale{"en_US"};
    kelvara_ide::ui::panes::builtin::OverridesPane pane;
    Tab tab({{"overrides", &pane}});
    tab.open("我们学习。");
    const auto places = domain::paths_by_surface(*tab.ctl.last_snapshot()->ir, "我们");
    ASSERT_EQ(places.size(), 1u);
    const std::vector<std::int64_t> path = {static_cast<std::int64_t>(places[0].first),
                                            static_cast<std::int64_t>(places[0].second)};
    tab.ctl.set_overrides(
        {record("ovr_here", "pinyin", path, "我们"), record("ovr_gone", "pinyin", path, "苹果")});
    tab.wire();
    Q_EMIT pane.reanchor_requested("ovr_zz");
    EXPECT_TRUE(tab.ctx.reported.empty());
    Q_EMIT pane.reanchor_requested("ovr_here");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab.ctx.reported.empty(); }, 10000));
    Q_EMIT pane.reanchor_requested("ovr_gone");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab.ctx.reported.size() >= 2; }, 10000));
    EXPECT_EQ(
        messages(tab.ctx),
        (std::vector<std::string>{
            "The pinyin override for '我们' is anchored to its word as it was, and applies.",
            "'苹果' no longer matches anything in the source; relocate manually then retry."}));
    EXPECT_FALSE(tab.ctx.reported.back().assertive);
    // Re-anchoring goes through no undo step.
    EXPECT_EQ(tab.stack().count(), 0);
}

// The path of the one place `surface` stands in the tab's last snapshot.
std::vector<std::int64_t> only_place(Tab& tab, const std::string& surface) {
    const auto places = domain::paths_by_surface(*tab.ctl.last_snapshot()->ir, surface);
    if (places.size() != 1u) return {};
    return {static_cast<std::int64_t>(places[0].first),
            static_cast<std::int64_t>(places[0].second)};
}

TEST(OverrideFlowReanchor, AWordStandingTwiceIsReportedAsAmbiguous) {
    kelvara_test::ScopedLocale locale{"en_US"};
    kelvara_ide::ui::panes::builtin::OverridesPane pane;
    Tab tab({{"overrides", &pane}});
    tab.open("他们和我们。我们学习。");
    ASSERT_EQ(domain::paths_by_surface(*tab.ctl.last_snapshot()->ir, "我们").size(), 2u);
    ASSERT_NE(domain::resolve_node(*tab.ctl.last_snapshot()->ir, {0, 0})->surface, "我们");
    tab.ctl.set_overrides({record("ovr_twice", "pinyin", {0, 0}, "我们")});
    tab.wire();
    Q_EMIT pane.reanchor_requested("ovr_twice");
    EXPECT_EQ(messages(tab.ctx),
              std::vector<std::string>{"'我们' occurs more than once in the source; relocate "
                                       "manually then retry."});
}

// Every change of an override's anchor that an edit causes is said once,
// politely, with its surface and why.
TEST(OverrideFlowAnchorReports, EachAnchorChangeIsSaidOnceWithItsReason) {
    kelvara_test::ScopedLocale locale{"en_US"};
    Tab tab;
    tab.open("我们学习。");
    const auto path = only_place(tab, "我们");
    ASSERT_FALSE(path.empty());
    tab.ctl.set_overrides({record("ovr_we", "pinyin", path, "我们", {{"pinyin", "wo3 men5"}})});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab.ctl.is_busy(); }, 10000));
    tab.wire();
    QCoreApplication::processEvents();
    ASSERT_TRUE(tab.ctx.reported.empty());

    const auto edit_and_hear = [&](const std::string& text) {
        tab.ctx.reported.clear();
        tab.ctl.set_source_text(text, 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !tab.ctx.reported.empty(); }, 10000)) << text;
        // Said once: nothing more comes for the same compile, which is done
        // once the controller is idle and its queued signals are delivered.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !tab.ctl.is_busy(); }, 10000)) << text;
        QCoreApplication::processEvents();
        return messages(tab.ctx);
    };
    const std::string prefix = "The pinyin override for '我们' ";
    // Typed in front of it, with the word twice further on.
    EXPECT_EQ(
        edit_and_hear("他们和我们。我们学习。"),
        std::vector<std::string>{prefix + "no longer applies: the word is now ambiguous (it occurs "
                                          "more than once)."});
    EXPECT_FALSE(tab.ctx.reported.back().assertive);
    EXPECT_EQ(edit_and_hear("我们学习。"),
              std::vector<std::string>{prefix + "applies again: its word is back in place."});
    EXPECT_EQ(edit_and_hear("他们学习。"),
              std::vector<std::string>{prefix + "no longer applies: the word changed."});
    EXPECT_EQ(edit_and_hear("我们学习。"),
              std::vector<std::string>{prefix + "applies again: its word is back in place."});
    EXPECT_EQ(edit_and_hear("。"),
              std::vector<std::string>{prefix + "no longer applies: the word is gone."});
    // An edit that changes no anchor says nothing.
    tab.ctx.reported.clear();
    tab.ctl.set_source_text("。。", 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab.ctl.is_busy(); }, 10000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(tab.ctx.reported.empty());
}

// A reading correction in a Japanese document is a reading, not pinyin,
// when its word moves or goes; the record keeps its stored kind.
TEST(OverrideFlowAnchorReports, AJapaneseDocumentNamesTheReadingCorrectionAReading) {
    kelvara_test::ScopedLocale locale{"en_US"};
    Tab tab({}, "ja_current");
    tab.open("ユーザの設定。");
    const auto path = only_place(tab, "ユーザ");
    ASSERT_FALSE(path.empty());
    tab.ctl.set_overrides({record("ovr_user", "pinyin", path, "ユーザ", {{"pinyin", "ユーザー"}})});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab.ctl.is_busy(); }, 10000));
    tab.wire();
    QCoreApplication::processEvents();
    tab.ctl.set_source_text("設定。", 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tab.ctx.reported.empty(); }, 10000));
    EXPECT_EQ(messages(tab.ctx),
              std::vector<std::string>{
                  "The reading override for 'ユーザ' no longer applies: the word is gone."});
    EXPECT_EQ(tab.ctl.overrides().at(0).kind, "pinyin");
}

}  // namespace

// ---- the IR pane's gestures and the jumps ----------------------------------------------------

namespace {

namespace core = kelvara_ide::core;
using kelvara_ide::ui::panes::builtin::IrPane;
using kelvara_ide::ui::panes::builtin::SourcePane;
using kelvara_ide::ui::panes::builtin::WarningsPane;

// Blocks: 0 heading [标题]; 1 paragraph [我, " ", 爱, "" (glue), 学习, ，,
// 2024, " ", 年, 。]; 2 paragraph [行, " ", $x^2$, " ", 好]; 3 a figure.
constexpr const char* PROOF_TEXT =
    "# 标题\n\n我 爱学习，2024 年。\n\n行 $x^2$ 好\n\n```graphic-svg\n<svg/>\n```\n";

bool is_inline_kind(const core::OverridePayload& payload, ir::InlineKind kind) {
    const auto* node = std::get_if<ir::InlinePtr>(&payload);
    return node != nullptr && *node && (*node)->kind() == kind;
}

// An editor double of any kind: accepts what its test says, records every
// context it is opened with and hands back a new record of its kind, or
// nothing when it is to cancel.
class ProbeHandler final : public core::OverrideHandler {
  public:
    using Accepts = std::function<bool(const core::OverridePayload&)>;
    ProbeHandler(std::string kind, std::string label_key, Accepts accepts = nullptr)
        : kind_(std::move(kind)), label_key_(std::move(label_key)), accepts_(std::move(accepts)) {}
    std::string kind() const override { return kind_; }
    std::string label_key() const override { return label_key_; }
    bool can_handle(const core::OverridePayload& payload,
                    const std::optional<kelvara::core::Warning>&) const override {
        return accepts_ && accepts_(payload);
    }
    core::OverridePtr open_editor(QObject*, const core::OverrideContext& context) override {
        seen.push_back(context);
        if (cancel) return nullptr;
        Json payload = Json::object();
        if (context.extras) {
            for (const auto& [key, value] : *context.extras) payload[key] = value;
        }
        return std::make_shared<Override>(domain::new_override({.kind = kind_,
                                                                .payload = payload,
                                                                .block_path = context.block_path,
                                                                .surface = context.surface,
                                                                .note = {}}));
    }
    std::vector<core::OverrideContext> seen;
    bool cancel = false;

  private:
    std::string kind_;
    std::string label_key_;
    Accepts accepts_;
};

// The built-in kinds' rules for an IR row, as doubles, plus two plug-ins: one
// whose test raises and one whose label has no translation.
struct ProbeHandlers {
    std::shared_ptr<ProbeHandler> pinyin = std::make_shared<ProbeHandler>(
        "pinyin", "override.kind.pinyin.label",
        [](const auto& p) { return is_inline_kind(p, ir::InlineKind::word); });
    std::shared_ptr<ProbeHandler> split = std::make_shared<ProbeHandler>(
        "split", "override.kind.split.label", [](const core::OverridePayload& p) {
            return is_inline_kind(p, ir::InlineKind::word) &&
                   mapping::text_length(std::get<ir::InlinePtr>(p)->surface) >= 2;
        });
    std::shared_ptr<ProbeHandler> merge =
        std::make_shared<ProbeHandler>("merge", "override.kind.merge.label");
    std::shared_ptr<ProbeHandler> math = std::make_shared<ProbeHandler>(
        "math_source", "override.kind.math_source.label",
        [](const auto& p) { return is_inline_kind(p, ir::InlineKind::math_inline); });
    std::shared_ptr<ProbeHandler> insert_space =
        std::make_shared<ProbeHandler>("insert_space", "override.kind.insert_space.label");
    std::shared_ptr<ProbeHandler> delete_space =
        std::make_shared<ProbeHandler>("delete_space", "override.kind.delete_space.label");
    std::shared_ptr<ProbeHandler> raising = std::make_shared<ProbeHandler>(
        "plugin_raising", "override.kind.pinyin.label",
        [](const core::OverridePayload&) -> bool { throw std::runtime_error("broken test"); });
    std::shared_ptr<ProbeHandler> untranslated = std::make_shared<ProbeHandler>(
        "plugin_kind", "plugin.kind.no_such_label",
        [](const auto& p) { return is_inline_kind(p, ir::InlineKind::math_inline); });

    core::OverrideSnapshot saved = core::override_registry().snapshot();
    ProbeHandlers() {
        core::override_registry().clear();
        for (const auto& handler :
             {pinyin, split, merge, math, insert_space, delete_space, raising, untranslated}) {
            core::override_registry().register_handler(handler);
        }
    }
    ~ProbeHandlers() { core::override_registry().restore(saved); }
    std::size_t opened() const {
        std::size_t n = 0;
        for (const auto& handler :
             {pinyin, split, merge, math, insert_space, delete_space, raising, untranslated}) {
            n += handler->seen.size();
        }
        return n;
    }
};

// The text a jump landed on: the painted span, when the caret stands at its
// start with nothing selected (a selection found on arrival is read out as
// "selected"); else the empty text.
std::string landed_text(const SourcePane* pane) {
    const QTextCursor caret = pane->textCursor();
    if (caret.hasSelection()) return {};
    for (const QTextEdit::ExtraSelection& painted : pane->extraSelections()) {
        if (painted.cursor.selectionStart() == caret.position()) {
            return painted.cursor.selectedText().toStdString();
        }
    }
    return {};
}
// A tab whose IR, source and warnings panes follow its compiles, in a shown
// window so that focus can move between them.
struct ProofTab {
    QWidget window;
    IrPane* ir = new IrPane;
    SourcePane* source = new SourcePane;
    WarningsPane* warnings = new WarningsPane;
    // The tab's jumps land in its own source pane, as a session's do.
    kelvara_test::PaneSourceJump source_jump{source};
    // And its measure jumps, selection and hints reach its own IR pane.
    kelvara_test::PaneIrTarget ir_target{ir};
    std::unique_ptr<Tab> tab;

    explicit ProofTab(const std::string& text = PROOF_TEXT, const char* parser = "markdown",
                      bool with_source = true) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(ir);
        layout->addWidget(source);
        layout->addWidget(warnings);
        kelvara_ide::ui::main_window::PaneMap panes{{"ir", ir}, {"warnings", warnings}};
        if (with_source) panes.emplace("source", source);
        tab = std::make_unique<Tab>(std::move(panes));
        if (with_source) tab->ctx.tabs[0].source_jump = &source_jump;
        tab->ctx.tabs[0].ir_target = &ir_target;
        ir->attach_translation_bus(tab->translation_bus);
        source->attach_translation_bus(tab->translation_bus);
        window.show();
        QApplication::setActiveWindow(&window);
        tab->ctl.open_file(std::string("/tmp/kelvara-override-flow-test.") +
                               (std::string(parser) == "abc" ? "abc" : "md"),
                           SourceDocument{.text = text, .parser_name = parser});
        snap = tab->ctl.last_snapshot();
        tab->wire();
    }
    SnapshotPtr snap;
    OverrideFlow& flow() { return tab->flow; }

    // The row of the block's child, as the IR tree builds it.
    mapping::IrTreeNode row(std::size_t block, std::size_t child) const {
        const void* wanted = snap->ir->blocks.at(block)->inlines.at(child).get();
        for (auto& node : mapping::expand_ir_node(snap->ir_roots.at(block), snap->leaves)) {
            if (mapping::payload_identity(node.payload) == wanted) return node;
        }
        ADD_FAILURE() << "no row for " << block << "," << child;
        return snap->ir_roots.at(block);
    }
    mapping::IrTreeNode block_row(std::size_t block) const { return snap->ir_roots.at(block); }
    // Toggles the rows of those children into the selection of the IR pane
    // `in` (the tab's own when null), which shows this tab's document.
    void select(std::initializer_list<std::pair<int, std::size_t>> cells, IrPane* in = nullptr) {
        IrPane& pane = in != nullptr ? *in : *ir;
        pane.clearSelection();
        for (const auto& [block, child] : cells) {
            const kelvara_test::IrRow top = kelvara_test::ir_top(pane, block);
            top->setExpanded(true);
            const void* wanted = snap->ir->blocks.at(block)->inlines.at(child).get();
            for (int i = 0; i < top->childCount(); ++i) {
                const auto node = top->child(i).node();
                if (node && mapping::payload_identity(node->payload) == wanted) {
                    top->child(i)->setSelected(true);
                }
            }
        }
    }
    std::string landed() const { return landed_text(source); }
};

std::vector<std::string> entries(QMenu* menu) {
    if (menu == nullptr) return {"(no menu)"};
    std::vector<std::string> out;
    for (QAction* action : menu->actions()) {
        out.push_back(action->isSeparator() ? "---" : action->text().toStdString());
    }
    return out;
}

void trigger(QMenu* menu, const std::string& text) {
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions()) {
        if (action->text().toStdString() == text) {
            action->trigger();
            return;
        }
    }
    ADD_FAILURE() << "no entry " << text;
}

// Field by field, so that a failure names the field.
void expect_context(const core::OverrideContext& seen, const core::OverrideContext& wanted) {
    EXPECT_EQ(seen.payload, wanted.payload);
    EXPECT_EQ(seen.warning, wanted.warning);
    EXPECT_EQ(seen.block_path, wanted.block_path);
    EXPECT_EQ(seen.surface, wanted.surface);
    EXPECT_EQ(seen.source_span, wanted.source_span);
    ASSERT_EQ(seen.existing_override == nullptr, wanted.existing_override == nullptr);
    if (seen.existing_override) {
        EXPECT_EQ(seen.existing_override->override_id, wanted.existing_override->override_id);
    }
    EXPECT_EQ(seen.extras, wanted.extras);
}

TEST(OverrideFlowIrMenu, EntriesFollowTheRowAndTheSelectionInFourGroups) {
    kelvara_test::ScopedLocale locale{"en_US"};
    ProbeHandlers handlers;
    ProofTab proof;
    const auto row = [&](std::size_t b, std::size_t c) { return proof.row(b, c); };
    const struct {
        const char* what;
        std::initializer_list<std::pair<int, std::size_t>> selected;
        mapping::IrTreeNode node;
        std::vector<std::string> expected;
    } cases[] = {
        // A side that has a space (or glue) already offers no insertion.
        {"one-character word, a space after",
         {},
         row(1, 0),
         {"Pinyin override", "---", "Insert space &before"}},
        {"two-character word, glue before",
         {},
         row(1, 4),
         {"Pinyin override", "Split here", "---", "Insert space &after"}},
        {"space", {}, row(1, 1), {"&Delete space"}},
        {"zero-width glue", {}, row(1, 3), {"&Delete space"}},
        {"punctuation", {}, row(1, 5), {"(no menu)"}},
        {"number", {}, row(1, 6), {"(no menu)"}},
        {"heading row", {}, proof.block_row(0), {"(no menu)"}},
        {"paragraph row", {}, proof.block_row(1), {"(no menu)"}},
        // A raising test drops out; a label without a text shows the kind.
        {"formula, spaces both sides", {}, row(2, 2), {"Edit formula…", "plugin_kind"}},
        // 爱 and 学习 with the glue between: a merge range of three children.
        {"merge range, word row",
         {{1, 2}, {1, 4}},
         row(1, 4),
         {"Pinyin override", "Split here", "---", "&Merge selected"}},
        {"merge range, space row",
         {{1, 2}, {1, 4}},
         row(1, 3),
         {"&Merge selected", "---", "&Delete space"}},
        {"merge range, punctuation row", {{1, 2}, {1, 4}}, row(1, 5), {"&Merge selected"}},
        // 我 and 学习 leave 爱 unselected between them.
        {"unselected word between",
         {{1, 0}, {1, 4}},
         row(1, 4),
         {"Pinyin override", "Split here", "---", "Insert space &after"}},
    };
    for (const auto& c : cases) {
        proof.select(c.selected);
        QMenu* menu = proof.flow().build_ir_context_menu(c.node);
        EXPECT_EQ(entries(menu), c.expected) << c.what;
        if (menu != nullptr) {
            // The pane's own menu, as every pane's is.
            EXPECT_EQ(menu->parent(), proof.ir) << c.what;
            delete menu;
        }
    }
    EXPECT_EQ(handlers.opened(), 0u);
}

TEST(OverrideFlowIrMenu, MergeRangesNeedTwoWordsOfOneBlockWithOnlySpacesBetween) {
    ProofTab proof;
    const auto row = [&](std::size_t b, std::size_t c) { return proof.row(b, c); };
    const struct {
        const char* what;
        std::vector<mapping::IrTreeNode> nodes;
        std::optional<mapping::MergeRange> expected;
    } cases[] = {
        {"one word", {row(1, 2)}, std::nullopt},
        {"two words across the glue",
         {row(1, 2), row(1, 4)},
         mapping::MergeRange{{1, 2}, 3, "爱学习"}},
        {"the same range toggled the other way round",
         {row(1, 4), row(1, 2)},
         mapping::MergeRange{{1, 2}, 3, "爱学习"}},
        {"across a space, not selected",
         {row(1, 0), row(1, 2)},
         mapping::MergeRange{{1, 0}, 3, "我爱"}},
        {"an unselected word between", {row(1, 0), row(1, 4)}, std::nullopt},
        {"punctuation between", {row(1, 4), row(1, 8)}, std::nullopt},
        {"two blocks", {row(1, 0), row(2, 0)}, std::nullopt},
        {"a space is no word", {row(1, 0), row(1, 1)}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(proof.flow().merge_range_for_selection(c.nodes), c.expected) << c.what;
    }
}

TEST(OverrideFlowIrMenu, EachEntryOpensItsOwnEditorOnTheNextTurnWithWhatItNeeds) {
    kelvara_test::ScopedLocale locale{"en_US"};
    ProbeHandlers handlers;
    ProofTab proof;
    const auto path_of = [&](std::size_t b, std::size_t c) {
        return std::vector<std::int64_t>{static_cast<std::int64_t>(b),
                                         static_cast<std::int64_t>(c)};
    };
    // What governs 行, and an insertion before 爱 (which has a space before it
    // already, so applying it changes no row).
    auto reading = domain::new_override({.kind = "pinyin",
                                         .payload = {{"pinyin", "hang2"}},
                                         .block_path = path_of(2, 0),
                                         .surface = "行",
                                         .note = {}});
    auto before = domain::new_override({.kind = "insert_space",
                                        .payload = {{"position", "before"}},
                                        .block_path = path_of(1, 2),
                                        .surface = "爱",
                                        .note = {}});
    proof.tab->ctl.set_overrides({reading, before});
    proof.snap = proof.tab->ctl.last_snapshot();
    // Cancelled editors, so that no commit rebuilds the tree between cases.
    for (const auto& handler :
         {handlers.pinyin, handlers.split, handlers.merge, handlers.insert_space}) {
        handler->cancel = true;
    }
    const auto span_of = [&](const mapping::IrTreeNode& node) {
        return mapping::span_for_payload(node.payload, node.leaf_index, proof.snap->leaves);
    };

    const struct {
        const char* what;
        std::initializer_list<std::pair<int, std::size_t>> selected;
        mapping::IrTreeNode node;
        std::string entry;
        std::shared_ptr<ProbeHandler> handler;
        core::OverrideContext expected;
    } cases[] = {
        {"pinyin, on the reading that governs it",
         {},
         proof.row(2, 0),
         "Pinyin override",
         handlers.pinyin,
         {.payload = std::get<ir::InlinePtr>(proof.row(2, 0).payload),
          .warning = std::nullopt,
          .block_path = path_of(2, 0),
          .surface = "行",
          .source_span = span_of(proof.row(2, 0)),
          .existing_override = std::make_shared<const Override>(reading),
          .extras = Extras{{"occurrence_count", 1}}}},
        {"split, forced although pinyin comes first",
         {},
         proof.row(1, 4),
         "Split here",
         handlers.split,
         {.payload = std::get<ir::InlinePtr>(proof.row(1, 4).payload),
          .warning = std::nullopt,
          .block_path = path_of(1, 4),
          .surface = "学习",
          .source_span = span_of(proof.row(1, 4))}},
        {"merge of the selection",
         {{1, 2}, {1, 4}},
         proof.row(1, 2),
         "&Merge selected",
         handlers.merge,
         {.payload = std::monostate{},
          .warning = std::nullopt,
          .block_path = path_of(1, 2),
          .surface = "爱学习",
          .extras = Extras{{"merge_count", 3}}}},
        {"insert before, on the insertion already there",
         {},
         proof.row(1, 2),
         "Insert space &before",
         handlers.insert_space,
         {.payload = std::get<ir::InlinePtr>(proof.row(1, 2).payload),
          .warning = std::nullopt,
          .block_path = path_of(1, 2),
          .surface = "爱",
          .source_span = span_of(proof.row(1, 2)),
          .existing_override = std::make_shared<const Override>(before),
          .extras = Extras{{"insert_position", "before"}}}},
        {"insert after, a fresh one",
         {},
         proof.row(1, 4),
         "Insert space &after",
         handlers.insert_space,
         {.payload = std::get<ir::InlinePtr>(proof.row(1, 4).payload),
          .warning = std::nullopt,
          .block_path = path_of(1, 4),
          .surface = "学习",
          .source_span = span_of(proof.row(1, 4)),
          .extras = Extras{{"insert_position", "after"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        proof.select(c.selected);
        c.handler->seen.clear();
        const std::size_t before_count = handlers.opened();
        QMenu* menu = proof.flow().build_ir_context_menu(c.node);
        // The menu may go before its entry runs: the entry holds its values.
        trigger(menu, c.entry);
        delete menu;
        EXPECT_EQ(handlers.opened(), before_count) << "opened inside the slot";
        QCoreApplication::processEvents();
        ASSERT_EQ(c.handler->seen.size(), 1u);
        expect_context(c.handler->seen[0], c.expected);
        EXPECT_EQ(handlers.opened(), before_count + 1);
    }
    // A cancelled editor changes nothing and says nothing.
    EXPECT_EQ(proof.tab->stack().count(), 0);
    EXPECT_TRUE(proof.tab->ctx.reported.empty());
}

TEST(OverrideFlowIrMenu, AMissingHandlerOrPlaceIsSaidOrPassedOverQuietly) {
    kelvara_test::ScopedLocale locale{"en_US"};
    ProbeHandlers handlers;
    ProofTab proof;
    core::override_registry().unregister("insert_space");
    QMenu* menu = proof.flow().build_ir_context_menu(proof.row(1, 0));
    trigger(menu, "Insert space &before");
    delete menu;
    QCoreApplication::processEvents();
    EXPECT_EQ(messages(proof.tab->ctx), std::vector<std::string>{"No override handler available."});

    // A formula element row is an inline node without a place of its own:
    // space edits there would do nothing, so none is offered.
    proof.tab->ctx.reported.clear();
    auto* element = new mapping::MathMlNode("x", std::nullopt, "mi");
    const mapping::IrTreeNode view{.payload = ir::InlinePtr(element), .leaf_index = 2};
    EXPECT_EQ(proof.flow().build_ir_context_menu(view), nullptr);
    EXPECT_EQ(handlers.opened(), 0u);
    EXPECT_TRUE(proof.tab->ctx.reported.empty());
}

TEST(OverrideFlowIrMenu, AMenuRequestWithNothingToOfferIsAnsweredNotShown) {
    kelvara_test::ScopedLocale locale{"en_US"};
    ProbeHandlers handlers;
    ProofTab proof;
    Q_EMIT proof.ir->context_menu_requested(proof.row(1, 5), QPoint(0, 0));
    EXPECT_EQ(messages(proof.tab->ctx),
              std::vector<std::string>{"No actions for this row; edit the source to change it."});
    EXPECT_TRUE(proof.tab->ctx.dialog_parent()->findChildren<QMenu*>().isEmpty());
}

TEST(OverrideFlowIrMenu, ShiftF10OnTheCurrentRowShowsItsMenuWhoseEntryRunsAndItGoesAfterwards) {
    kelvara_test::ScopedLocale locale{"en_US"};
    ProbeHandlers handlers;
    ProofTab proof;
    const kelvara_test::IrRow paragraph = kelvara_test::ir_top(*proof.ir, 1);
    paragraph->setExpanded(true);
    kelvara_test::ir_set_current(*proof.ir, paragraph->child(1));  // the space after 我
    std::vector<std::string> shown;
    QWidget* owner = nullptr;
    QTimer::singleShot(0, [&] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(popup, nullptr);
        shown = entries(popup);
        owner = popup->parentWidget();
        trigger(popup, "&Delete space");
        popup->close();
    });
    QTest::keyClick(proof.ir, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(shown, std::vector<std::string>{"&Delete space"});
    // The pane's own menu, as every pane's is: a screen reader back from it
    // reads the row alone, not the window and the panes around it again.
    EXPECT_EQ(owner, proof.ir);
    EXPECT_EQ(messages(proof.tab->ctx), std::vector<std::string>{"Space deleted."});
    EXPECT_EQ(proof.tab->stack().count(), 1);
    kelvara_test::flush_deferred_deletes();
    EXPECT_TRUE(proof.tab->ctx.dialog_parent()->findChildren<QMenu*>().isEmpty());
    EXPECT_TRUE(proof.ir->findChildren<QMenu*>().isEmpty());
}

TEST(OverrideFlowIrSpaces, DeleteRemovesASpaceOnceAndRefusesOtherRowsAloud) {
    kelvara_test::ScopedLocale locale{"en_US"};
    ProbeHandlers handlers;
    ProofTab proof;
    proof.tab->wire();  // wiring the tab again adds nothing
    kelvara_test::AccessibilityCapture capture;

    // Three quick presses on one space: one deletion, said once.
    for (int i = 0; i < 3; ++i) Q_EMIT proof.ir->delete_space_requested(proof.row(1, 3));
    ASSERT_EQ(proof.tab->stack().count(), 1);
    ASSERT_EQ(handlers.delete_space->seen.size(), 1u);
    const core::OverrideContext& context = handlers.delete_space->seen[0];
    EXPECT_EQ(context.block_path, (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(context.surface, "");
    EXPECT_EQ(context.extras, (Extras{{"left", "爱"}, {"right", "学习"}}));
    EXPECT_EQ(messages(proof.tab->ctx), std::vector<std::string>{"Space deleted."});
    const auto stored = proof.tab->ctl.overrides();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].kind, "delete_space");

    // The menu entry after the key finds the deletion already there.
    QMenu* menu = proof.flow().build_ir_context_menu(proof.row(1, 3));
    trigger(menu, "&Delete space");
    delete menu;
    EXPECT_EQ(proof.tab->stack().count(), 1);

    // A word row: spoken by the IR pane, nothing on the status bar, no change.
    capture.clear();
    Q_EMIT proof.ir->delete_space_requested(proof.row(1, 0));
    EXPECT_EQ(proof.tab->stack().count(), 1);
    EXPECT_EQ(messages(proof.tab->ctx).size(), 1u);
    const auto spoken = capture.announcements();
    ASSERT_EQ(spoken.size(), 1u);
    EXPECT_EQ(spoken[0].text.toStdString(),
              "Only a space row can be deleted; edit the source to change other content.");
    EXPECT_EQ(spoken[0].window(), &proof.window);
    EXPECT_FALSE(spoken[0].assertive);

    // Undo takes the deletion back.
    proof.tab->stack().undo();
    EXPECT_TRUE(proof.tab->ctl.overrides().empty());

    // A handler that declines leaves nothing behind and says nothing.
    proof.tab->ctx.reported.clear();
    handlers.delete_space->cancel = true;
    Q_EMIT proof.ir->delete_space_requested(proof.row(1, 1));
    EXPECT_TRUE(proof.tab->ctl.overrides().empty());
    EXPECT_TRUE(proof.tab->ctx.reported.empty());
}

TEST(OverrideFlowIrActivation, ARowOpensItsDefaultEditorOnceAFigureItsTabOthersTheSource) {
    kelvara_test::ScopedLocale locale{"en_US"};
    ProbeHandlers handlers;
    ProofTab proof;
    proof.tab->wire();
    proof.tab->wire();
    QSignalSpy figures(&proof.flow(), &OverrideFlow::inline_figure_edit_requested);
    handlers.pinyin->cancel = true;

    // A word: its pinyin editor, once, with the occurrence count.
    Q_EMIT proof.ir->node_activated(proof.row(1, 4));
    QCoreApplication::processEvents();
    ASSERT_EQ(handlers.pinyin->seen.size(), 1u);
    EXPECT_EQ(handlers.pinyin->seen[0].surface, "学习");
    EXPECT_EQ(handlers.pinyin->seen[0].extras, (Extras{{"occurrence_count", 1}}));
    EXPECT_EQ(handlers.split->seen.size(), 0u);

    // A document-wide reading of the token's surface: the editor opens on it.
    auto wide = domain::new_override({.kind = "pinyin",
                                      .payload = {{"pinyin", "xue2 xi2"}, {"scope", "document"}},
                                      .block_path = {},
                                      .surface = "学习",
                                      .note = {}});
    proof.tab->ctl.set_overrides({wide});
    proof.snap = proof.tab->ctl.last_snapshot();
    Q_EMIT proof.ir->node_activated(proof.row(1, 4));
    QCoreApplication::processEvents();
    ASSERT_EQ(handlers.pinyin->seen.size(), 2u);
    ASSERT_TRUE(handlers.pinyin->seen[1].existing_override);
    EXPECT_EQ(handlers.pinyin->seen[1].existing_override->override_id, wide.override_id);
    EXPECT_EQ(handlers.split->seen.size(), 0u);

    // The figure: its own tab, no editor.
    const std::size_t opened = handlers.opened();
    Q_EMIT proof.ir->node_activated(proof.block_row(3));
    ASSERT_EQ(figures.count(), 1);
    EXPECT_EQ(figures.at(0).at(0).value<ir::BlockPtr>(), proof.snap->ir->blocks.at(3));
    QCoreApplication::processEvents();
    EXPECT_EQ(handlers.opened(), opened);

    // A display block row has no place of its own: no editor, and the
    // answer its empty menu gives.
    proof.tab->ctx.reported.clear();
    Q_EMIT proof.ir->node_activated(proof.block_row(1));
    QCoreApplication::processEvents();
    EXPECT_EQ(handlers.opened(), opened);
    EXPECT_EQ(messages(proof.tab->ctx),
              std::vector<std::string>{"No actions for this row; edit the source to change it."});
}

// What a row with nothing to offer says, in each interface language.
const struct {
    const char* locale;
    const char* said;
} kNothingToDoSaid[] = {
    {"en_US", "No actions for this row; edit the source to change it."},
    {"zh_CN", "此行没有可用的操作；请在原文里修改。"},
};

TEST(OverrideFlowIrKeys, ReturnOnABlockRowWithNothingToOfferSaysWhatItsMenuSays) {
    // Rows by their place among the top rows of this document.
    const std::string text = "# 标题\n\n我 爱学习。\n\n```\nnpm install\n```\n";
    for (const auto& l : kNothingToDoSaid) {
        SCOPED_TRACE(l.locale);
        kelvara_test::ScopedLocale locale{l.locale};
        ProbeHandlers handlers;
        ProofTab proof(text);
        for (const int block : {0, 1, 2}) {  // the heading, the paragraph, the code block
            SCOPED_TRACE(block);
            proof.tab->ctx.reported.clear();
            kelvara_test::ir_set_current(*proof.ir, kelvara_test::ir_top(*proof.ir, block));
            QTest::keyClick(proof.ir, Qt::Key_Return);
            QCoreApplication::processEvents();
            EXPECT_EQ(messages(proof.tab->ctx), std::vector<std::string>{l.said});
            EXPECT_EQ(handlers.opened(), 0u);
            kelvara_test::flush_deferred_deletes();
            EXPECT_TRUE(proof.tab->ctx.dialog_parent()->findChildren<QMenu*>().isEmpty());
        }
        // A word of the paragraph keeps its editor and says nothing more.
        handlers.pinyin->cancel = true;
        proof.tab->ctx.reported.clear();
        const kelvara_test::IrRow paragraph = kelvara_test::ir_top(*proof.ir, 1);
        paragraph->setExpanded(true);
        kelvara_test::ir_set_current(*proof.ir, paragraph->child(2));  // the word after the space
        QTest::keyClick(proof.ir, Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_EQ(handlers.opened(), 1u);
        EXPECT_TRUE(proof.tab->ctx.reported.empty());
    }
}

TEST(OverrideFlowIrKeys, ReturnAndTheMenuKeyOnARowInsideAnInlineSayThereIsNothingToDo) {
    // A formula's first element and a date's first component: views of
    // their inline, where no space is anchored.
    const std::string texts[] = {"面积是 $x^2+1$ 平方米。\n", "会议在2026年5月26日举行。\n"};
    for (const auto& l : kNothingToDoSaid) {
        for (const std::string& text : texts) {
            SCOPED_TRACE(std::string(l.locale) + " " + text);
            kelvara_test::ScopedLocale locale{l.locale};
            ProbeHandlers handlers;
            ProofTab proof(text);
            const kelvara_test::IrRow paragraph = kelvara_test::ir_top(*proof.ir, 0);
            paragraph->setExpanded(true);
            kelvara_test::IrRow inner;
            for (int i = 0; i < paragraph->childCount() && !inner.valid(); ++i) {
                paragraph->child(i)->setExpanded(true);
                if (paragraph->child(i)->childCount() > 0) inner = paragraph->child(i)->child(0);
            }
            ASSERT_TRUE(inner.valid());
            kelvara_test::ir_set_current(*proof.ir, inner);
            proof.tab->ctx.reported.clear();
            QTest::keyClick(proof.ir, Qt::Key_Return);
            QCoreApplication::processEvents();
            EXPECT_EQ(messages(proof.tab->ctx), std::vector<std::string>{l.said});
            EXPECT_EQ(handlers.opened(), 0u);

            // Its menu gives the same answer and is not shown (a menu that is
            // shown is closed at once, so that the check ends).
            proof.tab->ctx.reported.clear();
            std::vector<std::string> shown;
            QTimer::singleShot(0, [&shown] {
                if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                    shown = entries(popup);
                    popup->close();
                }
            });
            QTest::keyClick(proof.ir, Qt::Key_F10, Qt::ShiftModifier);
            QCoreApplication::processEvents();
            EXPECT_EQ(shown, std::vector<std::string>{});
            EXPECT_EQ(messages(proof.tab->ctx), std::vector<std::string>{l.said});
        }
    }
}

TEST(OverrideFlowJumps, ARowWithoutAnEditorLandsOnItsTextInTheRawSource) {
    kelvara_test::ScopedLocale locale{"en_US"};
    ProbeHandlers handlers;
    const struct {
        const char* what;
        bool with_source;
        std::vector<std::string> reported;
        std::string selected;
    } cases[] = {
        // The heading's marks come before it in the raw source, not in the
        // display text the row's span counts in.
        {"editable source", true, {"Jumped to the source pane — edit here directly."}, "，"},
        {"no source pane", false, {"No override handler available."}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProofTab proof(PROOF_TEXT, "markdown", c.with_source);
        proof.source->setFocus();
        Q_EMIT proof.ir->node_activated(proof.row(1, 5));
        EXPECT_TRUE(proof.tab->ctx.reported.empty() || !c.with_source) << "jumped inside the slot";
        QCoreApplication::processEvents();
        EXPECT_EQ(messages(proof.tab->ctx), c.reported);
        EXPECT_EQ(proof.landed(), c.selected);
        EXPECT_EQ(handlers.opened(), 0u);
        if (c.with_source && QApplication::activeWindow() == &proof.window) {
            EXPECT_EQ(QApplication::focusWidget(), proof.source);
        }
    }
}

std::string abc_score() { return "X:1\nT:t\nM:4/4\nL:1/4\nK:C\nCDEF|GABc|\n"; }

TEST(OverrideFlowJumps, AWarningLandsOnItsMeasureElseItsSpanElseSaysItCannot) {
    kelvara_test::ScopedLocale locale{"en_US"};
    using kelvara::core::Anchor;
    using kelvara::core::Span;
    const auto warning = [](std::optional<Span> span, std::optional<Anchor> anchor) {
        kelvara::core::Warning out;
        out.code = "TEST";
        out.span = span;
        out.anchor = std::move(anchor);
        return out;
    };
    const std::string located = "Located part P1, measure 2";
    const std::string jumped = "Jumped to the source pane — edit here directly.";
    const std::string nowhere = "This warning has no location to jump to.";
    const struct {
        const char* what;
        bool score;
        kelvara::core::Warning warning;
        std::string reported;
        bool ir_focused;
        std::string selected;
    } cases[] = {
        {"measure of a score", true,
         warning(std::nullopt, Anchor{{"part_id", "P1"}, {"measure_number", "2"}}), located, true,
         ""},
        {"measure gone, no span", true,
         warning(std::nullopt, Anchor{{"part_id", "P1"}, {"measure_number", "9"}}), nowhere, false,
         ""},
        // The display text is 标题, a line feed, then the paragraph.
        {"measure gone, a span", false,
         warning(Span(3, 4), Anchor{{"part_id", "P1"}, {"measure_number", "9"}}), jumped, false,
         "我"},
        {"a span only", false, warning(Span(6, 8), std::nullopt), jumped, false, "学习"},
        {"an empty anchor and no span", false, warning(std::nullopt, Anchor{}), nowhere, false, ""},
        {"neither", false, warning(std::nullopt, std::nullopt), nowhere, false, ""},
        {"a span the source no longer holds", false, warning(Span(90, 95), std::nullopt),
         "That place is no longer in the source; it changed since the last compile.", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProofTab proof(c.score ? abc_score() : std::string(PROOF_TEXT),
                       c.score ? "abc" : "markdown");
        Q_EMIT proof.warnings->warning_activated(c.warning);
        QCoreApplication::processEvents();
        EXPECT_EQ(messages(proof.tab->ctx), std::vector<std::string>{c.reported});
        EXPECT_FALSE(proof.tab->ctx.reported.back().assertive);
        EXPECT_EQ(proof.landed(), c.selected);
        if (c.ir_focused) {
            const auto current = IrPane::payload_of(proof.ir->currentIndex());
            ASSERT_TRUE(current);
            const auto* music =
                mapping::as_musicxml_node(*mapping::payload_inline(current->payload));
            ASSERT_NE(music, nullptr);
            EXPECT_EQ(music->kind, "measure");
            EXPECT_EQ(music->measure_number, "2");
            if (QApplication::activeWindow() == &proof.window) {
                EXPECT_EQ(QApplication::focusWidget(), proof.ir);
            }
        }
    }
}

// A list item's display text carries a code span as an island, its markers
// written by no one: the row of a warning raised after it, and the jump the
// row makes, name the warned character, not letters of the dialect's name
// paired further down the text.
TEST(OverrideFlowJumps, AWarningAfterACodeSpanInAListItemNamesAndLandsOnItsOwnText) {
    kelvara_test::ScopedLocale locale{"en_US"};
    const std::string text =
        "# 标题\n\n- 用 `ls` 看雪人☃。\n- 第二项\n\n末段的 code 与 ls 都在这里。\n";
    ProofTab proof(text, "markdown");
    const auto warned = std::find_if(proof.snap->warnings.begin(), proof.snap->warnings.end(),
                                     [](const kelvara::core::Warning& w) {
                                         return w.surface == std::optional<std::string>("☃");
                                     });
    ASSERT_NE(warned, proof.snap->warnings.end());
    kelvara_ide::ui::panes::attach_pane_buses(proof.warnings,
                                              {.translation = &proof.tab->translation_bus});
    proof.tab->translation_bus.publish(proof.snap);
    QListWidget* list = proof.warnings->list_widget();
    int row = -1;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text().contains(QString::fromUtf8("☃"))) row = i;
    }
    ASSERT_NE(row, -1);
    EXPECT_TRUE(list->item(row)->text().endsWith("(line 3, column 13)"))
        << list->item(row)->text().toStdString();

    list->setFocus();
    list->setCurrentRow(row);
    QSignalSpy activated(proof.warnings, &WarningsPane::warning_activated);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_EQ(activated.count(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(proof.landed(), "☃");
    const int line_start = static_cast<int>(QString::fromStdString(text).indexOf("- 用"));
    EXPECT_EQ(proof.source->textCursor().selectionStart() - line_start, 12);
}

// A picture the engine cannot make tactile is warned about as a whole block:
// its row names the picture's place (its description's, or for a picture
// without one the blank line before it) and Return lands there, never past
// the text. A picture carried in a data address is named by the address's
// head, not read out in base64.
TEST(OverrideFlowJumps, AWarningAboutAPictureNamesAndLandsOnThePicture) {
    kelvara_test::ScopedLocale locale{"en_US"};
    const std::string data =
        "data:image/svg+xml;base64,PHN2ZyBoZWlnaHQ9IjI0IiB3aWR0aD0iMjQiPjwvc3ZnPg==";
    const struct {
        std::string alt;
        std::string named;
        std::string place;
        std::string selected;
        int caret;
    } cases[] = {
        {"图标", "图标", "(line 5, column 3)", "图标", 13},
        {"", "data:image/svg+xml;base64,\u2026", "(line 4, column 1)", "", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alt);
        const std::string text =
            "# 标题\n\n段落。\n\n![" + c.alt + "](" + data + ")\n\n末段的文字。\n";
        ProofTab proof(text, "markdown");
        kelvara_ide::ui::panes::attach_pane_buses(proof.warnings,
                                                  {.translation = &proof.tab->translation_bus});
        proof.tab->translation_bus.publish(proof.snap);
        QListWidget* list = proof.warnings->list_widget();
        ASSERT_EQ(list->count(), 1);
        const std::string row = list->item(0)->text().toStdString();
        EXPECT_NE(row.find("“" + c.named + "”"), std::string::npos) << row;
        EXPECT_EQ(row.find("PHN2"), std::string::npos) << row;
        EXPECT_TRUE(row.ends_with(c.place)) << row;
        EXPECT_EQ(proof.warnings->details_view()->toPlainText().indexOf("PHN2"), -1);

        list->setFocus();
        list->setCurrentRow(0);
        QTest::keyClick(list, Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_EQ(messages(proof.tab->ctx),
                  std::vector<std::string>{"Jumped to the source pane — edit here directly."});
        EXPECT_EQ(proof.landed(), c.selected);
        EXPECT_EQ(proof.source->textCursor().selectionStart(), c.caret);
    }
}

// Two tabs wired as the window wires them, once each when built: however
// often they change places, a warning runs its jump once, and only on its
// own tab's source.
TEST(OverrideFlowTabs, AWarningJumpsOnceAndOnlyInItsOwnTab) {
    kelvara_test::ScopedLocale locale{"en_US"};
    ProofTab proof;
    Tab& tabs = *proof.tab;
    auto* other_source = new SourcePane;
    auto* other_warnings = new WarningsPane;
    proof.window.layout()->addWidget(other_source);
    proof.window.layout()->addWidget(other_warnings);
    other_source->set_text("甲乙丙丁戊己庚辛壬癸");
    const kelvara_ide::ui::main_window::PaneMap other{{"source", other_source},
                                                      {"warnings", other_warnings}};
    kelvara_test::PaneSourceJump other_jump(other_source);
    tabs.ctx.add_tab(kelvara_test::FakeTab{.braille = true,
                                           .session = kelvara_test::session_token(1),
                                           .controller = &tabs.ctl,
                                           .panes = other,
                                           .source_jump = &other_jump});
    tabs.flow.wire_tab(kelvara_test::session_token(1), other);
    for (const std::size_t front : {1U, 0U, 1U, 0U}) {
        tabs.ctx.active = front;
        tabs.wire();
        tabs.flow.wire_tab(kelvara_test::session_token(1), other);
    }

    kelvara::core::Warning warning;
    warning.code = "TEST";
    warning.span = kelvara::core::Span(6, 8);
    const std::string jumped = "Jumped to the source pane — edit here directly.";
    const struct {
        const char* what;
        std::size_t front;
        WarningsPane* from;
        std::vector<std::string> reported;
        std::string first_selected;
        std::string other_selected;
    } cases[] = {
        {"the first tab's warning, that tab in front", 0, proof.warnings, {jumped}, "学习", ""},
        {"the other tab's warning, the first in front", 0, other_warnings, {}, "", ""},
        {"the other tab's warning, that tab in front", 1, other_warnings, {jumped}, "", "庚辛"},
        {"the first tab's warning, the other in front", 1, proof.warnings, {}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        proof.source->moveCursor(QTextCursor::Start);
        other_source->moveCursor(QTextCursor::Start);
        tabs.ctx.reported.clear();
        tabs.ctx.active = c.front;
        Q_EMIT c.from->warning_activated(warning);
        QCoreApplication::processEvents();
        EXPECT_EQ(messages(tabs.ctx), c.reported);
        EXPECT_EQ(proof.landed(), c.first_selected);
        EXPECT_EQ(landed_text(other_source), c.other_selected);
    }
}

// Each tab answers for its own source pane: whatever the window's pane map
// holds under "source" (here a pane that belongs to neither tab), a warning
// or an IR row of a tab lands in and focuses that tab's own source only.
TEST(OverrideFlowTabs, AJumpFocusesTheSourcePaneOfItsOwnTabNotTheWindowsCurrentOne) {
    kelvara_test::ScopedLocale locale{"en_US"};
    ProbeHandlers handlers;
    ProofTab proof(PROOF_TEXT, "markdown", /*with_source=*/false);
    Tab& tabs = *proof.tab;
    tabs.ctx.tabs[0].source_jump = &proof.source_jump;

    // The pane the window would have in front, holding the same text.
    auto* front_source = new SourcePane;
    proof.window.layout()->addWidget(front_source);
    front_source->set_text(PROOF_TEXT);
    tabs.ctx.tabs[0].panes.emplace("source", front_source);

    const std::string other_text = "甲乙丙丁戊己庚辛壬癸";
    auto* other_source = new SourcePane;
    auto* other_warnings = new WarningsPane;
    auto* other_ir = new IrPane;
    for (QWidget* pane : std::initializer_list<QWidget*>{other_source, other_warnings, other_ir}) {
        proof.window.layout()->addWidget(pane);
    }
    other_source->set_text(other_text);
    kelvara_test::PaneSourceJump other_jump(other_source);
    const kelvara_ide::ui::main_window::PaneMap other{
        {"source", front_source}, {"warnings", other_warnings}, {"ir", other_ir}};
    tabs.ctx.add_tab(kelvara_test::FakeTab{.braille = true,
                                           .session = kelvara_test::session_token(1),
                                           .controller = &tabs.ctl,
                                           .panes = other,
                                           .source_jump = &other_jump});
    tabs.flow.wire_tab(kelvara_test::session_token(1), other);

    kelvara::core::Warning warning;
    warning.code = "TEST";
    warning.span = kelvara::core::Span(6, 8);
    // The row of the comma after 学习: its display span, read back in the
    // other tab's text, is what the other tab's jump lands on there.
    const mapping::IrTreeNode comma = proof.row(1, 5);
    const std::optional<kelvara::core::Span> comma_span =
        mapping::span_for_payload(comma.payload, comma.leaf_index, proof.snap->leaves);
    ASSERT_TRUE(comma_span);
    const std::string comma_in_other =
        QString::fromStdString(other_text)
            .mid(static_cast<int>(comma_span->start()),
                 static_cast<int>(comma_span->end() - comma_span->start()))
            .toStdString();
    ASSERT_FALSE(comma_in_other.empty());

    const std::vector<std::string> jumped{"Jumped to the source pane — edit here directly."};
    const struct {
        const char* what;
        std::size_t front;
        std::function<void()> gesture;
        SourcePane* landing;
        std::string first_selected;
        std::string other_selected;
    } cases[] = {
        {"a warning of the first tab", 0,
         [&] { Q_EMIT proof.warnings->warning_activated(warning); }, proof.source, "学习", ""},
        {"a warning of the other tab", 1,
         [&] { Q_EMIT other_warnings->warning_activated(warning); }, other_source, "", "庚辛"},
        {"a row of the first tab", 0, [&] { Q_EMIT proof.ir->node_activated(comma); }, proof.source,
         "，", ""},
        {"a row of the other tab", 1, [&] { Q_EMIT other_ir->node_activated(comma); }, other_source,
         "", comma_in_other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (SourcePane* pane : {proof.source, other_source, front_source}) {
            pane->moveCursor(QTextCursor::Start);
        }
        front_source->setFocus();
        tabs.ctx.reported.clear();
        tabs.ctx.active = c.front;
        const int asked_before = proof.source_jump.asked + other_jump.asked;
        c.gesture();
        QCoreApplication::processEvents();
        EXPECT_EQ(proof.source_jump.asked + other_jump.asked, asked_before + 1);
        EXPECT_EQ(messages(tabs.ctx), jumped);
        EXPECT_EQ(proof.landed(), c.first_selected);
        EXPECT_EQ(landed_text(other_source), c.other_selected);
        EXPECT_EQ(landed_text(front_source), "");
        EXPECT_EQ(handlers.opened(), 0U);
        if (QApplication::activeWindow() == &proof.window) {
            EXPECT_EQ(QApplication::focusWidget(), c.landing);
        }
    }
}

// The measure row a warning jumps to, and the hint a row that is no space
// gets from the Delete key, belong to the gesture's own tab: whatever the
// window's pane map holds under "ir" (here a pane of neither tab, showing
// the same score), each acts on that tab's own IR pane only.
TEST(OverrideFlowTabs, AMeasureJumpAndTheDeleteHintStayInTheirOwnTabsIrPane) {
    kelvara_test::ScopedLocale locale{"en_US"};
    ProbeHandlers handlers;
    ProofTab proof(abc_score(), "abc");
    Tab& tabs = *proof.tab;

    // Each in a window of its own, since a hint is spoken in its pane's
    // window.
    QWidget other_window;
    QWidget decoy_window;
    auto* other_ir = new IrPane;
    auto* other_warnings = new WarningsPane;
    auto* decoy_ir = new IrPane;
    auto* other_layout = new QVBoxLayout(&other_window);
    other_layout->addWidget(other_ir);
    other_layout->addWidget(other_warnings);
    (new QVBoxLayout(&decoy_window))->addWidget(decoy_ir);
    other_window.show();
    decoy_window.show();
    for (IrPane* pane : {other_ir, decoy_ir}) pane->attach_translation_bus(tabs.translation_bus);
    tabs.translation_bus.publish(proof.snap);
    kelvara_test::PaneIrTarget other_target(other_ir);
    tabs.ctx.add_tab(
        kelvara_test::FakeTab{.braille = true,
                              .session = kelvara_test::session_token(1),
                              .controller = &tabs.ctl,
                              .panes = {{"ir", other_ir}, {"warnings", other_warnings}},
                              .ir_target = &other_target});
    tabs.flow.wire_tab(kelvara_test::session_token(1), tabs.ctx.tabs[1].panes);
    // Both tabs wired on their own panes; the window's map now names the
    // decoy for either.
    for (kelvara_test::FakeTab& tab : tabs.ctx.tabs) tab.panes["ir"] = decoy_ir;

    const mapping::IrTreeNode score = proof.block_row(0);
    const mapping::IrTreeNode part = mapping::expand_ir_node(score, proof.snap->leaves).at(0);
    const mapping::IrTreeNode measure = mapping::expand_ir_node(part, proof.snap->leaves).at(0);
    kelvara::core::Warning warning;
    warning.code = "TEST";
    warning.anchor = kelvara::core::Anchor{{"part_id", "P1"}, {"measure_number", "2"}};
    // The measure number of the pane's current row; "" for none or another
    // kind of row.
    const auto current_measure = [](const IrPane* pane) -> std::string {
        const auto current = IrPane::payload_of(pane->currentIndex());
        const ir::InlineNode* token = current ? mapping::payload_inline(current->payload) : nullptr;
        const auto* music = token != nullptr ? mapping::as_musicxml_node(*token) : nullptr;
        return music != nullptr && music->kind == "measure" ? music->measure_number : "";
    };
    const std::string located = "Located part P1, measure 2";
    const std::string hint =
        "Only a space row can be deleted; edit the source to change other content.";
    kelvara_test::AccessibilityCapture capture;
    const struct {
        const char* what;
        std::size_t front;
        std::function<void()> gesture;
        IrPane* own;
        std::vector<std::string> reported;
        std::string spoken;
    } cases[] = {
        {"a warning of the first tab",
         0,
         [&] { Q_EMIT proof.warnings->warning_activated(warning); },
         proof.ir,
         {located},
         ""},
        {"a warning of the other tab",
         1,
         [&] { Q_EMIT other_warnings->warning_activated(warning); },
         other_ir,
         {located},
         ""},
        {"Delete on a measure of the first tab",
         0,
         [&] { Q_EMIT proof.ir->delete_space_requested(measure); },
         proof.ir,
         {},
         hint},
        {"Delete on a measure of the other tab",
         1,
         [&] { Q_EMIT other_ir->delete_space_requested(measure); },
         other_ir,
         {},
         hint},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (IrPane* pane : {proof.ir, other_ir, decoy_ir}) pane->setCurrentIndex(QModelIndex());
        QApplication::setActiveWindow(c.own->window());
        proof.source->setFocus();
        tabs.ctx.reported.clear();
        capture.clear();
        tabs.ctx.active = c.front;
        c.gesture();
        QCoreApplication::processEvents();
        EXPECT_EQ(messages(tabs.ctx), c.reported);
        EXPECT_EQ(current_measure(decoy_ir), "");
        const bool located_here = !c.reported.empty();
        for (IrPane* pane : {proof.ir, other_ir}) {
            EXPECT_EQ(current_measure(pane), pane == c.own && located_here ? "2" : "");
        }
        if (located_here && QApplication::activeWindow() == c.own->window()) {
            EXPECT_EQ(QApplication::focusWidget(), c.own);
        }
        const auto spoken = capture.announcements();
        if (c.spoken.empty()) {
            EXPECT_TRUE(spoken.empty());
        } else {
            ASSERT_EQ(spoken.size(), 1U);
            EXPECT_EQ(spoken[0].text.toStdString(), c.spoken);
            EXPECT_EQ(spoken[0].window(), c.own->window());
            EXPECT_FALSE(spoken[0].assertive);
        }
        EXPECT_EQ(tabs.stack().count(), 0);
        EXPECT_EQ(handlers.opened(), 0U);
    }
}

// A row's menu offers to merge what is selected in its own tab's IR pane,
// whatever is selected in the pane the window's map names under "ir" or in
// the other tab.
TEST(OverrideFlowTabs, ARowMenuMergesTheSelectionOfItsOwnTabsIrPane) {
    kelvara_test::ScopedLocale locale{"en_US"};
    ProbeHandlers handlers;
    ProofTab proof;
    Tab& tabs = *proof.tab;
    auto* other_ir = new IrPane;
    auto* decoy_ir = new IrPane;
    for (IrPane* pane : {other_ir, decoy_ir}) {
        proof.window.layout()->addWidget(pane);
        pane->attach_translation_bus(tabs.translation_bus);
    }
    tabs.translation_bus.publish(proof.snap);
    kelvara_test::PaneIrTarget other_target(other_ir);
    tabs.ctx.add_tab(kelvara_test::FakeTab{.braille = true,
                                           .session = kelvara_test::session_token(1),
                                           .controller = &tabs.ctl,
                                           .panes = {{"ir", decoy_ir}},
                                           .ir_target = &other_target});
    tabs.ctx.tabs[0].panes["ir"] = decoy_ir;

    // The comma after 学习: a row whose menu holds the merge entry or
    // nothing.
    const mapping::IrTreeNode comma = proof.row(1, 5);
    const std::vector<std::string> merge{"&Merge selected"};
    const std::vector<std::string> none{"(no menu)"};
    const struct {
        const char* what;
        std::size_t front;
        IrPane* selected_in;
        std::vector<std::string> expected;
    } cases[] = {
        {"the first tab's own selection", 0, proof.ir, merge},
        {"the other tab's selection, the first in front", 0, other_ir, none},
        {"the window map's pane, the first in front", 0, decoy_ir, none},
        {"the other tab's own selection", 1, other_ir, merge},
        {"the first tab's selection, the other in front", 1, proof.ir, none},
        {"the window map's pane, the other in front", 1, decoy_ir, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (IrPane* pane : {proof.ir, other_ir, decoy_ir}) pane->clearSelection();
        // 爱 and 学习 with the glue between: a merge range.
        proof.select({{1, 2}, {1, 4}}, c.selected_in);
        ASSERT_EQ(c.selected_in->selected_nodes().size(), 2U);
        tabs.ctx.active = c.front;
        QMenu* menu = tabs.flow.build_ir_context_menu(comma);
        EXPECT_EQ(entries(menu), c.expected);
        delete menu;
    }
    EXPECT_EQ(handlers.opened(), 0U);
}

TEST(OverrideFlowJumps, AMeasureWithoutAPartIdIsLookedUpWithAnEmptyOne) {
    kelvara_test::ScopedLocale locale{"en_US"};
    ProofTab proof(abc_score(), "abc");
    EXPECT_FALSE(proof.flow().locate_music_measure("", "2"));
    EXPECT_TRUE(proof.tab->ctx.reported.empty());
    EXPECT_TRUE(proof.flow().locate_music_measure("P1", "1"));
    EXPECT_EQ(messages(proof.tab->ctx), std::vector<std::string>{"Located part P1, measure 1"});
    // A score's source is a read-only notice: a row without an editor, and
    // without a span, has nowhere to land.
    proof.tab->ctx.reported.clear();
    const mapping::IrTreeNode score = proof.block_row(0);
    const auto part = mapping::expand_ir_node(score, proof.snap->leaves).at(0);
    const auto measure = mapping::expand_ir_node(part, proof.snap->leaves).at(0);
    Q_EMIT proof.ir->node_activated(measure);
    QCoreApplication::processEvents();
    EXPECT_EQ(messages(proof.tab->ctx), std::vector<std::string>{"No override handler available."});
}

TEST(OverrideFlowActivation, AWordOfAListSaysWhyNoEditorOpens) {
    kelvara_test::ScopedLocale locale{"en_US"};
    ProbeHandlers handlers;
    handlers.pinyin->cancel = true;
    // A word of a list item and one of a paragraph its item holds: no
    // override can stand there, and Return on either says so instead of
    // doing nothing.
    ProofTab proof("我们学习。\n\n- 我们\n\n  苹果好\n- 乙");
    const mapping::IrTreeNode item =
        mapping::expand_ir_node(proof.block_row(1), proof.snap->leaves).at(0);
    const auto under = mapping::expand_ir_node(item, proof.snap->leaves);
    ASSERT_EQ(under.size(), 2U);
    const mapping::IrTreeNode held_word =
        mapping::expand_ir_node(under[1], proof.snap->leaves).at(0);
    const std::string composite =
        "This action is not supported inside lists, quotes or tables yet; edit the source text "
        "instead.";
    for (const mapping::IrTreeNode& word : {under[0], held_word}) {
        ASSERT_NE(mapping::payload_inline(word.payload), nullptr);
        proof.tab->ctx.reported.clear();
        Q_EMIT proof.ir->node_activated(word);
        QCoreApplication::processEvents();
        EXPECT_EQ(messages(proof.tab->ctx), std::vector<std::string>{composite});
    }
    EXPECT_EQ(handlers.opened(), 0U);
    // A word of a paragraph still opens its editor, with nothing said.
    proof.tab->ctx.reported.clear();
    Q_EMIT proof.ir->node_activated(proof.row(0, 0));
    QCoreApplication::processEvents();
    EXPECT_EQ(handlers.pinyin->seen.size(), 1U);
    EXPECT_TRUE(messages(proof.tab->ctx).empty());
}

TEST(OverrideFlowActivation, DeleteOnASpaceOfAListItemSaysWhyNothingIsDeleted) {
    kelvara_test::ScopedLocale locale{"en_US"};
    // The space between two words of an item: no deletion can stand there,
    // and Delete says so instead of doing nothing.
    ProofTab proof("- apple pie");
    const mapping::IrTreeNode item =
        mapping::expand_ir_node(proof.block_row(0), proof.snap->leaves).at(0);
    std::optional<mapping::IrTreeNode> space;
    for (const mapping::IrTreeNode& row : mapping::expand_ir_node(item, proof.snap->leaves)) {
        const kelvara::ir::InlineNode* token = mapping::payload_inline(row.payload);
        if (token != nullptr && token->kind() == kelvara::ir::InlineKind::space) space = row;
    }
    ASSERT_TRUE(space.has_value());
    Q_EMIT proof.ir->delete_space_requested(*space);
    QCoreApplication::processEvents();
    EXPECT_EQ(messages(proof.tab->ctx),
              std::vector<std::string>{"This action is not supported inside lists, quotes or "
                                       "tables yet; edit the source text instead."});
    EXPECT_TRUE(proof.tab->ctl.overrides().empty());
}

TEST(OverrideFlowActivation, AWordOfAParagraphAQuoteHoldsSaysWhyNoEditorOpens) {
    kelvara_test::ScopedLocale locale{"en_US"};
    ProbeHandlers handlers;
    handlers.pinyin->cancel = true;
    // A quote holding a list is unpacked as a list is: no override stands
    // on a word of the paragraphs it holds either, and what is said names
    // quotes.
    ProofTab proof("> 我们\n>\n> - 乙\n>\n> 苹果好");
    const auto held = mapping::expand_ir_node(proof.block_row(0), proof.snap->leaves);
    ASSERT_EQ(held.size(), 3U);
    const mapping::IrTreeNode word = mapping::expand_ir_node(held[2], proof.snap->leaves).at(0);
    ASSERT_NE(mapping::payload_inline(word.payload), nullptr);
    Q_EMIT proof.ir->node_activated(word);
    QCoreApplication::processEvents();
    EXPECT_EQ(messages(proof.tab->ctx),
              std::vector<std::string>{"This action is not supported inside lists, quotes or "
                                       "tables yet; edit the source text instead."});
    EXPECT_EQ(handlers.opened(), 0U);
}

// ---- quick fixes ----------------------------------------------------------------------------

TEST(OverrideFlowQuickFix, TheFixOpensOnTheNodeItsWarningAnchorsAtUnlessThatIsInAList) {
    kelvara_test::ScopedLocale locale{"en_US"};
    ProbeHandlers handlers;
    const auto ignore =
        std::make_shared<ProbeHandler>("ignore_warning", "override.kind.ignore_warning.label");
    const auto locate =
        std::make_shared<ProbeHandler>("music_locate", "override.kind.music_element.label");
    core::override_registry().register_handler(ignore);
    core::override_registry().register_handler(locate);
    for (const auto& handler : {handlers.pinyin, handlers.math, ignore, locate})
        handler->cancel = true;
    ProofTab proof("我们学习。\n\n- 我们\n- 乙");
    // The list's first item, 我们.
    std::optional<kelvara::core::Span> in_list;
    for (const auto& leaf : proof.snap->leaves) {
        if (leaf.parent && std::string_view(leaf.source_text).starts_with("我们")) {
            in_list = kelvara::core::Span(leaf.doc_offset, leaf.doc_offset + 2);
            break;
        }
    }
    ASSERT_TRUE(in_list);
    const auto warning = [](std::optional<kelvara::core::Span> span, std::string surface) {
        kelvara::core::Warning out;
        out.code = "TEST";
        out.surface = std::move(surface);
        out.span = span;
        return out;
    };
    // Readings of 行 at the one-entry path (0): the token's own, and the
    // document-wide one listed before it.
    auto wide = domain::new_override({.kind = "pinyin",
                                      .payload = {{"pinyin", "hang2"}, {"scope", "document"}},
                                      .block_path = {},
                                      .surface = "行",
                                      .note = {}});
    auto own = domain::new_override({.kind = "pinyin",
                                     .payload = {{"pinyin", "xing2"}},
                                     .block_path = {0},
                                     .surface = "行",
                                     .note = {}});
    proof.tab->ctl.set_overrides({wide, own});
    proof.snap = proof.tab->ctl.last_snapshot();
    const std::string composite =
        "This action is not supported inside lists, quotes or tables yet; edit the source text "
        "instead.";
    const struct {
        const char* what;
        kelvara::core::Warning warning;
        core::QuickFix fix;
        std::shared_ptr<ProbeHandler> handler;  // null: no editor opens
        std::vector<std::int64_t> path;
        std::string surface;
        std::optional<kelvara::core::Span> span;
        std::optional<Extras> extras;
        std::optional<std::string> existing;
        std::string reported;
    } cases[] = {
        {"pinyin on a word",
         warning(kelvara::core::Span(0, 2), "?"),
         {.label_key = "quickfix.pinyin", .kind = "pinyin"},
         handlers.pinyin,
         {0, 0},
         "我们",
         kelvara::core::Span(0, 2),
         Extras{{"occurrence_count", 2}},
         std::nullopt,
         ""},
        // The count is the flow's own, whatever the seed says.
        {"pinyin with seed extras",
         warning(kelvara::core::Span(0, 2), ""),
         {.label_key = "quickfix.pinyin",
          .kind = "pinyin",
          .extras = {{"candidates", Json::array({"wo3 men5"})}, {"occurrence_count", 99}}},
         handlers.pinyin,
         {0, 0},
         "我们",
         kelvara::core::Span(0, 2),
         Extras{{"candidates", Json::array({"wo3 men5"})}, {"occurrence_count", 2}},
         std::nullopt,
         ""},
        {"pinyin overlapping no node",
         warning(std::nullopt, "行"),
         {.label_key = "quickfix.pinyin", .kind = "pinyin"},
         handlers.pinyin,
         {0},
         "行",
         std::nullopt,
         std::nullopt,
         own.override_id,
         ""},
        {"pinyin in a list",
         warning(in_list, "我们"),
         {.label_key = "quickfix.pinyin", .kind = "pinyin"},
         nullptr,
         {},
         "",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         composite},
        {"formula in a list",
         warning(in_list, "我们"),
         {.label_key = "quickfix.math_source", .kind = "math_source"},
         nullptr,
         {},
         "",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         composite},
        {"ignoring in a list",
         warning(in_list, "我们"),
         {.label_key = "quickfix.ignore_warning", .kind = "ignore_warning"},
         ignore,
         {1},
         "我们",
         in_list,
         std::nullopt,
         std::nullopt,
         ""},
        {"locating in a list",
         warning(in_list, "我们"),
         {.label_key = "quickfix.music_locate", .kind = "music_locate"},
         locate,
         {1},
         "我们",
         in_list,
         std::nullopt,
         std::nullopt,
         ""},
        {"a kind without a handler",
         warning(kelvara::core::Span(0, 2), ""),
         {.label_key = "x", .kind = "no_such_kind"},
         nullptr,
         {},
         "",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         "No override handler available."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        proof.tab->ctx.reported.clear();
        const std::size_t before = handlers.opened() + ignore->seen.size() + locate->seen.size();
        Q_EMIT proof.warnings->quickfix_invoked(c.warning, c.fix);
        QCoreApplication::processEvents();
        EXPECT_EQ(messages(proof.tab->ctx), c.reported.empty()
                                                ? std::vector<std::string>{}
                                                : std::vector<std::string>{c.reported});
        const std::size_t after = handlers.opened() + ignore->seen.size() + locate->seen.size();
        if (!c.handler) {
            EXPECT_EQ(after, before);
            continue;
        }
        ASSERT_EQ(after, before + 1);
        const core::OverrideContext& seen = c.handler->seen.back();
        EXPECT_EQ(seen.warning, c.warning);
        EXPECT_EQ(seen.block_path, c.path);
        EXPECT_EQ(seen.surface, c.surface);
        EXPECT_EQ(seen.source_span, c.span);
        EXPECT_EQ(seen.extras, c.extras);
        EXPECT_EQ(seen.existing_override
                      ? std::optional<std::string>(seen.existing_override->override_id)
                      : std::nullopt,
                  c.existing);
        // The node the warning overlaps, when there is one.
        const auto* node = std::get_if<ir::InlinePtr>(&seen.payload);
        EXPECT_EQ(node != nullptr, c.span.has_value());
        if (node != nullptr) {
            EXPECT_EQ((*node)->surface, c.surface);
        }
    }
}

// Repeated blocks share one object once compiled: what the proofreader
// points at in a later copy is anchored in that copy.
TEST(OverrideFlowRepeats, ARowOrAWarningInALaterCopyIsAnchoredInThatCopy) {
    kelvara_test::ScopedLocale locale{"en_US"};
    ProbeHandlers handlers;
    const auto ignore =
        std::make_shared<ProbeHandler>("ignore_warning", "override.kind.ignore_warning.label");
    core::override_registry().register_handler(ignore);
    for (const auto& handler : {handlers.pinyin, ignore}) handler->cancel = true;
    const std::string table = "| 表 | 头 |\n|---|---|\n| 丙 | 丁 |";
    // 0 and 2 one paragraph, 1 and 3 one list, 4 and 5 one table.
    ProofTab proof("我们学习。\n\n- 甲\n- 乙\n\n我们学习。\n\n- 甲\n- 乙\n\n" + table + "\n\n" +
                   table);
    const auto& blocks = proof.snap->ir->blocks;
    ASSERT_EQ(blocks.size(), 6u);
    ASSERT_EQ(blocks[0], blocks[2]) << "repeats share their block";
    ASSERT_EQ(blocks[1], blocks[3]);
    ASSERT_EQ(blocks[4], blocks[5]);

    // A word row of the second paragraph opens its editor there.
    for (const std::size_t b : {std::size_t{0}, std::size_t{2}}) {
        SCOPED_TRACE("paragraph " + std::to_string(b));
        const auto row = proof.row(b, 0);
        EXPECT_EQ(row.top_index, static_cast<std::int64_t>(b));
        const std::size_t before = handlers.pinyin->seen.size();
        Q_EMIT proof.ir->node_activated(row);
        QCoreApplication::processEvents();
        ASSERT_EQ(handlers.pinyin->seen.size(), before + 1);
        EXPECT_EQ(handlers.pinyin->seen.back().block_path,
                  (std::vector<std::int64_t>{static_cast<std::int64_t>(b), 0}));
        EXPECT_EQ(handlers.pinyin->seen.back().source_span,
                  mapping::span_for_payload(row.payload, row.leaf_index, proof.snap->leaves));
    }

    // A warning on a list item's or a table cell's first character is
    // anchored at its own list or table.
    const auto first_char_of = [&](std::int64_t top, std::string_view text) {
        for (const auto& leaf : proof.snap->leaves) {
            if (leaf.top_index == top && std::string_view(leaf.source_text).starts_with(text)) {
                return kelvara::core::Span(leaf.doc_offset, leaf.doc_offset + 1);
            }
        }
        ADD_FAILURE() << "no leaf " << text << " in block " << top;
        return kelvara::core::Span(0, 0);
    };
    const std::vector<std::pair<std::int64_t, std::string>> places = {
        {1, "甲"}, {3, "甲"}, {4, "丙"}, {5, "丙"}};
    for (const auto& [top, text] : places) {
        SCOPED_TRACE(text + " in block " + std::to_string(top));
        kelvara::core::Warning warning{.code = "TEST", .message = "m"};
        warning.surface = text;
        warning.span = first_char_of(top, text);
        const std::size_t before = ignore->seen.size();
        Q_EMIT proof.warnings->quickfix_invoked(
            warning, {.label_key = "quickfix.ignore_warning", .kind = "ignore_warning"});
        QCoreApplication::processEvents();
        ASSERT_EQ(ignore->seen.size(), before + 1);
        EXPECT_EQ(ignore->seen.back().block_path, (std::vector<std::int64_t>{top}));
    }
}

}  // namespace
