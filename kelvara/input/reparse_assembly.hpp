#pragma once
// The last step both incremental re-parses share: putting the answer
// together from the blocks kept before an edit, the blocks read afresh and
// the blocks after it, whose spans move by the edit's length.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kelvara/input/markdown_reparse.hpp"

namespace kelvara::input::reparse_detail {

struct Carried {
    // previous[from, end) follow the fresh blocks, spans moved by `delta`.
    std::size_t from = 0;
    std::int64_t delta = 0;
};

struct ShiftSharing {
    // Blocks claimed at a time by a thread, and blocks per helper thread
    // asked for through the options' `share` (at most three).
    std::size_t chunk = 64;
    std::size_t per_helper = 512;
};

// previous[0, kept) as they are, then `fresh`, then the carried blocks (none
// when `carried` is null). The moved copies are made in chunks by whoever is
// free, each on its own, so the result is the same however many threads ran.
MarkdownReparse assemble_reparse(const std::vector<ir::BlockPtr>& previous, std::size_t kept,
                                 std::vector<ir::BlockPtr> fresh, const Carried* carried,
                                 const MarkdownReparseOptions& options, ShiftSharing sharing);

}  // namespace kelvara::input::reparse_detail
