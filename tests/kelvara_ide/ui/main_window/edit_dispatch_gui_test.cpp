// Edit commands go to the focused widget: clipboard slots by name, undo and
// redo through the widget's own history before the override stack (a step of
// the stack said aloud, naming an override's change, kind and word), and one
// shared find-and-replace dialog over the focused editor.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeWidget>
#include <QUndoCommand>
#include <QUndoStack>
#include <string>

#include "kelvara_ide/ui/controllers/commands.hpp"
#include "kelvara_ide/ui/dialogs/find_replace_dialog.hpp"
#include "kelvara_ide/ui/main_window/edit_dispatch.hpp"
#include "kelvara_ide/ui/panes/builtin/source.hpp"
#include "support/fake_window_context.hpp"
#include "support/studio_scopes.hpp"

namespace {

namespace mw = kelvara_ide::ui::main_window;

// Counts its own undo and redo.
class CountingCommand : public QUndoCommand {
  public:
    explicit CountingCommand(int& value) : value_(value) {}
    void redo() override { ++value_; }
    void undo() override { --value_; }

  private:
    int& value_;
};

class EditDispatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto* central = new QWidget(&ctx_.window());
        auto* layout = new QHBoxLayout(central);
        ctx_.window().setCentralWidget(central);
        source_ = new QPlainTextEdit(central);
        braille_ = new QTextEdit(central);
        braille_->setReadOnly(true);
        braille_->setPlainText(QString::fromUtf8("⠁⠃⠉ braille"));
        tree_ = new QTreeWidget(central);
        for (const char* row : {"a", "b"}) new QTreeWidgetItem(tree_, QStringList{row});
        tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
        line_ = new QLineEdit(central);
        for (QWidget* w : {static_cast<QWidget*>(source_), static_cast<QWidget*>(braille_),
                           static_cast<QWidget*>(tree_), static_cast<QWidget*>(line_)}) {
            layout->addWidget(w);
        }
        kelvara_test::FakeTab braille_tab;
        braille_tab.session = kelvara_test::session_token(0);
        braille_tab.undo_stack->push(new CountingCommand(overrides_));  // overrides_ == 1
        ctx_.add_tab(std::move(braille_tab));
        kelvara_test::FakeTab graphic_tab;
        graphic_tab.braille = false;
        graphic_tab.session = kelvara_test::session_token(1);
        ctx_.add_tab(std::move(graphic_tab));
        ctx_.active = 0;
        ctx_.window().show();
        QApplication::setActiveWindow(&ctx_.window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(&ctx_.window()));
    }

    void focus(QWidget* widget) {
        widget->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), widget);
    }
    QString last_status() const {
        return ctx_.reported.empty() ? QString() : ctx_.reported.back().message;
    }

    kelvara_test::ScopedLocale locale_{"en_US"};
    kelvara_test::FakeWindowContext ctx_;
    int overrides_ = 0;
    QPlainTextEdit* source_ = nullptr;
    QTextEdit* braille_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QLineEdit* line_ = nullptr;
};

TEST_F(EditDispatchTest, UndoTakesTheEditorsOwnHistoryFirstThenTheOverrideStack) {
    mw::EditDispatch dispatch(ctx_);
    focus(source_);
    QTest::keyClicks(source_, "typed");
    dispatch.dispatch_undo();
    EXPECT_EQ(source_->toPlainText(), QString());
    EXPECT_EQ(overrides_, 1);
    // The editor's history is spent: the override change goes next.
    dispatch.dispatch_undo();
    EXPECT_EQ(overrides_, 0);
    // Redo: the editor first again.
    dispatch.dispatch_redo();
    EXPECT_EQ(source_->toPlainText(), QString("typed"));
    EXPECT_EQ(overrides_, 0);
    dispatch.dispatch_redo();
    EXPECT_EQ(overrides_, 1);
}

TEST_F(EditDispatchTest, UndoWhileALongSourceFillsInTakesTheTypingNotAnOverride) {
    // The source pane keeps the typing made during its fill outside the
    // widget's history, which stays empty until the whole text is in. (The
    // long texts are compared whole: a printed difference would fill memory.)
    auto* pane = new kelvara_ide::ui::panes::builtin::SourcePane(ctx_.window().centralWidget());
    ctx_.window().centralWidget()->layout()->addWidget(pane);
    pane->show();
    std::string text;
    for (int i = 0; text.size() < (std::size_t{2} << 20); ++i) {
        text += "Line " + std::to_string(i) + " 段落的文字。\n\n";
    }
    pane->set_text(text);
    ASSERT_TRUE(pane->filling());
    focus(pane);
    QTextCursor cursor(pane->document());
    cursor.setPosition(3);
    pane->setTextCursor(cursor);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QApplication::sendEvent(pane, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QApplication::sendEvent(pane, &release);
    std::string typed = text;
    typed.insert(typed.begin() + 3, 'x');
    ASSERT_TRUE(pane->plain_text() == typed);

    mw::EditDispatch dispatch(ctx_);
    dispatch.dispatch_undo();
    EXPECT_TRUE(pane->plain_text() == text);
    EXPECT_EQ(overrides_, 1);
    dispatch.dispatch_redo();
    EXPECT_TRUE(pane->plain_text() == typed);
    EXPECT_EQ(overrides_, 1);
}

TEST_F(EditDispatchTest, UndoElsewhereActsOnTheOverridesAndNotOnAGraphicTab) {
    mw::EditDispatch dispatch(ctx_);
    focus(line_);
    QTest::keyClicks(line_, "abc");
    dispatch.dispatch_undo();
    EXPECT_EQ(line_->text(), QString());
    EXPECT_EQ(overrides_, 1);  // the line edit had a step of its own

    focus(tree_);
    ctx_.active = 1;  // a graphic tab: no override stack
    dispatch.dispatch_undo();
    EXPECT_EQ(overrides_, 1);
    EXPECT_EQ(last_status(), QStringLiteral("Nothing to undo"));
    ctx_.active = 0;
    dispatch.dispatch_undo();
    EXPECT_EQ(overrides_, 0);
    dispatch.dispatch_undo();  // nothing left anywhere
    EXPECT_EQ(overrides_, 0);
    EXPECT_EQ(ctx_.reported.size(), 2U);
    EXPECT_EQ(last_status(), QStringLiteral("Nothing to undo"));
}

// Undo or redo with no step anywhere (the focused editor's history and the
// override stack both spent) says so, in the interface's language, where it
// said nothing and left the user unsure the key was taken.
TEST_F(EditDispatchTest, UndoOrRedoWithNothingLeftSaysSo) {
    struct Case {
        const char* locale;
        bool undo;
        const char* said;
    };
    const Case cases[] = {
        {"en_US", false, "Nothing to redo"},
        {"zh_CN", false, "没有可重做的操作"},
        {"en_US", true, "Nothing to undo"},
        {"zh_CN", true, "没有可撤销的操作"},
    };
    mw::EditDispatch dispatch(ctx_);
    ctx_.tabs[0].undo_stack->clear();
    for (QWidget* where : {static_cast<QWidget*>(line_), static_cast<QWidget*>(source_)}) {
        focus(where);
        for (const Case& c : cases) {
            kelvara_test::ScopedLocale locale(c.locale);
            ctx_.reported.clear();
            c.undo ? dispatch.dispatch_undo() : dispatch.dispatch_redo();
            ASSERT_EQ(ctx_.reported.size(), 1U) << c.locale;
            EXPECT_EQ(last_status(), QString::fromUtf8(c.said)) << c.locale;
            EXPECT_FALSE(ctx_.reported.back().assertive);
        }
    }
    EXPECT_EQ(overrides_, 1);  // the cleared stack's step was never undone
}

TEST_F(EditDispatchTest, EveryUndoAndRedoOfTheStackSaysWhatItUndidOrRedid) {
    namespace controllers = kelvara_ide::ui::controllers;
    kelvara_ide::domain::Override pinyin;
    pinyin.override_id = "ovr_1";
    pinyin.kind = "pinyin";
    pinyin.surface = "长江";
    kelvara_ide::domain::Override formula = pinyin;
    formula.override_id = "ovr_2";
    formula.kind = "math_source";
    formula.surface = "x+1";
    // Without a controller the steps change nothing; only their report shows.
    QUndoStack& stack = *ctx_.tabs[0].undo_stack;
    auto* merge = new QUndoCommand;
    merge->setText(QStringLiteral("Merge 2 tab(s)"));
    stack.push(merge);
    stack.push(new controllers::AddOverrideCommand(nullptr, pinyin));
    stack.push(new controllers::RemoveOverrideCommand(nullptr, formula));
    mw::EditDispatch dispatch(ctx_);
    focus(tree_);
    dispatch.dispatch_undo();
    EXPECT_EQ(last_status(), QString::fromUtf8("Undid deletion of formula override for 'x+1'"));
    dispatch.dispatch_undo();
    EXPECT_EQ(last_status(), QString::fromUtf8("Undid pinyin override for '长江'"));
    dispatch.dispatch_redo();
    EXPECT_EQ(last_status(), QString::fromUtf8("Redid pinyin override for '长江'"));
    dispatch.dispatch_undo();
    dispatch.dispatch_undo();
    EXPECT_EQ(last_status(), QStringLiteral("Undid Merge 2 tab(s)"));
    ASSERT_EQ(ctx_.reported.size(), 5U);
    EXPECT_FALSE(ctx_.reported.back().assertive);
}

// A deleted separator has no word of its own: its undo and redo name the
// words either side, where "Undid Add override" told nothing.
TEST_F(EditDispatchTest, TheUndoOfADeletedSeparatorNamesTheWordsEitherSide) {
    namespace controllers = kelvara_ide::ui::controllers;
    kelvara_ide::domain::Override gap;
    gap.override_id = "ovr_1";
    gap.kind = "delete_space";
    gap.payload = {{"left", "开发"}, {"right", "人员"}};
    kelvara_ide::domain::Override bare = gap;
    bare.override_id = "ovr_2";
    bare.payload = kelvara::core::Json::object();
    QUndoStack& stack = *ctx_.tabs[0].undo_stack;
    stack.push(new controllers::AddOverrideCommand(nullptr, gap));
    stack.push(new controllers::RemoveOverrideCommand(nullptr, bare));
    mw::EditDispatch dispatch(ctx_);
    focus(tree_);
    dispatch.dispatch_undo();
    EXPECT_EQ(last_status(), QStringLiteral("Undid Delete override"));  // nothing to name
    dispatch.dispatch_undo();
    EXPECT_EQ(last_status(), QString::fromUtf8("Undid delete-space override for '开发 人员'"));
    dispatch.dispatch_redo();
    EXPECT_EQ(last_status(), QString::fromUtf8("Redid delete-space override for '开发 人员'"));
}

TEST_F(EditDispatchTest, ClipboardCommandsGoToTheFocusedWidgetsOwnSlot) {
    mw::EditDispatch dispatch(ctx_);
    focus(tree_);
    dispatch.dispatch_clipboard_action("selectAll");
    EXPECT_EQ(tree_->selectedItems().size(), 2);
    dispatch.dispatch_clipboard_action("paste");  // a tree has none: nothing
    dispatch.dispatch_clipboard_action("noSuchSlot");

    focus(source_);
    source_->setPlainText("copy me");
    dispatch.dispatch_clipboard_action("selectAll");
    dispatch.dispatch_clipboard_action("cut");
    EXPECT_EQ(source_->toPlainText(), QString());
    dispatch.dispatch_clipboard_action("paste");
    EXPECT_EQ(source_->toPlainText(), QString("copy me"));
    EXPECT_TRUE(ctx_.reported.empty());
}

TEST_F(EditDispatchTest, FindOpensOneSharedDialogOverTheFocusedEditor) {
    mw::EditDispatch dispatch(ctx_);
    focus(tree_);
    dispatch.dispatch_find();
    EXPECT_EQ(last_status(), QString("Focus isn't in an editable text box; nothing to search."));
    EXPECT_EQ(dispatch.find_replace_dialog(), nullptr);

    // Find works on the read-only braille text; replace there only says so.
    focus(braille_);
    dispatch.dispatch_find();
    auto* dialog = dispatch.find_replace_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->target(), braille_);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), QString("Find"));
    EXPECT_FALSE(dialog->isModal());
    focus(braille_);
    dispatch.dispatch_replace();
    EXPECT_EQ(last_status(), QString("This text box is read-only; nothing was replaced."));
    EXPECT_EQ(dialog->windowTitle(), QString("Find"));

    // Focus in another editor retargets the same dialog, seeded from a
    // one-line selection.
    focus(source_);
    source_->setPlainText("alpha beta alpha");
    QTextCursor cursor = source_->textCursor();
    cursor.setPosition(0);
    cursor.setPosition(5, QTextCursor::KeepAnchor);
    source_->setTextCursor(cursor);
    dispatch.dispatch_replace();
    EXPECT_EQ(dispatch.find_replace_dialog(), dialog);
    EXPECT_EQ(dialog->target(), source_);
    EXPECT_EQ(dialog->windowTitle(), QString("Find and Replace"));
    EXPECT_EQ(dialog->find_field()->text(), QString("alpha"));
    EXPECT_EQ(dialog->focusWidget(), dialog->find_field());
    dialog->replace_field()->setText("gamma");
    EXPECT_EQ(dialog->replace_all(), 2);
    EXPECT_EQ(source_->toPlainText(), QString("gamma beta gamma"));

    // From outside any editor the kept dialog reopens on its editor.
    focus(tree_);
    dispatch.dispatch_find();
    EXPECT_EQ(dialog->target(), source_);
    EXPECT_EQ(dialog->windowTitle(), QString("Find"));
}

TEST_F(EditDispatchTest, AClosedTargetEditorLeavesNothingToSearch) {
    mw::EditDispatch dispatch(ctx_);
    auto* doomed = new QPlainTextEdit(ctx_.window().centralWidget());
    doomed->show();
    focus(doomed);
    dispatch.dispatch_find();
    ASSERT_NE(dispatch.find_replace_dialog(), nullptr);
    delete doomed;  // its tab closed
    focus(tree_);
    dispatch.dispatch_find();
    EXPECT_EQ(last_status(), QString("Focus isn't in an editable text box; nothing to search."));
    focus(source_);
    dispatch.dispatch_find();
    EXPECT_EQ(dispatch.find_replace_dialog()->target(), source_);
}

}  // namespace
