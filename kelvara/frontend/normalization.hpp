#pragma once
// Normalization: promotes the segments of one block into inline nodes
// (dates, numbers, punctuation with the Chinese em-dash pair merged, spaces,
// inline math, bare operators, phonetic runs, Latin and Greek words, unknown
// characters) and hands every other segment (Han text, a language's own
// runs) on unchanged for the language frontend.
#include <variant>
#include <vector>

#include "kelvara/core/context.hpp"
#include "kelvara/core/segment.hpp"
#include "kelvara/ir/inline.hpp"

namespace kelvara::frontend {

using NormalizedItem = std::variant<ir::InlinePtr, core::Segment>;

// The normalized items in source order. Neither `segments` nor any segment
// is modified. `ctx` only receives a warning when an island cannot be decoded
// (the island then becomes an Unknown node); nothing else reads it.
std::vector<NormalizedItem> normalize(const std::vector<core::Segment>& segments,
                                      const core::FrontendContext* ctx = nullptr);

}  // namespace kelvara::frontend
