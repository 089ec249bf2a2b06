// The override flow's lookups of the override that governs a node, the
// document they resolve against, and its restore request, over a real
// controller in a window-context double.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QUndoStack>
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
#include "kelvara_ide/ui/panes/builtin/overrides.hpp"
#include "support/fake_window_context.hpp"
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

    explicit Tab(kelvara_ide::ui::main_window::PaneMap panes = {}) {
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
    tab.flow.wire_override_signals();
    tab.flow.wire_override_signals();  // a second activation adds nothing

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
        tab.flow.wire_override_signals();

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

TEST(OverrideFlowReanchor, OnlyAnOverrideThatStaysLostIsReported) {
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
    tab.flow.wire_override_signals();
    Q_EMIT pane.reanchor_requested("ovr_here");
    Q_EMIT pane.reanchor_requested("ovr_zz");
    EXPECT_TRUE(tab.ctx.reported.empty());
    Q_EMIT pane.reanchor_requested("ovr_gone");
    EXPECT_EQ(
        messages(tab.ctx),
        std::vector<std::string>{
            "'苹果' no longer matches anything in the source; relocate manually then retry."});
    EXPECT_FALSE(tab.ctx.reported.back().assertive);
    // Re-anchoring goes through no undo step.
    EXPECT_EQ(tab.stack().count(), 0);
}

}  // namespace
