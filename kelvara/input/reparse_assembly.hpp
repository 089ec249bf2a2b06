#pragma once
// The last step both incremental re-parses share: putting the answer
// together from the blocks kept before an edit, the blocks read afresh and
// the blocks after it, whose spans move by the edit's length.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "kelvara/input/markdown_reparse.hpp"

namespace kelvara::input::reparse_detail {

// The edited stretch of two versions of a text, cut between characters:
// [prefix, old_end) of the previous text became [prefix, new_end) of the new.
struct EditedStretch {
    std::size_t prefix = 0;
    std::size_t old_end = 0;
    std::size_t new_end = 0;
    // The code points before `prefix` (alike in both texts).
    std::size_t prefix_cp = 0;

    bool unchanged() const noexcept { return prefix == old_end && prefix == new_end; }
};

EditedStretch edited_stretch(std::string_view previous_text, std::string_view text) noexcept;

// The same, the texts compared only around `known` (when it fits their
// lengths): the same answer, without reading the stretches before and after
// the edit but to count the code points before it.
// `count_before`, when set, counts the code points before a byte there.
EditedStretch edited_stretch(
    std::string_view previous_text, std::string_view text, const std::optional<KnownEdit>& known,
    const std::function<std::size_t(std::size_t)>& count_before = {}) noexcept;

// Every previous block carried as it is (the text did not change).
// With `options.leave_list`, only told (no list made).
MarkdownReparse carry_all(const std::vector<ir::BlockPtr>& previous,
                          const MarkdownReparseOptions& options = {});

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

// Runs `move_range(from, to)` over [0, count) cut into chunks, each chunk
// once, claimed by whoever is free: the calling thread and the helpers that
// `options.share` lends (one per `sharing.per_helper` blocks, at most three).
void move_in_chunks(std::size_t count,
                    const std::function<void(std::size_t, std::size_t)>& move_range,
                    const MarkdownReparseOptions& options, ShiftSharing sharing);

// Asks for the block's reference count and span ahead of their use: the
// blocks of a long document each stand elsewhere in memory, and a walk that
// touches every one of them waits on each in turn otherwise.
inline void prefetch_block(const ir::BlockPtr& block) noexcept {
    const ir::Block* at = block.get();
    if (at == nullptr) return;
    // A block made by make_shared (as every reader makes them) has its count
    // just before it; for any other the hint is merely wasted.
    __builtin_prefetch(reinterpret_cast<const char*>(at) - 16, 1);
    __builtin_prefetch(&at->span, 1);
}

// How many blocks ahead of the one being handled prefetch_block is asked.
inline constexpr std::size_t PREFETCH_BLOCKS_AHEAD = 16;

// previous[0, kept) as they are, then `fresh`, then the carried blocks (none
// when `carried` is null). The moved copies are made in chunks by whoever is
// free, each on its own, so the result is the same however many threads ran.
// With `options.previous_list` naming `previous` (and `previous_owned`), the
// answer is made in that list, taken over, and on the calling thread alone.
// With `options.leave_list`, the list is left for complete_reparse.
MarkdownReparse assemble_reparse(const std::vector<ir::BlockPtr>& previous, std::size_t kept,
                                 std::vector<ir::BlockPtr> fresh, const Carried* carried,
                                 const MarkdownReparseOptions& options, ShiftSharing sharing);

}  // namespace kelvara::input::reparse_detail
