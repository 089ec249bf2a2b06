#include "kelvara_ide/ui/main_window/layout_flow.hpp"

#include <QComboBox>
#include <QVariant>
#include <cstdint>

#include "kelvara_ide/domain/preferences.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/input_dialog.hpp"
#include "kelvara_ide/ui/dialogs/save_file_dialog.hpp"
#include "kelvara_ide/ui/features/layout_state.hpp"
#include "kelvara_ide/ui/main_window/context.hpp"
#include "kelvara_ide/ui/main_window/menu_builder/entry.hpp"

namespace kelvara_ide::ui::main_window {

namespace {

using i18n::qtr;

// A menu entry, palette command or number dialog leaves the focus where it
// was and shows its new state nowhere the proofreader is, so the state is
// said; the toolbar's own controls speak theirs. Said once the window is
// active again, since the palette or the dialog closes over it.
void report_layout(WindowContext& ctx, const char* key, const i18n::TrFields& args = {}) {
    ctx.report_status(qtr(key, args), {.after_dialog = true});
}

struct NumberDialog {
    const char* title_key;
    const char* prompt_key;
    // What is said of the value held after an accepted answer; the field
    // clamps or drops digits, so it may differ from what was typed.
    const char* said_key;
    std::int64_t min_value;
    std::int64_t max_value;
    std::int64_t (features::LayoutState::*current)() const noexcept;
    void (features::LayoutState::*apply)(features::LayoutNumber);
};

constexpr NumberDialog LINE_WIDTH_DIALOG{"dialog.line_width.title",
                                         "dialog.line_width.prompt",
                                         "status.layout.line_width",
                                         domain::MIN_BRAILLE_LINE_WIDTH,
                                         domain::MAX_BRAILLE_LINE_WIDTH,
                                         &features::LayoutState::line_width,
                                         &features::LayoutState::set_line_width};
constexpr NumberDialog PAGE_HEIGHT_DIALOG{"dialog.page_height.title",
                                          "dialog.page_height.prompt",
                                          "status.layout.page_height",
                                          domain::MIN_BRAILLE_PAGE_HEIGHT,
                                          domain::MAX_BRAILLE_PAGE_HEIGHT,
                                          &features::LayoutState::page_height,
                                          &features::LayoutState::set_page_height};
constexpr NumberDialog PARAGRAPH_INDENT_DIALOG{"dialog.paragraph_indent.title",
                                               "dialog.paragraph_indent.prompt",
                                               "status.layout.paragraph_indent",
                                               domain::MIN_BRAILLE_PARAGRAPH_INDENT,
                                               domain::MAX_BRAILLE_PARAGRAPH_INDENT,
                                               &features::LayoutState::paragraph_indent,
                                               &features::LayoutState::set_paragraph_indent};

void ask_number(WindowContext& ctx, const NumberDialog& dialog) {
    if (dialogs::no_user_to_answer()) return;
    features::LayoutState& state = ctx.layout_state();
    const auto [value, accepted] = dialogs::get_int(
        ctx.dialog_parent(), qtr(dialog.title_key),
        qtr(dialog.prompt_key, {{"min", dialog.min_value}, {"max", dialog.max_value}}),
        static_cast<int>((state.*dialog.current)()), static_cast<int>(dialog.min_value),
        static_cast<int>(dialog.max_value));
    if (!accepted) return;
    (state.*dialog.apply)(value);
    report_layout(ctx, dialog.said_key, {{"value", (state.*dialog.current)()}});
}

}  // namespace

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
    QComboBox* combo = ctx_.page_number_position_combo();
    if (combo == nullptr) return;
    const QVariant data = combo->currentData();
    if (data.typeId() != QMetaType::QString) return;
    ctx_.layout_state().set_page_number_position(data.toString().toStdString());
}

void LayoutFlow::on_page_number_position_selected(const std::string& position) {
    features::LayoutState& state = ctx_.layout_state();
    state.set_page_number_position(position);
    // The corner held afterwards: an unknown one falls back to the default.
    report_layout(ctx_, "status.layout.page_number_position",
                  {{"position", qtr(menu_entry::position_key(state.page_number_position()))}});
}

void LayoutFlow::on_toggle_page_numbers(bool checked) {
    ctx_.layout_state().set_show_page_numbers(checked);
    report_layout(ctx_, ctx_.layout_state().show_page_numbers() ? "status.layout.page_numbers.on"
                                                                : "status.layout.page_numbers.off");
}

void LayoutFlow::on_toggle_page_break_marker(bool checked) {
    ctx_.layout_state().set_show_page_break_marker(checked);
    report_layout(ctx_, ctx_.layout_state().show_page_break_marker()
                            ? "status.layout.page_break_marker.on"
                            : "status.layout.page_break_marker.off");
}

void LayoutFlow::on_line_width_requested() { ask_number(ctx_, LINE_WIDTH_DIALOG); }

void LayoutFlow::on_page_height_requested() { ask_number(ctx_, PAGE_HEIGHT_DIALOG); }

void LayoutFlow::on_paragraph_indent_requested() { ask_number(ctx_, PARAGRAPH_INDENT_DIALOG); }

}  // namespace kelvara_ide::ui::main_window
