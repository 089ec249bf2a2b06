// Note corrections and annotations of a score, through the window: the
// override made in its editor changes the score's braille as the music
// braille code writes it, survives saving and reopening the project, is
// re-edited from the overrides pane as a new version, and a version brought
// back from the history viewer is the one in force.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>
#include <QUndoStack>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kelvara_ide/core/override_handlers.hpp"
#include "kelvara_ide/domain/domain.hpp"
#include "kelvara_ide/domain/override_chain.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/controllers/commands.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/dialogs/music_annotate_editor.hpp"
#include "kelvara_ide/ui/dialogs/music_element_editor.hpp"
#include "kelvara_ide/ui/dialogs/override_history.hpp"
#include "kelvara_ide/ui/panes/builtin/braille.hpp"
#include "kelvara_ide/ui/panes/builtin/overrides.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/modules.hpp"
#include "open_wait.hpp"
#include "support/handler_editor.hpp"
#include "support/musicxml_score.hpp"
#include "tests/kelvara_ide/ui/main_window/window_flows_fixture.hpp"

namespace {

namespace domain = kelvara_ide::domain;
namespace mw = kelvara_ide::ui::main_window;
namespace builtin = kelvara_ide::ui::panes::builtin;
using domain::Override;
using domain::OverrideStatus;
using kelvara_ide::core::OverrideContext;
using kelvara_test::FlowWindowTest;
using kelvara_test::ScoreNote;
using kelvara_test::spin_until;

// One braille cell from its dot numbers ("1456").
std::string cell(std::string_view dots) {
    char32_t code = 0x2800;
    for (const char dot : dots) code |= char32_t(1) << (dot - '1');
    std::string out;
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
    return out;
}
std::string cells(std::initializer_list<std::string_view> dots) {
    std::string out;
    for (const auto group : dots) out += cell(group);
    return out;
}

std::string blanks(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += cell("");
    return out;
}

// Music braille as the pane lays the score out at 40 cells: the part name
// "Piano" centred (capital sign 6, p i a n o), the time signature 4/4
// (number sign, upper 4, lower 4) centred on a line of its own, then the
// music line opening with measure number 1 (number sign, lower 1), a blank
// and the treble clef.
const std::string OPENING = blanks(17) + cells({"6", "1234", "24", "1", "1345", "135"}) + "\n" +
                            blanks(18) + cells({"3456", "145", "256"}) + "\n" +
                            cells({"3456", "2", "", "345", "34", "123"});
// Octave marks and quarter notes (the eighth-note letters with dot 6).
const std::string OCTAVE_4 = cell("5");
const std::string OCTAVE_5 = cell("46");
const std::string C_QUARTER = cell("1456");
const std::string D_QUARTER = cell("156");
const std::string E_QUARTER = cell("1246");
const std::string F_QUARTER = cell("12456");
const std::string G_QUARTER = cell("1256");
// A word expression: the word sign, the letters, and dot 3 closing a word
// of more than one letter.
const std::string WORD_SIGN = cell("345");

class MusicOverridesWindowTest : public FlowWindowTest {
  protected:
    void SetUp() override {
        FlowWindowTest::SetUp();
        domain::register_builtin_overrides();
        saved_handlers_ = kelvara_ide::core::override_registry().snapshot();
        kelvara_ide::core::override_registry().clear();
        kelvara_ide::core::discover_builtin_override_handlers(
            kelvara_ide::ui::plugins::overrides::builtin::builtin_handler_module_table());
    }
    void TearDown() override {
        FlowWindowTest::TearDown();
        kelvara_ide::core::override_registry().restore(saved_handlers_);
    }

    // A project of the C-D-E-F score opened in the window, compiled.
    mw::DocumentSession& open_score(const std::string& project_name = "score.kvr") {
        auto doc = braille_doc(kelvara_test::musicxml_score({{.number = "1",
                                                              .notes = {
                                                                  ScoreNote{.step = "C"},
                                                                  ScoreNote{.step = "D"},
                                                                  ScoreNote{.step = "E"},
                                                                  ScoreNote{.step = "F"},
                                                              }}}));
        doc.source_format = "musicxml";
        make_window();
        kelvara_test::open_and_wait(window(), write_bundle(project_name, {doc}));
        mw::DocumentSession& session = *window().active_session();
        settle(session);
        return session;
    }

    static void settle(mw::DocumentSession& session) {
        EXPECT_TRUE(spin_until([&] {
            return !session.controller().is_busy() && session.controller().last_snapshot() &&
                   session.controller().last_snapshot()->ir;
        }));
    }

    static std::string braille_of(mw::DocumentSession& session) {
        settle(session);
        auto* pane = qobject_cast<builtin::BraillePane*>(session.panes().at("braille"));
        EXPECT_NE(pane, nullptr);
        if (pane == nullptr) return {};
        // The pane frames the score with lines of blank cells.
        QStringList lines;
        for (const QString& line : pane->toPlainText().split('\n')) {
            if (!QString(line).remove(QChar(0x2800)).trimmed().isEmpty()) lines << line;
        }
        return lines.join('\n').toStdString();
    }

    // The context the IR tree's note row `index` gives an editor.
    static OverrideContext note_context(mw::DocumentSession& session, std::size_t index) {
        const auto rows = kelvara_test::note_rows(*session.controller().last_snapshot()->ir);
        EXPECT_LT(index, rows.size());
        return OverrideContext{.payload = std::get<kelvara::ir::InlinePtr>(rows.at(index).payload),
                               .warning = std::nullopt,
                               .block_path = {0},
                               .surface = "",
                               .source_span = std::nullopt};
    }

    // The handler of `kind` run from the row, its override recorded on the
    // tab's undo stack as the window's override flow records it.
    std::optional<Override> make_from_row(mw::DocumentSession& session, std::size_t index,
                                          const std::string& kind) {
        return kelvara_test::record_from_handler(session, window().dialog_parent(), kind,
                                                 note_context(session, index));
    }

    // The overrides pane's edit request, answered by the editor, committed.
    void edit_from_pane(mw::DocumentSession& session, const std::string& override_id) {
        auto* pane = qobject_cast<builtin::OverridesPane*>(session.panes().at("overrides"));
        ASSERT_NE(pane, nullptr);
        const std::size_t before = session.controller().overrides().size();
        const int asked = editors_;
        Q_EMIT pane->edit_requested(override_id);
        // The editor opens on the next turn of the event loop.
        ASSERT_TRUE(spin_until([&] { return editors_ > asked; }, 5000));
        ASSERT_TRUE(spin_until([&] { return session.controller().overrides().size() > before; }));
    }

    // The history of `override_id` as the overrides pane shows it, its first
    // (oldest) version restored through the viewer's button.
    std::vector<std::string> restore_oldest(mw::DocumentSession& session,
                                            const std::string& override_id) {
        auto* pane = qobject_cast<builtin::OverridesPane*>(session.panes().at("overrides"));
        EXPECT_NE(pane, nullptr);
        std::vector<std::string> rows;
        answer_dialogs([&](QDialog& dialog) {
            auto* history = qobject_cast<kelvara_ide::ui::dialogs::OverrideHistoryDialog*>(&dialog);
            if (history == nullptr) return 0;
            QTreeWidget* versions = history->versions();
            for (int i = 0; i < versions->topLevelItemCount(); ++i) {
                rows.push_back(versions->topLevelItem(i)->text(0).toStdString());
            }
            versions->setCurrentItem(versions->topLevelItem(0));
            history->restore_button()->click();
            return history->result();
        });
        pane->open_history_dialog(override_id);
        return rows;
    }

    static std::vector<Override> with_status(mw::DocumentSession& session, OverrideStatus status) {
        std::vector<Override> found;
        for (const Override& record : session.controller().overrides()) {
            if (record.status == status) found.push_back(record);
        }
        return found;
    }

    // Every note editor is answered with `choices`, every annotation editor
    // with `text`; other dialogs are rejected.
    void answer_editors(std::vector<std::pair<std::string, std::string>> choices,
                        std::string text = {}) {
        answer_dialogs([this, choices, text](QDialog& dialog) {
            if (auto* note =
                    qobject_cast<kelvara_ide::ui::dialogs::MusicElementEditorDialog*>(&dialog)) {
                ++editors_;
                for (const auto& [key, value] : choices) {
                    QComboBox* combo = note->combo(key);
                    combo->setCurrentIndex(combo->findData(QString::fromStdString(value)));
                }
                note->ok_button()->click();
                return note->result();
            }
            if (auto* annotation =
                    qobject_cast<kelvara_ide::ui::dialogs::MusicAnnotateEditorDialog*>(&dialog)) {
                ++editors_;
                annotation->text_edit()->setPlainText(QString::fromStdString(text));
                annotation->ok_button()->click();
                return annotation->result();
            }
            return 0;
        });
    }

    int editors_ = 0;
    kelvara_ide::core::OverrideSnapshot saved_handlers_;
};

TEST_F(MusicOverridesWindowTest, ANoteCorrectionChangesTheBrailleAndKeepsItsVersions) {
    mw::DocumentSession& session = open_score();
    ASSERT_EQ(braille_of(session),
              OPENING + OCTAVE_4 + C_QUARTER + D_QUARTER + E_QUARTER + F_QUARTER);

    // C becomes G: a fourth above the next D, in the same octave, so no
    // octave mark comes back before the D.
    answer_editors({{"step", "G"}});
    const auto first = make_from_row(session, 0, "music_element");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->surface, "C4");
    EXPECT_EQ(braille_of(session),
              OPENING + OCTAVE_4 + G_QUARTER + D_QUARTER + E_QUARTER + F_QUARTER);

    // Re-edited from the overrides pane, only the octave is touched: the
    // step change stays, and the D a seventh below now needs its mark.
    answer_editors({{"octave", "5"}});
    edit_from_pane(session, first->override_id);
    const auto active = with_status(session, OverrideStatus::active);
    ASSERT_EQ(active.size(), 1U);
    EXPECT_EQ(active[0].payload.at("changes").dump(), R"({"step":"G","octave":"5"})");
    EXPECT_EQ(active[0].supersedes, first->override_id);
    EXPECT_EQ(with_status(session, OverrideStatus::superseded).size(), 1U);
    EXPECT_EQ(braille_of(session),
              OPENING + OCTAVE_5 + G_QUARTER + OCTAVE_4 + D_QUARTER + E_QUARTER + F_QUARTER);

    // The history lists both versions; the first one brought back is the one
    // in force again.
    const auto versions = restore_oldest(session, active[0].override_id);
    EXPECT_EQ(versions.size(), 2U);
    const auto restored = with_status(session, OverrideStatus::active);
    ASSERT_EQ(restored.size(), 1U);
    EXPECT_EQ(restored[0].override_id, first->override_id);
    EXPECT_EQ(braille_of(session),
              OPENING + OCTAVE_4 + G_QUARTER + D_QUARTER + E_QUARTER + F_QUARTER);
}

TEST_F(MusicOverridesWindowTest, ANoteCorrectionSurvivesSavingAndReopening) {
    mw::DocumentSession& session = open_score();
    answer_editors({{"step", "G"}, {"octave", "5"}});
    const auto made = make_from_row(session, 0, "music_element");
    ASSERT_TRUE(made.has_value());
    const std::string corrected =
        OPENING + OCTAVE_5 + G_QUARTER + OCTAVE_4 + D_QUARTER + E_QUARTER + F_QUARTER;
    ASSERT_EQ(braille_of(session), corrected);

    const auto saved = scratch_.path() / "corrected.kvr";
    window().write_kvr_bundle(session, saved);
    kelvara_test::open_and_wait(window(), saved, {.confirm_discard = false});
    mw::DocumentSession& reopened = *window().active_session();
    EXPECT_EQ(braille_of(reopened), corrected);
    const auto active = with_status(reopened, OverrideStatus::active);
    ASSERT_EQ(active.size(), 1U);
    EXPECT_EQ(active[0].override_id, made->override_id);
    EXPECT_EQ(active[0].payload, made->payload);
}

TEST_F(MusicOverridesWindowTest, AnAnnotationIsBrailledBeforeItsNoteAndCanBeRewritten) {
    mw::DocumentSession& session = open_score();
    answer_editors({}, "cresc");
    const auto first = make_from_row(session, 1, "music_annotate");
    ASSERT_TRUE(first.has_value());
    // A word expression ends the octave context: the note after it takes its
    // octave mark again.
    const std::string cresc = WORD_SIGN + cells({"14", "1235", "15", "234", "14", "3"});
    EXPECT_EQ(braille_of(session), OPENING + OCTAVE_4 + C_QUARTER + cresc + OCTAVE_4 + D_QUARTER +
                                       E_QUARTER + F_QUARTER);

    // Rewritten from the overrides pane: the new text replaces the old one.
    answer_editors({}, "p");
    edit_from_pane(session, first->override_id);
    const auto active = with_status(session, OverrideStatus::active);
    ASSERT_EQ(active.size(), 1U);
    EXPECT_EQ(active[0].payload.at("text"), "p");
    const std::string piano = WORD_SIGN + cell("1234");
    EXPECT_EQ(braille_of(session), OPENING + OCTAVE_4 + C_QUARTER + piano + OCTAVE_4 + D_QUARTER +
                                       E_QUARTER + F_QUARTER);

    // Saved and reopened, the annotation in force stays.
    const auto saved = scratch_.path() / "annotated.kvr";
    window().write_kvr_bundle(session, saved);
    kelvara_test::open_and_wait(window(), saved, {.confirm_discard = false});
    mw::DocumentSession& reopened = *window().active_session();
    EXPECT_EQ(braille_of(reopened), OPENING + OCTAVE_4 + C_QUARTER + piano + OCTAVE_4 + D_QUARTER +
                                        E_QUARTER + F_QUARTER);

    // The first text brought back from the history is the one in force.
    const auto versions = restore_oldest(reopened, active[0].override_id);
    EXPECT_EQ(versions.size(), 2U);
    EXPECT_EQ(braille_of(reopened), OPENING + OCTAVE_4 + C_QUARTER + cresc + OCTAVE_4 + D_QUARTER +
                                        E_QUARTER + F_QUARTER);
}

}  // namespace
