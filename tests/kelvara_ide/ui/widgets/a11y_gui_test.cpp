#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <string>
#include <utility>
#include <vector>

#include "kelvara_ide/ui/widgets/a11y.hpp"
#include "support/accessibility_capture.hpp"
#include "support/studio_scopes.hpp"

namespace {

using namespace kelvara_ide::ui::widgets;

using kelvara_test::AccessibilityCapture;

class A11yTest : public ::testing::Test {
  protected:
    std::vector<kelvara_test::SeenEvent> announcements() const { return capture.announcements(); }
    const std::vector<kelvara_test::SeenEvent>& seen() const { return capture.events(); }

    AccessibilityCapture capture;
};

TEST_F(A11yTest, PoliteAndAssertiveAnnouncementsCarryTheirTextAndPoliteness) {
    QWidget window;
    for (const bool assertive : {false, true}) {
        capture.clear();
        const QString message = assertive ? "Export failed" : "Saved to a.kvr";
        announce(message, {.source = &window, .assertive = assertive});
        const std::vector<kelvara_test::SeenEvent> spoken = announcements();
        ASSERT_EQ(spoken.size(), 1u) << assertive;
        EXPECT_EQ(spoken.front().text, message);
        EXPECT_EQ(spoken.front().assertive, assertive);
        EXPECT_EQ(spoken.front().window(), &window);
    }
}

#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
TEST_F(A11yTest, LiveRegionsAreInvisibleUnfocusableLabelsTakenInTurn) {
    QWidget window;
    auto* field = new QLineEdit(&window);
    // Two announcements in one pass (a combo's value, then the preview it
    // changed): each keeps its own region, so a screen reader that reads the
    // regions later still reads each message as it was written.
    announce("one", {.source = field});
    announce("two", {.source = &window});
    QList<QLabel*> regions =
        window.findChildren<QLabel*>(ANNOUNCER_OBJECT_NAME, Qt::FindDirectChildrenOnly);
    ASSERT_EQ(regions.size(), 2);
    EXPECT_EQ(regions[0]->accessibleName(), "one");
    EXPECT_EQ(regions[1]->accessibleName(), "two");
    std::vector<kelvara_test::SeenEvent> spoken = announcements();
    ASSERT_EQ(spoken.size(), 2u);
    EXPECT_EQ(spoken[0].text, "one");
    EXPECT_EQ(spoken[1].text, "two");

    // A bounded set per window, taken in turn: the fifth message goes back
    // to the first region, and each is announced once.
    for (const char* message : {"three", "four", "five"}) announce(message, {.source = &window});
    regions = window.findChildren<QLabel*>(ANNOUNCER_OBJECT_NAME, Qt::FindDirectChildrenOnly);
    ASSERT_EQ(regions.size(), 4);
    const QStringList expected = {"five", "two", "three", "four"};
    for (int i = 0; i < regions.size(); ++i) {
        QLabel* region = regions[i];
        EXPECT_EQ(region->text(), expected[i]);
        EXPECT_EQ(region->accessibleName(), expected[i]);
        EXPECT_EQ(region->focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(region->size(), QSize(0, 0));
        EXPECT_FALSE(region->isHidden());
        // A notification named by the message: what a screen reader speaks
        // when it is shown (a plain label's name change is not spoken).
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(region);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), QAccessible::Notification);
        EXPECT_EQ(face->text(QAccessible::Name), expected[i]);
    }
    spoken = announcements();
    ASSERT_EQ(spoken.size(), 5u);
    EXPECT_EQ(spoken.back().text, "five");
}
#endif

TEST_F(A11yTest, EmptyMessageSendsNothingEvenWithASource) {
    QWidget window;
    announce(QString(), {.source = &window, .assertive = true});
    EXPECT_TRUE(announcements().empty());
    EXPECT_EQ(window.findChild<QLabel*>(ANNOUNCER_OBJECT_NAME), nullptr);
}

TEST_F(A11yTest, WithoutSourceGoesToFocusThenActiveWindowElseNowhere) {
    // Neither a focused widget nor an active window: nothing is sent.
    ASSERT_EQ(QApplication::focusWidget(), nullptr);
    QApplication::setActiveWindow(nullptr);
    announce("nobody hears this");
    EXPECT_TRUE(announcements().empty());

    QWidget window;
    auto* field = new QLineEdit(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    if (QApplication::activeWindow() != &window) GTEST_SKIP() << "no window activation here";
    announce("to the active window");
    ASSERT_FALSE(announcements().empty());
    EXPECT_EQ(announcements().back().window(), &window);

    // A focused widget is preferred; its window hosts the region.
    QWidget other;
    auto* other_field = new QLineEdit(&other);
    other.show();
    QApplication::setActiveWindow(&other);
    other_field->setFocus();
    static_cast<void>(field);
    ASSERT_EQ(QApplication::focusWidget(), other_field);
    capture.clear();
    announce("to the focus");
    ASSERT_FALSE(announcements().empty());
    EXPECT_EQ(announcements().back().window(), &other);
    EXPECT_EQ(announcements().back().text, "to the focus");
}

TEST_F(A11yTest, SourceThatIsNotAWidgetSpeaksThroughItsWidgetAncestor) {
    QWidget window;
    auto* action = new QAction(&window);
    announce("from an action", {.source = action, .assertive = true});
    ASSERT_FALSE(announcements().empty());
    EXPECT_EQ(announcements().back().window(), &window);
    EXPECT_TRUE(announcements().back().assertive);
}

// A notice from inside a dialog was read with the dialog's name before it;
// from a dialog over a window (or over a dialog over it) it is raised in the
// window beneath, and a dialog that stands over nothing keeps its own.
TEST_F(A11yTest, ANoticeFromADialogOverAWindowIsRaisedInThatWindow) {
    QWidget window;
    QDialog over_window(&window);
    QDialog over_dialog(&over_window);
    QDialog alone;
    QWidget child_window(&window, Qt::Window);
    auto* field = new QLineEdit(&over_dialog);
    auto* action = new QAction(&over_window);
    struct Case {
        QObject* source;
        QWidget* raised_in;
    };
    const std::vector<Case> cases = {
        {&over_window, &window},        {field, &window},   {action, &window}, {&alone, &alone},
        {&child_window, &child_window}, {&window, &window},
    };
    for (const Case& c : cases) {
        capture.clear();
        announce("3 lines", {.source = c.source, .assertive = true});
        const auto spoken = announcements();
        ASSERT_EQ(spoken.size(), 1u);
        EXPECT_EQ(spoken.front().text, "3 lines");
        EXPECT_TRUE(spoken.front().assertive);
        EXPECT_EQ(spoken.front().window(), c.raised_in) << c.source->metaObject()->className();
    }
}

TEST_F(A11yTest, TableResetRaisesOneModelResetEvent) {
    QTreeWidget tree;
    capture.clear();
    notify_table_reset(&tree);
    int resets = 0;
    for (const kelvara_test::SeenEvent& event : seen()) {
        if (event.type == QAccessible::TableModelChanged && event.object == &tree) {
            EXPECT_EQ(event.model_change, QAccessibleTableModelChangeEvent::ModelReset);
            ++resets;
        }
    }
    EXPECT_EQ(resets, 1);
    notify_table_reset(nullptr);  // nothing to tell, no crash
}

TEST_F(A11yTest, BuddyRowAddsALabelBoundToItsField) {
    QWidget form_host;
    auto* form = new QFormLayout(&form_host);
    auto* field = new QLineEdit();
    QLabel* label = buddy_row(form, "Name:", field, &form_host);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Name:");
    EXPECT_EQ(label->buddy(), field);
    EXPECT_EQ(label->parentWidget(), &form_host);
    EXPECT_EQ(form->rowCount(), 1);
    EXPECT_EQ(form->itemAt(0, QFormLayout::LabelRole)->widget(), label);
    EXPECT_EQ(form->itemAt(0, QFormLayout::FieldRole)->widget(), field);
}

TEST_F(A11yTest, ReadonlyFocusableLabelTakesStrongFocusAndSelectableText) {
    QLabel label("An explanation");
    make_readonly_focusable(&label);
    EXPECT_EQ(label.focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(label.textInteractionFlags(),
              Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    // The text already is the name; no description to read it twice.
    EXPECT_TRUE(label.accessibleDescription().isEmpty());
}

TEST_F(A11yTest, StatusLabelShowsDescribesAndAnnouncesPolitely) {
    QWidget dialog;
    QLabel* status = make_status_label(&dialog, "assist_status");
    EXPECT_EQ(status->objectName(), "assist_status");
    EXPECT_EQ(status->parentWidget(), &dialog);
    EXPECT_TRUE(status->text().isEmpty());
    EXPECT_TRUE(status->wordWrap());
    EXPECT_EQ(status->textInteractionFlags(),
              Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    // Empty: no name to read, so no Tab stop.
    EXPECT_EQ(status->focusPolicy(), Qt::NoFocus);

    set_status_text(status, "Asking the assistant…", &dialog);
    EXPECT_EQ(status->text(), "Asking the assistant…");
    EXPECT_EQ(status->accessibleDescription(), "Asking the assistant…");
    EXPECT_EQ(status->focusPolicy(), Qt::StrongFocus);
    ASSERT_EQ(announcements().size(), 1u);
    EXPECT_FALSE(announcements().back().assertive);
    EXPECT_EQ(announcements().back().text, "Asking the assistant…");
    EXPECT_EQ(announcements().back().window(), &dialog);

    capture.clear();
    set_status_text(status, QString(), &dialog);
    EXPECT_TRUE(status->text().isEmpty());
    EXPECT_TRUE(status->accessibleDescription().isEmpty());
    EXPECT_EQ(status->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(announcements().empty());
}

TEST_F(A11yTest, StatusTextWithoutALabelDoesNothing) {
    QWidget window;
    set_status_text(nullptr, "ignored", &window);
    EXPECT_TRUE(announcements().empty());
    EXPECT_EQ(window.findChild<QLabel*>(ANNOUNCER_OBJECT_NAME), nullptr);
}

TEST_F(A11yTest, StatusTextOnAPlainLabelKeepsItsFocusPolicy) {
    QWidget window;
    QLabel plain("x", &window);
    set_status_text(&plain, QString(), &window);
    EXPECT_EQ(plain.focusPolicy(), Qt::NoFocus);
    make_readonly_focusable(&plain);
    set_status_text(&plain, QString(), &window);
    EXPECT_EQ(plain.focusPolicy(), Qt::StrongFocus);
}

TEST_F(A11yTest, ComboBoxOffersItsShownEntryAsTextAndAnnouncesAChangeWhileFocused) {
    report_combo_values();
    QWidget window;
    auto* form = new QFormLayout(&window);
    auto* combo = new QComboBox(&window);
    combo->addItems({"cn_current", "cn_ncb", "ja_current"});
    combo->setCurrentIndex(1);
    buddy_row(form, "Profile:", combo, &window);

    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(combo);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::ComboBox);
    // The value a screen reader reads on focus: the text of the shown entry.
    QAccessibleTextInterface* text = face->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->characterCount(), 6);
    EXPECT_EQ(text->text(0, -1), "cn_ncb");
    EXPECT_EQ(text->text(2, 4), "_n");
    EXPECT_EQ(text->text(4, 99), "cb");
    EXPECT_EQ(face->text(QAccessible::Value), "cn_ncb");
    EXPECT_TRUE(face->state().expandable);
    EXPECT_TRUE(face->state().readOnly);

    // Changed while the user is elsewhere: nothing is said.
    combo->setCurrentIndex(2);
    EXPECT_TRUE(announcements().empty());
    EXPECT_EQ(text->text(0, -1), "ja_current");

    window.show();
    QApplication::setActiveWindow(&window);
    combo->setFocus();
    if (!combo->hasFocus()) GTEST_SKIP() << "no keyboard focus on this platform";
    capture.clear();
    combo->setCurrentIndex(0);
    const auto spoken = announcements();
    ASSERT_EQ(spoken.size(), 1U);
    EXPECT_EQ(spoken.front().text, "cn_current");
    EXPECT_FALSE(spoken.front().assertive);
}

TEST_F(A11yTest, EditableComboBoxKeepsTheToolkitsFace) {
    report_combo_values();
    QComboBox combo;
    combo.setEditable(true);
    combo.addItem("typed");
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&combo);
    ASSERT_NE(face, nullptr);
    // The toolkit's face has the line edit as a child, which carries the text.
    EXPECT_GE(face->childCount(), 1);
}

}  // namespace

namespace {

// A list that counts the current-row notices it gets, the toolkit's one path
// to telling a screen reader which row it is on (its accessibility event is
// sent only where a screen reader listens, so the notice is what a test can
// see).
class CountingList : public QListWidget {
  public:
    using QListWidget::QListWidget;
    std::vector<int> notices;

  protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override {
        if (current.isValid() && hasFocus()) notices.push_back(current.row());
        QListWidget::currentChanged(current, previous);
    }
};

}  // namespace

TEST_F(A11yTest, AViewWhoseRowWasSetQuietlyNamesItWhenFocusComes) {
    QWidget window;
    auto* field = new QLineEdit(&window);
    auto* list = new CountingList(&window);
    list->addItems({"first", "second", "third"});
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(field);
    layout->addWidget(list);
    window.show();
    QApplication::setActiveWindow(&window);
    field->setFocus();
    if (!field->hasFocus()) GTEST_SKIP() << "no keyboard focus on this platform";
    // The report follows the focus by one turn of the event loop.
    const auto settle = [] {
        for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
    };

    set_current_quietly(list, list->model()->index(1, 0));
    settle();
    EXPECT_TRUE(list->notices.empty()) << "the quiet move said something";

    list->setFocus();
    settle();
    EXPECT_EQ(list->notices, (std::vector<int>{1})) << "the row landed on is named once";

    // Coming back names it again.
    field->setFocus();
    settle();
    list->setFocus();
    settle();
    EXPECT_EQ(list->notices, (std::vector<int>{1, 1}));
}

// The page stack of a tab widget is a plain container holding its pages:
// Orca said "layered pane" on the way into every page of a tab widget.
TEST(TabPagesTest, ATabWidgetsPageStackIsAPlainContainerOfItsPages) {
    keep_tab_pages_unspoken();
    QTabWidget tabs;
    auto* first = new QWidget;
    auto* second = new QWidget;
    tabs.addTab(first, QStringLiteral("Basic"));
    tabs.addTab(second, QStringLiteral("Braille"));
    auto* stack = tabs.findChild<QStackedWidget*>();
    ASSERT_NE(stack, nullptr);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(stack);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::Client);
    ASSERT_EQ(face->childCount(), 2);
    EXPECT_EQ(face->child(0)->object(), first);
    EXPECT_EQ(face->child(1)->object(), second);
    // A stack that is no tab widget's stays a layered pane.
    QWidget holder;
    auto* own = new QStackedWidget(&holder);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(own)->role(), QAccessible::LayeredPane);
}

namespace {

// A list whose item options a test can read, to find a row's tick box.
class TickList : public QListWidget {
  public:
    using QListWidget::QListWidget;
    QPoint tick_box_centre(int row) {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = visualRect(model()->index(row, 0));
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        option.text = item(row)->text();
        option.features |= QStyleOptionViewItem::HasDisplay;
        return style()
            ->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this)
            .center();
    }
};

class TickSpeechTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window.resize(300, 200);
        list = new TickList(&window);
        list->resize(300, 200);
        for (const auto& [name, state] :
             {std::pair{"zh.kvr", Qt::Checked}, std::pair{"ja.kvr", Qt::Unchecked}}) {
            auto* row = new QListWidgetItem(QString::fromLatin1(name), list);
            row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
            row->setCheckState(state);
        }
        speak_ticks(list);
        speak_ticks(list);  // once is enough: no tick is spoken twice
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        list->setCurrentRow(0);
        list->setFocus(Qt::OtherFocusReason);
        capture.clear();
    }
    QStringList said() const {
        QStringList out;
        for (const kelvara_test::SeenEvent& event : capture.announcements()) out << event.text;
        return out;
    }

    kelvara_test::ScopedLocale locale{"en_US"};
    AccessibilityCapture capture;
    QWidget window;
    TickList* list = nullptr;
};

// Qt 6.4 tells a screen reader nothing of a row's tick changing: the row's
// new state is spoken, once, named as the row is, in the list's window.
TEST_F(TickSpeechTest, SpaceOnARowSpeaksItsNewTick) {
    QTest::keyClick(list, Qt::Key_Space);
    ASSERT_EQ(list->item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(said(), QStringList{"zh.kvr not checked"});
    ASSERT_FALSE(capture.announcements().empty());
    EXPECT_EQ(capture.announcements().back().window(), &window);
    QTest::keyClick(list, Qt::Key_Space);
    QTest::keyClick(list, Qt::Key_Down);
    list->item(1)->setData(Qt::AccessibleTextRole, QStringLiteral("ja.kvr, Japanese"));
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(said(),
              (QStringList{"zh.kvr not checked", "zh.kvr checked", "ja.kvr, Japanese checked"}));
}

// A notice the tick brings up (the dialog's own handler of the change runs
// before the list's tick speech) is said after the tick: the result of Space
// was heard last, or lost under the notice.
TEST_F(TickSpeechTest, ANoticeTheTickBringsUpIsSaidAfterTheTick) {
    QObject::connect(list, &QListWidget::itemChanged, &window, [this](QListWidgetItem* item) {
        announce(item->text() + QStringLiteral(": preview changed"), {.source = &window});
    });
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(said(), (QStringList{"zh.kvr not checked", "zh.kvr: preview changed"}));
    // Space on a row that has no tick: a notice raised before the event
    // loop turns is not lost, and one after it is said at once.
    list->item(1)->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    QTest::keyClick(list, Qt::Key_Down);
    capture.clear();
    QTest::keyClick(list, Qt::Key_Space);
    announce(QStringLiteral("held"), {.source = &window});
    QCoreApplication::processEvents();
    EXPECT_EQ(said(), QStringList{"held"});
    announce(QStringLiteral("at once"), {.source = &window});
    EXPECT_EQ(said(), (QStringList{"held", "at once"}));
}

// A list that goes before the turn ends (its dialog closed) holds nothing
// back for good: what was held is said on the next turn, and what follows
// at once.
TEST_F(TickSpeechTest, NoticesHeldWhenTheListGoesAreSaidOnTheNextTurn) {
    list->item(1)->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    QTest::keyClick(list, Qt::Key_Down);
    capture.clear();
    QTest::keyClick(list, Qt::Key_Space);
    announce(QStringLiteral("closed"), {.source = &window});
    delete list;
    list = nullptr;
    EXPECT_TRUE(said().isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(said(), QStringList{"closed"});
    announce(QStringLiteral("at once"), {.source = &window});
    EXPECT_EQ(said(), (QStringList{"closed", "at once"}));
}

TEST_F(TickSpeechTest, AClickOnARowsTickBoxSpeaksItsNewTick) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->tick_box_centre(1));
    ASSERT_EQ(list->item(1)->checkState(), Qt::Checked);
    EXPECT_EQ(said(), QStringList{"ja.kvr checked"});
}

// A tick the program sets (a Select all button, rows rebuilt) is not the
// user's doing and is left to what the program says of it.
TEST_F(TickSpeechTest, TicksTheProgramSetsAreNotSpoken) {
    list->item(0)->setCheckState(Qt::Unchecked);
    QTest::keyClick(list, Qt::Key_Down);
    list->item(0)->setCheckState(Qt::Checked);
    EXPECT_TRUE(said().isEmpty());
    // Space on the second row: only that row's tick is the user's, also
    // before the event loop turns; once the key is handled, none is.
    QTest::keyClick(list, Qt::Key_Space);
    list->item(0)->setCheckState(Qt::Unchecked);
    QCoreApplication::processEvents();
    list->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(said(), QStringList{"ja.kvr checked"});
}

// Counts the focus losses and gains that reach a native window past the
// filters installed after it, where the toolkit reports each as the window's
// activation to a screen reader.
class FocusLossCount : public QObject {
  public:
    int seen = 0;
    int gained = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusOut) ++seen;
        if (event->type() == QEvent::FocusIn) ++gained;
        return QObject::eventFilter(watched, event);
    }
};

// A shown window kept quiet under its popups, the focus events that reach
// its native window counted, and its popup menu open.
class PopupQuiet : public ::testing::Test {
  protected:
    void SetUp() override {
        window.resize(200, 100);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.windowHandle()->installEventFilter(&reached);
        keep_window_quiet_under_popups(&window);
        menu.addAction("Pinyin");
        menu.popup(window.mapToGlobal(QPoint(10, 10)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == &menu; }));
    }
    void TearDown() override {
        if (window.windowHandle() != nullptr) window.windowHandle()->removeEventFilter(&reached);
    }

    QWidget window;
    FocusLossCount reached;
    QMenu menu{&window};
};

TEST_F(PopupQuiet, AWindowsFocusLossIsNotReportedWhileItsPopupMenuHasTheKeyboard) {
    keep_window_quiet_under_popups(&window);  // once is enough
    QFocusEvent lost(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QFocusEvent back(QEvent::FocusIn, Qt::ActiveWindowFocusReason);

    // While its menu is open the native window's focus loss goes no
    // further: the window stays the active one, and Orca would name it again.
    QCoreApplication::sendEvent(window.windowHandle(), &lost);
    EXPECT_EQ(reached.seen, 0);

    // Nor does the focus coming back from the menu: after Escape Orca named
    // the window, and the panes around the focused row, again.
    menu.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == nullptr; }));
    QCoreApplication::sendEvent(window.windowHandle(), &back);
    EXPECT_EQ(reached.gained, 0);

    // With no menu open, a focus loss and its return reach the window as before.
    QCoreApplication::sendEvent(window.windowHandle(), &lost);
    EXPECT_EQ(reached.seen, 1);
    QCoreApplication::sendEvent(window.windowHandle(), &back);
    EXPECT_EQ(reached.gained, 1);
}

// Shows `other` as a window of its own and waits until it holds the focus.
[[nodiscard]] bool show_with_the_focus(QWidget& other) {
    other.resize(100, 50);
    other.show();
    if (!QTest::qWaitForWindowExposed(&other)) return false;
    other.activateWindow();
    return QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == other.windowHandle(); });
}

// Focus that left the menu for another window went away for real: its
// return is the window's activation, which the screen reader must hear.
TEST_F(PopupQuiet, TheFocusBackFromAnotherWindowIsReportedAfterAMenu) {
    QFocusEvent lost(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(window.windowHandle(), &lost);
    QWidget other;
    ASSERT_TRUE(show_with_the_focus(other));
    menu.close();
    const int gained = reached.gained;
    QFocusEvent back(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(window.windowHandle(), &back);
    EXPECT_EQ(reached.gained, gained + 1);
}

}  // namespace

namespace {

// A shown, active window whose field holds the focus.
struct ActiveWindow {
    ActiveWindow() {
        window.resize(200, 100);
        field = new QLineEdit(&window);
        window.show();
        QApplication::setActiveWindow(&window);
        field->setFocus();
    }
    QWidget window;
    QLineEdit* field = nullptr;
};

// The toolkit losing the window's activation as a file dialog over it
// closes, with the keyboard still in the window: a screen reader then heard
// no window at all and stayed on the dead dialog's field.
TEST(RegainActivation, AWindowLeftInactiveAfterADialogIsActiveAgainWithItsFocus) {
    {
        ActiveWindow shown;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.window));
        ASSERT_TRUE(shown.window.isActiveWindow());
        regain_activation_after_dialog(&shown.window);
        QApplication::setActiveWindow(nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown.window.isActiveWindow(); }));
        EXPECT_EQ(QApplication::focusWidget(), shown.field);
    }

    // Not armed: the same loss stays, as the toolkit leaves it.
    ActiveWindow plain;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain.window));
    QApplication::setActiveWindow(&plain.window);
    QApplication::setActiveWindow(nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), nullptr);
}

// What the user does next is theirs: a key pressed after the dialog, or
// another window of the program taking the activation, ends the watch.
TEST(RegainActivation, AKeyPressOrAnotherActiveWindowIsLeftAlone) {
    {
        ActiveWindow shown;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.window));
        QApplication::setActiveWindow(&shown.window);
        regain_activation_after_dialog(&shown.window);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(shown.field, &press);
        QApplication::setActiveWindow(nullptr);
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::activeWindow(), nullptr);
    }
    ActiveWindow shown;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.window));
    regain_activation_after_dialog(&shown.window);
    QWidget other;
    ASSERT_TRUE(show_with_the_focus(other));
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), &other);
}

}  // namespace
