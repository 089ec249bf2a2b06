#include "kelvara_ide/ui/main_window/menu_builder/default_handlers.hpp"

#include <QApplication>
#include <QByteArray>
#include <QComboBox>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QUndoStack>
#include <QWidget>
#include <cstdint>
#include <string>
#include <utility>

#include "kelvara_ide/domain/preferences.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/input_dialog.hpp"
#include "kelvara_ide/ui/features/layout_state.hpp"

namespace kelvara_ide::ui::main_window {

namespace {

using i18n::qtr;

struct NumberPrompt {
    const char* title_key;
    const char* prompt_key;
    std::int64_t low;
    std::int64_t high;
};

// Asks for one layout number; `set` receives it only when accepted.
std::function<void()> ask_number(QWidget& parent, const NumberPrompt& prompt,
                                 std::function<std::int64_t()> current,
                                 std::function<void(std::int64_t)> set) {
    return [parent = QPointer<QWidget>(&parent), prompt, current = std::move(current),
            set = std::move(set)] {
        if (parent == nullptr) return;
        const auto [value, accepted] = dialogs::get_int(
            parent, qtr(prompt.title_key),
            qtr(prompt.prompt_key,
                {{"min", std::to_string(prompt.low)}, {"max", std::to_string(prompt.high)}}),
            static_cast<int>(current()), static_cast<int>(prompt.low),
            static_cast<int>(prompt.high));
        if (accepted) set(value);
    };
}

// The focused editor's undo or redo, when it has one to offer.
bool undo_in_focused_editor(bool redo) {
    QWidget* focused = QApplication::focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(focused)) {
        if (redo ? !line->isRedoAvailable() : !line->isUndoAvailable()) return false;
        redo ? line->redo() : line->undo();
        return true;
    }
    QTextDocument* document = nullptr;
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focused)) document = plain->document();
    if (auto* rich = qobject_cast<QTextEdit*>(focused)) document = rich->document();
    if (document == nullptr) return false;
    if (redo ? !document->isRedoAvailable() : !document->isUndoAvailable()) return false;
    redo ? document->redo() : document->undo();
    return true;
}

}  // namespace

void add_layout_handlers(MenuHandlers& handlers, features::LayoutState& layout,
                         QWidget& dialog_parent) {
    QPointer<features::LayoutState> state(&layout);
    const auto with_state = [state](auto&& write) {
        return [state, write](auto value) {
            if (state != nullptr) write(*state, value);
        };
    };
    handlers.toolbar_line_width_changed =
        with_state([](features::LayoutState& s, int v) { s.set_line_width(v); });
    handlers.toolbar_page_height_changed =
        with_state([](features::LayoutState& s, int v) { s.set_page_height(v); });
    handlers.toolbar_paragraph_indent_changed =
        with_state([](features::LayoutState& s, int v) { s.set_paragraph_indent(v); });
    handlers.toolbar_show_page_numbers_toggled =
        with_state([](features::LayoutState& s, bool v) { s.set_show_page_numbers(v); });
    handlers.toggle_page_numbers =
        with_state([](features::LayoutState& s, bool v) { s.set_show_page_numbers(v); });
    handlers.toggle_page_break_marker =
        with_state([](features::LayoutState& s, bool v) { s.set_show_page_break_marker(v); });
    if (!handlers.page_number_position_chosen) {
        handlers.page_number_position_chosen = with_state(
            [](features::LayoutState& s, const std::string& v) { s.set_page_number_position(v); });
    }
    // The corner chooser's item data is the corner id.
    handlers.toolbar_page_number_position_changed =
        [state, parent = QPointer<QWidget>(&dialog_parent)](int /*index*/) {
            if (state == nullptr || parent == nullptr) return;
            auto* combo =
                parent->findChild<QComboBox*>(QStringLiteral("BraillePageNumberPositionCombo"));
            if (combo == nullptr) return;
            const QVariant data = combo->currentData();
            if (data.typeId() == QMetaType::QString) {
                state->set_page_number_position(data.toString().toStdString());
            }
        };
    const auto current = [state](std::int64_t (features::LayoutState::*field)() const noexcept) {
        return
            [state, field]() -> std::int64_t { return state != nullptr ? ((*state).*field)() : 0; };
    };
    handlers.line_width_requested =
        ask_number(dialog_parent,
                   {"dialog.line_width.title", "dialog.line_width.prompt",
                    domain::MIN_BRAILLE_LINE_WIDTH, domain::MAX_BRAILLE_LINE_WIDTH},
                   current(&features::LayoutState::line_width), [state](std::int64_t v) {
                       if (state != nullptr) state->set_line_width(v);
                   });
    handlers.page_height_requested =
        ask_number(dialog_parent,
                   {"dialog.page_height.title", "dialog.page_height.prompt",
                    domain::MIN_BRAILLE_PAGE_HEIGHT, domain::MAX_BRAILLE_PAGE_HEIGHT},
                   current(&features::LayoutState::page_height), [state](std::int64_t v) {
                       if (state != nullptr) state->set_page_height(v);
                   });
    handlers.paragraph_indent_requested =
        ask_number(dialog_parent,
                   {"dialog.paragraph_indent.title", "dialog.paragraph_indent.prompt",
                    domain::MIN_BRAILLE_PARAGRAPH_INDENT, domain::MAX_BRAILLE_PARAGRAPH_INDENT},
                   current(&features::LayoutState::paragraph_indent), [state](std::int64_t v) {
                       if (state != nullptr) state->set_paragraph_indent(v);
                   });
}

void add_edit_handlers(MenuHandlers& handlers, std::function<QUndoStack*()> active_undo_stack) {
    const auto step = [active_undo_stack](bool redo) {
        return [active_undo_stack, redo] {
            if (undo_in_focused_editor(redo)) return;
            QUndoStack* stack = active_undo_stack ? active_undo_stack() : nullptr;
            if (stack == nullptr) return;
            if (redo && stack->canRedo()) stack->redo();
            if (!redo && stack->canUndo()) stack->undo();
        };
    };
    handlers.undo = step(false);
    handlers.redo = step(true);
    handlers.clipboard_action = [](const std::string& operation) {
        QWidget* focused = QApplication::focusWidget();
        if (focused == nullptr) return;
        const QByteArray signature = QByteArray::fromStdString(operation + "()");
        if (focused->metaObject()->indexOfSlot(signature.constData()) < 0) return;
        QMetaObject::invokeMethod(focused, operation.c_str());
    };
}

}  // namespace kelvara_ide::ui::main_window
