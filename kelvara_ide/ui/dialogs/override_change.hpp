#pragma once
// A correction's change in words, as every list of corrections says it: the
// overrides pane's Change column, a version in the override history and a
// suggestion in a warning's case. A reading, a warning code, a split's
// parts, a deleted blank's words written together, an inserted blank's
// side, a merge's word, a formula's new text, a note's changes or
// annotation; for anything else the payload's key names (never their
// values). In the interface language; GUI thread only.
#include <string>
#include <string_view>

#include "kelvara/core/json.hpp"

namespace kelvara_ide::ui::dialogs {

// `surface` is the word the correction is on (a split's parts are cut from
// it); empty where it is not known.
std::string change_in_words(std::string_view kind, const kelvara::core::Json& payload,
                            std::string_view surface);

}  // namespace kelvara_ide::ui::dialogs
