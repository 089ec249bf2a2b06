#pragma once
// CaseFlow: the window's collaborator for the warning-case actions of the
// warnings pane, written against the window context. The requests of the IR
// and overrides panes are the override flow's (override_flow.hpp).
//
// A pane that does not exist is skipped. Each tab's warnings pane is wired
// once, when the tab is built, and its requests act only while that tab is
// in front. Each result is told through the window's status report.
//
// GUI thread only; no handler lets an exception reach the toolkit.
#include <QObject>
#include <QString>
#include <string>

#include "kelvara/core/warning.hpp"
#include "kelvara_ide/ui/main_window/context.hpp"
#include "kelvara_ide/ui/main_window/tab_wiring.hpp"

namespace kelvara_ide::ui::main_window {

class CaseFlow : public QObject {
    Q_OBJECT

  public:
    explicit CaseFlow(WindowContext& ctx, QObject* parent = nullptr);
    // Connects a braille tab's warnings-pane case signals to this flow once,
    // each run only while `session` is the active tab; nothing without a
    // warnings pane.
    void wire_tab(DocumentSession* session, const PaneMap& panes);

  private:
    void on_claim(const kelvara::core::Warning& warning, const std::string& case_id);
    void on_unclaim(const kelvara::core::Warning& warning, const std::string& case_id);
    void on_submit(const kelvara::core::Warning& warning, const std::string& case_id);
    void on_approve(const kelvara::core::Warning& warning, const std::string& case_id);
    void on_reject(const kelvara::core::Warning& warning, const std::string& case_id);
    void on_reopen(const kelvara::core::Warning& warning, const std::string& case_id);
    void on_comment(const kelvara::core::Warning& warning, const std::string& case_id,
                    const std::string& text);
    void on_adopt(const kelvara::core::Warning& warning, const std::string& case_id,
                  const std::string& suggestion_id);
    // Runs one verb on the active document and reports `done` when it
    // changed the case, else that it had no effect.
    template <class Verb>
    void run(const char* what, Verb&& verb, const QString& done);

    WindowContext& ctx_;
    PanesWiredOnce wired_panes_;
};

}  // namespace kelvara_ide::ui::main_window
