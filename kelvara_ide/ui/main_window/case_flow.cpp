#include "kelvara_ide/ui/main_window/case_flow.hpp"

#include <QLoggingCategory>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/main_window/context.hpp"
#include "kelvara_ide/ui/main_window/override_flow.hpp"
#include "kelvara_ide/ui/panes/builtin/warnings.hpp"
#include "kelvara_ide/ui/widgets/guarded.hpp"
#include "kelvara_ide/ui/widgets/widgets.hpp"

namespace kelvara_ide::ui::main_window {

namespace {

Q_LOGGING_CATEGORY(case_flow_log, "kelvara_ide.ui.main_window.case_flow")

using i18n::qtr;

constexpr widgets::SlotGuard guarded{case_flow_log};

template <class Pane>
Pane* pane_of(const PaneMap& panes, const char* id) {
    const auto found = panes.find(id);
    return found != panes.end() ? qobject_cast<Pane*>(found->second) : nullptr;
}

}  // namespace

CaseFlow::CaseFlow(WindowContext& ctx, QObject* parent) : QObject(parent), ctx_(ctx) {}

void CaseFlow::wire_tab(DocumentSession* session, const PaneMap& panes) {
    using panes::builtin::WarningsPane;
    auto* pane = pane_of<WarningsPane>(panes, "warnings");
    if (!wired_panes_.first_time(this, pane)) return;
    const auto wire = [&](auto signal, auto slot) {
        connect_for_tab(pane, signal, this, slot, ctx_, session);
    };
    wire(&WarningsPane::case_claim_requested, &CaseFlow::on_claim);
    wire(&WarningsPane::case_unclaim_requested, &CaseFlow::on_unclaim);
    wire(&WarningsPane::case_submit_requested, &CaseFlow::on_submit);
    wire(&WarningsPane::case_approve_requested, &CaseFlow::on_approve);
    wire(&WarningsPane::case_reject_requested, &CaseFlow::on_reject);
    wire(&WarningsPane::case_reopen_requested, &CaseFlow::on_reopen);
    wire(&WarningsPane::case_comment_requested, &CaseFlow::on_comment);
    wire(&WarningsPane::case_adopt_requested, &CaseFlow::on_adopt);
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

void CaseFlow::on_adopt(const kelvara::core::Warning&, const std::string& case_id,
                        const std::string& suggestion_id) {
    guarded("adopting a suggestion", [&] {
        if (ctx_.active_session() == nullptr) return;
        const auto result = ctx_.controller().try_adopt_suggestion(case_id, suggestion_id);
        if (result.adopted) {
            ctx_.report_status(qtr(
                "status.warning.suggestion_adopted",
                {{"kind",
                  override_kind_noun(result.adopted->kind, text_language_of(ctx_.controller()))}}));
        } else if (result.refusal == controllers::AdoptionRefusal::ambiguous_anchor) {
            ctx_.report_status(qtr("status.warning.adopt_ambiguous",
                                   {{"surface", result.surface}, {"count", result.occurrences}}));
        } else {
            ctx_.report_status(qtr("status.warning.no_effect"));
        }
    });
}

}  // namespace kelvara_ide::ui::main_window
