#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/panes/context_menu.hpp"
#include "support/studio_scopes.hpp"

namespace {

using namespace kelvara_ide::ui::panes;
namespace i18n = kelvara_ide::i18n;

using Locale = kelvara_test::ScopedLocale;

QContextMenuEvent menu_event(QContextMenuEvent::Reason reason, QPoint pos) {
    return QContextMenuEvent(reason, pos, pos);
}

// Five rows (the third with a collapsed child) in a shown window, the pointer
// position far from every row in the keyboard cases.
class TreeTargetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 5; ++i) {
            rows.push_back(new QTreeWidgetItem(&tree, QStringList{QString("row %1").arg(i)}));
        }
        hidden_child = new QTreeWidgetItem(rows[2], QStringList{"child"});
        tree.resize(300, 400);
        tree.show();
    }

    QTreeWidget tree;
    std::vector<QTreeWidgetItem*> rows;
    QTreeWidgetItem* hidden_child = nullptr;
};

TEST_F(TreeTargetTest, AClickOnARowMakesItCurrentAndOpensAtTheClick) {
    tree.setCurrentItem(rows[0]);
    const QPoint click = tree.visualItemRect(rows[1]).center() + QPoint(7, 1);
    const QContextMenuEvent event = menu_event(QContextMenuEvent::Mouse, click);
    const auto [item, pos] = resolve_context_menu_target(&tree, &event);
    EXPECT_EQ(item, rows[1]);
    EXPECT_EQ(pos, click);
    EXPECT_EQ(tree.currentItem(), rows[1]);
}

TEST_F(TreeTargetTest, AClickBelowTheLastRowGivesNoRowAndKeepsTheCurrentOne) {
    tree.setCurrentItem(rows[3]);
    const QPoint below = tree.visualItemRect(rows[4]).bottomLeft() + QPoint(5, 40);
    const QContextMenuEvent event = menu_event(QContextMenuEvent::Mouse, below);
    const auto [item, pos] = resolve_context_menu_target(&tree, &event);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(pos, below);
    EXPECT_EQ(tree.currentItem(), rows[3]);
}

TEST_F(TreeTargetTest, FromTheKeyboardTheCurrentRowWinsWhereverThePointerIs) {
    tree.setCurrentItem(rows[2]);
    const QPoint pointer = tree.visualItemRect(rows[0]).center();
    for (const auto reason : {QContextMenuEvent::Keyboard, QContextMenuEvent::Other}) {
        const QContextMenuEvent event = menu_event(reason, pointer);
        const auto [item, pos] = resolve_context_menu_target(&tree, &event);
        EXPECT_EQ(item, rows[2]);
        EXPECT_EQ(pos, tree.visualItemRect(rows[2]).center());
        EXPECT_NE(pos, pointer);
        EXPECT_EQ(tree.currentItem(), rows[2]);
    }
}

TEST_F(TreeTargetTest, FromTheKeyboardWithoutACurrentRowThereIsNoMenu) {
    tree.setCurrentItem(nullptr);
    ASSERT_EQ(tree.currentItem(), nullptr);
    const QContextMenuEvent event = menu_event(QContextMenuEvent::Keyboard, QPoint(20, 20));
    const auto [item, pos] = resolve_context_menu_target(&tree, &event);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(pos, QPoint(0, 0));
}

TEST_F(TreeTargetTest, ACurrentRowWithoutAVisibleRectangleOpensAtTheCorner) {
    tree.setCurrentItem(hidden_child);  // its parent is collapsed
    tree.collapseItem(rows[2]);
    ASSERT_FALSE(tree.visualItemRect(hidden_child).isValid());
    const QContextMenuEvent event = menu_event(QContextMenuEvent::Keyboard, QPoint(20, 20));
    const auto [item, pos] = resolve_context_menu_target(&tree, &event);
    EXPECT_EQ(item, hidden_child);
    EXPECT_EQ(pos, QPoint(0, 0));
}

TEST(ListTarget, AListWidgetIsResolvedTheSameWay) {
    QListWidget list;
    list.addItems({"a", "b", "c"});
    list.resize(200, 200);
    list.show();
    const QPoint click = list.visualItemRect(list.item(2)).center();
    const QContextMenuEvent mouse = menu_event(QContextMenuEvent::Mouse, click);
    EXPECT_EQ(resolve_context_menu_target(&list, &mouse).first, list.item(2));
    EXPECT_EQ(list.currentItem(), list.item(2));

    list.setCurrentItem(list.item(1));
    const QContextMenuEvent key = menu_event(QContextMenuEvent::Keyboard, click);
    const auto [item, pos] = resolve_context_menu_target(&list, &key);
    EXPECT_EQ(item, list.item(1));
    EXPECT_EQ(pos, list.visualItemRect(list.item(1)).center());
}

// A menu laid out as the toolkit lays out a text edit's standard menu.
std::unique_ptr<QMenu> toolkit_like_menu() {
    auto menu = std::make_unique<QMenu>();
    const std::vector<std::pair<const char*, QString>> entries = {
        {"edit-undo", "&Undo\tCtrl+Z"},
        {"edit-redo", "&Redo\tCtrl+Shift+Z"},
        {"edit-cut", "Cu&t\tCtrl+X"},
        {"edit-copy", "&Copy\tCtrl+C"},
        {"link-copy", "Copy &Link Location"},
        {"edit-paste", "&Paste\tCtrl+V"},
        {"edit-delete", "Delete"},
        {"select-all", "Select All\tCtrl+A\tmore"},
    };
    for (const auto& [name, text] : entries) {
        menu->addAction(text)->setObjectName(name);
    }
    menu->addSeparator();
    QMenu* sub = menu->addMenu("Insert Unicode control character");
    sub->addAction("LRM")->setObjectName("edit-copy");  // a submenu is not visited
    return menu;
}

std::map<std::string, QString> texts_by_name(const QMenu& menu) {
    std::map<std::string, QString> out;
    for (QAction* action : menu.actions()) {
        if (!action->objectName().isEmpty())
            out[action->objectName().toStdString()] = action->text();
    }
    return out;
}

TEST(RetranslateTextMenu, NamedEntriesTakeTheStudioLabelsAndKeepTheirShortcutText) {
    Locale english("en_US");
    const auto menu = toolkit_like_menu();
    retranslate_text_context_menu(menu.get());
    const std::map<std::string, QString> expected = {
        {"edit-undo", "&Undo\tCtrl+Z"},
        {"edit-redo", "&Redo\tCtrl+Shift+Z"},
        {"edit-cut", "Cu&t\tCtrl+X"},
        {"edit-copy", "&Copy\tCtrl+C"},
        {"link-copy", "Copy &Link Location"},  // not ours to name
        {"edit-paste", "&Paste\tCtrl+V"},
        {"edit-delete", "&Delete"},
        {"select-all", "Select &All\tCtrl+A\tmore"},  // everything from the first tab on
    };
    EXPECT_EQ(texts_by_name(*menu), expected);
    const QList<QAction*> actions = menu->actions();
    EXPECT_TRUE(actions[8]->isSeparator());
    EXPECT_EQ(actions[9]->text(), "Insert Unicode control character");
    EXPECT_EQ(actions[9]->menu()->actions().front()->text(), "LRM");
}

TEST(RetranslateTextMenu, ChineseLabelsAndMissingKeysShowTheKey) {
    {
        Locale chinese("zh_CN");
        const auto menu = toolkit_like_menu();
        retranslate_text_context_menu(menu.get());
        EXPECT_EQ(texts_by_name(*menu).at("edit-copy"), "复制(&C)\tCtrl+C");
        EXPECT_EQ(texts_by_name(*menu).at("edit-delete"), "删除(&D)");
        EXPECT_EQ(texts_by_name(*menu).at("select-all"), "全选(&A)\tCtrl+A\tmore");
    }
    // A language without these keys shows the keys themselves.
    const auto saved = i18n::translator_registry().snapshot();
    const std::string before = i18n::current_locale();
    i18n::translator_registry().register_item(std::make_shared<i18n::DictTranslator>(
        "xx_XX", std::make_shared<const i18n::StringTable>()));
    i18n::set_locale("xx_XX");
    const auto menu = toolkit_like_menu();
    retranslate_text_context_menu(menu.get());
    EXPECT_EQ(texts_by_name(*menu).at("edit-paste"), "menu.edit.paste\tCtrl+V");
    i18n::translator_registry().restore(saved);
    if (!before.empty()) i18n::set_locale(before);
    retranslate_text_context_menu(nullptr);  // nothing to do, no failure
}

// The real standard menu of a plain-text edit: every entry the table names
// carries the studio's label plus whatever shortcut text the toolkit gave it,
// and keeps the toolkit's enabled state.
void expect_relabelled_like_the_toolkit(QPlainTextEdit& edit) {
    std::unique_ptr<QMenu> raw(edit.createStandardContextMenu());
    std::unique_ptr<QMenu> ours(build_localized_text_context_menu(&edit));
    ASSERT_EQ(ours->parent(), &edit);
    const QList<QAction*> raw_actions = raw->actions();
    const QList<QAction*> our_actions = ours->actions();
    ASSERT_EQ(raw_actions.size(), our_actions.size());
    for (qsizetype i = 0; i < raw_actions.size(); ++i) {
        const QString name = raw_actions[i]->objectName();
        EXPECT_EQ(our_actions[i]->objectName(), name);
        EXPECT_EQ(our_actions[i]->isEnabled(), raw_actions[i]->isEnabled()) << name.toStdString();
        const QString raw_text = raw_actions[i]->text();
        QString expected = raw_text;
        for (const StdTextActionKey& entry : STD_TEXT_ACTION_KEYS) {
            if (name.toStdString() == entry.object_name) {
                const qsizetype tab = raw_text.indexOf('\t');
                expected = i18n::qtr(entry.key) + (tab >= 0 ? raw_text.mid(tab) : QString());
            }
        }
        EXPECT_EQ(our_actions[i]->text(), expected) << name.toStdString();
    }
}

std::vector<std::string> named_entries(QMenu& menu) {
    std::vector<std::string> out;
    for (QAction* action : menu.actions()) {
        if (!action->objectName().isEmpty()) out.push_back(action->objectName().toStdString());
    }
    return out;
}

TEST(LocalizedTextMenu, AnEditableEditOffersEveryEditingEntryInEnglishAndChinese) {
    QPlainTextEdit edit;
    edit.setPlainText("hello world");
    edit.selectAll();
    QApplication::clipboard()->setText("clip");
    {
        Locale english("en_US");
        std::unique_ptr<QMenu> menu(build_localized_text_context_menu(&edit));
        EXPECT_EQ(named_entries(*menu),
                  (std::vector<std::string>{"edit-undo", "edit-redo", "edit-cut", "edit-copy",
                                            "edit-paste", "edit-delete", "select-all"}));
        const auto texts = texts_by_name(*menu);
        EXPECT_TRUE(texts.at("edit-copy").startsWith("&Copy"));
        EXPECT_TRUE(texts.at("edit-delete").startsWith("&Delete"));
        expect_relabelled_like_the_toolkit(edit);
    }
    {
        Locale chinese("zh_CN");
        std::unique_ptr<QMenu> menu(build_localized_text_context_menu(&edit));
        EXPECT_TRUE(texts_by_name(*menu).at("edit-cut").startsWith("剪切(&T)"));
        expect_relabelled_like_the_toolkit(edit);
    }
}

TEST(LocalizedTextMenu, AReadOnlyEditOffersOnlyCopyAndSelectAll) {
    Locale english("en_US");
    QPlainTextEdit edit;
    edit.setPlainText("⠓⠑⠇⠇⠕");
    edit.setReadOnly(true);
    edit.selectAll();
    std::unique_ptr<QMenu> menu(build_localized_text_context_menu(&edit));
    EXPECT_EQ(named_entries(*menu), (std::vector<std::string>{"edit-copy", "select-all"}));
    expect_relabelled_like_the_toolkit(edit);
}

TEST(LocalizedTextMenu, ARichTextEditIsRelabelledToo) {
    Locale english("en_US");
    QTextEdit edit;
    edit.setPlainText("x");
    std::unique_ptr<QMenu> menu(build_localized_text_context_menu(&edit));
    EXPECT_EQ(texts_by_name(*menu).at("select-all").section('\t', 0, 0), "Select &All");
}

// Records the context-menu requests it receives.
class MenuProbe : public QPlainTextEdit {
  public:
    struct Request {
        QContextMenuEvent::Reason reason;
        QPoint pos;
        QPoint global_pos;
    };
    std::vector<Request> requests;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (open_context_menu_from_key(this, event)) return;
        QPlainTextEdit::keyPressEvent(event);
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        requests.push_back({event->reason(), event->pos(), event->globalPos()});
        event->accept();
    }
};

TEST(ContextMenuKeys, OnlyTheMenuKeyAndShiftF10AskForAMenu) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool asks;
    };
    const std::vector<Case> cases = {
        {Qt::Key_Menu, Qt::NoModifier, true},
        {Qt::Key_Menu, Qt::KeypadModifier, true},
        {Qt::Key_F10, Qt::ShiftModifier, true},
        {Qt::Key_F10, Qt::ShiftModifier | Qt::KeypadModifier, true},
        {Qt::Key_F10, Qt::NoModifier, false},
        {Qt::Key_F10, Qt::ShiftModifier | Qt::ControlModifier, false},
        {Qt::Key_Menu, Qt::ShiftModifier, false},
        {Qt::Key_F9, Qt::ShiftModifier, false},
        {Qt::Key_A, Qt::NoModifier, false},
    };
    for (const Case& item : cases) {
        QKeyEvent event(QEvent::KeyPress, item.key, item.modifiers);
        EXPECT_EQ(is_context_menu_key(&event), item.asks) << item.key << " " << item.modifiers;
    }
    EXPECT_FALSE(is_context_menu_key(nullptr));
}

TEST(ContextMenuKeys, TheKeysOpenAKeyboardMenuAtTheCaret) {
    QWidget window;
    auto* probe = new MenuProbe;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(probe);
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    probe->setPlainText("first line\nsecond line");
    QTextCursor cursor = probe->textCursor();
    cursor.setPosition(15);
    probe->setTextCursor(cursor);
    // A text edit places a keyboard menu at its caret, in viewport terms.
    const QPoint caret = probe->cursorRect().center();
    const QPoint global_caret = probe->viewport()->mapToGlobal(caret);

    QTest::keyClick(probe, Qt::Key_F10, Qt::ShiftModifier);
    QTest::keyClick(probe, Qt::Key_Menu);
    ASSERT_EQ(probe->requests.size(), 2U);
    for (const MenuProbe::Request& request : probe->requests) {
        EXPECT_EQ(request.reason, QContextMenuEvent::Keyboard);
        EXPECT_EQ(request.pos, caret);
        EXPECT_EQ(request.global_pos, global_caret);
    }
    // Other keys still reach the edit.
    QTest::keyClick(probe, Qt::Key_F10);
    QTest::keyClick(probe, Qt::Key_X);
    EXPECT_EQ(probe->requests.size(), 2U);
    EXPECT_EQ(probe->toPlainText(), "first line\nsecoxnd line");
}

}  // namespace

namespace {

// A tree pane as the studio builds them: the key opens the menu of the
// focused row.
class TreeProbe : public QTreeWidget {
  public:
    std::vector<std::pair<QTreeWidgetItem*, QPoint>> targets;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (kelvara_ide::ui::panes::open_context_menu_from_key(this, event)) return;
        QTreeWidget::keyPressEvent(event);
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        const auto target = kelvara_ide::ui::panes::resolve_context_menu_target(this, event);
        if (target.first == nullptr) return;
        targets.push_back(target);
        event->accept();
    }
};

TEST(ContextMenuKeys, InATreeTheKeysOpenTheMenuOfTheCurrentRow) {
    TreeProbe tree;
    std::vector<QTreeWidgetItem*> rows;
    for (int i = 0; i < 4; ++i) {
        rows.push_back(new QTreeWidgetItem(&tree, QStringList{QString("row %1").arg(i)}));
    }
    tree.resize(300, 300);
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    tree.setCurrentItem(nullptr);
    ASSERT_EQ(tree.currentItem(), nullptr);
    QTest::keyClick(&tree, Qt::Key_Menu);  // no current row: no menu
    tree.setCurrentItem(rows[2]);
    QTest::keyClick(&tree, Qt::Key_Menu);
    QTest::keyClick(&tree, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_EQ(tree.targets.size(), 2U);
    for (const auto& [item, pos] : tree.targets) {
        EXPECT_EQ(item, rows[2]);
        EXPECT_EQ(pos, tree.visualItemRect(rows[2]).center());
    }
}

}  // namespace
