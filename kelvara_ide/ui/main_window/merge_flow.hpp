#pragma once
// Joining open braille tabs into one document for editing: the target tab's
// source followed by the sources of the tabs chosen to join it, with their
// overrides and warning cases re-addressed for the merged text, so that the
// proofreader's readings, splits, claims and comments survive the
// recompilation.
//
// Positions move in their own coordinates: an override by the top-level
// blocks that precede its tab, a warning case by the display text (the
// leaves joined with "\n") that precedes it. Empty tabs take no part at all:
// no text, no overrides, no cases, no offset.
//
// Only apply_source_merge (and the undo step that records it) changes
// anything, and only the target's controller; every other operation reads. Controllers are passed
// in merge order (the target first). GUI thread: a parsed document is read for its number of
// top-level blocks, so the caller waits for running compiles first.
#include <QPointer>
#include <QString>
#include <QUndoCommand>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/warning.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/pipeline/results.hpp"
#include "kelvara_ide/domain/case_store.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/domain/warning_cases.hpp"
#include "kelvara_ide/ui/mapping/merge_results.hpp"

namespace kelvara_ide::ui::controllers {
class ProjectController;
}  // namespace kelvara_ide::ui::controllers

namespace kelvara_ide::ui::main_window {

using mapping::SOURCE_SEPARATOR;

using ControllerChain = std::span<controllers::ProjectController* const>;

// True when the tabs do not all request one profile (fewer than two: false).
bool detect_profile_mismatch(ControllerChain chain);

// The non-empty sources joined with SOURCE_SEPARATOR.
std::string build_merged_source(ControllerChain chain);

// Copies with fresh ids, the first block index moved by `block_offset`,
// lifecycle and review fields kept, and supersession links rewritten to the
// new ids (a link leaving the list is cut). A path-less override is dropped:
// it cannot be re-addressed.
std::vector<domain::Override> shift_overrides(const std::vector<domain::Override>& overrides,
                                              std::int64_t block_offset);

// Every non-empty, parsed tab's overrides moved by the top-level blocks of
// the parsed tabs before it. A tab without a parsed document contributes
// none and moves nothing.
std::vector<domain::Override> build_merged_overrides(ControllerChain chain);

// The anchor of each anchored warning, by the id of the case it names.
std::map<std::string, domain::CaseAnchor> case_anchors(
    const std::vector<kelvara::core::Warning>& warnings);

// `item` moved by `offset` and re-keyed at its new span, with the anchor its
// warning had (looked up in `anchors` by the old id), so the moved case still
// names that warning. Offset 0 or no span: the case itself.
domain::WarningCase shift_case(const domain::WarningCase& item, std::int64_t offset,
                               const std::map<std::string, domain::CaseAnchor>& anchors = {});

// Every non-empty tab's cases moved by the display text before it and
// re-keyed with their warnings' anchors (from the tab's last compile); cases
// that land on one id are combined.
domain::CaseMap build_merged_warning_cases(ControllerChain chain);

// Whether a merge carries everything of a joining tab: its text always; its
// overrides only once it has a parsed document and no compile is pending.
// A tab for which this is false must not be closed after the merge, or its
// overrides would be lost.
bool merge_carries_overrides(const controllers::ProjectController& controller);

// What a source merge rewrites in the target.
struct MergeState {
    std::string source;
    std::int64_t cursor = 0;
    std::vector<domain::Override> overrides;
    domain::CaseMap cases;
    bool dirty = false;
};

// The target as it stands now.
MergeState capture_merge_state(const controllers::ProjectController& target);

// The target as the merge of `target` and then `extras` would leave it
// (dirty, cursor at 0). Reads only.
MergeState plan_source_merge(controllers::ProjectController& target,
                             std::span<controllers::ProjectController* const> extras);

// Puts `state` into the target: source, cases, then overrides (which
// compiles at once, so that compile's case sync already sees the cases). A
// clean state leaves the document clean.
void write_merge_state(controllers::ProjectController& target, const MergeState& state);

// Rewrites `target`'s source, overrides and cases as the merge of `target`
// and then `extras`. Everything is computed before the target changes; the
// extras are never changed. When the target refuses a step, it is put back
// as it was and the error reaches the caller: never a half-merged tab. The
// target ends dirty with a compile under way; its profile, save target,
// assets and undo history stay.
void apply_source_merge(controllers::ProjectController& target,
                        std::span<controllers::ProjectController* const> extras);

// What a merge did to the tabs it closed, for its undo step: `reopen` brings
// them back as they were, `close_again` closes them once more.
struct ClosedMergeTabs {
    std::function<void()> reopen;
    std::function<void()> close_again;
};

// The merge as one step of the target's undo stack: undo puts the target's
// source, overrides, cases and unsaved flag back as they were before it and
// reopens the tabs it closed; redo writes the merged state again and closes
// them again. Pushed after the merge was applied, so its first redo does
// nothing.
class MergeTabsCommand : public QUndoCommand {
  public:
    MergeTabsCommand(controllers::ProjectController* target, MergeState before, MergeState after,
                     const QString& text, QUndoCommand* parent = nullptr);
    void redo() override;
    void undo() override;
    // Set once the merge has closed its sources.
    void set_closed_tabs(ClosedMergeTabs closed) { closed_ = std::move(closed); }

  private:
    QPointer<controllers::ProjectController> target_;
    MergeState before_;
    MergeState after_;
    ClosedMergeTabs closed_;
    bool applied_ = true;
};

// The merged export's join of results (kept under this name for the flows).
using mapping::merge_translation_results;
using mapping::shift_braille_block;

// The same for tabs: `Session` offers controller().
template <class Session>
requires requires(Session& session) { session.controller(); }
void apply_source_merge(Session& target, const std::vector<Session*>& extras) {
    std::vector<controllers::ProjectController*> rest;
    rest.reserve(extras.size());
    for (Session* extra : extras) rest.push_back(&extra->controller());
    apply_source_merge(target.controller(), rest);
}

}  // namespace kelvara_ide::ui::main_window
