#include "kelvara_ide/ui/main_window/view_flows.hpp"

#include <QStringList>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/dialogs/input_dialog.hpp"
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

LayoutFlow::LayoutFlow(WindowContext& ctx) : ctx_(ctx) {}

void LayoutFlow::set_page_number_position(const std::string& position) {
    ctx_.layout_state().set_page_number_position(position);
}

EditDispatch::EditDispatch(WindowContext& ctx) : ctx_(ctx) {}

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
