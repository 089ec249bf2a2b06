// Menus opened from the keyboard start on their first enabled entry (from
// the mouse on none), menu entries offer their shortcut as the accelerator of
// their key binding, and a tree's row expanded or collapsed by a key says so
// (a programmatic expansion says nothing), a field reached by Tab
// selects its text only after its focus has been reported, a pane's context
// menu hangs under its pane for a screen reader, and the widget a menu hands
// the keyboard back to is reported focused again.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>

#include "kelvara_ide/ui/widgets/keyboard_speech.hpp"
#include "support/accessibility_capture.hpp"
#include "support/studio_scopes.hpp"

namespace {

using kelvara_ide::ui::widgets::speak_keyboard_moves;

class KeyboardSpeechTest : public ::testing::Test {
  protected:
    void SetUp() override {
        speak_keyboard_moves();
        auto* layout = new QVBoxLayout(&window);
        field = new QLineEdit(&window);
        layout->addWidget(field);
        tree = new QTreeWidget(&window);
        layout->addWidget(tree);
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // A menu whose first entry is a line and whose second is greyed: the
    // first a keyboard user can take is the third.
    QMenu* three_entry_menu() {
        auto* menu = new QMenu(&window);
        menu->addSeparator();
        menu->addAction(QStringLiteral("Greyed"))->setEnabled(false);
        QAction* save = menu->addAction(QStringLiteral("&Save"));
        save->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
        menu->addAction(QStringLiteral("Plain"));
        return menu;
    }

    kelvara_test::ScopedLocale locale{"en_US"};
    kelvara_test::AccessibilityCapture capture;
    QWidget window;
    QLineEdit* field = nullptr;
    QTreeWidget* tree = nullptr;
};

TEST_F(KeyboardSpeechTest, AMenuOpenedAfterAKeyStartsOnItsFirstEnabledEntry) {
    QMenu* menu = three_entry_menu();
    QTest::keyClick(field, Qt::Key_A);
    menu->popup(window.mapToGlobal(QPoint(10, 10)));
    QTRY_VERIFY_WITH_TIMEOUT(menu->activeAction() != nullptr, 5000);
    EXPECT_EQ(menu->activeAction(), menu->actions().at(2));
    menu->hide();
}

TEST_F(KeyboardSpeechTest, AMenuOpenedAfterTheMouseStartsOnNoEntry) {
    QMenu* menu = three_entry_menu();
    QTest::keyClick(field, Qt::Key_A);
    QTest::mouseClick(field, Qt::LeftButton);
    menu->popup(window.mapToGlobal(QPoint(10, 10)));
    QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 5000);
    // The activation would come on the event loop's next turn; give it two.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(menu->activeAction(), nullptr);
    menu->hide();
}

TEST_F(KeyboardSpeechTest, AMenuEntryOffersItsShortcutAsTheAcceleratorOfItsKeyBinding) {
    QMenu* menu = three_entry_menu();
    QAction* save = menu->actions().at(2);
    QAccessibleInterface* entry = QAccessible::queryAccessibleInterface(save);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->role(), QAccessible::MenuItem);
    EXPECT_EQ(entry->text(QAccessible::Name), QStringLiteral("Save"));
    ASSERT_NE(entry->actionInterface(), nullptr);
    const QStringList names = entry->actionInterface()->actionNames();
    ASSERT_EQ(names, QStringList{QAccessibleActionInterface::pressAction()});
    EXPECT_EQ(entry->actionInterface()->keyBindingsForAction(names.front()),
              (QStringList{QString(), QString(), QStringLiteral("Ctrl+S")}));
    // The entry is a child of its menu, where the menu says it is.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(menu);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(entry->parent()->object(), menu);
    EXPECT_EQ(face->indexOfChild(entry), 2);
    // Without a shortcut there is no binding; greyed entries offer no action.
    QAccessibleInterface* plain = QAccessible::queryAccessibleInterface(menu->actions().at(3));
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plain->actionInterface()->keyBindingsForAction(names.front()).isEmpty());
    QAccessibleInterface* greyed = QAccessible::queryAccessibleInterface(menu->actions().at(1));
    ASSERT_NE(greyed, nullptr);
    EXPECT_TRUE(greyed->state().disabled);
    EXPECT_TRUE(greyed->actionInterface()->actionNames().isEmpty());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(menu->actions().at(0))->role(),
              QAccessible::Separator);
}

TEST_F(KeyboardSpeechTest, ATreeRowExpandedOrCollapsedByAKeySaysSo) {
    auto* row = new QTreeWidgetItem(tree, QStringList{QStringLiteral("paragraph")});
    new QTreeWidgetItem(row, QStringList{QStringLiteral("word")});
    tree->setCurrentItem(row);
    tree->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(tree->hasFocus());
    capture.clear();
    QTest::keyClick(tree, Qt::Key_Right);
    ASSERT_TRUE(row->isExpanded());
    ASSERT_EQ(capture.announcements().size(), 1U);
    EXPECT_EQ(capture.announcements().back().text, QStringLiteral("expanded"));
    QTest::keyClick(tree, Qt::Key_Left);
    ASSERT_FALSE(row->isExpanded());
    ASSERT_EQ(capture.announcements().size(), 2U);
    EXPECT_EQ(capture.announcements().back().text, QStringLiteral("collapsed"));
    // A rebuild's expansion is no move of the user's, once the key's turn
    // of the event loop is over.
    QCoreApplication::processEvents();
    tree->expandAll();
    ASSERT_TRUE(row->isExpanded());
    EXPECT_EQ(capture.announcements().size(), 2U);
}

TEST_F(KeyboardSpeechTest, AFieldReachedByTabSelectsItsTextOnlyAfterItsFocusIsReported) {
    auto* replace = new QLineEdit(QStringLiteral("old"), &window);
    window.layout()->addWidget(replace);
    replace->show();
    QWidget::setTabOrder(field, replace);
    field->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(field->hasFocus());
    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_TRUE(replace->hasFocus());
    // The toolkit reports the focus once the focus change is over: by then
    // the field has made no caret or selection report of its own.
    EXPECT_FALSE(replace->hasSelectedText());
    // Tab still selects the field's text, as it always did.
    QTRY_VERIFY_WITH_TIMEOUT(replace->hasSelectedText(), 5000);
    EXPECT_EQ(replace->selectedText(), QStringLiteral("old"));
}

// A dialog's first field is focused by Tab order before its window is
// active, then focused again for another reason; a file dialog's proposed
// name must still be selected, so that typing replaces it.
TEST_F(KeyboardSpeechTest, AFieldLeftBeforeItsSelectionStillHasItsTextSelected) {
    auto* name = new QLineEdit(QStringLiteral("lesson.kvr"), &window);
    window.layout()->addWidget(name);
    name->show();
    QWidget::setTabOrder(field, name);
    field->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_TRUE(name->hasFocus());
    field->setFocus(Qt::OtherFocusReason);  // gone by the next turn of the event loop
    // The next turn: a zero timer set now fires after the field's own.
    bool turned = false;
    QTimer::singleShot(0, &window, [&turned] { turned = true; });
    QTRY_VERIFY_WITH_TIMEOUT(turned, 5000);
    name->setFocus(Qt::ActiveWindowFocusReason);
    ASSERT_TRUE(name->hasFocus());
    QTRY_VERIFY_WITH_TIMEOUT(name->hasSelectedText(), 5000);
    EXPECT_EQ(name->selectedText(), QStringLiteral("lesson.kvr"));
}

// A screen reader reads the row the focus returns to alone only when the
// closed menu's entry and that row share their pane; the toolkit hung every
// menu that is a window of its own under the application.
TEST_F(KeyboardSpeechTest, APanesContextMenuHangsUnderThePaneForAScreenReader) {
    auto* menu = new QMenu(tree);
    QAction* pinyin = menu->addAction(QStringLiteral("&Pinyin"));
    QMenu* more = menu->addMenu(QStringLiteral("More"));
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(menu);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::PopupMenu);
    ASSERT_NE(face->parent(), nullptr);
    EXPECT_EQ(face->parent()->object(), tree);
    ASSERT_EQ(face->childCount(), 2);
    QAccessibleInterface* entry = face->child(0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->object(), pinyin);
    EXPECT_EQ(entry->text(QAccessible::Name), QStringLiteral("Pinyin"));
    EXPECT_EQ(entry->parent()->object(), menu);
    EXPECT_EQ(face->indexOfChild(entry), 0);
    EXPECT_EQ(face->child(2), nullptr);
    // A submenu and a menu of the window itself keep the toolkit's places.
    QAccessibleInterface* sub = QAccessible::queryAccessibleInterface(more);
    ASSERT_NE(sub, nullptr);
    ASSERT_NE(sub->parent(), nullptr);
    EXPECT_EQ(sub->parent()->object(), more->menuAction());
    auto* windows_menu = new QMenu(&window);
    QAccessibleInterface* top = QAccessible::queryAccessibleInterface(windows_menu);
    ASSERT_NE(top, nullptr);
    ASSERT_NE(top->parent(), nullptr);
    EXPECT_EQ(top->parent()->object(), qApp);
}

// The toolkit hands the keyboard back from a closed menu with a focus-in it
// reports to no screen reader; a field is reported focused again, a view
// (which names its current row on every focus-in) is left to itself.
TEST_F(KeyboardSpeechTest, TheWidgetAMenuHandsTheKeyboardBackToIsReportedFocused) {
    for (QWidget* widget : {static_cast<QWidget*>(field), static_cast<QWidget*>(tree)}) {
        widget->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(widget->hasFocus());
        QMenu menu(widget);
        menu.addAction(QStringLiteral("Copy"));
        menu.popup(widget->mapToGlobal(QPoint(5, 5)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == &menu; }));
        capture.clear();
        menu.close();
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
        std::size_t reported = 0;
        for (const kelvara_test::SeenEvent& event : capture.events()) {
            if (event.type == QAccessible::Focus && event.object == widget) ++reported;
        }
        EXPECT_EQ(reported, widget == field ? 1U : 0U) << widget->metaObject()->className();
        EXPECT_TRUE(widget->hasFocus());
    }
}

}  // namespace
