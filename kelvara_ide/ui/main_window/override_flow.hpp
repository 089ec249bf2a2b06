#pragma once
// OverrideFlow: the window's one collaborator that turns the requests of the
// active braille tab's IR and overrides panes into undoable override
// commands, and finds the override that already governs a node.
//
// It keeps no document state: every request reads the active tab's panes,
// controller and undo stack through the window context at the moment it
// runs, so it follows tab switches; its only state is the set of re-anchor
// verdicts still waiting for a compile. What is wired is what the panes of
// this build ask for: editing (the handler's editor opens on the next turn
// of the event loop, so a menu that asked for it has closed and the screen
// reader announces the dialog), removing, re-anchoring, restoring and
// copying an override, the IR pane's delete request (only a space row may be
// deleted) and a figure row's activation. A pane that does not exist is
// skipped, and every connection is made at most once, so wiring a tab again
// on each activation adds nothing. Each result is told through the window's
// status report, politely.
//
// The lookups read the tree of the last published snapshot, never the live
// document that the compile thread fills in place; only before the first
// publication do they fall back to the live document. Finders scan the
// controller's override list (every status) from the start and return the
// first match; only "active" records govern anything, whatever their anchor
// state, and document-wide pinyin readings are found by surface alone.
// Without an active braille tab every lookup finds nothing.
//
// GUI thread only; no handler lets an exception reach the toolkit.
#include <QObject>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara_ide/core/override_handlers.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/mapping/anchors.hpp"
#include "kelvara_ide/ui/mapping/ir_tree.hpp"
#include "kelvara_ide/ui/mapping/leaves.hpp"

namespace kelvara_ide::ui::controllers {
class ProjectController;
}  // namespace kelvara_ide::ui::controllers

namespace kelvara_ide::ui::main_window {

// The kind of an override as status lines name it; a kind without a text of
// its own (a plug-in's) by its stored name.
std::string override_kind_noun(const std::string& kind);

class WindowContext;

class OverrideFlow : public QObject {
    Q_OBJECT

  public:
    explicit OverrideFlow(WindowContext& ctx, QObject* parent = nullptr);

    // Connects the active braille tab's pane requests to this flow, each at
    // most once, then has the window wire the warning-case actions.
    void wire_override_signals();
    // Opens the editor of that override's kind on the next turn of the event
    // loop, on the node it stands on now; its result supersedes the record
    // through the undo stack. Without a handler for the kind it says so; an
    // id that names none does nothing.
    void on_edit_requested(const std::string& override_id);
    // Revokes the active document's override with that id through its undo
    // stack; an id that names none does nothing.
    void on_remove_requested(const std::string& override_id);
    // Recompiles the document so that every override is anchored afresh,
    // then says so when that override is still lost (once per waiting
    // compile, read from the document the request was made in).
    void on_reanchor_requested(const std::string& override_id);
    // Brings back that version of an override through an undoable step and
    // reports it; an id that names none does nothing and says nothing.
    void on_restore_requested(const std::string& override_id);
    // Copies that override into another open braille tab (asking which when
    // there are several).
    void on_copy_to_other_doc_requested(const std::string& override_id);

    // ---- the document gestures resolve against --------------------------------

    // The last published tree, else the live document (before the first
    // publication), else null.
    std::shared_ptr<const kelvara::ir::DocumentIR> read_doc() const;
    // The leaves of that same snapshot; those of the live document before the
    // first publication; empty without either.
    std::vector<mapping::LeafBlock> latest_leaves() const;
    // The row's block path in read_doc(); absent for a block row, a node
    // inside a list or table, a view node that is no score element, or
    // without a document.
    std::optional<mapping::BlockPath> block_path_for(const mapping::IrTreeNode& node) const;
    // The override's current node and leaf; both absent for a lost anchor.
    mapping::OverridePayload payload_for_override(const domain::Override& record) const;
    // Where a warning anchors: the first node overlapping its span.
    mapping::Anchor anchor_for_warning(const kelvara::core::Warning& warning) const;

    // ---- the override that governs a node -------------------------------------

    // Active, of this kind, at this path with this surface, not document-wide.
    std::optional<domain::Override> find_existing_override(const mapping::BlockPath& block_path,
                                                           std::string_view surface,
                                                           std::string_view kind) const;
    // Active, of this kind, at this path whatever its surface (a formula
    // rewrite changes the node's surface, not the record's), not
    // document-wide.
    std::optional<domain::Override> find_existing_node_override(
        const mapping::BlockPath& block_path, std::string_view kind) const;
    // The active document-wide pinyin reading of this surface.
    std::optional<domain::Override> find_existing_doc_pinyin(std::string_view surface) const;
    // The reading for this very token first, else the document-wide one: a
    // per-occurrence record is an exception carved out of the wide one.
    std::optional<domain::Override> pinyin_existing(const mapping::BlockPath& block_path,
                                                    std::string_view surface) const;
    // {"occurrence_count": n} for a Word, n the number of inline nodes of
    // read_doc() with that surface (the tokens a document-wide reading
    // touches); absent for any other node or without a document.
    std::optional<core::EditorExtras> pinyin_extras(const mapping::IrPayload& node,
                                                    std::string_view surface) const;
    // Active, of this kind, whose "anchor" is exactly the score element's
    // {"part_id", "measure_number", "element_index"}.
    std::optional<domain::Override> find_existing_music_override(
        const mapping::MusicXmlNode& node, std::string_view kind = "music_element") const;
    // The active document's record with that id, whatever its status.
    std::optional<domain::Override> find_override_by_id(const std::string& override_id) const;
    // The record of `controller` with that id, whatever its status.
    static std::optional<domain::Override> find_override_in(
        const controllers::ProjectController& controller, const std::string& override_id);

  Q_SIGNALS:
    // A figure block of the active document is to be edited in its own tab.
    void inline_figure_edit_requested(const kelvara::ir::BlockPtr& block);

  private:
    void on_node_activated(const kelvara_ide::ui::mapping::IrTreeNode& node);
    void on_delete_space_requested(const kelvara_ide::ui::mapping::IrTreeNode& node);
    // The active tab's override list; empty without an active braille tab.
    std::vector<domain::Override> active_overrides() const;
    // Says that the override is still lost, read from `controller`.
    void report_reanchor_outcome(const std::string& override_id,
                                 const controllers::ProjectController& controller);
    // The handler's editor; absent when cancelled or when it failed (logged
    // and reported).
    std::optional<domain::Override> safe_open_editor(core::OverrideHandler& handler,
                                                     const core::OverrideContext& context);
    // The editor, then its result committed on the tab active by then.
    void open_handler(const core::OverrideHandlerPtr& handler,
                      const core::OverrideContext& context);
    void defer_open_handler(core::OverrideHandlerPtr handler, core::OverrideContext context);

    WindowContext& ctx_;
    std::set<std::string> pending_reanchor_;
};

}  // namespace kelvara_ide::ui::main_window
