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
// Only apply_source_merge changes anything, and only the target's
// controller; every other operation reads. Controllers are passed in merge
// order (the target first). GUI thread: a parsed document is read for its
// number of top-level blocks, so the caller waits for running compiles
// first.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara_ide/domain/case_store.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/domain/warning_cases.hpp"

namespace kelvara_ide::ui::controllers {
class ProjectController;
}  // namespace kelvara_ide::ui::controllers

namespace kelvara_ide::ui::main_window {

// Stands between two merged sources: an empty line, so the next document
// starts a block of its own.
inline constexpr std::string_view SOURCE_SEPARATOR = "\n\n";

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

// Every non-empty tab's cases moved by the display text before it and
// re-keyed; cases that land on one id are combined.
domain::CaseMap build_merged_warning_cases(ControllerChain chain);

// Whether a merge carries everything of a joining tab: its text always; its
// overrides only once it has a parsed document and no compile is pending.
// A tab for which this is false must not be closed after the merge, or its
// overrides would be lost.
bool merge_carries_overrides(const controllers::ProjectController& controller);

// Rewrites `target`'s source, overrides and cases as the merge of `target`
// and then `extras`. Everything is computed before the target changes; the
// extras are never changed. The target ends dirty with a compile under way;
// its profile, save target, assets and undo history stay.
void apply_source_merge(controllers::ProjectController& target,
                        std::span<controllers::ProjectController* const> extras);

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
