// The layout and edit handlers: the number prompts write only an accepted
// answer, the toggles and toolbar controls write the layout state, undo
// prefers the focused editor and falls back to the override history, and a
// clipboard entry runs the focused widget's slot of its name.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>
#include <QUndoStack>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "kelvara_ide/ui/features/layout_state.hpp"
#include "kelvara_ide/ui/main_window/menu_builder/default_handlers.hpp"
#include "support/prompt_fake.hpp"
#include "support/studio_scopes.hpp"

namespace {

namespace mw = kelvara_ide::ui::main_window;
namespace features = kelvara_ide::ui::features;

class LayoutHandlersTest : public ::testing::Test {
  protected:
    LayoutHandlersTest() { mw::add_layout_handlers(handlers, layout, parent); }

    kelvara_test::ScopedLocale locale{"en_US"};
    QMainWindow parent;
    features::LayoutState layout;
    mw::MenuHandlers handlers;
};

TEST_F(LayoutHandlersTest, ANumberPromptWritesOnlyAnAcceptedAnswer) {
    struct Prompt {
        const std::function<void()>& ask;
        const char* title;
        const char* label;
        int preset;
        int low;
        int high;
        int answer;
        std::function<std::int64_t()> stored;
    };
    const std::vector<Prompt> prompts = {
        {handlers.line_width_requested, "Braille line width", "Cells per line (8–200):", 40, 8, 200,
         33, [&] { return layout.line_width(); }},
        {handlers.page_height_requested, "Braille page height",
         "Lines per page (0 = no pagination, 0–200):", 0, 0, 200, 27,
         [&] { return layout.page_height(); }},
        {handlers.paragraph_indent_requested, "Braille paragraph indent",
         "First-line indent per paragraph in cells (0–20, default 2):", 2, 0, 20, 5,
         [&] { return layout.paragraph_indent(); }},
    };
    for (const Prompt& p : prompts) {
        SCOPED_TRACE(p.title);
        for (const bool accept : {false, true}) {
            const std::int64_t before = p.stored();
            QString title;
            QString label;
            int preset = -1;
            int low = -1;
            int high = -1;
            kelvara_test::ScopedPrompt prompt([&](QDialog& dialog) {
                title = dialog.windowTitle();
                for (QLabel* text : dialog.findChildren<QLabel*>()) label += text->text();
                QSpinBox* box = dialog.findChild<QSpinBox*>();
                EXPECT_NE(box, nullptr);
                if (box == nullptr) return static_cast<int>(QDialog::Rejected);
                preset = box->value();
                low = box->minimum();
                high = box->maximum();
                box->setValue(p.answer);
                return static_cast<int>(accept ? QDialog::Accepted : QDialog::Rejected);
            });
            p.ask();
            EXPECT_EQ(title, QString(p.title));
            EXPECT_EQ(label, QString::fromUtf8(p.label));
            EXPECT_EQ(preset, static_cast<int>(before));
            EXPECT_EQ(low, p.low);
            EXPECT_EQ(high, p.high);
            EXPECT_EQ(p.stored(), accept ? p.answer : before);
        }
    }
}

TEST_F(LayoutHandlersTest, TogglesAndToolbarControlsWriteTheLayoutState) {
    handlers.toggle_page_numbers(true);
    EXPECT_TRUE(layout.show_page_numbers());
    handlers.toolbar_show_page_numbers_toggled(false);
    EXPECT_FALSE(layout.show_page_numbers());
    handlers.toggle_page_break_marker(false);
    EXPECT_FALSE(layout.show_page_break_marker());
    handlers.toolbar_line_width_changed(64);
    handlers.toolbar_page_height_changed(30);
    handlers.toolbar_paragraph_indent_changed(3);
    EXPECT_EQ(layout.line_width(), 64);
    EXPECT_EQ(layout.page_height(), 30);
    EXPECT_EQ(layout.paragraph_indent(), 3);
    handlers.page_number_position_chosen("bottom-right");
    EXPECT_EQ(layout.page_number_position(), "bottom-right");

    // The corner chooser is read by its item data; an item without text data
    // changes nothing.
    auto* combo = new QComboBox(&parent);
    combo->setObjectName("BraillePageNumberPositionCombo");
    combo->addItem("Top left", QString("top-left"));
    combo->addItem("No corner", 7);
    combo->setCurrentIndex(0);
    handlers.toolbar_page_number_position_changed(0);
    EXPECT_EQ(layout.page_number_position(), "top-left");
    combo->setCurrentIndex(1);
    handlers.toolbar_page_number_position_changed(1);
    EXPECT_EQ(layout.page_number_position(), "top-left");
}

class EditHandlersTest : public ::testing::Test {
  protected:
    EditHandlersTest() {
        auto* layout = new QVBoxLayout(&window);
        editor = new QPlainTextEdit(&window);
        line = new QLineEdit(&window);
        layout->addWidget(editor);
        layout->addWidget(line);
        mw::add_edit_handlers(handlers, [this] { return &stack; });
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    void focus(QWidget* widget) {
        widget->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), widget);
    }

    QWidget window;
    QPlainTextEdit* editor = nullptr;
    QLineEdit* line = nullptr;
    QUndoStack stack;
    mw::MenuHandlers handlers;
};

TEST_F(EditHandlersTest, UndoActsInTheFocusedEditorElseOnTheHistory) {
    int undone = 0;
    auto* command = new QUndoCommand("override");
    stack.push(command);
    QObject::connect(&stack, &QUndoStack::indexChanged, [&](int) { ++undone; });

    focus(editor);
    editor->insertPlainText("typed");
    handlers.undo();
    EXPECT_EQ(editor->toPlainText(), QString());
    EXPECT_EQ(undone, 0);
    handlers.redo();
    EXPECT_EQ(editor->toPlainText(), QString("typed"));

    // Nothing left to undo in the editor: the override history steps back.
    editor->document()->clearUndoRedoStacks();
    handlers.undo();
    EXPECT_EQ(undone, 1);
    EXPECT_FALSE(stack.canUndo());
    handlers.undo();  // nothing anywhere: no change
    EXPECT_EQ(undone, 1);
    handlers.redo();
    EXPECT_EQ(undone, 2);

    focus(line);
    line->insert("abc");
    handlers.undo();
    EXPECT_EQ(line->text(), QString());
}

TEST_F(EditHandlersTest, AClipboardEntryRunsTheFocusedWidgetsSlot) {
    focus(line);
    line->setText("hello");
    handlers.clipboard_action("selectAll");
    EXPECT_EQ(line->selectedText(), QString("hello"));
    handlers.clipboard_action("cut");
    EXPECT_EQ(line->text(), QString());
    handlers.clipboard_action("paste");
    EXPECT_EQ(line->text(), QString("hello"));
    // A name the widget lacks does nothing.
    handlers.clipboard_action("noSuchSlot");
    EXPECT_EQ(line->text(), QString("hello"));
}

}  // namespace
