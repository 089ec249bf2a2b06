#pragma once
// The music backend's one entry: a normalized MusicXML score tree into music
// braille cells, in reading order, after the BANA Music Braille Code 2015.
//
// Each call builds its own reading state (MusicBrailleContext), so no state
// passes from one score to the next and calls on different blocks may run
// on different threads. Nothing in a score makes it fail: an absent tree
// gives one placeholder cell per surface character, a tree nested deeper
// than MAX_TREE_DEPTH one error cell, both with an error-level warning; the
// content's problems are warnings of the handlers. In strict mode the first
// warning stops it with StrictModeError.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/span.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/ir/field_types.hpp"

namespace kelvara::core {
class BackendContext;
}
namespace kelvara::core::config {
class BrailleProfile;
}

namespace kelvara::backend::music {

// The deepest nesting that is walked; the root is level 1.
inline constexpr std::int64_t MAX_TREE_DEPTH = 150;

struct TranslateTreeOptions {
    // The passage's source text and its extent, for the fallbacks and the
    // cells' span.
    std::string_view surface = {};
    std::optional<core::Span> span = std::nullopt;
};

std::vector<ir::BrailleCell> translate_tree(const ir::serde::XmlTree& tree,
                                            core::BackendContext& ctx,
                                            const core::config::BrailleProfile& profile,
                                            const TranslateTreeOptions& options = {});

// "interval16", "every_measure" or "always": the profile's
// "music.octave_rule" when it is exactly one of them, else "interval16".
std::string resolve_octave_rule(const core::config::BrailleProfile& profile);

}  // namespace kelvara::backend::music
