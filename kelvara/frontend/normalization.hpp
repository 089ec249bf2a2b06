#pragma once
// Normalization: promotes the segments of one block into inline nodes
// (dates, numbers, punctuation with the Chinese em-dash pair merged, spaces,
// inline math, bare operators, phonetic runs, Latin and Greek words, unknown
// characters) and hands every other segment (Han text, a language's own
// runs) on unchanged for the language frontend.
//
// Memory: the caller's segments are read in place (only the few a date split
// replaces are copied), and every bare operator of one call shares a single
// MathML tree per distinct operator, so a text of a million operators costs
// one item and one small node per operator.
#include <memory>
#include <variant>
#include <vector>

#include "kelvara/core/segment.hpp"
#include "kelvara/ir/fwd.hpp"

namespace kelvara::core {
class FrontendContext;
}

namespace kelvara::frontend {

// An inline node (ir::InlinePtr) or a segment passed on.
using NormalizedItem = std::variant<std::shared_ptr<const ir::InlineNode>, core::Segment>;

// The normalized items in source order. Neither `segments` nor any segment
// is modified. `ctx` only receives a warning when an island cannot be decoded
// (the island then becomes an Unknown node); nothing else reads it.
std::vector<NormalizedItem> normalize(const std::vector<core::Segment>& segments,
                                      const core::FrontendContext* ctx = nullptr);
// The same over segments the caller is done with: a segment passed on is
// moved, not copied, and `segments` is left with segments of no particular
// content.
std::vector<NormalizedItem> normalize(std::vector<core::Segment>&& segments,
                                      const core::FrontendContext* ctx = nullptr);

}  // namespace kelvara::frontend
