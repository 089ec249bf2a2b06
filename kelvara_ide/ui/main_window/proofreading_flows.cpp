#include "kelvara_ide/ui/main_window/proofreading_flows.hpp"

#include <vector>

#include "kelvara_ide/domain/ids.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/main_window/context.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/panes/builtin/ir.hpp"
#include "kelvara_ide/ui/widgets/widgets.hpp"

namespace kelvara_ide::ui::main_window {

CaseFlow::CaseFlow(WindowContext& ctx) : ctx_(ctx) {}

void CaseFlow::wire_signals() {
    // The warnings pane of this build raises no case actions yet; a tab
    // without one has nothing to wire either.
    const PaneMap panes = ctx_.panes();
    if (panes.find("warnings") == panes.end()) return;
}

OverrideFlow::OverrideFlow(WindowContext& ctx, QObject* parent) : QObject(parent), ctx_(ctx) {}

void OverrideFlow::wire_override_signals() {
    const PaneMap panes = ctx_.panes();
    if (const auto ir = panes.find("ir"); ir != panes.end()) {
        if (auto* pane = qobject_cast<panes::builtin::IrPane*>(ir->second)) {
            widgets::connect_unique(pane, &panes::builtin::IrPane::delete_space_requested, this,
                                    &OverrideFlow::on_delete_space_requested);
        }
    }
    ctx_.wire_case_signals();
}

void OverrideFlow::on_delete_space_requested(const mapping::IrTreeNode& node) {
    try {
        const kelvara::ir::InlineNode* inline_node = mapping::payload_inline(node.payload);
        if (inline_node == nullptr || inline_node->kind() != kelvara::ir::InlineKind::space) {
            ctx_.report_status(i18n::qtr("status.ir.delete_only_space"));
        }
    } catch (...) {
        // Nothing unwinds into the toolkit from a key press.
    }
}

std::optional<domain::Override> copy_override_to_session(const domain::Override& source,
                                                         DocumentSession& target,
                                                         const domain::Identity& author) {
    controllers::ProjectController& controller = target.controller();
    std::vector<domain::Override> overrides = controller.overrides();
    for (const domain::Override& existing : overrides) {
        if (existing.kind == source.kind && existing.surface == source.surface &&
            existing.status == domain::OverrideStatus::active) {
            return std::nullopt;
        }
    }
    domain::Override copy{.override_id = domain::new_id("ovr"),
                          .kind = source.kind,
                          .payload = source.payload,
                          .block_path = {},
                          .surface = source.surface,
                          .source_span = source.source_span,
                          .author = author,
                          .note = source.note};
    overrides.push_back(copy);
    controller.set_overrides(std::move(overrides));
    return copy;
}

}  // namespace kelvara_ide::ui::main_window
