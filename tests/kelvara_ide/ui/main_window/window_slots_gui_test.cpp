// The window's thin slots: the braille layout controls reach the layout
// state through the layout flow, the command slots reach their flows, and
// the outline's constants, braille-only lists and graphic-file refusal.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QUndoCommand>
#include <QUndoStack>
#include <functional>
#include <string>
#include <vector>

#include "kelvara_ide/ui/features/layout_state.hpp"
#include "support/prompt_fake.hpp"
#include "window_fixture.hpp"

namespace {

namespace mw = kelvara_ide::ui::main_window;
using kelvara_ide::ui::features::BraillePaneLayout;
using kelvara_test::WindowTest;

// ---- braille layout slots -----------------------------------------------------------------------

TEST_F(WindowTest, LayoutSlotsHandTheirValueToTheLayoutState) {
    struct Case {
        const char* name;
        std::function<void(mw::MainWindow&)> slot;
        std::function<bool(const BraillePaneLayout&)> holds;
    };
    const std::vector<Case> cases = {
        {"toolbar line width", [](mw::MainWindow& w) { w.on_toolbar_line_width_changed(50); },
         [](const BraillePaneLayout& l) { return l.line_width == 50; }},
        {"toolbar page height", [](mw::MainWindow& w) { w.on_toolbar_page_height_changed(25); },
         [](const BraillePaneLayout& l) { return l.page_height == 25; }},
        {"toolbar indent", [](mw::MainWindow& w) { w.on_toolbar_paragraph_indent_changed(4); },
         [](const BraillePaneLayout& l) { return l.paragraph_indent == 4; }},
        {"toolbar page numbers",
         [](mw::MainWindow& w) { w.on_toolbar_show_page_numbers_toggled(true); },
         [](const BraillePaneLayout& l) { return l.show_page_numbers; }},
        {"menu corner",
         [](mw::MainWindow& w) { w.on_page_number_position_selected("bottom-left"); },
         [](const BraillePaneLayout& l) { return l.page_number_position == "bottom-left"; }},
        {"menu page numbers", [](mw::MainWindow& w) { w.on_toggle_page_numbers(true); },
         [](const BraillePaneLayout& l) { return l.show_page_numbers; }},
        {"menu page-break marker", [](mw::MainWindow& w) { w.on_toggle_page_break_marker(true); },
         [](const BraillePaneLayout& l) { return l.show_page_break_marker; }},
    };
    for (const Case& c : cases) {
        window_.reset();
        mw::MainWindow& w = make_window();
        kelvara_ide::ui::features::LayoutState& state = w.layout_state();
        state.set_show_page_numbers(false);
        state.set_show_page_break_marker(false);
        BraillePaneLayout before = state.to_pane_layout();
        ASSERT_FALSE(c.holds(before)) << c.name;
        QSignalSpy changed(&state, &kelvara_ide::ui::features::LayoutState::changed);
        c.slot(w);
        const BraillePaneLayout after = state.to_pane_layout();
        EXPECT_TRUE(c.holds(after)) << c.name;
        EXPECT_EQ(changed.count(), 1) << c.name;
        // Nothing else moved: put the one field back and compare.
        BraillePaneLayout restored = after;
        restored.line_width = before.line_width;
        restored.page_height = before.page_height;
        restored.paragraph_indent = before.paragraph_indent;
        restored.show_page_numbers = before.show_page_numbers;
        restored.show_page_break_marker = before.show_page_break_marker;
        restored.page_number_position = before.page_number_position;
        EXPECT_EQ(restored, before) << c.name;
        // The same value again announces nothing.
        c.slot(w);
        EXPECT_EQ(changed.count(), 1) << c.name;
    }
}

TEST_F(WindowTest, LayoutSlotsPassValuesOnAndTheStateClamps) {
    mw::MainWindow& w = make_window();
    w.on_toolbar_line_width_changed(500);
    EXPECT_EQ(w.layout_state().line_width(), 200);
    w.on_toolbar_line_width_changed(1);
    EXPECT_EQ(w.layout_state().line_width(), 8);
    w.on_toolbar_paragraph_indent_changed(99);
    EXPECT_EQ(w.layout_state().paragraph_indent(), 20);
    w.on_page_number_position_selected("middle");
    EXPECT_EQ(w.layout_state().page_number_position(), "top-right");
}

TEST_F(WindowTest, CornerComboSlotReadsTheCurrentItemNotTheIndex) {
    mw::MainWindow& w = make_window();
    QComboBox* combo = w.window_actions().page_number_position_combo;
    ASSERT_NE(combo, nullptr);
    const int bottom_left = combo->findData(QString("bottom-left"));
    ASSERT_GE(bottom_left, 0);
    {
        const QSignalBlocker quiet(combo);
        combo->setCurrentIndex(bottom_left);
    }
    w.on_toolbar_page_number_position_changed(0);
    EXPECT_EQ(w.layout_state().page_number_position(), "bottom-left");
    // An item without a corner changes nothing.
    {
        const QSignalBlocker quiet(combo);
        combo->addItem("no corner");
        combo->setCurrentIndex(combo->count() - 1);
    }
    w.on_toolbar_page_number_position_changed(bottom_left);
    EXPECT_EQ(w.layout_state().page_number_position(), "bottom-left");
}

TEST_F(WindowTest, NumberDialogsStoreOnlyAnAcceptedAnswer) {
    struct Case {
        const char* name;
        std::function<void(mw::MainWindow&)> ask;
        std::function<std::int64_t(mw::MainWindow&)> read;
        QString title;
        QString prompt;
        int low, high;
        int answer;
    };
    const std::vector<Case> cases = {
        {"line width", [](mw::MainWindow& w) { w.on_line_width_requested(); },
         [](mw::MainWindow& w) { return w.layout_state().line_width(); }, "Braille line width",
         "Cells per line (8–200):", 8, 200, 32},
        {"page height", [](mw::MainWindow& w) { w.on_page_height_requested(); },
         [](mw::MainWindow& w) { return w.layout_state().page_height(); }, "Braille page height",
         "Lines per page (0 = no pagination, 0–200):", 0, 200, 0},
        {"indent", [](mw::MainWindow& w) { w.on_paragraph_indent_requested(); },
         [](mw::MainWindow& w) { return w.layout_state().paragraph_indent(); },
         "Braille paragraph indent",
         "First-line indent per paragraph in cells (0–20, default 2):", 0, 20, 5},
    };
    mw::MainWindow& w = make_window();
    w.layout_state().set_page_height(30);
    for (const Case& c : cases) {
        const std::int64_t before = c.read(w);
        for (const bool accept : {false, true}) {
            kelvara_test::ScopedPrompt prompt([&](QDialog& dialog) {
                auto& input = static_cast<QInputDialog&>(dialog);
                EXPECT_EQ(input.parent(), &w) << c.name;
                EXPECT_EQ(input.windowTitle(), c.title) << c.name;
                EXPECT_EQ(input.labelText(), c.prompt) << c.name;
                EXPECT_EQ(input.intValue(), before) << c.name;
                EXPECT_EQ(input.intMinimum(), c.low) << c.name;
                EXPECT_EQ(input.intMaximum(), c.high) << c.name;
                input.setIntValue(c.answer);
                return accept ? static_cast<int>(QDialog::Accepted)
                              : static_cast<int>(QDialog::Rejected);
            });
            c.ask(w);
            EXPECT_EQ(prompt.fake().asked.size(), 1U) << c.name;
            EXPECT_EQ(c.read(w), accept ? c.answer : before) << c.name << " accepted " << accept;
        }
    }
    // Where no prompt can be answered the entries do nothing.
    w.layout_state().set_line_width(40);
    w.on_line_width_requested();
    EXPECT_EQ(w.layout_state().line_width(), 40);
}

TEST_F(WindowTest, MenuCornerEntriesAndTheirSlotAgree) {
    mw::MainWindow& w = make_window();
    QMenu* layout_menu = w.window_actions().braille_layout_menu;
    ASSERT_NE(layout_menu, nullptr);
    QAction* bottom_left = nullptr;
    for (QMenu* sub : layout_menu->findChildren<QMenu*>()) {
        for (QAction* action : sub->actions()) {
            if (action->text().contains("Bottom left", Qt::CaseInsensitive) ||
                action->text().remove('&').contains("Bottom left", Qt::CaseInsensitive)) {
                bottom_left = action;
            }
        }
    }
    ASSERT_NE(bottom_left, nullptr);
    bottom_left->trigger();
    EXPECT_EQ(w.layout_state().page_number_position(), "bottom-left");
}

// ---- command slots ------------------------------------------------------------------------------

TEST_F(WindowTest, EditSlotsReachTheFocusedEditorOrTheOverrideStack) {
    mw::MainWindow& w = make_window();
    w.show();
    QLineEdit field(&w);
    field.show();
    field.setFocus();
    QApplication::setActiveWindow(&w);
    kelvara_test::spin_until([&] { return QApplication::focusWidget() == &field; }, 2000);
    ASSERT_EQ(QApplication::focusWidget(), &field);
    field.insert("abc");
    w.dispatch_clipboard_action("selectAll");
    EXPECT_EQ(field.selectedText(), QString("abc"));
    // A name the widget has no slot for does nothing.
    w.dispatch_clipboard_action("explode");
    w.dispatch_undo();
    EXPECT_EQ(field.text(), QString());
    w.dispatch_redo();
    EXPECT_EQ(field.text(), QString("abc"));

    // Outside an editor the active tab's override stack takes the step.
    field.clearFocus();
    w.setFocus();
    kelvara_test::spin_until([&] { return QApplication::focusWidget() != &field; }, 2000);
    QUndoStack& stack = w.undo_stack();
    int undone = 0;
    struct Step : QUndoCommand {
        int* count;
        explicit Step(int* c) : count(c) {}
        void undo() override { ++*count; }
        void redo() override {}
    };
    stack.push(new Step(&undone));
    w.dispatch_undo();
    EXPECT_EQ(undone, 1);
    EXPECT_TRUE(stack.canRedo());
    w.dispatch_redo();
    EXPECT_FALSE(stack.canRedo());
}

TEST_F(WindowTest, FocusSlotsReachThePaneByPlaceOrById) {
    mw::MainWindow& w = make_window();
    w.show();
    QApplication::setActiveWindow(&w);
    const std::vector<std::string> ids = w.active_focus_pane_ids();
    ASSERT_GE(ids.size(), 2U);
    const auto focused_pane = [&]() -> std::string {
        for (const auto& [id, pane] : w.active_panes()) {
            if (pane != nullptr && (pane == QApplication::focusWidget() ||
                                    pane->isAncestorOf(QApplication::focusWidget()))) {
                return id;
            }
        }
        return {};
    };
    w.focus_pane(ids[1]);
    kelvara_test::spin_until([&] { return focused_pane() == ids[1]; }, 2000);
    EXPECT_EQ(focused_pane(), ids[1]);
    w.focus_pane_slot(0);
    kelvara_test::spin_until([&] { return focused_pane() == ids[0]; }, 2000);
    EXPECT_EQ(focused_pane(), ids[0]);
    // Unknown ids and places change nothing.
    w.focus_pane("no such pane");
    w.focus_pane_slot(99);
    w.focus_pane_slot(-1);
    EXPECT_EQ(focused_pane(), ids[0]);
}

TEST_F(WindowTest, TactilePageExportRunsForBrailleTabsOnly) {
    mw::MainWindow& w = make_window();
    // Every question (the file dialog included) is answered with Cancel.
    kelvara_test::ScopedPrompt prompt([](QDialog&) { return 0; });
    w.new_graphic_tab();
    // Nothing to do, nothing asked and nothing thrown while the figure
    // editor is in front.
    w.on_export_tactile_pages_triggered();
    EXPECT_TRUE(prompt.fake().asked.empty());
    w.tabs().activate(session_at(0));
    w.on_export_tactile_pages_triggered();
    EXPECT_FALSE(prompt.fake().asked.empty());
    EXPECT_FALSE(session_at(0).controller().is_busy());
}

TEST_F(WindowTest, StandaloneGraphicFilesAreDeclinedWhateverTheirCase) {
    mw::MainWindow& w = make_window();
    // A failed open of an undeclined file answers its error box here.
    kelvara_test::ScopedPrompt prompt([](QDialog&) { return 0; });
    struct Case {
        const char* name;
        bool declined;
    };
    const std::vector<Case> cases = {
        {"PHOTO.JPG", true}, {"Figure.SVG", true}, {"a.png", true},    {"a.TIFF", true},
        {"scan.webp", true}, {"icon.Bmp", true},   {"b.gif", true},    {"c.jpeg", true},
        {"d.tif", true},     {"pic.svgz", false},  {"pic.jp2", false}, {"notes.md", false},
    };
    for (const Case& c : cases) {
        const auto path = scratch_.path() / c.name;
        kelvara_test::write_bytes(path, "x");
        const int tabs = w.tabs().count();
        const std::size_t asked = prompt.fake().asked.size();
        kelvara_test::open_and_wait(w, path);
        if (c.declined) {
            // No tab, no Recent entry.
            EXPECT_EQ(w.tabs().count(), tabs) << c.name;
            EXPECT_TRUE(w.preferences().recent_files.empty() ||
                        w.preferences().recent_files.front() != path.string())
                << c.name;
            EXPECT_EQ(session_at(0).controller().current_path(), std::nullopt) << c.name;
            // The notice goes through the prompt service on every platform.
            ASSERT_EQ(prompt.fake().asked.size(), asked + 1) << c.name;
            ASSERT_TRUE(prompt.fake().asked.back()) << c.name;
            EXPECT_EQ(prompt.fake().asked.back()->windowTitle(), "Tactile Graphics Editor")
                << c.name;
        } else {
            // Went on to the ordinary open path (which may fail for these
            // bytes, but is reached).
            const bool opened = !w.preferences().recent_files.empty() &&
                                w.preferences().recent_files.front() == path.string();
            const bool reported = prompt.fake().asked.size() > asked;
            EXPECT_TRUE(opened || reported) << c.name;
        }
    }
}

// ---- outline
// --------------------------------------------------------------------------------------

TEST_F(WindowTest, OutlineConstantsAndTheDialogParent) {
    mw::MainWindow& w = make_window();
    EXPECT_EQ(w.size(), QSize(1200, 800));
    EXPECT_EQ(w.dialog_parent(), &w);
    EXPECT_EQ(mw::MainWindow::OVERRIDES_LOST_SAVE_TEXT, "save_text");
    EXPECT_EQ(mw::MainWindow::OVERRIDES_LOST_SAVE_AS, "save_as");
    EXPECT_EQ(mw::MainWindow::OVERRIDES_LOST_CANCEL, "cancel");
    EXPECT_EQ(mw::MainWindow::LOAD_TIMEOUT_MS, 90000);
}

TEST_F(WindowTest, WindowTitleSlotNamesTheActiveFileAndItsDirtyMark) {
    mw::MainWindow& w = make_window();
    w.refresh_window_title(true);
    EXPECT_EQ(w.windowTitle(), QString("Kelvara Studio"));
    const auto path = scratch_.path() / "book.md";
    kelvara_test::write_bytes(path, "text");
    session_at(0).controller().open_file(
        path, kelvara_ide::input::SourceDocument{.text = "text", .parser_name = "markdown"});
    w.refresh_window_title(true);
    EXPECT_EQ(w.windowTitle(), QString("Kelvara Studio — book.md *"));
    w.refresh_window_title(false);
    EXPECT_EQ(w.windowTitle(), QString("Kelvara Studio — book.md"));
}

TEST_F(WindowTest, HeadingSlotsReachTheHeadingFlowInBothDirections) {
    mw::MainWindow& w = make_window();
    for (const bool forward : {true, false}) {
        w.report_status("before");
        w.goto_heading(forward);
        // A step past the last heading, here with none at all.
        EXPECT_EQ(w.statusBar()->currentMessage(), QString("No more headings"));
    }
    w.report_status("before");
    w.open_goto_heading();
    EXPECT_EQ(w.statusBar()->currentMessage(), QString("The document has no headings"));
}

}  // namespace
