// The annotation handler: offered on note and chord rows, seeded from the
// annotation being edited, and a non-blank annotation minted with the note's
// music anchor; the surface is its first 16 code points.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara/ir/inline.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/dialogs/music_annotate_editor.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/music_annotate.hpp"
#include "support/musicxml_score.hpp"
#include "support/prompt_fake.hpp"
#include "support/studio_scopes.hpp"

namespace {

namespace mapping = kelvara_ide::ui::mapping;
using kelvara::core::Json;
using kelvara_ide::core::OverrideContext;
using kelvara_ide::core::OverridePtr;
using kelvara_ide::domain::Override;
using kelvara_ide::ui::dialogs::MusicAnnotateEditorDialog;
using kelvara_ide::ui::plugins::overrides::builtin::MusicAnnotateOverrideHandler;
using kelvara_test::ScopedPrompt;
using kelvara_test::ScoreNote;

class MusicAnnotateHandlerTest : public ::testing::Test {
  protected:
    // The editors run through run_modal are deleted on the next turn of the
    // event loop; a test has none, so it runs the deletions itself.
    void TearDown() override { kelvara_test::flush_deferred_deletes(); }

    OverridePtr run(const OverrideContext& ctx, const std::string& text, const std::string& note,
                    bool accept = true) {
        ScopedPrompt prompt([&](QDialog& dialog) {
            auto* editor = qobject_cast<MusicAnnotateEditorDialog*>(&dialog);
            EXPECT_NE(editor, nullptr);
            if (editor == nullptr) return int(QDialog::Rejected);
            ++dialogs_;
            shown_text_ = editor->text_edit()->toPlainText().toStdString();
            shown_note_ = editor->note_edit()->toPlainText().toStdString();
            shown_descriptor_ = editor->findChild<QWidget*>("MusicAnnotateDescriptor") != nullptr;
            editor->text_edit()->setPlainText(QString::fromStdString(text));
            editor->note_edit()->setPlainText(QString::fromStdString(note));
            (accept ? editor->ok_button() : editor->cancel_button())->click();
            return editor->result();
        });
        return handler_.open_editor(nullptr, ctx);
    }

    OverrideContext context(std::size_t index, std::shared_ptr<const Override> existing = nullptr) {
        const auto rows = kelvara_test::note_rows(doc_);
        EXPECT_LT(index, rows.size());
        return OverrideContext{.payload = std::get<kelvara::ir::InlinePtr>(rows.at(index).payload),
                               .warning = std::nullopt,
                               .block_path = {0},
                               .surface = "",
                               .source_span = std::nullopt,
                               .existing_override = std::move(existing)};
    }

    static std::shared_ptr<const Override> existing(Json text, std::string note) {
        Json payload = Json::object();
        payload["anchor"] = {{"part_id", "P1"}, {"measure_number", "1"}, {"element_index", 2}};
        if (!text.is_null()) payload["text"] = std::move(text);
        return std::make_shared<const Override>(
            kelvara_ide::domain::new_override({.kind = "music_annotate",
                                               .payload = std::move(payload),
                                               .block_path = {0},
                                               .surface = "old",
                                               .note = std::move(note)}));
    }

    kelvara_test::ScopedLocale locale_{"en_US"};
    // A rest and then three notes: the second of the three has index 2.
    const std::string score_ =
        kelvara_test::musicxml_score({{.number = "1",
                                       .notes = {ScoreNote{.rest = true}, ScoreNote{.step = "C"},
                                                 ScoreNote{.step = "E"}, ScoreNote{.step = "G"}}}});
    kelvara::ir::DocumentIR doc_ = [this] {
        kelvara::ir::DocumentIR doc;
        doc.blocks.push_back(kelvara_test::score_block(score_, score_));
        return doc;
    }();
    MusicAnnotateOverrideHandler handler_;
    int dialogs_ = 0;
    std::string shown_text_;
    std::string shown_note_;
    bool shown_descriptor_ = false;
};

TEST_F(MusicAnnotateHandlerTest, OffersItselfOnNoteAndChordRowsWhateverTheWarning) {
    const auto rows = kelvara_test::note_rows(doc_);
    ASSERT_EQ(rows.size(), 4U);
    kelvara::core::Warning warning;
    warning.code = "MUSIC_X";
    auto payload = [&](std::size_t i) {
        return kelvara_ide::core::OverridePayload(
            std::get<kelvara::ir::InlinePtr>(rows[i].payload));
    };
    for (const auto& warned : {std::optional<kelvara::core::Warning>(), std::optional(warning)}) {
        EXPECT_FALSE(handler_.can_handle(payload(0), warned));
        EXPECT_TRUE(handler_.can_handle(payload(1), warned));
        EXPECT_FALSE(
            handler_.can_handle(kelvara_ide::core::OverridePayload(doc_.blocks[0]), warned));
        EXPECT_FALSE(handler_.can_handle({}, warned));
    }
    auto chord = std::make_shared<mapping::MusicXmlNode>();
    chord->tag = "note";
    chord->kind = "chord";
    EXPECT_TRUE(handler_.can_handle(kelvara::ir::InlinePtr(chord), std::nullopt));
    EXPECT_EQ(handler_.kind(), "music_annotate");
    EXPECT_EQ(handler_.label_key(), "override.kind.music_annotate.label");
}

TEST_F(MusicAnnotateHandlerTest, AnAnnotationIsMintedWithTheAnchorAndAShortSurface) {
    OverrideContext ctx = context(2);
    ctx.source_span = kelvara::core::Span(0, 4);
    const OverridePtr minted = run(ctx, "  use the 4th finger here  \n", " teacher's note ");
    ASSERT_NE(minted, nullptr);
    EXPECT_TRUE(shown_descriptor_);
    EXPECT_EQ(minted->kind, "music_annotate");
    EXPECT_EQ(minted->payload.dump(),
              Json::parse(R"({"anchor": {"part_id": "P1", "measure_number": "1",
                                         "element_index": 2},
                              "text": "use the 4th finger here"})")
                  .dump());
    EXPECT_EQ(minted->surface, "use the 4th fing");
    EXPECT_EQ(minted->note, "teacher's note");
    EXPECT_EQ(minted->block_path, std::vector<std::int64_t>{0});
    EXPECT_EQ(minted->source_span, (std::pair<std::int64_t, std::int64_t>{0, 4}));
    // Counted in code points, not bytes.
    const OverridePtr chinese = run(context(1), "渐强渐强渐强渐强渐强渐强渐强渐强渐强渐强", "");
    ASSERT_NE(chinese, nullptr);
    EXPECT_EQ(chinese->surface, "渐强渐强渐强渐强渐强渐强渐强渐强");
    EXPECT_FALSE(chinese->source_span.has_value());
}

TEST_F(MusicAnnotateHandlerTest, CancelOrABlankAnnotationMintsNothing) {
    EXPECT_EQ(run(context(1), "cresc.", "", false), nullptr);
    EXPECT_EQ(run(context(1), " \u3000\n ", "a note alone"), nullptr);
    // Clearing an existing annotation leaves it as it was.
    EXPECT_EQ(run(context(2, existing("dolce", "")), "", ""), nullptr);
    EXPECT_EQ(dialogs_, 3);
    OverrideContext word = context(1);
    word.payload = kelvara::ir::InlinePtr(std::make_shared<kelvara::ir::Word>("cresc"));
    EXPECT_EQ(run(word, "cresc.", ""), nullptr);
    EXPECT_EQ(dialogs_, 3);
}

TEST_F(MusicAnnotateHandlerTest, AnExistingAnnotationSeedsItsTextOnlyWhenItIsText) {
    const OverridePtr edited = run(context(2, existing("dolce", "asked by the teacher")),
                                   "dolce e legato", "asked by the teacher");
    ASSERT_NE(edited, nullptr);
    EXPECT_EQ(shown_text_, "dolce");
    EXPECT_EQ(shown_note_, "asked by the teacher");
    for (const Json& stored : {Json(), Json(7)}) {
        run(context(2, existing(stored, "kept")), "", "", false);
        EXPECT_EQ(shown_text_, "");
        EXPECT_EQ(shown_note_, "kept");
    }
    // From the overrides pane the payload is the score block; the override's
    // anchor names the note.
    OverrideContext from_pane = context(2, existing("dolce", ""));
    from_pane.payload = doc_.blocks[0];
    const OverridePtr again = run(from_pane, "dolce", "");
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(shown_descriptor_);
    EXPECT_EQ(again->payload.at("anchor").at("element_index"), 2);
}

}  // namespace
