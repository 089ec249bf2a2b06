// Formula rewrites through the window, for an inline formula and a display
// formula: the override made in the formula editor changes the braille as
// the math braille code writes the new formula, survives saving and
// reopening the project, is re-edited from the overrides pane as a new
// version, and a version brought back from the history viewer is in force.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>
#include <QUndoStack>
#include <memory>
#include <string>
#include <vector>

#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara_ide/core/override_handlers.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/controllers/commands.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/dialogs/math_source_editor.hpp"
#include "kelvara_ide/ui/dialogs/override_history.hpp"
#include "kelvara_ide/ui/panes/builtin/braille.hpp"
#include "kelvara_ide/ui/panes/builtin/overrides.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/modules.hpp"
#include "open_wait.hpp"
#include "support/handler_editor.hpp"
#include "tests/kelvara_ide/ui/main_window/window_flows_fixture.hpp"

namespace {

namespace domain = kelvara_ide::domain;
namespace mw = kelvara_ide::ui::main_window;
namespace builtin = kelvara_ide::ui::panes::builtin;
namespace ir = kelvara::ir;
using domain::Override;
using domain::OverrideStatus;
using kelvara_ide::core::OverrideContext;
using kelvara_test::FlowWindowTest;
using kelvara_test::spin_until;

std::string cell(std::string_view dots) {
    char32_t code = 0x2800;
    for (const char dot : dots) code |= char32_t(1) << (dot - '1');
    std::string out;
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
    return out;
}

// Latin letters carry the letter sign (dots 5-6); a superscript is opened by
// dots 4-5; a digit is the numeral sign (3-4-5-6) and a letter a to j.
const std::string LETTER_SIGN = cell("56");
const std::string SUPERSCRIPT = cell("45");
const std::string NUMERAL = cell("3456");
const std::string BLANK = cell("");
// The braille pane's layout opens every block with a two-cell indent.
const std::string INDENT = BLANK + BLANK;
const std::string A = LETTER_SIGN + cell("1");
const std::string B = LETTER_SIGN + cell("12");
const std::string X_SQUARED = LETTER_SIGN + cell("1346") + SUPERSCRIPT + NUMERAL + cell("12");
const std::string Y_CUBED = LETTER_SIGN + cell("13456") + SUPERSCRIPT + NUMERAL + cell("14");
const std::string X_CUBED = LETTER_SIGN + cell("1346") + SUPERSCRIPT + NUMERAL + cell("14");
const std::string Y_SQUARED = LETTER_SIGN + cell("13456") + SUPERSCRIPT + NUMERAL + cell("12");

// A paragraph with an inline formula, then a display formula.
constexpr const char* LESSON = "a $x^2$ b\n\n$$y^3$$\n";

class MathOverridesWindowTest : public FlowWindowTest {
  protected:
    void SetUp() override {
        FlowWindowTest::SetUp();
        saved_handlers_ = kelvara_ide::core::override_registry().snapshot();
        kelvara_ide::core::override_registry().clear();
        kelvara_ide::core::discover_builtin_override_handlers(
            kelvara_ide::ui::plugins::overrides::builtin::builtin_handler_module_table());
    }
    void TearDown() override {
        FlowWindowTest::TearDown();
        kelvara_ide::core::override_registry().restore(saved_handlers_);
    }

    mw::DocumentSession& open_lesson() {
        make_window();
        kelvara_test::open_and_wait(window(), write_bundle("lesson.kvr", {braille_doc(LESSON)}));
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

    // The braille pane's lines that hold more than blank cells.
    static std::vector<std::string> braille_lines(mw::DocumentSession& session) {
        settle(session);
        auto* pane = qobject_cast<builtin::BraillePane*>(session.panes().at("braille"));
        EXPECT_NE(pane, nullptr);
        std::vector<std::string> lines;
        if (pane == nullptr) return lines;
        for (const QString& line : pane->toPlainText().split('\n')) {
            if (!QString(line).remove(QChar(0x2800)).trimmed().isEmpty()) {
                lines.push_back(line.toStdString());
            }
        }
        return lines;
    }

    // The context the IR row of the inline formula, or of the display
    // formula block, gives the editor.
    static OverrideContext formula_context(mw::DocumentSession& session, bool display) {
        const auto& doc = *session.controller().last_snapshot()->ir;
        if (display) {
            EXPECT_EQ(doc.blocks.at(1)->kind(), ir::BlockKind::math_block);
            return OverrideContext{.payload = doc.blocks.at(1),
                                   .warning = std::nullopt,
                                   .block_path = {1},
                                   .surface = "",
                                   .source_span = std::nullopt};
        }
        const auto& inlines = doc.blocks.at(0)->inlines;
        for (std::size_t i = 0; i < inlines.size(); ++i) {
            if (inlines[i]->kind() != ir::InlineKind::math_inline) continue;
            return OverrideContext{.payload = inlines[i],
                                   .warning = std::nullopt,
                                   .block_path = {0, static_cast<std::int64_t>(i)},
                                   .surface = inlines[i]->surface,
                                   .source_span = inlines[i]->span};
        }
        ADD_FAILURE() << "no inline formula";
        return {};
    }

    // Every formula editor is answered with `latex` and OK.
    void answer_editor(const std::string& latex) {
        answer_dialogs([this, latex](QDialog& dialog) {
            auto* editor = qobject_cast<kelvara_ide::ui::dialogs::MathSourceEditorDialog*>(&dialog);
            if (editor == nullptr) return 0;
            ++editors_;
            seeded_.push_back(editor->source_edit()->toPlainText().toStdString());
            previewed_ = editor->preview_edit() != nullptr;
            editor->source_edit()->setPlainText(QString::fromStdString(latex));
            editor->ok_button()->click();
            return editor->result();
        });
    }

    std::optional<Override> make_from_row(mw::DocumentSession& session, bool display) {
        return kelvara_test::record_from_handler(session, window().dialog_parent(), "math_source",
                                                 formula_context(session, display));
    }

    void edit_from_pane(mw::DocumentSession& session, const std::string& override_id) {
        auto* pane = qobject_cast<builtin::OverridesPane*>(session.panes().at("overrides"));
        ASSERT_NE(pane, nullptr);
        const std::size_t before = session.controller().overrides().size();
        const int asked = editors_;
        Q_EMIT pane->edit_requested(override_id);
        ASSERT_TRUE(spin_until([&] { return editors_ > asked; }, 5000));
        ASSERT_TRUE(spin_until([&] { return session.controller().overrides().size() > before; }));
    }

    std::size_t restore_oldest(mw::DocumentSession& session, const std::string& override_id) {
        auto* pane = qobject_cast<builtin::OverridesPane*>(session.panes().at("overrides"));
        EXPECT_NE(pane, nullptr);
        std::size_t rows = 0;
        answer_dialogs([&](QDialog& dialog) {
            auto* history = qobject_cast<kelvara_ide::ui::dialogs::OverrideHistoryDialog*>(&dialog);
            if (history == nullptr) return 0;
            rows = static_cast<std::size_t>(history->versions()->topLevelItemCount());
            history->versions()->setCurrentItem(history->versions()->topLevelItem(0));
            history->restore_button()->click();
            return history->result();
        });
        pane->open_history_dialog(override_id);
        return rows;
    }

    static std::vector<Override> active(mw::DocumentSession& session) {
        std::vector<Override> found;
        for (const Override& record : session.controller().overrides()) {
            if (record.status == OverrideStatus::active) found.push_back(record);
        }
        return found;
    }

    int editors_ = 0;
    std::vector<std::string> seeded_;
    bool previewed_ = false;
    kelvara_ide::core::OverrideSnapshot saved_handlers_;
};

struct Case {
    const char* name;
    bool display;
    // The line of the braille the formula stands in, and that line before,
    // after the first rewrite and after the second.
    std::size_t line;
    std::string original;
    std::string rewritten;
    std::string edited;
    const char* first_latex;
    const char* second_latex;
};

TEST_F(MathOverridesWindowTest, AFormulaRewriteLandsInTheBrailleKeepsItsVersionsAndIsSaved) {
    const Case cases[] = {
        {"inline formula", false, 0, INDENT + A + BLANK + X_SQUARED + BLANK + B,
         INDENT + A + BLANK + Y_CUBED + BLANK + B, INDENT + A + BLANK + X_CUBED + BLANK + B, "y^3",
         "x^3"},
        {"display formula", true, 1, INDENT + Y_CUBED, INDENT + X_SQUARED, INDENT + Y_SQUARED,
         "x^2", "y^2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mw::DocumentSession& session = open_lesson();
        ASSERT_GT(braille_lines(session).size(), c.line);
        EXPECT_EQ(braille_lines(session)[c.line], c.original);

        answer_editor(c.first_latex);
        const auto first = make_from_row(session, c.display);
        ASSERT_TRUE(first.has_value());
        // The window's pipeline previews the formula being typed.
        EXPECT_TRUE(previewed_);
        EXPECT_EQ(first->payload.at("new_surface"), c.first_latex);
        EXPECT_EQ(braille_lines(session)[c.line], c.rewritten);

        // Re-edited from the overrides pane: seeded with the stored formula,
        // recorded as the next version.
        answer_editor(c.second_latex);
        edit_from_pane(session, first->override_id);
        EXPECT_EQ(seeded_.back(), c.first_latex);
        const auto now = active(session);
        ASSERT_EQ(now.size(), 1U);
        EXPECT_EQ(now[0].supersedes, first->override_id);
        EXPECT_EQ(braille_lines(session)[c.line], c.edited);

        // Saved and reopened, the version in force stays.
        const auto saved = scratch_.path() / "rewritten.kvr";
        window().write_kvr_bundle(session, saved);
        kelvara_test::open_and_wait(window(), saved, {.confirm_discard = false});
        mw::DocumentSession& reopened = *window().active_session();
        EXPECT_EQ(braille_lines(reopened)[c.line], c.edited);
        ASSERT_EQ(active(reopened).size(), 1U);

        // The first version brought back from the history is in force.
        EXPECT_EQ(restore_oldest(reopened, active(reopened)[0].override_id), 2U);
        const auto restored = active(reopened);
        ASSERT_EQ(restored.size(), 1U);
        EXPECT_EQ(restored[0].override_id, first->override_id);
        EXPECT_EQ(braille_lines(reopened)[c.line], c.rewritten);
        window_.reset();
    }
}

}  // namespace
