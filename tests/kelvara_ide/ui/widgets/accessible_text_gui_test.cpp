// The accessible text of line edits and text views as a screen reader reads
// it: offsets in code points across characters outside the Basic
// Multilingual Plane, the whole text of a selected field in one run, no
// placeholder as a description, and no selection shown while the widget is
// not the one the user is in.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <tuple>
#include <utility>
#include <vector>

#include "kelvara_ide/ui/widgets/a11y.hpp"
#include "kelvara_ide/ui/widgets/accessible_text.hpp"

namespace {

using namespace kelvara_ide::ui::widgets;

QAccessibleInterface* face_of(QWidget* widget) {
    report_text_in_characters();
    return QAccessible::queryAccessibleInterface(widget);
}

// The text a screen reader assembles from the attribute runs of `text`, as
// Orca does before speaking a field: it walks the runs from offset 0 and
// reads each run's characters.
QString text_from_runs(QAccessibleTextInterface* text) {
    QString out;
    int offset = 0;
    const int count = text->characterCount();
    while (offset < count) {
        int start = -1;
        int end = -1;
        text->attributes(offset, &start, &end);
        const int from = std::max(start, offset);
        out += text->text(from, end);
        offset = std::max(end, offset + 1);
    }
    return out;
}

// The faces are installed before any widget is made, as the studio does at
// start: a widget that raises an accessibility event keeps the face it was
// first given.
class AccessibleText : public ::testing::Test {
  protected:
    void SetUp() override { report_text_in_characters(); }
};

// Shows `window` as the active window and gives `widget` the keyboard focus.
void focus_shown(QWidget& window, QWidget* widget) {
    window.show();
    QApplication::setActiveWindow(&window);
    widget->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(widget->hasFocus(), 5000);
}

// Selects UTF-16 positions [start, end) of `view`, as a pick elsewhere does.
void select_units(QPlainTextEdit* view, int start, int end) {
    QTextCursor chosen = view->textCursor();
    chosen.setPosition(start);
    chosen.setPosition(end, QTextCursor::KeepAnchor);
    view->setTextCursor(chosen);
}

// A window with two places for the keyboard: a field the user may be in
// elsewhere, and a text view holding `text`.
struct TwoPlaces {
    QWidget window;
    QLineEdit* other = nullptr;
    QPlainTextEdit* view = nullptr;

    explicit TwoPlaces(const QString& text) {
        auto* layout = new QVBoxLayout(&window);
        other = new QLineEdit(&window);
        view = new QPlainTextEdit(&window);
        layout->addWidget(other);
        layout->addWidget(view);
        view->setPlainText(text);
    }
};

// U+20000 and U+20001: one character each, two UTF-16 units each.
const QString WIDE_A = QString::fromUcs4(U"\U00020000");
const QString WIDE_B = QString::fromUcs4(U"\U00020001");

TEST_F(AccessibleText, ASelectedPresetFieldIsReadWhole) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(QStringLiteral("zhang3 de2"), &window);
    layout->addWidget(field);
    field->selectAll();
    QAccessibleInterface* face = face_of(field);
    ASSERT_NE(face, nullptr);
    QAccessibleTextInterface* text = face->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->characterCount(), 10);
    EXPECT_EQ(text_from_runs(text), "zhang3 de2");
    int start = -1;
    int end = -1;
    text->attributes(9, &start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 10);
    EXPECT_EQ(face->text(QAccessible::Value), "zhang3 de2");
}

TEST_F(AccessibleText, OffsetsCountCharactersOutsideTheBasicPlaneOnce) {
    QPlainTextEdit view;
    view.setPlainText("a" + WIDE_A + "b line one\n" + WIDE_B + " second line\nthird");
    QAccessibleInterface* face = face_of(&view);
    ASSERT_NE(face, nullptr);
    QAccessibleTextInterface* text = face->textInterface();
    ASSERT_NE(text, nullptr);
    // 12 + 1 + 13 + 1 + 5 characters.
    EXPECT_EQ(text->characterCount(), 32);
    int start = -1;
    int end = -1;
    EXPECT_EQ(text->textAtOffset(1, QAccessible::CharBoundary, &start, &end), WIDE_A);
    EXPECT_EQ(std::tie(start, end), std::make_tuple(1, 2));
    EXPECT_EQ(text->textAtOffset(2, QAccessible::CharBoundary, &start, &end), "b");
    EXPECT_EQ(text->textAtOffset(5, QAccessible::LineBoundary, &start, &end),
              "a" + WIDE_A + "b line one");
    EXPECT_EQ(std::tie(start, end), std::make_tuple(0, 12));
    EXPECT_EQ(text->textAfterOffset(5, QAccessible::LineBoundary, &start, &end),
              WIDE_B + " second line");
    EXPECT_EQ(std::tie(start, end), std::make_tuple(13, 26));
    EXPECT_EQ(text->textBeforeOffset(27, QAccessible::LineBoundary, &start, &end),
              WIDE_B + " second line");
    EXPECT_EQ(text->textAtOffset(31, QAccessible::LineBoundary, &start, &end), "third");
    EXPECT_EQ(std::tie(start, end), std::make_tuple(27, 32));
    EXPECT_EQ(text->text(12, 14), "\n" + WIDE_B);
    EXPECT_EQ(text->text(0, -1), view.toPlainText());
    EXPECT_EQ(text_from_runs(text), view.toPlainText());

    // The caret and the selection come and go in characters too.
    text->setCursorPosition(14);
    EXPECT_EQ(view.textCursor().position(), 16);
    EXPECT_EQ(text->cursorPosition(), 14);
}

TEST_F(AccessibleText, ASelectionOfOneWideCharacterIsThatCharacter) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new QPlainTextEdit(&window);
    layout->addWidget(view);
    view->setPlainText(QString::fromUtf8("我在") + WIDE_A + QString::fromUtf8("重庆"));
    focus_shown(window, view);
    select_units(view, 2, 4);
    QAccessibleTextInterface* text = face_of(view)->textInterface();
    ASSERT_EQ(text->selectionCount(), 1);
    int start = -1;
    int end = -1;
    text->selection(0, &start, &end);
    EXPECT_EQ(std::tie(start, end), std::make_tuple(2, 3));
    EXPECT_EQ(text->text(start, end), WIDE_A);
    // Chosen through the face, in characters.
    text->setSelection(0, 3, 5);
    EXPECT_EQ(view->textCursor().selectedText(), QString::fromUtf8("重庆"));
}

TEST_F(AccessibleText, AnEmptyFieldOffersItsPlaceholderNeitherAsValueNorAsDescription) {
    QWidget window;
    auto* form = new QFormLayout(&window);
    auto* endpoint = new QLineEdit(&window);
    endpoint->setPlaceholderText(QStringLiteral("https://api.example.com/v1"));
    buddy_row(form, QStringLiteral("Endpoint"), endpoint, &window);
    QAccessibleInterface* face = face_of(endpoint);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), "Endpoint");
    EXPECT_EQ(face->text(QAccessible::Value), "");
    EXPECT_EQ(face->text(QAccessible::Description), "");
    EXPECT_EQ(face->textInterface()->characterCount(), 0);
    EXPECT_EQ(face->textInterface()->text(0, -1), "");
    // A description of the field's own stays.
    endpoint->setAccessibleDescription(QStringLiteral("Where requests go"));
    EXPECT_EQ(face->text(QAccessible::Description), "Where requests go");

    auto* notes = new QPlainTextEdit(&window);
    notes->setPlaceholderText(QStringLiteral("No details"));
    EXPECT_EQ(face_of(notes)->text(QAccessible::Description), "");
    EXPECT_EQ(face_of(notes)->text(QAccessible::Value), "");
}

TEST_F(AccessibleText, ASelectionMadeWhileTheUserIsElsewhereIsShownOnlyOnArrival) {
    TwoPlaces places(QStringLiteral("one two three"));
    auto* const other = places.other;
    auto* const view = places.view;
    focus_shown(places.window, other);
    // Another pane's pick selects text here.
    select_units(view, 4, 7);
    QAccessibleTextInterface* text = face_of(view)->textInterface();
    EXPECT_EQ(text->selectionCount(), 0);
    view->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(view->hasFocus(), 5000);
    ASSERT_EQ(text->selectionCount(), 1);
    int start = -1;
    int end = -1;
    text->selection(0, &start, &end);
    EXPECT_EQ(text->text(start, end), "two");
}

TEST_F(AccessibleText, ASelectionLeftBehindStaysAsItWasWhilePicksElsewhereMoveIt) {
    // The user read "two" here (a jump to a warning), went to another pane
    // and moves through its rows: each pick moves the selection here, and a
    // screen reader that compared what it last read with "none" said "text
    // unselected" over the row.
    TwoPlaces places(QStringLiteral("one two three four"));
    auto* const other = places.other;
    auto* const view = places.view;
    focus_shown(places.window, view);
    select_units(view, 4, 7);
    QAccessibleTextInterface* text = face_of(view)->textInterface();
    const auto shown = [&] {
        int start = -1;
        int end = -1;
        text->selection(0, &start, &end);
        return text->selectionCount() == 1 ? text->text(start, end) : QString();
    };
    ASSERT_EQ(shown(), "two");
    other->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(other->hasFocus(), 5000);
    for (const auto& [start, end] : {std::pair{8, 13}, std::pair{0, 0}, std::pair{14, 18}}) {
        select_units(view, start, end);
        EXPECT_EQ(shown(), "two") << start;
    }
    // Back here, the selection is the one the last pick made.
    view->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(view->hasFocus(), 5000);
    EXPECT_EQ(shown(), "four");
    // A text grown shorter meanwhile never shows past its end.
    select_units(view, 14, 18);
    other->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(other->hasFocus(), 5000);
    view->setPlainText(QStringLiteral("one two three"));
    int start = -1;
    int end = -1;
    text->selection(0, &start, &end);
    EXPECT_LE(end, text->characterCount());
}

TEST_F(AccessibleText, RowsSharingABlockAreReadOneByOne) {
    QPlainTextEdit view;
    view.setLineWrapMode(QPlainTextEdit::NoWrap);
    const QString rows =
        "ab" + WIDE_A + QChar(QChar::LineSeparator) + "cd" + QChar(QChar::LineSeparator) + "ef";
    view.setPlainText(rows);
    QAccessibleTextInterface* text = face_of(&view)->textInterface();
    int start = -1;
    int end = -1;
    EXPECT_EQ(text->textAtOffset(5, QAccessible::LineBoundary, &start, &end), "cd");
    EXPECT_EQ(std::tie(start, end), std::make_tuple(4, 6));
    EXPECT_EQ(text->textAtOffset(1, QAccessible::LineBoundary, &start, &end), "ab" + WIDE_A);
}

TEST_F(AccessibleText, RichTextViewsAndReadOnlyFieldsCountTheSameWay) {
    QTextEdit rich;
    rich.setPlainText(WIDE_A + WIDE_B + "x");
    QAccessibleTextInterface* text = face_of(&rich)->textInterface();
    EXPECT_EQ(text->characterCount(), 3);
    EXPECT_EQ(text->text(2, 3), "x");
    QLineEdit shown(WIDE_A + "y");
    shown.setReadOnly(true);
    QAccessibleInterface* face = face_of(&shown);
    EXPECT_TRUE(face->state().readOnly);
    EXPECT_FALSE(face->state().editable);
    EXPECT_EQ(face->textInterface()->characterCount(), 2);
    // A read-only field takes no edits through the face.
    face->editableTextInterface()->insertText(0, QStringLiteral("z"));
    EXPECT_EQ(shown.text(), WIDE_A + "y");
}

TEST_F(AccessibleText, BrailleWordsAreTheRunsOfDottedCells) {
    // What a screen reader reads after a word move: the braille word, not
    // one cell (the Unicode word rules break after every braille cell).
    QPlainTextEdit view;
    view.setPlainText(QString::fromUtf8("⠀⠀⠁⠃⠀⠉⠙ word"));
    QAccessibleTextInterface* text = face_of(&view)->textInterface();
    struct Case {
        int offset;
        int start;
        int end;
    };
    for (const auto& [offset, start, end] :
         {Case{0, 0, 2}, Case{1, 0, 2}, Case{2, 2, 4}, Case{3, 2, 4}, Case{4, 4, 5}, Case{5, 5, 7},
          Case{6, 5, 7}, Case{8, 8, 12}}) {
        int from = -1;
        int to = -1;
        const QString word = text->textAtOffset(offset, QAccessible::WordBoundary, &from, &to);
        EXPECT_EQ(from, start) << offset;
        EXPECT_EQ(to, end) << offset;
        EXPECT_EQ(word, view.toPlainText().mid(start, end - start)) << offset;
    }
}

TEST(CodePointIndex, ConvertsBothWaysAcrossPairs) {
    const CodePointIndex index("a" + WIDE_A + "b" + WIDE_B + WIDE_A);
    const std::vector<std::pair<int, int>> units_to_points{{0, 0}, {1, 1}, {2, 1}, {3, 2},
                                                           {4, 3}, {6, 4}, {8, 5}};
    for (const auto& [unit, point] : units_to_points) {
        EXPECT_EQ(index.to_code_points(unit), point) << unit;
    }
    for (const auto& [unit, point] :
         std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {3, 2}, {4, 3}, {6, 4}, {8, 5}}) {
        EXPECT_EQ(index.to_units(point), unit) << point;
    }
}

}  // namespace
