// The note handler: offered on note and chord rows, opens the note editor
// seeded from the score and the override being edited, and mints an
// override naming the note by its music anchor. A re-edit measures against
// the note before any override, so an earlier change is never lost.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara/ir/inline.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/dialogs/music_element_editor.hpp"
#include "kelvara_ide/ui/features/editor_host.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/music_element.hpp"
#include "support/musicxml_score.hpp"
#include "support/prompt_fake.hpp"
#include "support/studio_scopes.hpp"

namespace {

namespace mapping = kelvara_ide::ui::mapping;
using kelvara::core::Json;
using kelvara_ide::core::OverrideContext;
using kelvara_ide::core::OverridePtr;
using kelvara_ide::domain::Override;
using kelvara_ide::ui::dialogs::MusicElementEditorDialog;
using kelvara_ide::ui::dialogs::NoteChanges;
using kelvara_ide::ui::plugins::overrides::builtin::MusicElementOverrideHandler;
using kelvara_test::ScopedPrompt;
using kelvara_test::ScoreMeasure;
using kelvara_test::ScoreNote;

// A window stand-in that offers its pipeline to the editors.
class HostWidget : public QWidget, public kelvara_ide::ui::features::EditorHost {
  public:
    std::shared_ptr<const kelvara::pipeline::Pipeline> editor_pipeline() const override {
        return pipeline;
    }
    std::optional<kelvara_ide::domain::Preferences> editor_preferences() const override {
        return std::nullopt;
    }
    std::shared_ptr<const kelvara::pipeline::Pipeline> pipeline;
};

std::shared_ptr<const kelvara::pipeline::Pipeline> shared_pipeline() {
    static const auto pipeline = std::make_shared<const kelvara::pipeline::Pipeline>(
        kelvara::pipeline::PipelineOptions{.profile = "cn_current"});
    return pipeline;
}

// Field key -> value to choose in the editor, then OK (or Cancel).
struct Answer {
    std::vector<std::pair<std::string, std::string>> choices{};
    std::string note{};
    bool accept = true;
};

class MusicElementHandlerTest : public ::testing::Test {
  protected:
    // The editors run through run_modal are deleted on the next turn of the
    // event loop; a test has none, so it runs the deletions itself.
    void TearDown() override { kelvara_test::flush_deferred_deletes(); }

    // Runs the handler with the editor answered as `answer` says; what the
    // editor showed is kept in `shown_*`.
    OverridePtr run(const OverrideContext& ctx, const Answer& answer = {},
                    QObject* parent = nullptr) {
        ScopedPrompt prompt([&](QDialog& dialog) {
            auto* editor = qobject_cast<MusicElementEditorDialog*>(&dialog);
            EXPECT_NE(editor, nullptr);
            if (editor == nullptr) return int(QDialog::Rejected);
            ++dialogs_;
            shown_score_ = editor->score_values();
            shown_step_ = editor->combo("step")->currentData().toString().toStdString();
            shown_note_ = editor->note_edit()->toPlainText().toStdString();
            shown_descriptor_ = editor->findChild<QWidget*>("MusicElementDescriptor") != nullptr;
            for (const auto& [key, value] : answer.choices) {
                QComboBox* combo = editor->combo(key);
                const int index = combo->findData(QString::fromStdString(value));
                EXPECT_GE(index, 0) << key << "=" << value;
                combo->setCurrentIndex(index);
            }
            editor->note_edit()->setPlainText(QString::fromStdString(answer.note));
            (answer.accept ? editor->ok_button() : editor->cancel_button())->click();
            return editor->result();
        });
        return handler_.open_editor(parent, ctx);
    }

    // The context of the `index`th note row of `doc`.
    static OverrideContext note_context(const kelvara::ir::DocumentIR& doc, std::size_t index,
                                        std::shared_ptr<const Override> existing = nullptr) {
        const auto rows = kelvara_test::note_rows(doc);
        EXPECT_LT(index, rows.size());
        const auto& payload = std::get<kelvara::ir::InlinePtr>(rows.at(index).payload);
        return OverrideContext{.payload = payload,
                               .warning = std::nullopt,
                               .block_path = {0},
                               .surface = "",
                               .source_span = std::nullopt,
                               .existing_override = std::move(existing)};
    }

    static kelvara::ir::DocumentIR document(const std::string& text, const std::string& tree_text) {
        kelvara::ir::DocumentIR doc;
        doc.blocks.push_back(kelvara_test::score_block(text, tree_text));
        return doc;
    }

    static std::shared_ptr<const Override> existing(Json changes, std::int64_t index = 0,
                                                    std::string note = {}) {
        Json payload = Json::object();
        payload["anchor"] = {{"part_id", "P1"}, {"measure_number", "1"}, {"element_index", index}};
        payload["changes"] = std::move(changes);
        return std::make_shared<const Override>(
            kelvara_ide::domain::new_override({.kind = "music_element",
                                               .payload = std::move(payload),
                                               .block_path = {0},
                                               .surface = "C4",
                                               .note = std::move(note)}));
    }

    kelvara_test::ScopedLocale locale_{"en_US"};
    MusicElementOverrideHandler handler_;
    int dialogs_ = 0;
    NoteChanges shown_score_;
    std::string shown_step_;
    std::string shown_note_;
    bool shown_descriptor_ = false;
};

const std::string C_D_E = kelvara_test::musicxml_score(
    {{.number = "1",
      .notes = {ScoreNote{.step = "C"}, ScoreNote{.step = "D", .octave = "5"},
                ScoreNote{.step = "E"}}}});

TEST_F(MusicElementHandlerTest, OffersItselfOnNoteAndChordRowsOnly) {
    auto row = [](const std::string& kind) {
        auto node = std::make_shared<mapping::MusicXmlNode>();
        node->kind = kind;
        node->tag = kind == "chord" || kind == "rest" ? "note" : kind;
        return kelvara_ide::core::OverridePayload(kelvara::ir::InlinePtr(node));
    };
    const std::pair<kelvara_ide::core::OverridePayload, bool> cases[] = {
        {row("note"), true},
        {row("chord"), true},
        {row("rest"), false},
        {row("measure"), false},
        {row("part"), false},
        {row("direction"), false},
        {kelvara_ide::core::OverridePayload(
             kelvara::ir::InlinePtr(std::make_shared<kelvara::ir::Word>("C4"))),
         false},
        {kelvara_ide::core::OverridePayload(kelvara_test::score_block(C_D_E, C_D_E)), false},
        {kelvara_ide::core::OverridePayload(), false},
    };
    kelvara::core::Warning warning;
    warning.code = "MUSIC_X";
    for (const auto& [payload, expected] : cases) {
        EXPECT_EQ(handler_.can_handle(payload, std::nullopt), expected);
        EXPECT_EQ(handler_.can_handle(payload, warning), expected);
    }
    EXPECT_EQ(handler_.kind(), "music_element");
    EXPECT_EQ(handler_.label_key(), "override.kind.music_element.label");
}

TEST_F(MusicElementHandlerTest, AnAcceptedChangeMintsTheAnchorAndOnlyTheDifference) {
    const auto doc = document(C_D_E, C_D_E);
    OverrideContext ctx = note_context(doc, 1);
    ctx.source_span = kelvara::core::Span(3, 9);
    const OverridePtr minted = run(ctx, {.choices = {{"accidental", "sharp"}}, .note = " why \n"});
    ASSERT_NE(minted, nullptr);
    const Json expected = Json::parse(
        R"({"anchor": {"part_id": "P1", "measure_number": "1", "element_index": 1},
            "changes": {"accidental": "sharp"}})");
    EXPECT_EQ(minted->payload.dump(), expected.dump());
    EXPECT_EQ(minted->kind, "music_element");
    EXPECT_EQ(minted->surface, "D5");
    EXPECT_EQ(minted->block_path, std::vector<std::int64_t>{0});
    EXPECT_EQ(minted->source_span, (std::pair<std::int64_t, std::int64_t>{3, 9}));
    EXPECT_EQ(minted->note, "why");
    EXPECT_EQ(minted->status, kelvara_ide::domain::OverrideStatus::active);
    EXPECT_FALSE(minted->author.has_value());
    EXPECT_TRUE(shown_descriptor_);
}

TEST_F(MusicElementHandlerTest, CancelNoChangeAndOtherPayloadsMintNothing) {
    const auto doc = document(C_D_E, C_D_E);
    EXPECT_EQ(run(note_context(doc, 0), {.choices = {{"step", "G"}}, .accept = false}), nullptr);
    EXPECT_EQ(run(note_context(doc, 0), {}), nullptr);
    EXPECT_EQ(dialogs_, 2);
    OverrideContext word = note_context(doc, 0);
    word.payload = kelvara::ir::InlinePtr(std::make_shared<kelvara::ir::Word>("C"));
    EXPECT_EQ(run(word, {}), nullptr);
    // A score block with no override to re-edit names no note.
    OverrideContext block = note_context(doc, 0);
    block.payload = doc.blocks[0];
    EXPECT_EQ(run(block, {}), nullptr);
    EXPECT_EQ(dialogs_, 2);
}

TEST_F(MusicElementHandlerTest, ARestOrUnpitchedNoteOpensWithEmptyPitch) {
    const std::string score = kelvara_test::musicxml_score(
        {{.number = "1", .notes = {ScoreNote{.rest = true}, ScoreNote{}}}});
    const auto doc = document(score, score);
    const OverridePtr minted = run(note_context(doc, 0), {.choices = {{"step", "E"}}});
    ASSERT_NE(minted, nullptr);
    EXPECT_EQ(minted->surface, "?");
    EXPECT_EQ(shown_score_.at(0), (std::pair<std::string, std::string>{"step", ""}));
    EXPECT_EQ(shown_score_.at(1), (std::pair<std::string, std::string>{"octave", ""}));
    EXPECT_EQ(minted->payload.at("changes").dump(), R"({"step":"E"})");
}

TEST_F(MusicElementHandlerTest, AnExistingOverrideSeedsTheFieldsAndTheRemark) {
    const auto doc = document(C_D_E, C_D_E);
    // A stored number is offered as its text; a changes entry that is no
    // map seeds nothing, but the remark still comes.
    const OverridePtr kept =
        run(note_context(doc, 2, existing(Json{{"dots", 2}}, 2, "dotted in the print")), {});
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->payload.at("changes").dump(), R"({"dots":"2"})");
    EXPECT_EQ(shown_note_, "dotted in the print");
    EXPECT_EQ(run(note_context(doc, 2, existing(Json::array({1}), 2, "remark"))), nullptr);
    EXPECT_EQ(shown_note_, "remark");
}

// The fault mended: the note shown already carries the earlier change C->D.
// Measured against the shown values, changing the octave alone would store
// the octave alone and lose the step; measured against the score, both stay.
TEST_F(MusicElementHandlerTest, AReEditKeepsTheEarlierChangeAndMeasuresAgainstTheScore) {
    const std::string edited = kelvara_test::musicxml_score(
        {{.number = "1",
          .notes = {ScoreNote{.step = "D"}, ScoreNote{.step = "D", .octave = "5"},
                    ScoreNote{.step = "E"}}}});
    const auto doc = document(C_D_E, edited);
    HostWidget host;
    host.pipeline = shared_pipeline();
    const auto earlier = existing(Json{{"step", "D"}});

    const OverridePtr both =
        run(note_context(doc, 0, earlier), {.choices = {{"octave", "5"}}}, &host);
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(shown_step_, "D");
    EXPECT_EQ(shown_score_.at(0), (std::pair<std::string, std::string>{"step", "C"}));
    EXPECT_EQ(both->payload.at("changes").dump(), R"({"step":"D","octave":"5"})");
    // The override still names the note the score writes.
    EXPECT_EQ(both->surface, "C4");

    // Setting every field back to the score stores nothing.
    EXPECT_EQ(run(note_context(doc, 0, earlier), {.choices = {{"step", "C"}}}, &host), nullptr);
    // Accepting the re-edit untouched gives the earlier change again.
    const OverridePtr same = run(note_context(doc, 0, earlier), {}, &host);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->payload.at("changes").dump(), R"({"step":"D"})");
}

TEST_F(MusicElementHandlerTest, WithoutAHostPipelineTheEarlierChangesAreFoldedIn) {
    const std::string edited = kelvara_test::musicxml_score(
        {{.number = "1",
          .notes = {ScoreNote{.step = "D"}, ScoreNote{.step = "D", .octave = "5"},
                    ScoreNote{.step = "E"}}}});
    const auto doc = document(C_D_E, edited);
    const auto earlier = existing(Json{{"step", "D"}, {"fingering", "3"}});
    QWidget plain;
    const OverridePtr both = run(note_context(doc, 0, earlier),
                                 {.choices = {{"octave", "5"}, {"fingering", "2"}}}, &plain);
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->payload.at("changes").dump(), R"({"step":"D","octave":"5","fingering":"2"})");
}

TEST_F(MusicElementHandlerTest, AReEditFromTheOverridesPaneFindsTheNoteByItsAnchor) {
    const std::string edited = kelvara_test::musicxml_score(
        {{.number = "1",
          .notes = {ScoreNote{.step = "C"}, ScoreNote{.step = "D", .octave = "5"},
                    ScoreNote{.step = "G"}}}});
    const auto doc = document(C_D_E, edited);
    HostWidget host;
    host.pipeline = shared_pipeline();
    OverrideContext ctx = note_context(doc, 2, existing(Json{{"step", "G"}}, 2));
    // The overrides pane hands over the node at the override's block path.
    ctx.payload = doc.blocks[0];
    const OverridePtr minted = run(ctx, {.choices = {{"type", "half"}}}, &host);
    ASSERT_NE(minted, nullptr);
    EXPECT_TRUE(shown_descriptor_);
    EXPECT_EQ(shown_step_, "G");
    EXPECT_EQ(minted->surface, "E4");
    EXPECT_EQ(minted->payload.dump(),
              Json::parse(R"({"anchor": {"part_id": "P1", "measure_number": "1",
                                         "element_index": 2},
                              "changes": {"step": "G", "type": "half"}})")
                  .dump());
}

}  // namespace
