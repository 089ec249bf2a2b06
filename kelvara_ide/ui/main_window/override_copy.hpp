#pragma once
// Copying an override into another open braille document, as a new action
// of this user there rather than a clone of the source record: a fresh id,
// the given author, the time of copying, and no block path, because the
// source's path is a coordinate in another document and would pin the copy
// onto whatever node sits at the same place in the target. The target's
// next compile re-anchors the copy by its surface.
//
// The operation leaves every message to its caller (the override flow, which
// reaches it through the window context). GUI thread only.
#include <optional>

#include "kelvara_ide/domain/identity.hpp"
#include "kelvara_ide/domain/overrides.hpp"

namespace kelvara_ide::ui::main_window {

class DocumentSession;

// Copies `source` into `target`'s overrides as a new active override (kind,
// payload, surface, source span and note of the source; an empty block path;
// `author` as author) through an undoable step on the target's own undo
// stack, and returns the copy. Absent, with nothing changed, when the target
// already holds an active override of the same kind and surface, whatever
// its payload.
std::optional<domain::Override> copy_override_to_session(
    const domain::Override& source, DocumentSession& target,
    const std::optional<domain::Identity>& author);

}  // namespace kelvara_ide::ui::main_window
