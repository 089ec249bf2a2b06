#include "kelvara_ide/ui/main_window/view_flows.hpp"

#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/features/layout_state.hpp"
#include "kelvara_ide/ui/main_window/context.hpp"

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

NavFlow::NavFlow(WindowContext& ctx) : ctx_(ctx) {}

}  // namespace kelvara_ide::ui::main_window
