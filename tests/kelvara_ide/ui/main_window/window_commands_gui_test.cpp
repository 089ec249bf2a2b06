// The built-in palette commands over a real main window: their order, their
// enabled tests, that they run the window's own menu actions, the layout
// switches, and the source commands (normalization, formulas) editing the
// source pane as one undo step each.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextCursor>
#include <algorithm>
#include <string>
#include <vector>

#include "kelvara_ide/core/commands.hpp"
#include "kelvara_ide/core/profiles.hpp"
#include "kelvara_ide/ui/dialogs/command_palette.hpp"
#include "kelvara_ide/ui/dialogs/math_source_editor.hpp"
#include "kelvara_ide/ui/dialogs/normalize_review.hpp"
#include "kelvara_ide/ui/features/layout_state.hpp"
#include "kelvara_ide/ui/plugins/commands/builtin/file.hpp"
#include "kelvara_ide/ui/plugins/commands/builtin/math.hpp"
#include "kelvara_ide/ui/plugins/commands/builtin/modules.hpp"
#include "kelvara_ide/ui/plugins/commands/builtin/normalize.hpp"
#include "support/prompt_fake.hpp"
#include "window_fixture.hpp"

namespace {

namespace core = kelvara_ide::core;
namespace mw = kelvara_ide::ui::main_window;
namespace builtin = kelvara_ide::ui::plugins::commands::builtin;
namespace dialogs = kelvara_ide::ui::dialogs;
using kelvara_ide::ui::panes::builtin::SourcePane;
using kelvara_test::WindowTest;

class CommandsTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        saved_ = core::command_registry().snapshot();
        core::command_registry().clear();
        core::discover_builtin_commands(builtin::builtin_command_module_table());
    }
    void TearDown() override {
        WindowTest::TearDown();
        core::command_registry().restore(saved_);
    }

    mw::MainWindow& shown_window() {
        mw::MainWindow& w = make_window();
        w.show();
        return w;
    }
    static SourcePane& source(mw::DocumentSession& doc) {
        return *qobject_cast<SourcePane*>(doc.panes().at("source"));
    }
    static void put_caret(SourcePane& pane, std::int64_t caret) {
        QTextCursor cursor = pane.textCursor();
        cursor.setPosition(static_cast<int>(SourcePane::cp_to_u16(pane.toPlainText(), caret)));
        pane.setTextCursor(cursor);
    }
    // The titles the palette lists for `query`, in order.
    QStringList palette_titles(const QString& query) {
        dialogs::CommandPaletteDialog palette(&window());
        palette.search_field()->setText(query);
        QStringList out;
        for (int i = 0; i < palette.command_list()->count(); ++i) {
            out << palette.command_list()->item(i)->text().section(QStringLiteral("  \u2014  "), 0,
                                                                   0);
        }
        return out;
    }
    static bool enabled(const std::string& id, QObject* window) {
        const auto command = core::command_registry().get(id);
        if (!command) return false;
        if (!command->is_enabled) return true;
        try {
            return command->is_enabled(window);
        } catch (...) {
            return false;
        }
    }
    static void run(const std::string& id, QObject* window) {
        core::command_registry().get(id)->callback(window);
    }

    core::CommandSnapshot saved_;
};

TEST_F(CommandsTest, RegistrationFollowsTheMenusThenTheSourceCommands) {
    std::vector<std::string> ids;
    for (const auto& command : core::command_registry().all()) ids.push_back(command.command_id);
    const std::vector<std::string> profiles = core::list_profiles();
    ASSERT_GE(ids.size(), 36U + profiles.size());
    EXPECT_EQ(ids[0], "file.new");
    EXPECT_EQ(ids[9], "file.merge_tabs");
    EXPECT_EQ(ids[10], "edit.undo");
    EXPECT_EQ(ids[17], "edit.replace");
    EXPECT_EQ(ids[18], "view.focus_source");
    EXPECT_EQ(ids[23], "navigate.prev_heading");
    EXPECT_EQ(ids[26], "tools.settings");
    EXPECT_EQ(ids[29], "help.check_updates");
    EXPECT_EQ(ids[35], "tools.cycle_page_number_position");
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        EXPECT_EQ(ids[36 + i], "tools.profile." + profiles[i]);
    }
    const std::vector<std::string> tail(
        ids.begin() + static_cast<std::ptrdiff_t>(36 + profiles.size()), ids.end());
    EXPECT_TRUE(std::find(tail.begin(), tail.end(), "tools.normalize_source") != tail.end());
    EXPECT_EQ(tail.back(), "source.edit_formula");
    EXPECT_EQ(core::command_registry().get("help.check_updates")->category(), "Help");
}

TEST_F(CommandsTest, ShortcutsChineseKeywordsAndInitialsFindTheirCommands) {
    shown_window();
    EXPECT_EQ(palette_titles("ctrl+shift+o").value(0), QStringLiteral("Go to heading…"));
    EXPECT_EQ(palette_titles("词库").value(0), QStringLiteral("Manage My Dictionary…"));
    EXPECT_EQ(palette_titles("kvr").value(0), QStringLiteral("Save as…"));
    const QStringList exit = palette_titles("exit");
    EXPECT_TRUE(exit.contains(QStringLiteral("Close tab")));
    EXPECT_TRUE(exit.contains(QStringLiteral("Quit")));
    if (core::command_registry().get("tools.profile.cn_current")) {
        EXPECT_EQ(QString::fromStdString(
                      core::command_registry().get("tools.profile.cn_current")->title()),
                  QStringLiteral("Switch to Current Chinese braille profile"));
    }
}

TEST_F(CommandsTest, RowsCarryTheMenuShortcutAsTheirDescription) {
    mw::MainWindow& w = shown_window();
    dialogs::CommandPaletteDialog palette(&w);
    palette.search_field()->setText("Go to heading");
    ASSERT_GE(palette.command_list()->count(), 1);
    const QString expected =
        w.window_actions().goto_heading_action->shortcut().toString(QKeySequence::NativeText);
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(palette.command_list()->item(0)->data(Qt::AccessibleDescriptionRole).toString(),
              expected);
}

TEST_F(CommandsTest, SaveIsOfferedOnceThereIsSomethingToSave) {
    mw::MainWindow& w = shown_window();
    EXPECT_FALSE(enabled("file.save", &w));
    type_into(session_at(0), "x");
    EXPECT_TRUE(enabled("file.save", &w));
}

TEST_F(CommandsTest, TabCommandsNeedTwoBrailleDocumentsAndExportACompile) {
    mw::MainWindow& w = shown_window();
    EXPECT_FALSE(enabled("file.export", &w) && !w.controller().last_snapshot());
    w.new_graphic_tab({.activate = false});
    EXPECT_FALSE(enabled("file.next_tab", &w));
    EXPECT_FALSE(enabled("file.merge_tabs", &w));
    w.new_tab(std::nullopt, {.activate = false});
    EXPECT_TRUE(enabled("file.next_tab", &w));
    EXPECT_TRUE(enabled("file.prev_tab", &w));
    EXPECT_TRUE(enabled("file.merge_tabs", &w));
    type_into(session_at(0), "# T\n\ntext");
    mw::active_braille_session(w).wait_for_running_compile();
    ASSERT_TRUE(
        kelvara_test::spin_until([&] { return w.controller().last_snapshot() != nullptr; }));
    EXPECT_TRUE(enabled("file.export", &w));
}

TEST_F(CommandsTest, ThePaletteRunsTheWindowsOwnMenuAction) {
    mw::MainWindow& w = shown_window();
    int fired = 0;
    QObject::connect(w.window_actions().focus_ir_action().data(), &QAction::triggered,
                     [&] { ++fired; });
    kelvara_test::ScopedPrompt prompt([&](QDialog& dialog) {
        auto* palette = qobject_cast<dialogs::CommandPaletteDialog*>(&dialog);
        if (palette == nullptr) return static_cast<int>(QDialog::Rejected);
        palette->search_field()->setText("ctrl+2");
        QTest::keyClick(palette->search_field(), Qt::Key_Return);
        return palette->result();
    });
    w.window_actions().command_palette_action->trigger();
    EXPECT_EQ(fired, 1);
}

TEST_F(CommandsTest, LayoutSwitchesFlipTheMenuAndCycleTheCorners) {
    mw::MainWindow& w = shown_window();
    QAction* numbers = w.window_actions().toggle_page_numbers_action;
    const bool start = w.layout_state().show_page_numbers();
    run("tools.toggle_page_numbers", &w);
    EXPECT_EQ(w.layout_state().show_page_numbers(), !start);
    EXPECT_EQ(numbers->isChecked(), !start);
    run("tools.toggle_page_numbers", &w);
    EXPECT_EQ(w.layout_state().show_page_numbers(), start);
    EXPECT_EQ(numbers->isChecked(), start);

    w.layout_state().set_page_number_position("top-right");
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        run("tools.cycle_page_number_position", &w);
        seen.push_back(w.layout_state().page_number_position());
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"top-left", "bottom-right", "bottom-left", "top-right"}));
    EXPECT_FALSE(std::filesystem::exists(prefs_path()) &&
                 std::filesystem::file_size(prefs_path()) == 0);
}

TEST_F(CommandsTest, SourceCommandsAreOffWithoutAnEditableSource) {
    mw::MainWindow& w = shown_window();
    EXPECT_FALSE(enabled("tools.normalize_source", &w));  // empty source
    EXPECT_TRUE(enabled("source.insert_formula", &w));
    EXPECT_FALSE(enabled("source.edit_formula", &w));
    SourcePane& pane = source(session_at(0));
    pane.setPlainText("汉,字");
    EXPECT_TRUE(enabled("tools.normalize_source", &w));
    pane.set_editable(false);
    EXPECT_FALSE(enabled("tools.normalize_source", &w));
    EXPECT_FALSE(enabled("source.insert_formula", &w));
    pane.set_editable(true);
    mw::DocumentSession* graphic = w.new_graphic_tab();
    ASSERT_NE(graphic, nullptr);
    EXPECT_FALSE(enabled("tools.normalize_source", &w));
    EXPECT_FALSE(enabled("source.insert_formula", &w));
    EXPECT_FALSE(enabled("source.edit_formula", &w));
    // The palette renders over a graphic tab without failing.
    EXPECT_GT(palette_titles("").size(), 0);
}

TEST_F(CommandsTest, ANormalizeBatchOfThreeEditsRevertsWithOneUndo) {
    mw::MainWindow& w = shown_window();
    SourcePane& pane = source(session_at(0));
    const std::string before = "𠀀汉,字\u200B ＡＢ";
    pane.setPlainText(QString::fromStdString(before));
    int edited = 0;
    QObject::connect(&pane, &SourcePane::text_edited, [&] { ++edited; });
    int dialogs_seen = 0;
    kelvara_test::ScopedPrompt prompt([&](QDialog& dialog) {
        auto* review = qobject_cast<dialogs::NormalizeDialog*>(&dialog);
        if (review == nullptr) return static_cast<int>(QDialog::Rejected);
        ++dialogs_seen;
        EXPECT_EQ(review->list()->count(), 3);
        review->select_all_button()->click();
        review->apply_button()->click();
        EXPECT_EQ(review->status_label()->text(),
                  QStringLiteral("Normalized 3 spot(s) (undo with Ctrl+Z in the source pane)"));
        return static_cast<int>(QDialog::Rejected);
    });
    edited = 0;
    run("tools.normalize_source", &w);
    EXPECT_EQ(dialogs_seen, 1);
    EXPECT_EQ(pane.plain_text(), "𠀀汉，字 AB");
    EXPECT_EQ(edited, 1);
    pane.setFocus();
    QTest::keyClick(&pane, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(pane.plain_text(), before);
}

TEST_F(CommandsTest, InsertAndEditFormulaWriteThroughTheSourceUndo) {
    mw::MainWindow& w = shown_window();
    SourcePane& pane = source(session_at(0));
    pane.setPlainText(QStringLiteral("𠀀 x"));
    put_caret(pane, 2);
    QString typed = QStringLiteral("  a^2  ");
    kelvara_test::ScopedPrompt prompt([&](QDialog& dialog) {
        auto* editor = qobject_cast<dialogs::MathSourceEditorDialog*>(&dialog);
        if (editor == nullptr) return static_cast<int>(QDialog::Rejected);
        editor->source_edit()->setPlainText(typed);
        return static_cast<int>(QDialog::Accepted);
    });
    run("source.insert_formula", &w);
    EXPECT_EQ(pane.plain_text(), "𠀀 $a^2$x");
    put_caret(pane, 4);
    ASSERT_TRUE(enabled("source.edit_formula", &w));
    typed = QStringLiteral("b$c");
    run("source.edit_formula", &w);
    EXPECT_EQ(pane.plain_text(), "𠀀 $a^2$x");
    EXPECT_EQ(w.statusBar()->currentMessage(),
              QStringLiteral("A formula can't contain $ or a newline; insert cancelled"));
    typed = QStringLiteral("b_1");
    run("source.edit_formula", &w);
    EXPECT_EQ(pane.plain_text(), "𠀀 $b_1$x");
    pane.setFocus();
    QTest::keyClick(&pane, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(pane.plain_text(), "𠀀 $a^2$x");
    put_caret(pane, 0);
    run("source.edit_formula", &w);
    EXPECT_EQ(w.statusBar()->currentMessage(),
              QStringLiteral("Cursor is not on a formula ($...$)"));
}

TEST_F(CommandsTest, InsertingIntoAnEmptySourceOrOverASelection) {
    mw::MainWindow& w = shown_window();
    SourcePane& pane = source(session_at(0));
    QString typed = QStringLiteral("x+1");
    kelvara_test::ScopedPrompt prompt([&](QDialog& dialog) {
        auto* editor = qobject_cast<dialogs::MathSourceEditorDialog*>(&dialog);
        if (editor == nullptr) return static_cast<int>(QDialog::Rejected);
        EXPECT_EQ(editor->source_edit()->toPlainText().isEmpty(), typed == "x+1" || typed == "y");
        editor->source_edit()->setPlainText(typed);
        return static_cast<int>(QDialog::Accepted);
    });
    run("source.insert_formula", &w);
    EXPECT_EQ(pane.plain_text(), "$x+1$");
    pane.setPlainText(QStringLiteral("abcd"));
    QTextCursor cursor = pane.textCursor();
    cursor.setPosition(1);
    cursor.setPosition(3, QTextCursor::KeepAnchor);
    pane.setTextCursor(cursor);
    typed = QStringLiteral("y");
    run("source.insert_formula", &w);
    EXPECT_EQ(pane.plain_text(), "a$y$d");
    // Emptying the field never deletes the formula.
    put_caret(pane, 2);
    typed = QStringLiteral("   ");
    run("source.edit_formula", &w);
    EXPECT_EQ(pane.plain_text(), "a$y$d");
}

TEST_F(CommandsTest, QuitAsksAboutUnsavedTabsAndCancelKeepsTheWindow) {
    mw::MainWindow& w = shown_window();
    type_into(session_at(0), "unsaved");
    int asked = 0;
    kelvara_test::ScopedPrompt prompt([&](QDialog&) {
        ++asked;
        return static_cast<int>(QMessageBox::Cancel);
    });
    run("file.quit", &w);
    EXPECT_GE(asked, 1);
    EXPECT_TRUE(w.isVisible());
}

TEST_F(CommandsTest, EachProfileRowSwitchesToItsOwnProfile) {
    mw::MainWindow& w = shown_window();
    const std::vector<std::string> profiles = core::list_profiles();
    ASSERT_GE(profiles.size(), 2U);
    const std::string current = w.pipeline()->profile();
    std::string other;
    for (const auto& name : profiles) {
        if (name != current) {
            other = name;
            break;
        }
    }
    ASSERT_FALSE(other.empty());
    w.statusBar()->clearMessage();
    run("tools.profile." + current, &w);
    EXPECT_EQ(w.pipeline()->profile(), current);
    EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty());
    run("tools.profile." + other, &w);
    EXPECT_EQ(w.pipeline()->profile(), other);
    // A name without a title of its own is listed under that name.
    const auto row = core::command_registry().get("tools.profile." + other);
    ASSERT_TRUE(row.has_value());
    if (other != "cn_current" && other != "cn_ncb") {
        EXPECT_EQ(row->title(), other);
    }
}

}  // namespace
