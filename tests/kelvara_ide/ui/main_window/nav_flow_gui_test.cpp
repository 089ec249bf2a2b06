// Heading navigation on a real window: next and previous heading in the
// source pane when it holds the focus, else in the IR pane; the boundary and
// a document without headings beep and say so; the picker jumps to a
// heading.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QStatusBar>
#include <QTest>

#include "kelvara_ide/ui/dialogs/goto_heading_dialog.hpp"
#include "kelvara_ide/ui/panes/builtin/ir.hpp"
#include "kelvara_ide/ui/panes/builtin/source.hpp"
#include "open_wait.hpp"
#include "tests/kelvara_ide/ui/main_window/window_flows_fixture.hpp"

namespace {

namespace mw = kelvara_ide::ui::main_window;
using kelvara_ide::ui::dialogs::GotoHeadingDialog;
using kelvara_ide::ui::panes::builtin::IrPane;
using kelvara_ide::ui::panes::builtin::SourcePane;

constexpr const char* DOC = "# One\n\nfirst text\n\n## Two\n\nsecond text\n\n### Three\n";

class NavFlowTest : public kelvara_test::FlowWindowTest {
  protected:
    mw::MainWindow& shown_window(const std::string& text) {
        mw::MainWindow& w = make_window();
        kelvara_test::open_and_wait(w, write("doc.md", text));
        mw::DocumentSession& doc = *w.active_doc();
        EXPECT_TRUE(kelvara_test::spin_until(
            [&] { return !doc.controller().is_busy() && doc.controller().last_snapshot(); }));
        w.show();
        QApplication::setActiveWindow(&w);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        source_ = qobject_cast<SourcePane*>(doc.panes().at("source"));
        ir_ = qobject_cast<IrPane*>(doc.panes().at("ir"));
        return w;
    }
    // The text of the IR pane's current top-level heading row, or empty.
    std::string current_heading() const {
        for (const auto& entry : ir_->heading_entries()) {
            if (entry.row == ir_->currentIndex()) return entry.text;
        }
        return {};
    }
    QString status(mw::MainWindow& w) { return w.statusBar()->currentMessage(); }

    SourcePane* source_ = nullptr;
    IrPane* ir_ = nullptr;
};

TEST_F(NavFlowTest, WithFocusInTheSourceTheCaretStepsBetweenHeadingLines) {
    mw::MainWindow& w = shown_window(DOC);
    ASSERT_NE(source_, nullptr);
    source_->setFocus(Qt::OtherFocusReason);
    QTextCursor start = source_->textCursor();
    start.setPosition(0);
    source_->setTextCursor(start);
    w.window_actions().next_heading_action->trigger();
    EXPECT_EQ(source_->cursor_offset(), 19);  // "## Two"
    w.window_actions().next_heading_action->trigger();
    EXPECT_EQ(source_->cursor_offset(), 40);  // "### Three"
    w.statusBar()->clearMessage();
    w.window_actions().next_heading_action->trigger();
    EXPECT_EQ(source_->cursor_offset(), 40);  // no wrap-around
    EXPECT_EQ(status(w), QString("No more headings"));
    w.window_actions().prev_heading_action->trigger();
    EXPECT_EQ(source_->cursor_offset(), 19);
}

TEST_F(NavFlowTest, ElsewhereTheIrPaneStepsBetweenHeadingRows) {
    mw::MainWindow& w = shown_window(DOC);
    ASSERT_NE(ir_, nullptr);
    mw::DocumentSession& doc = *w.active_doc();
    doc.panes().at("braille")->setFocus(Qt::OtherFocusReason);
    ir_->setCurrentIndex(QModelIndex());
    w.window_actions().prev_heading_action->trigger();  // none current: from the end
    EXPECT_EQ(current_heading(), "Three");
    ir_->setCurrentIndex(QModelIndex());
    w.window_actions().next_heading_action->trigger();  // none current: from the start
    EXPECT_EQ(current_heading(), "One");
    w.statusBar()->clearMessage();
    w.window_actions().prev_heading_action->trigger();
    EXPECT_EQ(current_heading(), "One");
    EXPECT_EQ(status(w), QString("No more headings"));
}

TEST_F(NavFlowTest, TheGoToHeadingPickerListsTheIrHeadingsAndJumps) {
    mw::MainWindow& w = shown_window(DOC);
    source_->setFocus(Qt::OtherFocusReason);  // the picker lists the IR headings all the same
    std::vector<QString> rows;
    answer_dialogs([&](QDialog& dialog) {
        auto* picker = qobject_cast<GotoHeadingDialog*>(&dialog);
        EXPECT_NE(picker, nullptr);
        if (picker == nullptr) return 0;
        for (int i = 0; i < picker->list()->count(); ++i)
            rows.push_back(picker->list()->item(i)->text());
        picker->filter_field()->setText("two");
        picker->pick_row(0);
        return picker->result();
    });
    w.window_actions().goto_heading_action->trigger();
    EXPECT_EQ(rows, (std::vector<QString>{"Level 1: One", "Level 2: Two", "Level 3: Three"}));
    EXPECT_EQ(current_heading(), "Two");

    // Esc leaves everything as it was.
    answer_dialogs([](QDialog&) { return static_cast<int>(QDialog::Rejected); });
    w.window_actions().goto_heading_action->trigger();
    EXPECT_EQ(current_heading(), "Two");
}

TEST_F(NavFlowTest, ADocumentWithoutHeadingsSaysSoAndOpensNoPicker) {
    mw::MainWindow& w = shown_window("just text\n\nmore text\n");
    answer_dialogs();
    w.window_actions().goto_heading_action->trigger();
    EXPECT_TRUE(asked_titles_.empty());
    EXPECT_EQ(status(w), QString("The document has no headings"));
    w.active_doc()->panes().at("ir")->setFocus(Qt::OtherFocusReason);
    w.window_actions().next_heading_action->trigger();
    EXPECT_EQ(status(w), QString("No more headings"));
}

TEST_F(NavFlowTest, OnAGraphicTabTheHeadingCommandsDoNothing) {
    mw::MainWindow& w = shown_window(DOC);
    w.new_graphic_tab();
    answer_dialogs();
    w.statusBar()->showMessage("before");
    w.goto_heading(true);
    w.open_goto_heading();
    EXPECT_EQ(status(w), QString("before"));
    EXPECT_TRUE(asked_titles_.empty());
}

}  // namespace
