#include "kelvara_ide/ui/main_window/view_flows.hpp"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTextDocument>
#include <QTextEdit>
#include <QUndoStack>
#include <QVariant>
#include <optional>

#include "kelvara_ide/domain/preferences.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/dialogs/input_dialog.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"
#include "kelvara_ide/ui/features/layout_state.hpp"
#include "kelvara_ide/ui/main_window/context.hpp"
#include "kelvara_ide/ui/panes/builtin/ir.hpp"

namespace kelvara_ide::ui::main_window {

ExportFlow::ExportFlow(WindowContext& ctx) : ctx_(ctx) {}

void ExportFlow::on_export() {
    if (ctx_.active_session() == nullptr) return;
    ctx_.controller().flush();
    ctx_.wait_for_compile();
}

void ExportFlow::on_export_graphic(DocumentSession& /*session*/) {}

void ExportFlow::on_export_tactile_pages(DocumentSession& session) {
    ctx_.wait_for_compile_on(session);
}

LayoutFlow::LayoutFlow(WindowContext& ctx) : ctx_(ctx) {}

void LayoutFlow::on_toolbar_line_width_changed(int value) {
    ctx_.layout_state().set_line_width(value);
}

void LayoutFlow::on_toolbar_page_height_changed(int value) {
    ctx_.layout_state().set_page_height(value);
}

void LayoutFlow::on_toolbar_paragraph_indent_changed(int value) {
    ctx_.layout_state().set_paragraph_indent(value);
}

void LayoutFlow::on_toolbar_show_page_numbers_toggled(bool checked) {
    ctx_.layout_state().set_show_page_numbers(checked);
}

void LayoutFlow::on_toolbar_page_number_position_changed(int /*index*/) {
    QWidget* window = ctx_.dialog_parent();
    auto* combo = window != nullptr
                      ? window->findChild<QComboBox*>(QStringLiteral("PageNumberPositionCombo"))
                      : nullptr;
    if (combo == nullptr) return;
    const QVariant data = combo->currentData();
    if (data.typeId() != QMetaType::QString) return;
    ctx_.layout_state().set_page_number_position(data.toString().toStdString());
}

void LayoutFlow::on_page_number_position_selected(const std::string& value) {
    ctx_.layout_state().set_page_number_position(value);
}

void LayoutFlow::on_toggle_page_numbers(bool checked) {
    ctx_.layout_state().set_show_page_numbers(checked);
}

void LayoutFlow::on_toggle_page_break_marker(bool checked) {
    ctx_.layout_state().set_show_page_break_marker(checked);
}

namespace {

// One number dialog of the layout submenu; the answer when accepted.
std::optional<int> ask_layout_number(WindowContext& ctx, const char* title_key,
                                     const char* prompt_key, std::int64_t current, std::int64_t low,
                                     std::int64_t high) {
    if (!dialogs::prompts_answerable()) return std::nullopt;
    const auto [value, accepted] =
        dialogs::get_int(ctx.dialog_parent(), i18n::qtr(title_key),
                         i18n::qtr(prompt_key, {{"min", low}, {"max", high}}),
                         static_cast<int>(current), static_cast<int>(low), static_cast<int>(high));
    if (!accepted) return std::nullopt;
    return value;
}

}  // namespace

void LayoutFlow::on_line_width_requested() {
    features::LayoutState& layout = ctx_.layout_state();
    if (const auto value = ask_layout_number(
            ctx_, "dialog.line_width.title", "dialog.line_width.prompt", layout.line_width(),
            domain::MIN_BRAILLE_LINE_WIDTH, domain::MAX_BRAILLE_LINE_WIDTH)) {
        ctx_.layout_state().set_line_width(*value);
    }
}

void LayoutFlow::on_page_height_requested() {
    features::LayoutState& layout = ctx_.layout_state();
    if (const auto value = ask_layout_number(
            ctx_, "dialog.page_height.title", "dialog.page_height.prompt", layout.page_height(),
            domain::MIN_BRAILLE_PAGE_HEIGHT, domain::MAX_BRAILLE_PAGE_HEIGHT)) {
        ctx_.layout_state().set_page_height(*value);
    }
}

void LayoutFlow::on_paragraph_indent_requested() {
    features::LayoutState& layout = ctx_.layout_state();
    if (const auto value = ask_layout_number(
            ctx_, "dialog.paragraph_indent.title", "dialog.paragraph_indent.prompt",
            layout.paragraph_indent(), domain::MIN_BRAILLE_PARAGRAPH_INDENT,
            domain::MAX_BRAILLE_PARAGRAPH_INDENT)) {
        ctx_.layout_state().set_paragraph_indent(*value);
    }
}

EditDispatch::EditDispatch(WindowContext& ctx) : ctx_(ctx) {}

void EditDispatch::dispatch_clipboard_action(const std::string& method_name) {
    QWidget* focused = QApplication::focusWidget();
    if (focused == nullptr) return;
    const QByteArray signature = QByteArray::fromStdString(method_name + "()");
    if (focused->metaObject()->indexOfMethod(signature.constData()) < 0) return;
    QMetaObject::invokeMethod(focused, method_name.c_str(), Qt::DirectConnection);
}

namespace {

// Runs undo (or redo) in the focused text editor; false when the focus is
// not in one that can.
bool edit_in_focused_editor(bool redo) {
    QWidget* focused = QApplication::focusWidget();
    if (auto* rich = qobject_cast<QTextEdit*>(focused)) {
        QTextDocument* doc = rich->document();
        if (redo ? !doc->isRedoAvailable() : !doc->isUndoAvailable()) return false;
        redo ? rich->redo() : rich->undo();
        return true;
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focused)) {
        QTextDocument* doc = plain->document();
        if (redo ? !doc->isRedoAvailable() : !doc->isUndoAvailable()) return false;
        redo ? plain->redo() : plain->undo();
        return true;
    }
    if (auto* line = qobject_cast<QLineEdit*>(focused)) {
        if (redo ? !line->isRedoAvailable() : !line->isUndoAvailable()) return false;
        redo ? line->redo() : line->undo();
        return true;
    }
    return false;
}

}  // namespace

void EditDispatch::dispatch_undo() {
    if (edit_in_focused_editor(false)) return;
    if (ctx_.active_session() == nullptr) return;
    QUndoStack& stack = ctx_.undo_stack();
    if (stack.canUndo()) stack.undo();
}

void EditDispatch::dispatch_redo() {
    if (edit_in_focused_editor(true)) return;
    if (ctx_.active_session() == nullptr) return;
    QUndoStack& stack = ctx_.undo_stack();
    if (stack.canRedo()) stack.redo();
}

namespace {

using panes::builtin::IrPane;

// The active braille tab's IR pane, or null.
IrPane* active_ir_pane(const WindowContext& ctx) {
    if (ctx.active_session() == nullptr) return nullptr;
    const PaneMap panes = ctx.panes();
    const auto found = panes.find("ir");
    return found != panes.end() ? qobject_cast<IrPane*>(found->second) : nullptr;
}

}  // namespace

NavFlow::NavFlow(WindowContext& ctx) : ctx_(ctx) {}

void NavFlow::step_heading(bool forward) {
    IrPane* ir = active_ir_pane(ctx_);
    if (ir == nullptr) return;
    if (ir->heading_entries().empty()) {
        ctx_.report_status(i18n::qtr("status.heading.none"));
        return;
    }
    if (!ir->goto_heading(forward)) ctx_.report_status(i18n::qtr("status.heading.no_more"));
}

void NavFlow::goto_heading() {
    IrPane* ir = active_ir_pane(ctx_);
    if (ir == nullptr) return;
    const std::vector<IrPane::HeadingRow> entries = ir->heading_entries();
    if (entries.empty()) {
        ctx_.report_status(i18n::qtr("status.heading.none"));
        return;
    }
    QStringList items;
    for (const IrPane::HeadingRow& entry : entries) {
        items << i18n::qtr("dialog.goto_heading.entry",
                           {{"level", entry.level}, {"text", entry.text}});
    }
    const auto [picked, accepted] =
        dialogs::get_item(ctx_.dialog_parent(), i18n::qtr("dialog.goto_heading.title"),
                          i18n::qtr("dialog.goto_heading.filter_label"), items);
    const auto index = items.indexOf(picked);
    if (!accepted || index < 0) return;
    ir->select_heading(entries[static_cast<std::size_t>(index)]);
    ir->setFocus(Qt::ShortcutFocusReason);
}

}  // namespace kelvara_ide::ui::main_window
