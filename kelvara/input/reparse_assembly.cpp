#include "kelvara/input/reparse_assembly.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "kelvara/core/text.hpp"

namespace kelvara::input::reparse_detail {

namespace {

bool is_continuation(char byte) noexcept {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

namespace {

// The least stretch from the bytes the two texts are known to share at the
// start (`prefix`, of `prefix_cp` code points) and at the end (`suffix`).
EditedStretch edited_stretch_from(std::string_view previous_text, std::string_view text,
                                  std::size_t prefix, std::size_t prefix_cp,
                                  std::size_t suffix) noexcept {
    const std::size_t shorter = std::min(previous_text.size(), text.size());
    prefix +=
        core::common_prefix_counted(previous_text.substr(prefix), text.substr(prefix), prefix_cp);
    while (prefix > 0 &&
           ((prefix < text.size() && is_continuation(text[prefix])) ||
            (prefix < previous_text.size() && is_continuation(previous_text[prefix])))) {
        --prefix;
        if (!is_continuation(text[prefix])) --prefix_cp;
    }
    // What is known at the end may reach into the bytes just found alike at
    // the start: the stretch never goes back past its start.
    suffix = std::min(suffix, shorter - prefix);
    suffix += core::common_suffix(previous_text.substr(0, previous_text.size() - suffix),
                                  text.substr(0, text.size() - suffix), shorter - prefix - suffix);
    while (suffix > 0 && is_continuation(text[text.size() - suffix])) --suffix;
    return {.prefix = prefix,
            .old_end = previous_text.size() - suffix,
            .new_end = text.size() - suffix,
            .prefix_cp = prefix_cp};
}

}  // namespace

EditedStretch edited_stretch(std::string_view previous_text, std::string_view text) noexcept {
    // Counted as compared: the stretch before an edit of a long text is most
    // of it, and its code points place the edit among the blocks.
    return edited_stretch_from(previous_text, text, 0, 0, 0);
}

EditedStretch edited_stretch(std::string_view previous_text, std::string_view text,
                             const std::optional<KnownEdit>& known,
                             const std::function<std::size_t(std::size_t)>& count_before) noexcept {
    const bool fits = known && known->prefix <= known->old_end &&
                      known->old_end <= previous_text.size() && known->prefix <= known->new_end &&
                      known->new_end <= text.size() &&
                      previous_text.size() - known->old_end == text.size() - known->new_end;
    if (!fits) return edited_stretch(previous_text, text);
    // The bytes before the edit are only counted (one text, not two, and no
    // comparison); an edit on a character's inner byte starts at its first.
    std::size_t prefix = known->prefix;
    while (prefix > 0 && prefix < text.size() && is_continuation(text[prefix])) --prefix;
    const std::size_t prefix_cp =
        count_before ? count_before(prefix) : core::valid_cp_length(text.substr(0, prefix));
    const EditedStretch out =
        edited_stretch_from(previous_text, text, prefix, prefix_cp, text.size() - known->new_end);
#ifndef NDEBUG
    const EditedStretch compared = edited_stretch(previous_text, text);
    assert(out.prefix == compared.prefix && out.old_end == compared.old_end &&
           out.new_end == compared.new_end && out.prefix_cp == compared.prefix_cp);
#endif
    return out;
}

MarkdownReparse carry_all(const std::vector<ir::BlockPtr>& previous,
                          const MarkdownReparseOptions& options) {
    MarkdownReparse out;
    if (options.leave_list) {
        out.list_left = true;
        out.kept = previous.size();
        out.later = previous.size();
        out.moved_from = previous.size();
    } else {
        out.blocks = previous;
    }
    out.carried_from.resize(previous.size());
    for (std::size_t i = 0; i < previous.size(); ++i) {
        out.carried_from[i] = static_cast<std::int64_t>(i);
    }
    return out;
}

void move_in_chunks(std::size_t count,
                    const std::function<void(std::size_t, std::size_t)>& move_range,
                    const MarkdownReparseOptions& options, ShiftSharing sharing) {
    // A helper that starts late finds the work done.
    const std::size_t chunk = std::max<std::size_t>(1, sharing.chunk);
    const std::size_t chunks = (count + chunk - 1) / chunk;
    std::atomic<std::size_t> next_chunk{0};
    const std::function<void()> run_chunks = [&] {
        for (std::size_t c = next_chunk++; c < chunks; c = next_chunk++) {
            move_range(c * chunk, std::min(count, (c + 1) * chunk));
        }
    };
    constexpr std::size_t MAX_HELPERS = 3;
    const std::size_t helpers =
        std::min(MAX_HELPERS, count / std::max<std::size_t>(1, sharing.per_helper));
    if (options.share && helpers > 0) {
        options.share(run_chunks, helpers);
    } else {
        run_chunks();
    }
}

namespace {

// assemble_reparse in the caller's own previous list, taken over.
MarkdownReparse assemble_in_place(std::vector<ir::BlockPtr>& list, std::size_t kept,
                                  std::vector<ir::BlockPtr> fresh, const Carried* carried,
                                  bool with_carried_from = true) {
    const std::size_t size = list.size();
    const std::size_t later = carried != nullptr ? carried->from : size;
    const std::size_t count = size - later;
    MarkdownReparse out;
    if (with_carried_from) {
        out.carried_from.reserve(kept + fresh.size() + count);
        for (std::size_t i = 0; i < kept; ++i) {
            out.carried_from.push_back(static_cast<std::int64_t>(i));
        }
        out.carried_from.insert(out.carried_from.end(), fresh.size(), -1);
        for (std::size_t i = later; i < size; ++i) {
            out.carried_from.push_back(static_cast<std::int64_t>(i));
        }
    }
    out.blocks = std::move(list);
    list.clear();
    auto& blocks = out.blocks;
    // The blocks the edit replaced give way to the fresh ones; those on
    // either side keep their references, only their places in the list move.
    const auto at = blocks.begin() + static_cast<std::ptrdiff_t>(kept);
    const std::size_t removed = later - kept;
    const std::size_t overwritten = std::min(removed, fresh.size());
    std::move(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(overwritten), at);
    if (fresh.size() <= removed) {
        blocks.erase(at + static_cast<std::ptrdiff_t>(overwritten),
                     at + static_cast<std::ptrdiff_t>(removed));
    } else {
        blocks.insert(at + static_cast<std::ptrdiff_t>(removed),
                      std::make_move_iterator(fresh.begin() + static_cast<std::ptrdiff_t>(removed)),
                      std::make_move_iterator(fresh.end()));
    }
    // No shift leaves every later block as it stands (a caller may move them
    // itself later).
    if (carried == nullptr || count == 0 || carried->delta == 0) return out;
    const std::size_t first = kept + fresh.size();
    const std::int64_t delta = carried->delta;
    // Moved in place, a block costs a write and no count: waking helpers
    // for a book's few thousand cost this thread more than their share.
    for (std::size_t k = 0; k < count; ++k) {
        if (k + PREFETCH_BLOCKS_AHEAD < count) {
            prefetch_block(blocks[first + k + PREFETCH_BLOCKS_AHEAD]);
        }
        // The list is the only holder it knows of.
        shift_block_spans_owned(blocks[first + k], delta, 1);
    }
    return out;
}

}  // namespace

MarkdownReparse assemble_reparse(const std::vector<ir::BlockPtr>& previous, std::size_t kept,
                                 std::vector<ir::BlockPtr> fresh, const Carried* carried,
                                 const MarkdownReparseOptions& options, ShiftSharing sharing) {
    if (options.leave_list) {
        // Only told: the caller makes the list once it may take the
        // previous one over.
        MarkdownReparse out;
        const std::size_t later = carried != nullptr ? carried->from : previous.size();
        out.carried_from.reserve(kept + fresh.size() + previous.size() - later);
        for (std::size_t i = 0; i < kept; ++i) {
            out.carried_from.push_back(static_cast<std::int64_t>(i));
        }
        out.carried_from.insert(out.carried_from.end(), fresh.size(), -1);
        for (std::size_t i = later; i < previous.size(); ++i) {
            out.carried_from.push_back(static_cast<std::int64_t>(i));
        }
        out.blocks = std::move(fresh);
        out.list_left = true;
        out.kept = kept;
        out.later = later;
        out.moved_from = kept + out.blocks.size();
        out.moved_by = carried != nullptr ? carried->delta : 0;
        return out;
    }
    if (options.previous_owned && !options.defer_moves && options.previous_list == &previous) {
        return assemble_in_place(*options.previous_list, kept, std::move(fresh), carried);
    }
    const std::size_t count = carried != nullptr ? previous.size() - carried->from : 0;
    MarkdownReparse out;
    out.blocks.reserve(kept + fresh.size() + count);
    out.carried_from.reserve(kept + fresh.size() + count);
    for (std::size_t i = 0; i < kept; ++i) {
        if (i + PREFETCH_BLOCKS_AHEAD < kept) prefetch_block(previous[i + PREFETCH_BLOCKS_AHEAD]);
        out.blocks.push_back(previous[i]);
        out.carried_from.push_back(static_cast<std::int64_t>(i));
    }
    for (auto& block : fresh) {
        out.blocks.push_back(std::move(block));
        out.carried_from.push_back(-1);
    }
    if (carried == nullptr) return out;

    const std::size_t first = out.blocks.size();
    const std::size_t from = carried->from;
    const std::int64_t delta = carried->delta;
    out.blocks.resize(first + count);
    for (std::size_t i = from; i < previous.size(); ++i) {
        out.carried_from.push_back(static_cast<std::int64_t>(i));
    }
    if (options.defer_moves) {
        // The caller moves them once nobody else can see them change.
        for (std::size_t k = 0; k < count; ++k) out.blocks[first + k] = previous[from + k];
        out.moved_from = first;
        out.moved_by = delta;
        return out;
    }
    const bool owned = options.previous_owned;
    move_in_chunks(
        count,
        [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k) {
                // Past the chunk's end too: those are most likely the next
                // chunk this thread claims.
                if (k + PREFETCH_BLOCKS_AHEAD < count) {
                    prefetch_block(previous[from + k + PREFETCH_BLOCKS_AHEAD]);
                }
                if (owned) {
                    // Held by the previous list and by the answer: a block
                    // nobody else holds is moved in place.
                    out.blocks[first + k] = previous[from + k];
                    shift_block_spans_owned(out.blocks[first + k], delta, 2);
                } else {
                    out.blocks[first + k] = shift_block_spans(previous[from + k], delta);
                }
            }
        },
        options, sharing);
    return out;
}

namespace {

// The list of an answer given with `leave_list`.
MarkdownReparse complete_list(MarkdownReparse& answer, std::vector<ir::BlockPtr>& previous,
                              bool take_over, const MarkdownReparseOptions& options,
                              ShiftSharing sharing) {
    const Carried carried{.from = answer.later, .delta = answer.moved_by};
    const Carried* later = answer.later < previous.size() ? &carried : nullptr;
    if (take_over) {
        // Spliced and moved on this thread alone: helpers woken for the
        // move, on a busy machine, kept it waiting for them longer than the
        // move itself takes.
        return assemble_in_place(previous, answer.kept, std::move(answer.blocks), later, false);
    }
    MarkdownReparseOptions copying;
    copying.share = options.share;
    return assemble_reparse(previous, answer.kept, std::move(answer.blocks), later, copying,
                            sharing);
}

}  // namespace

}  // namespace kelvara::input::reparse_detail

namespace kelvara::input {

void complete_reparse(MarkdownReparse& answer, std::vector<ir::BlockPtr>& previous, bool take_over,
                      const MarkdownReparseOptions& options) {
    if (!answer.list_left) return;
    if (answer.kept > previous.size() || answer.later < answer.kept ||
        answer.later > previous.size()) {
        throw std::logic_error("complete_reparse: the answer is not of this list");
    }
    MarkdownReparse made = reparse_detail::complete_list(answer, previous, take_over, options,
                                                         {.chunk = 256, .per_helper = 4096});
    answer.blocks = std::move(made.blocks);
    answer.list_left = false;
    answer.moved_from = 0;
    answer.moved_by = 0;
}

}  // namespace kelvara::input
