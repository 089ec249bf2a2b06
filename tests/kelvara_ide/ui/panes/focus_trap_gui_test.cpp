#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <vector>

#include "kelvara_ide/ui/panes/focus_trap.hpp"

namespace {

using namespace kelvara_ide::ui::panes;

// A text pane as the studio builds them: the mixin, and the Tab guard first
// in its key handling.
class TrappedTextPane : public FocusTrapMixin<QPlainTextEdit> {
  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (tab_trapped_for_text_pane(this, event)) return;
        QPlainTextEdit::keyPressEvent(event);
    }
};

// A pane between two other tab stops of one window, so that a Tab that
// escapes lands somewhere visible.
class FocusIsland : public ::testing::Test {
  protected:
    void place(QWidget* pane) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(before);
        layout->addWidget(pane);
        layout->addWidget(after);
        window.show();
        QApplication::setActiveWindow(&window);
        pane->setFocus(Qt::OtherFocusReason);
    }
    bool active() const { return QApplication::activeWindow() == &window; }

    // Every way of pressing Tab backwards or forwards.
    void expect_tabs_stay_in(QWidget* pane) {
        struct Press {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
        };
        const std::vector<Press> presses = {{Qt::Key_Tab, Qt::NoModifier},
                                            {Qt::Key_Backtab, Qt::ShiftModifier},
                                            {Qt::Key_Backtab, Qt::NoModifier},
                                            {Qt::Key_Tab, Qt::ShiftModifier}};
        for (const Press& press : presses) {
            QTest::keyClick(QApplication::focusWidget(), press.key, press.modifiers);
            EXPECT_EQ(QApplication::focusWidget(), pane)
                << "key " << press.key << " modifiers " << press.modifiers;
        }
    }

    QWidget window;
    QLineEdit* before = new QLineEdit;
    QLineEdit* after = new QLineEdit;
};

TEST_F(FocusIsland, AnUntrappedReadOnlyEditLetsTabOutWhichIsWhatTheTrapPrevents) {
    auto* plain = new QPlainTextEdit;
    plain->setReadOnly(true);
    place(plain);
    if (!active()) GTEST_SKIP() << "no window activation here";
    ASSERT_EQ(QApplication::focusWidget(), plain);
    QTest::keyClick(plain, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), plain);
}

TEST_F(FocusIsland, TabAndShiftTabStayInATreePane) {
    auto* tree = new FocusTrapMixin<QTreeWidget>;
    for (int i = 0; i < 3; ++i) new QTreeWidgetItem(tree, QStringList{QString::number(i)});
    tree->setCurrentItem(tree->topLevelItem(1));
    place(tree);
    if (!active()) GTEST_SKIP() << "no window activation here";
    ASSERT_EQ(QApplication::focusWidget(), tree);
    expect_tabs_stay_in(tree);
}

TEST_F(FocusIsland, TabAndShiftTabStayInAListPane) {
    auto* list = new FocusTrapMixin<QListWidget>;
    list->addItems({"a", "b"});
    place(list);
    if (!active()) GTEST_SKIP() << "no window activation here";
    expect_tabs_stay_in(list);
}

TEST_F(FocusIsland, AReadOnlyTextPaneSwallowsTabAndInsertsNothing) {
    auto* pane = new TrappedTextPane;
    pane->setPlainText("⠃⠗⠇");
    pane->setReadOnly(true);
    place(pane);
    if (!active()) GTEST_SKIP() << "no window activation here";
    expect_tabs_stay_in(pane);
    EXPECT_EQ(pane->toPlainText(), "⠃⠗⠇");
}

TEST_F(FocusIsland, AnEditableTextPaneInsertsATabAndSwallowsItOnceReadOnly) {
    auto* pane = new TrappedTextPane;
    place(pane);
    if (!active()) GTEST_SKIP() << "no window activation here";
    QTest::keyClicks(pane, "a");
    QTest::keyClick(pane, Qt::Key_Tab);
    QTest::keyClicks(pane, "b");
    EXPECT_EQ(pane->toPlainText(), "a\tb");
    EXPECT_EQ(QApplication::focusWidget(), pane);
    QTest::keyClick(pane, Qt::Key_Backtab, Qt::ShiftModifier);
    QTest::keyClick(pane, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), pane);
    EXPECT_EQ(pane->toPlainText(), "a\tb");

    pane->setReadOnly(true);
    expect_tabs_stay_in(pane);
    EXPECT_EQ(pane->toPlainText(), "a\tb");
}

TEST(TabTrappedForTextPane, OnlyTabKeysOnAReadOnlyEditAreSwallowed) {
    QPlainTextEdit edit;
    struct Case {
        bool read_only;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool trapped;
    };
    const std::vector<Case> cases = {
        {true, Qt::Key_Tab, Qt::NoModifier, true},
        {true, Qt::Key_Tab, Qt::ControlModifier, true},
        {true, Qt::Key_Tab, Qt::AltModifier | Qt::ShiftModifier, true},
        {true, Qt::Key_Backtab, Qt::ShiftModifier, true},
        {true, Qt::Key_Backtab, Qt::NoModifier, true},
        {true, Qt::Key_A, Qt::NoModifier, false},
        {true, Qt::Key_Return, Qt::NoModifier, false},
        {true, Qt::Key_F6, Qt::NoModifier, false},
        {false, Qt::Key_Tab, Qt::NoModifier, false},
        {false, Qt::Key_Tab, Qt::ControlModifier, false},
        {false, Qt::Key_A, Qt::NoModifier, false},
        // Nothing to insert, and left alone it would carry the focus out.
        {false, Qt::Key_Backtab, Qt::ShiftModifier, true},
        {false, Qt::Key_Backtab, Qt::NoModifier, true},
    };
    for (const Case& item : cases) {
        edit.setReadOnly(item.read_only);
        QKeyEvent event(QEvent::KeyPress, item.key, item.modifiers);
        event.ignore();
        EXPECT_EQ(tab_trapped_for_text_pane(&edit, &event), item.trapped)
            << item.read_only << " " << item.key << " " << item.modifiers;
        EXPECT_EQ(event.isAccepted(), item.trapped);
    }
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    EXPECT_FALSE(tab_trapped_for_text_pane(nullptr, &tab));
}

}  // namespace
