#include "kelvara_ide/ui/main_window/proofreading_flows.hpp"

#include <QLoggingCategory>
#include <QStringList>
#include <QUndoStack>
#include <exception>
#include <vector>

#include "kelvara_ide/domain/ids.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/controllers/commands.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/dialogs/input_dialog.hpp"
#include "kelvara_ide/ui/dialogs/message.hpp"
#include "kelvara_ide/ui/main_window/context.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/panes/builtin/ir.hpp"
#include "kelvara_ide/ui/panes/builtin/overrides.hpp"
#include "kelvara_ide/ui/panes/builtin/warnings.hpp"
#include "kelvara_ide/ui/widgets/guarded.hpp"
#include "kelvara_ide/ui/widgets/widgets.hpp"

namespace kelvara_ide::ui::main_window {

namespace {

Q_LOGGING_CATEGORY(proofreading_log, "kelvara_ide.ui.main_window.proofreading_flows")

using i18n::qtr;
using widgets::connect_unique;

constexpr widgets::SlotGuard guarded{proofreading_log};

template <class Pane>
Pane* pane_of(const PaneMap& panes, const char* id) {
    const auto found = panes.find(id);
    return found != panes.end() ? qobject_cast<Pane*>(found->second) : nullptr;
}

}  // namespace

// ---- warning cases ----------------------------------------------------------------------

CaseFlow::CaseFlow(WindowContext& ctx, QObject* parent) : QObject(parent), ctx_(ctx) {}

void CaseFlow::wire_signals() {
    using panes::builtin::WarningsPane;
    auto* pane = pane_of<WarningsPane>(ctx_.panes(), "warnings");
    if (pane == nullptr) return;
    connect_unique(pane, &WarningsPane::case_claim_requested, this, &CaseFlow::on_claim);
    connect_unique(pane, &WarningsPane::case_unclaim_requested, this, &CaseFlow::on_unclaim);
    connect_unique(pane, &WarningsPane::case_submit_requested, this, &CaseFlow::on_submit);
    connect_unique(pane, &WarningsPane::case_approve_requested, this, &CaseFlow::on_approve);
    connect_unique(pane, &WarningsPane::case_reject_requested, this, &CaseFlow::on_reject);
    connect_unique(pane, &WarningsPane::case_reopen_requested, this, &CaseFlow::on_reopen);
    connect_unique(pane, &WarningsPane::case_comment_requested, this, &CaseFlow::on_comment);
    connect_unique(pane, &WarningsPane::case_adopt_requested, this, &CaseFlow::on_adopt);
}

template <class Verb>
void CaseFlow::run(const char* what, Verb&& verb, const QString& done) {
    guarded(what, [&] {
        if (ctx_.active_session() == nullptr) return;
        const bool changed = verb(ctx_.controller());
        ctx_.report_status(changed ? done : qtr("status.warning.no_effect"));
    });
}

void CaseFlow::on_claim(const kelvara::core::Warning& warning, const std::string& case_id) {
    run(
        "claiming a case", [&](auto& c) { return c.claim_case(case_id); },
        qtr("status.warning.claimed", {{"code", warning.code}}));
}

void CaseFlow::on_unclaim(const kelvara::core::Warning& warning, const std::string& case_id) {
    run(
        "releasing a case", [&](auto& c) { return c.unclaim_case(case_id); },
        qtr("status.warning.unclaimed", {{"code", warning.code}}));
}

void CaseFlow::on_submit(const kelvara::core::Warning&, const std::string& case_id) {
    run(
        "submitting a case", [&](auto& c) { return c.submit_case(case_id); },
        qtr("status.warning.submitted"));
}

void CaseFlow::on_approve(const kelvara::core::Warning&, const std::string& case_id) {
    run(
        "approving a case", [&](auto& c) { return c.approve_case(case_id); },
        qtr("status.warning.approved"));
}

void CaseFlow::on_reject(const kelvara::core::Warning&, const std::string& case_id) {
    run(
        "rejecting a case", [&](auto& c) { return c.reject_case(case_id); },
        qtr("status.warning.rejected"));
}

void CaseFlow::on_reopen(const kelvara::core::Warning&, const std::string& case_id) {
    run(
        "reopening a case", [&](auto& c) { return c.reopen_case(case_id); },
        qtr("status.warning.reopened"));
}

void CaseFlow::on_comment(const kelvara::core::Warning&, const std::string& case_id,
                          const std::string& text) {
    run(
        "commenting on a case", [&](auto& c) { return c.comment_case(case_id, text); },
        qtr("status.warning.commented"));
}

namespace {

// The kind as the status line names it; a kind without a text of its own
// (a plug-in's) by its stored name.
std::string override_kind_noun(const std::string& kind) {
    const std::string key = "override.kind." + kind + ".noun";
    const std::string text = i18n::tr(key);
    return text == key ? kind : text;
}

}  // namespace

void CaseFlow::on_adopt(const kelvara::core::Warning&, const std::string& case_id,
                        const std::string& suggestion_id) {
    guarded("adopting a suggestion", [&] {
        if (ctx_.active_session() == nullptr) return;
        const auto result = ctx_.controller().try_adopt_suggestion(case_id, suggestion_id);
        if (result.adopted) {
            ctx_.report_status(qtr("status.warning.suggestion_adopted",
                                   {{"kind", override_kind_noun(result.adopted->kind)}}));
        } else if (result.refusal == controllers::AdoptionRefusal::ambiguous_anchor) {
            ctx_.report_status(qtr("status.warning.adopt_ambiguous",
                                   {{"surface", result.surface}, {"count", result.occurrences}}));
        } else {
            ctx_.report_status(qtr("status.warning.no_effect"));
        }
    });
}

// ---- overrides --------------------------------------------------------------------------

OverrideFlow::OverrideFlow(WindowContext& ctx, QObject* parent) : QObject(parent), ctx_(ctx) {}

void OverrideFlow::wire_override_signals() {
    using panes::builtin::IrPane;
    using panes::builtin::OverridesPane;
    const PaneMap panes = ctx_.panes();
    if (auto* ir = pane_of<IrPane>(panes, "ir")) {
        connect_unique(ir, &IrPane::delete_space_requested, this,
                       &OverrideFlow::on_delete_space_requested);
        connect_unique(ir, &IrPane::node_activated, this, &OverrideFlow::on_node_activated);
    }
    ctx_.wire_case_signals();
    if (auto* overrides = pane_of<OverridesPane>(panes, "overrides")) {
        connect_unique(overrides, &OverridesPane::remove_requested, this,
                       &OverrideFlow::on_remove_requested);
        connect_unique(overrides, &OverridesPane::restore_requested, this,
                       &OverrideFlow::on_restore_requested);
        connect_unique(overrides, &OverridesPane::copy_to_other_doc_requested, this,
                       &OverrideFlow::on_copy_to_other_doc_requested);
    }
}

void OverrideFlow::on_node_activated(const mapping::IrTreeNode& node) {
    // A figure row opens the figure for editing; other rows have no editor
    // to open yet.
    const auto* block = std::get_if<kelvara::ir::BlockPtr>(&node.payload);
    if (block != nullptr && *block && (*block)->kind() == kelvara::ir::BlockKind::graphic) {
        Q_EMIT inline_figure_edit_requested(*block);
    }
}

void OverrideFlow::on_delete_space_requested(const mapping::IrTreeNode& node) {
    guarded("deleting an IR row", [&] {
        const kelvara::ir::InlineNode* inline_node = mapping::payload_inline(node.payload);
        if (inline_node == nullptr || inline_node->kind() != kelvara::ir::InlineKind::space) {
            ctx_.report_status(qtr("status.ir.delete_only_space"));
        }
    });
}

std::optional<domain::Override> OverrideFlow::find_override(const std::string& override_id) const {
    if (ctx_.active_session() == nullptr) return std::nullopt;
    for (const domain::Override& record : ctx_.controller().overrides()) {
        if (record.override_id == override_id) return record;
    }
    return std::nullopt;
}

void OverrideFlow::on_remove_requested(const std::string& override_id) {
    guarded("removing an override", [&] {
        const std::optional<domain::Override> record = find_override(override_id);
        if (!record) return;
        ctx_.undo_stack().push(new controllers::RemoveOverrideCommand(&ctx_.controller(), *record));
        ctx_.report_status(
            qtr("status.override.removed", {{"surface", QString::fromStdString(record->surface)}}));
    });
}

void OverrideFlow::on_restore_requested(const std::string& override_id) {
    guarded("restoring an override", [&] {
        const std::optional<domain::Override> record = find_override(override_id);
        if (!record) return;
        ctx_.undo_stack().push(
            new controllers::RestoreOverrideCommand(&ctx_.controller(), *record));
        ctx_.report_status(qtr("status.override.restored",
                               {{"surface", QString::fromStdString(record->surface)}}));
    });
}

void OverrideFlow::on_copy_to_other_doc_requested(const std::string& override_id) {
    guarded("copying an override", [&] {
        const std::optional<domain::Override> record = find_override(override_id);
        if (!record) return;
        DocumentSession* active = ctx_.active_session();
        std::vector<DocumentSession*> others;
        for (DocumentSession* session : ctx_.sessions()) {
            if (session != active) others.push_back(session);
        }
        if (others.empty()) {
            dialogs::information(ctx_.dialog_parent(), qtr("dialog.copy_override.title"),
                                 qtr("dialog.copy_override.no_other_docs"));
            return;
        }
        DocumentSession* target = others.front();
        if (others.size() > 1) {
            QStringList titles;
            for (DocumentSession* session : others) {
                titles << QString::fromStdString(ctx_.tab_title_for(*session));
            }
            const auto [picked, accepted] =
                dialogs::get_item(ctx_.dialog_parent(), qtr("dialog.copy_override.title"),
                                  qtr("dialog.copy_override.prompt"), titles);
            const auto index = titles.indexOf(picked);
            if (!accepted || index < 0) return;
            target = others[static_cast<std::size_t>(index)];
        }
        const std::string target_title = ctx_.tab_title_for(*target);
        if (ctx_.copy_override_to_session(*record, *target)) {
            ctx_.report_status(qtr("status.override.copied",
                                   {{"surface", record->surface}, {"target", target_title}}));
        } else {
            ctx_.report_status(qtr("status.override.copy_skipped"));
        }
    });
}

std::optional<domain::Override> copy_override_to_session(const domain::Override& source,
                                                         DocumentSession& target,
                                                         const domain::Identity& author) {
    controllers::ProjectController& controller = target.controller();
    for (const domain::Override& existing : controller.overrides()) {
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
    target.undo_stack().push(new controllers::AddOverrideCommand(&controller, copy));
    return copy;
}

}  // namespace kelvara_ide::ui::main_window
