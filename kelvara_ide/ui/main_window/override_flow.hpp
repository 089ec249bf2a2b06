#pragma once
// OverrideFlow: the window's one collaborator that turns the gestures of the
// active braille tab's IR, warnings and overrides panes into override
// editors and undoable override commands, jumps to the source, and finds the
// override that already governs a node.
//
// It keeps no document state: every request reads the active tab's panes,
// controller and undo stack through the window context at the moment it
// runs, so it follows tab switches; its only state is the set of re-anchor
// verdicts still waiting for a compile and, by document, the anchors of its
// overrides in force as last said, so that an edit that makes one stale or
// lost (or brings it back) is told once, with the reason, when the compile
// settles. A pane that does not exist, or that
// lacks a signal, only disables its own gestures. Each tab's panes are
// wired once, when the tab is built, and a gesture acts only while its tab
// is in front, so one gesture runs one handler, on its own document.
//
// Editors never open inside the slot that asked for them: they open on the
// next turn of the event loop, so a menu that asked has closed and the
// screen reader announces the dialog. Deleting a space opens no dialog and
// is committed at once. Jumps into the source pane are deferred the same
// way. Each result is told through the window's status report, politely.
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
#include <QPoint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara/core/span.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara_ide/core/override_handlers.hpp"
#include "kelvara_ide/core/quick_fixes.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/controllers/commands.hpp"
#include "kelvara_ide/ui/main_window/context.hpp"
#include "kelvara_ide/ui/main_window/tab_wiring.hpp"
#include "kelvara_ide/ui/mapping/anchors.hpp"
#include "kelvara_ide/ui/mapping/ir_tree.hpp"
#include "kelvara_ide/ui/mapping/leaves.hpp"

namespace kelvara_ide::ui::controllers {
class ProjectController;
}  // namespace kelvara_ide::ui::controllers

class QMenu;

namespace kelvara_ide::ui::main_window {

// The quick-fix kinds whose handlers need no node of the document, and which
// are therefore still offered inside lists and tables.
inline constexpr std::string_view ANCHOR_FREE_QUICKFIX_KINDS[] = {"music_locate", "ignore_warning"};

using controllers::override_kind_noun;

// The language tag of `controller`'s document profile, which picks the
// wording of what names a feature of its text; empty without a pipeline.
std::string text_language_of(const controllers::ProjectController& controller);

class IrPaneTarget;
class WindowContext;

class OverrideFlow : public QObject {
    Q_OBJECT

  public:
    explicit OverrideFlow(WindowContext& ctx, QObject* parent = nullptr);

    // Connects a braille tab's pane requests to this flow once, when the tab
    // is built: the IR pane's activation, menu and Delete key, the warnings
    // pane's quick fixes and activation, then the window's warning-case
    // wiring of that tab, then the overrides pane's requests. Each request
    // runs only while `session` is the active tab; a pane already wired adds
    // nothing.
    void wire_tab(DocumentSession* session, const PaneMap& panes);
    // Starts following the active tab's compiles and publications for the
    // anchor reports (once per document; its anchors in force are taken as
    // already said the first time).
    void watch_active_document();

    // ---- the IR pane's gestures ------------------------------------------------

    // The row's menu, parented to the window and not shown; null when no
    // entry applies. Groups in this order, with a separator between groups
    // and none in front: one entry per applicable handler in registration
    // order (its label, or its kind when the label has no translation); the
    // merge entry when the IR selection is a merge range; the insert-space
    // pair on an inline token that is no space, punctuation or number, when
    // there is no merge range; the delete-space entry on a space. Each entry
    // holds what it acts on from the moment the menu is built.
    QMenu* build_ir_context_menu(const mapping::IrTreeNode& node);
    // Shows the row's menu at `global_pos` and disposes of it afterwards;
    // when nothing applies, says so instead of showing an empty menu.
    void on_ir_context_menu(const mapping::IrTreeNode& node, const QPoint& global_pos);
    // Double-click or Enter: a figure opens in its own tab; any other row
    // opens its default editor on the override already governing it, or,
    // without an editor, lands in the source pane.
    void on_ir_node_activated(const mapping::IrTreeNode& node);
    // The Delete key: a space row is deleted through an undoable step; any
    // other row is refused with a spoken hint and nothing changes.
    void on_ir_delete_space_requested(const mapping::IrTreeNode& node);
    // (block path, count with the spaces between, surfaces run together) of
    // a selection that one merge override can cover; absent otherwise.
    std::optional<mapping::MergeRange> merge_range_for_selection(
        std::span<const mapping::IrTreeNode> nodes) const;
    // Active delete-space override at exactly this path.
    std::optional<domain::Override> find_existing_delete_space(
        const mapping::BlockPath& block_path) const;
    // Active insert-space override at this path with this surface and side
    // ("before" or "after").
    std::optional<domain::Override> find_existing_insert_space(const mapping::BlockPath& block_path,
                                                               std::string_view surface,
                                                               std::string_view position) const;

    // ---- the warnings pane's gestures -------------------------------------------

    // Enter or double-click on a warning: its score measure in the IR tree
    // when it has a measure anchor that still exists, else its span in the
    // source pane, else a notice that it has no place to go.
    void on_warning_activated(const kelvara::core::Warning& warning);
    // Opens the quick fix's handler on the node the warning anchors at, on
    // the override already governing it.
    void on_quickfix_invoked(const kelvara::core::Warning& warning, const core::QuickFix& quickfix);

    // ---- jumps -----------------------------------------------------------------

    // Schedules, for the next turn of the event loop, selecting the span
    // (display-text offsets) in the active tab's own source pane and moving
    // focus there: the tab does it (the context's source_jump_target), so no
    // other tab's pane is touched. False, with nothing scheduled, without a
    // source pane, a span, or when the source is read-only. A span that no
    // longer lies inside the source when the jump runs is reported and
    // selects nothing.
    bool focus_source_at_span(const std::optional<kelvara::core::Span>& span);
    // Makes the measure row of that part current in the active tab's own IR
    // pane (the context's ir_pane_target), focuses the pane and reports it;
    // false, with nothing changed, without an IR pane or such a measure.
    bool locate_music_measure(const std::string& part_id, const std::string& measure_number);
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
    // The editor of exactly `kind` for the row, deferred.
    void invoke_ir_handler(const mapping::IrTreeNode& node, const std::string& kind);
    void invoke_merge(const mapping::BlockPath& block_path, std::int64_t count,
                      const std::string& merged_surface);
    void invoke_insert_space(const mapping::IrTreeNode& node, const std::string& position);
    void invoke_delete_space(const mapping::IrTreeNode& node);
    // The source pane at the row's span, else "no handler".
    void jump_to_source_for_node(const mapping::IrTreeNode& node,
                                 const std::optional<kelvara::core::Span>& span);
    // The override governing a music row for `kind`, a pinyin token, or a
    // node at its path.
    std::optional<domain::Override> existing_for_kind(const mapping::IrTreeNode& node,
                                                      const mapping::BlockPath& block_path,
                                                      std::string_view surface,
                                                      std::string_view kind) const;
    // What acts on the active braille tab's own IR pane; null without one.
    IrPaneTarget* active_ir_target() const;
    // The active tab's override list; empty without an active braille tab.
    std::vector<domain::Override> active_overrides() const;
    // Says where the re-anchored override stands, read from `controller`:
    // still lost and why, or anchored as it was (`before`). A change of
    // anchor is left to the anchor report, which says it.
    void report_reanchor_outcome(const std::string& override_id, domain::AnchorState before,
                                 const controllers::ProjectController& controller);
    // After a compile of the active tab: once that document has settled,
    // says which of its overrides in force changed anchor since the last
    // time, each with its surface and the reason, in one polite report.
    void on_document_compiled();
    void on_document_published();
    void schedule_anchor_report(controllers::ProjectController* controller);
    void report_anchors_when_settled(controllers::ProjectController* controller, int delay_ms);
    void report_anchor_changes(controllers::ProjectController& controller);
    // How often a document still busy is looked at again.
    static constexpr int SETTLE_POLL_MS = 20;
    // The handler's editor; absent when cancelled or when it failed (logged
    // and reported).
    std::optional<domain::Override> safe_open_editor(core::OverrideHandler& handler,
                                                     const core::OverrideContext& context);
    // The editor, then its result committed on the tab active by then.
    void open_handler(const core::OverrideHandlerPtr& handler,
                      const core::OverrideContext& context);
    // Where an IR row stands: the block path an override can name (absent
    // for a row no override can), its word and its place in the source.
    struct NodePlace {
        mapping::BlockPath block_path;
        std::string surface;
        std::optional<kelvara::core::Span> span;
    };
    std::optional<NodePlace> place_of(const mapping::IrTreeNode& node) const;
    // place_of, telling the user why nothing opens for a word of a list or
    // table, where no override can stand yet.
    std::optional<NodePlace> place_or_report(const mapping::IrTreeNode& node);
    // Tells the user that no override stands on a word or space of a list,
    // quote or table, when the row is one; whether it told.
    bool report_if_composite(const mapping::IrTreeNode& node);
    // The handler of `kind`, or null once the user is told there is none.
    core::OverrideHandlerPtr handler_or_report(std::string_view kind);
    void defer_open_handler(core::OverrideHandlerPtr handler, core::OverrideContext context);
    // defer_open_handler on an IR row at `place`, editing `existing` where
    // there is one.
    void defer_open_at(core::OverrideHandlerPtr handler, core::OverridePayload payload,
                       const NodePlace& place, const std::optional<domain::Override>& existing,
                       std::optional<core::EditorExtras> extras);

    WindowContext& ctx_;
    PanesWiredOnce wired_panes_;
    std::set<std::string> pending_reanchor_;
    // By document, the anchor of each override in force as last reported;
    // a document is looked at first without a report.
    std::map<controllers::ProjectController*, std::map<std::string, domain::AnchorState>>
        reported_anchors_;
    std::set<controllers::ProjectController*> anchor_reports_due_;
};

}  // namespace kelvara_ide::ui::main_window
