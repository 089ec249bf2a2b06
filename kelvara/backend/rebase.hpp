#pragma once
// Re-anchoring of cells translated from embedded prose (a formula's text run,
// a reaction condition, a score's word direction or lyric). The injected
// inline-text translator counts spans from 0 in a throwaway document; before
// such cells join a host's cell stream every one of them is moved onto the
// span of the host node that embeds the prose, so a proofreader following any
// of them lands on that construct.
#include <optional>
#include <string>
#include <vector>

#include "kelvara/core/span.hpp"
#include "kelvara/ir/braille.hpp"

namespace kelvara::backend {

struct RebaseOptions {
    // When set, written into every result cell's role (an empty text too);
    // absent leaves each cell's role as it was.
    std::optional<std::string> role = std::nullopt;
};

// One new cell per input cell, in order: the same dots and source text, the
// source span replaced by `span` (absent clears it), and the role replaced
// when `options.role` is set. The input cells are left as they were.
std::vector<ir::BrailleCell> rebase_translated_cells(const std::vector<ir::BrailleCell>& cells,
                                                     std::optional<core::Span> span,
                                                     const RebaseOptions& options = {});

}  // namespace kelvara::backend
