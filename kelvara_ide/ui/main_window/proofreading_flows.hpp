#pragma once
// The proofreading collaborators of the window, written against the window
// context: the warning-case actions (CaseFlow), the override requests of the
// IR, warnings and overrides panes (OverrideFlow), and copying an override
// into another tab.
//
// What is wired here is what the panes of this build offer: the IR pane's
// requests, and the case signals of a warnings pane when one exists. A pane
// or signal that does not exist is skipped, and every connection is made at
// most once, so wiring a tab again on each activation adds nothing.
//
// GUI thread only; no handler lets an exception reach the toolkit.
#include <QObject>
#include <optional>

#include "kelvara/ir/document.hpp"
#include "kelvara_ide/domain/identity.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/mapping/ir_tree.hpp"

namespace kelvara_ide::ui::main_window {

class DocumentSession;
class WindowContext;

class CaseFlow {
  public:
    explicit CaseFlow(WindowContext& ctx);
    // Connects the active braille tab's warnings-pane case signals to this
    // flow, each at most once; nothing without a warnings pane.
    void wire_signals();

  private:
    WindowContext& ctx_;
};

class OverrideFlow : public QObject {
    Q_OBJECT

  public:
    explicit OverrideFlow(WindowContext& ctx, QObject* parent = nullptr);
    // Connects the active braille tab's pane requests to this flow, each at
    // most once, then has the window wire the warning-case actions.
    void wire_override_signals();

  Q_SIGNALS:
    // A figure block of the active document is to be edited in its own tab.
    void inline_figure_edit_requested(const kelvara::ir::BlockPtr& block);

  private:
    void on_delete_space_requested(const kelvara_ide::ui::mapping::IrTreeNode& node);

    WindowContext& ctx_;
};

// Copies `source` into `target`'s overrides as a new active override (fresh
// id, empty block path, `author` as author); absent, with nothing changed,
// when the target already holds an active override of the same kind and
// surface.
std::optional<domain::Override> copy_override_to_session(const domain::Override& source,
                                                         DocumentSession& target,
                                                         const domain::Identity& author);

}  // namespace kelvara_ide::ui::main_window
