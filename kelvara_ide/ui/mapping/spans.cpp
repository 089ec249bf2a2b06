#include "kelvara_ide/ui/mapping/spans.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kelvara/core/chars.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara_ide::ui::mapping {

namespace {

using kelvara::core::Span;
using kelvara::ir::Block;
using kelvara::ir::BlockKind;

// Expanded into one leaf per item, row or held block.
bool is_composite(const Block& block) {
    return kelvara::ir::is_block_kind_of(block.kind(), BlockKind::list) ||
           kelvara::ir::is_block_kind_of(block.kind(), BlockKind::table) ||
           is_quote_of_blocks(block);
}

bool in_range(std::int64_t index, std::span<const LeafBlock> leaves) {
    return index >= 0 && index < static_cast<std::int64_t>(leaves.size());
}

}  // namespace

std::optional<Span> absolute_span(const kelvara::ir::InlineNode& node, const LeafBlock& leaf) {
    if (!node.span) return std::nullopt;
    return node.span->shift(leaf.doc_offset);
}

Span leaf_span(const LeafBlock& leaf) {
    return Span(leaf.doc_offset, leaf.doc_offset + text_length(leaf.source_text));
}

namespace {

// The blocks whose leaves lie within `composite`: itself and, in a list, its
// items and every list or table they hold, in a quote every list, table or
// quote it holds (the parents of its leaves).
void gather_parents(const Block& composite, std::unordered_set<const Block*>& out) {
    out.insert(&composite);
    if (is_quote_of_blocks(composite)) {
        for (const auto& held : composite.blocks) {
            if (held && is_composite(*held)) gather_parents(*held, out);
        }
        return;
    }
    if (!kelvara::ir::is_block_kind_of(composite.kind(), BlockKind::list)) return;
    for (const auto& item : composite.blocks) {
        if (!item) continue;
        if (is_composite(*item)) {
            gather_parents(*item, out);
            continue;
        }
        if (item->blocks.empty()) continue;
        out.insert(item.get());
        for (const auto& held : item->blocks) {
            if (held && is_composite(*held)) gather_parents(*held, out);
        }
    }
}

}  // namespace

std::optional<Span> composite_span(const Block& composite, std::span<const LeafBlock> leaves) {
    std::unordered_set<const Block*> parents;
    gather_parents(composite, parents);
    std::optional<Span> result;
    for (const auto& leaf : leaves) {
        if (!parents.contains(leaf.parent.get())) continue;
        const Span span = leaf_span(leaf);
        result = result ? Span(std::min(result->start(), span.start()),
                               std::max(result->end(), span.end()))
                        : span;
    }
    return result;
}

std::optional<Span> span_for_payload(const Block& payload, std::int64_t leaf_index,
                                     std::span<const LeafBlock> leaves) {
    if (is_composite(payload)) {
        // A list or table standing in several places (one shared object)
        // spans the leaves of the place its row names: those of one top
        // index, which lie next to each other.
        if (in_range(leaf_index, leaves)) {
            const auto at = static_cast<std::size_t>(leaf_index);
            const std::int64_t top = leaves[at].top_index;
            if (leaves[at].parent.get() == &payload && top >= 0) {
                std::size_t first = at;
                while (first > 0 && leaves[first - 1].top_index == top) --first;
                std::size_t last = at + 1;
                while (last < leaves.size() && leaves[last].top_index == top) ++last;
                return composite_span(payload, leaves.subspan(first, last - first));
            }
        }
        return composite_span(payload, leaves);
    }
    if (!in_range(leaf_index, leaves)) return std::nullopt;
    const auto& leaf = leaves[static_cast<std::size_t>(leaf_index)];
    if (leaf.block.get() != &payload) return std::nullopt;
    return leaf_span(leaf);
}

std::optional<Span> span_for_payload(const kelvara::ir::InlineNode& payload,
                                     std::int64_t leaf_index, std::span<const LeafBlock> leaves) {
    if (!in_range(leaf_index, leaves)) return std::nullopt;
    return absolute_span(payload, leaves[static_cast<std::size_t>(leaf_index)]);
}

std::optional<Span> span_for_payload(const IrPayload& payload, std::int64_t leaf_index,
                                     std::span<const LeafBlock> leaves) {
    if (const auto* block = payload_block(payload)) {
        return span_for_payload(*block, leaf_index, leaves);
    }
    if (const auto* node = payload_inline(payload)) {
        return span_for_payload(*node, leaf_index, leaves);
    }
    return std::nullopt;
}

namespace {

// Where a warning was placed: a leaf and the index of its node there (a
// table row's nodes counted across its cells).
struct NodePlace {
    std::size_t leaf = 0;
    std::size_t node = 0;
};

// Calls `take` on each inline node of the leaf's own text, in order, until
// it answers true: the block's children, or a table row's cells' children,
// whose spans count in the row's text.
template <typename Take>
bool each_node(const LeafBlock& leaf, const Take& take) {
    if (!leaf.block) return false;
    std::size_t index = 0;
    const auto walk = [&](const Block& block) {
        for (std::size_t c = 0; c < block.inlines.size(); ++c) {
            const kelvara::ir::InlineNode* node = block.inlines.raw(c);
            if (node != nullptr && take(*node, index)) return true;
            ++index;
        }
        return false;
    };
    if (leaf.block->kind() != BlockKind::table_row) return walk(*leaf.block);
    for (const auto& cell : leaf.block->blocks) {
        if (cell && walk(*cell)) return true;
    }
    return false;
}

// The first node from `from` on (past it when `past`) that `fits`.
template <typename Fits>
std::optional<NodePlace> first_fitting(std::span<const LeafBlock> leaves, NodePlace from, bool past,
                                       const Fits& fits) {
    for (std::size_t l = from.leaf; l < leaves.size(); ++l) {
        std::optional<NodePlace> found;
        each_node(leaves[l], [&](const kelvara::ir::InlineNode& node, std::size_t index) {
            if (l == from.leaf && (index < from.node || (past && index == from.node))) {
                return false;
            }
            if (!node.span || !fits(node)) return false;
            found = NodePlace{.leaf = l, .node = index};
            return true;
        });
        if (found) return found;
    }
    return std::nullopt;
}

// The leaf whose own block was raised about as a whole: the engine gives a
// warning about a block it could not translate (a picture it could not make
// tactile, an embedded block without a translator) that block's span, which
// counts in the document, not in the leaf. A node of the leaf that holds the
// span (a span of the leaf's text equal to it by chance) keeps it there.
std::optional<std::size_t> leaf_raised_whole(const Span& raised,
                                             std::span<const LeafBlock> leaves) {
    for (std::size_t l = 0; l < leaves.size(); ++l) {
        const LeafBlock& leaf = leaves[l];
        if (!leaf.block || !leaf.block->span || *leaf.block->span != raised) continue;
        const bool held = each_node(leaf, [&](const kelvara::ir::InlineNode& node, std::size_t) {
            return node.span && node.span->contains(raised);
        });
        if (!held) return l;
    }
    return std::nullopt;
}

// The first leaf from `from` on whose own text holds `surface` at `raised`,
// the leaf-local span: a warning about text no node stands for (a stretch
// the profile's language cannot write, left without nodes) still names
// where in its leaf it was raised.
std::optional<std::size_t> leaf_holding_text(const Span& raised, std::string_view surface,
                                             std::span<const LeafBlock> leaves, std::size_t from) {
    if (surface.empty()) return std::nullopt;
    const auto start = static_cast<std::size_t>(raised.start());
    const auto length = static_cast<std::size_t>(raised.length());
    for (std::size_t l = from; l < leaves.size(); ++l) {
        const std::string_view text = leaves[l].source_text.str();
        if (text.size() < surface.size()) continue;
        if (kelvara::core::cp_substr(text, start, length, kelvara::core::OnInvalidUtf8::replace) ==
            surface) {
            return l;
        }
    }
    return std::nullopt;
}

}  // namespace

void place_block_warnings(std::vector<kelvara::core::Warning>& warnings,
                          std::span<const LeafBlock> leaves) {
    NodePlace last;
    // The last placed warning, and its span as the engine raised it.
    const kelvara::core::Warning* previous = nullptr;
    std::optional<Span> previous_raised;
    for (kelvara::core::Warning& warning : warnings) {
        if (!warning.span) continue;
        const Span raised = *warning.span;
        if (const auto whole = leaf_raised_whole(raised, leaves)) {
            warning.span = leaf_span(leaves[*whole]);
            continue;
        }
        if (leaves.size() < 2) continue;
        const bool repeat = previous != nullptr && previous->code == warning.code &&
                            previous_raised == raised && previous->surface == warning.surface;
        // The node the warning names (its very span, and its surface when it
        // says one) before any node that merely holds the span: nearly every
        // place of a leaf lies in some node, so holding tells little alone.
        const auto names = [&](const kelvara::ir::InlineNode& node) {
            return *node.span == raised && (!warning.surface || warning.surface->empty() ||
                                            node.surface == *warning.surface);
        };
        const auto holds = [&](const kelvara::ir::InlineNode& node) {
            return node.span->contains(raised);
        };
        // A leaf whose own text holds the surface at the span, for a warning
        // whose span a node of an earlier leaf holds only by its offsets.
        const auto by_text = [&]() -> std::optional<NodePlace> {
            if (!warning.surface) return std::nullopt;
            std::optional<std::size_t> leaf;
            if (repeat) leaf = leaf_holding_text(raised, *warning.surface, leaves, last.leaf + 1);
            if (!leaf) leaf = leaf_holding_text(raised, *warning.surface, leaves, last.leaf);
            if (!leaf) leaf = leaf_holding_text(raised, *warning.surface, leaves, 0);
            if (!leaf) return std::nullopt;
            return NodePlace{.leaf = *leaf, .node = 0};
        };
        std::optional<NodePlace> found;
        for (const bool exact : {true, false}) {
            const auto look = [&](NodePlace from, bool past) {
                return exact ? first_fitting(leaves, from, past, names)
                             : first_fitting(leaves, from, past, holds);
            };
            if (!exact) found = by_text();
            if (found) break;
            found = look(last, repeat);
            if (!found && repeat) found = look(last, false);
            if (!found) found = look(NodePlace{}, false);
            if (found) break;
        }
        if (!found) continue;
        previous = &warning;
        previous_raised = raised;
        last = *found;
        warning.span = raised.shift(leaves[found->leaf].doc_offset);
    }
}

OffsetMap::OffsetMap(std::span<const std::int64_t> entries) {
    for (const std::int64_t value : entries) push_back(value);
}

namespace {

// A slice of at most this many places is copied into its neighbour rather
// than kept on its own: the stretch an edit realigns is short, and a map of
// many tiny slices would search more of them for each entry. More than
// MAX_SLICES slices (a long session of edits all over a text) are joined
// into one list again.
constexpr std::size_t SMALL_SLICE_BREAKS = 4096;

}  // namespace

std::size_t OffsetMap::n_breaks() const noexcept {
    std::size_t n = 0;
    for (const Slice& slice : slices_) n += slice.size();
    return n;
}

// A copy shares the other's lists and appends to none of them (open_ stays
// false), so neither map can grow a list the other reads.
OffsetMap::OffsetMap(const OffsetMap& other)
    : slices_(other.slices_),
      has_last_(other.has_last_),
      last_(other.last_),
      size_(other.size_),
      unpaired_(other.unpaired_),
      unpaired_known_(other.unpaired_known_) {}

OffsetMap& OffsetMap::operator=(const OffsetMap& other) {
    if (this != &other) *this = OffsetMap(other);
    return *this;
}

OffsetMap::OffsetMap(OffsetMap&& other) noexcept
    : slices_(std::move(other.slices_)),
      open_(std::exchange(other.open_, false)),
      has_last_(std::exchange(other.has_last_, false)),
      last_(other.last_),
      size_(std::exchange(other.size_, 0)),
      unpaired_(std::move(other.unpaired_)),
      unpaired_known_(std::exchange(other.unpaired_known_, false)) {
    other.slices_.clear();
    other.unpaired_.clear();
}

OffsetMap& OffsetMap::operator=(OffsetMap&& other) noexcept {
    if (this == &other) return *this;
    slices_ = std::move(other.slices_);
    open_ = std::exchange(other.open_, false);
    has_last_ = std::exchange(other.has_last_, false);
    last_ = other.last_;
    size_ = std::exchange(other.size_, 0);
    unpaired_ = std::move(other.unpaired_);
    unpaired_known_ = std::exchange(other.unpaired_known_, false);
    other.slices_.clear();
    other.unpaired_.clear();
    return *this;
}

void OffsetMap::note_last_break() noexcept {
    has_last_ = !slices_.empty();
    if (has_last_) last_ = slices_.back().at(slices_.back().size() - 1);
}

std::vector<OffsetMap::Break> OffsetMap::all_breaks() const {
    std::vector<Break> out;
    out.reserve(n_breaks());
    for (const Slice& slice : slices_) {
        for (std::size_t i = 0; i < slice.size(); ++i) out.push_back(slice.at(i));
    }
    return out;
}

std::size_t OffsetMap::breaks_before(std::int64_t at, bool inclusive) const noexcept {
    std::size_t rank = 0;
    for (const Slice& slice : slices_) {
        const auto first = slice.breaks->begin() + static_cast<std::ptrdiff_t>(slice.begin);
        const auto last = slice.breaks->begin() + static_cast<std::ptrdiff_t>(slice.end);
        const std::int64_t key = at - slice.shown_shift;
        const auto stop =
            inclusive ? std::upper_bound(first, last, key,
                                         [](std::int64_t k, const Break& b) { return k < b.first; })
                      : std::lower_bound(first, last, key, [](const Break& b, std::int64_t k) {
                            return b.first < k;
                        });
        rank += static_cast<std::size_t>(stop - first);
        if (stop != last) break;
    }
    return rank;
}

OffsetMap::Break OffsetMap::break_at(std::size_t rank) const noexcept {
    for (const Slice& slice : slices_) {
        if (rank < slice.size()) return slice.at(rank);
        rank -= slice.size();
    }
    return {};
}

void OffsetMap::append_slice(Slice slice, bool own) {
    if (slice.size() == 0) return;
    if (!slices_.empty() && slices_.back().size() + slice.size() <= 2 * SMALL_SLICE_BREAKS) {
        // Both short: one list of this map's own, which push_back may go on
        // appending to.
        Slice& last = slices_.back();
        if (!owns_last()) {
            auto joined = std::make_shared<std::vector<Break>>();
            joined->reserve(last.size() + slice.size());
            for (std::size_t i = 0; i < last.size(); ++i) joined->push_back(last.at(i));
            last = Slice{.breaks = std::move(joined)};
            open_ = true;
        }
        for (std::size_t i = 0; i < slice.size(); ++i) last.breaks->push_back(slice.at(i));
        last.end = last.breaks->size();
    } else {
        slices_.push_back(std::move(slice));
        open_ = own;
    }
    note_last_break();
}

void OffsetMap::append_breaks(const OffsetMap& from, std::size_t first, std::size_t last,
                              std::int64_t shown_shift, std::int64_t raw_shift) {
    std::size_t rank = 0;
    for (const Slice& slice : from.slices_) {
        const std::size_t slice_end = rank + slice.size();
        if (slice_end > first && rank < last) {
            Slice part = slice;
            part.begin = slice.begin + (std::max(first, rank) - rank);
            part.end = slice.begin + (std::min(last, slice_end) - rank);
            part.shown_shift += shown_shift;
            part.raw_shift += raw_shift;
            append_slice(std::move(part), false);
        }
        rank = slice_end;
        if (rank >= last) break;
    }
}

void OffsetMap::bound_slices() {
    if (slices_.size() <= MAX_SLICES) return;
    auto joined = std::make_shared<std::vector<Break>>(all_breaks());
    const std::size_t n = joined->size();
    slices_.clear();
    slices_.push_back(Slice{.breaks = std::move(joined), .begin = 0, .end = n});
    open_ = true;
    note_last_break();
}

void OffsetMap::push_back(std::int64_t value) {
    const auto at = static_cast<std::int64_t>(size_);
    ++size_;
    if (has_last_ && last_.second + (at - last_.first) == value) return;
    has_last_ = true;
    last_ = {at, value};
    if (!owns_last()) {
        append_slice(Slice{.breaks = std::make_shared<std::vector<Break>>(1, last_), .end = 1},
                     true);
        return;
    }
    Slice& open = slices_.back();
    open.breaks->push_back(last_);
    open.end = open.breaks->size();
}

void OffsetMap::push_back_unpaired(std::int64_t value) {
    unpaired_.push_back(static_cast<std::int64_t>(size_));
    push_back(value);
}

std::int64_t OffsetMap::operator[](std::size_t i) const noexcept {
    const auto at = static_cast<std::int64_t>(i);
    // The last slice starting at or before `at`, then the last place in it.
    const auto slice =
        std::upper_bound(slices_.begin(), slices_.end(), at,
                         [](std::int64_t key, const Slice& p) { return key < p.at(0).first; }) -
        1;
    const auto first = slice->breaks->begin() + static_cast<std::ptrdiff_t>(slice->begin);
    const auto last = slice->breaks->begin() + static_cast<std::ptrdiff_t>(slice->end);
    const std::int64_t key = at - slice->shown_shift;
    const auto next = std::upper_bound(
        first, last, key, [](std::int64_t k, const Break& entry) { return k < entry.first; });
    const Break& run = *(next - 1);
    return run.second + slice->raw_shift + (key - run.first);
}

std::vector<std::int64_t> OffsetMap::values() const {
    const std::vector<Break> breaks = all_breaks();
    std::vector<std::int64_t> out;
    out.reserve(size_);
    for (std::size_t b = 0; b < breaks.size(); ++b) {
        const auto end =
            b + 1 < breaks.size() ? breaks[b + 1].first : static_cast<std::int64_t>(size_);
        for (std::int64_t i = breaks[b].first; i < end; ++i) {
            out.push_back(breaks[b].second + (i - breaks[b].first));
        }
    }
    return out;
}

namespace {

// The last position of each code point of a text. A long text looks its
// characters up in a table over the Basic Multilingual Plane (a hash lookup
// per character of 20 MiB cost the GUI thread over a second); a short one,
// for which the table would cost more than the lookups, and the rest of the
// code points use a hash map.
class LastPositions {
  public:
    static constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

    explicit LastPositions(std::size_t text_bytes) {
        if (text_bytes >= TABLE_BYTES) plane_.assign(PLANE, NONE);
    }
    void set(char32_t c, std::size_t at) {
        if (c < PLANE && !plane_.empty()) {
            plane_[c] = at;
        } else {
            other_[c] = at;
        }
    }
    std::size_t get(char32_t c) const {
        if (c < PLANE && !plane_.empty()) return plane_[c];
        const auto it = other_.find(c);
        return it == other_.end() ? NONE : it->second;
    }

  private:
    static constexpr char32_t PLANE = 0x10000;
    static constexpr std::size_t TABLE_BYTES = std::size_t{64} << 10;
    std::vector<std::size_t> plane_;
    std::unordered_map<char32_t, std::size_t> other_;
};

// How the alignment reads a display character inside the inline islands a
// reader carries in a block's text, a code span or a formula as "$" U+001D
// dialect U+001D payload "$": the markers were written by no one and have no
// partner in the source, while the payload is the source's own text with
// U+001E U+001E standing for U+001E and U+001E U+001F (or a lone U+001E) for
// "$". Pairing a marker's letters with the next equal source letters would
// carry the scan past the code span, for a long text up to its end. An island
// never runs over a line break, the joint between two leaves.
class IslandReading {
  public:
    static constexpr char32_t TAG = 0x1D;
    static constexpr char32_t ESCAPE = 0x1E;
    static constexpr char32_t ESCAPED_DOLLAR = 0x1F;

    // The character display character `c` pairs with, absent for a marker;
    // next() gives the display character after it in its leaf (0 for none),
    // asked only after a "$" or an escape.
    template <class Next>
    std::optional<char32_t> read(char32_t c, const Next& next) {
        if (c == U'\n') {
            state_ = State::text;
            return c;
        }
        switch (state_) {
            case State::text:
                if (c == U'$' && next() == TAG) {
                    state_ = State::opened;
                    return std::nullopt;
                }
                return c;
            case State::opened:
                state_ = State::dialect;
                return std::nullopt;
            case State::dialect:
                if (c == TAG) state_ = State::payload;
                return std::nullopt;
            case State::escaped:
                state_ = State::payload;
                return c == ESCAPED_DOLLAR ? U'$' : c;
            case State::payload:
                if (c == U'$') {
                    state_ = State::text;
                    return std::nullopt;
                }
                if (c != ESCAPE) return c;
                if (const char32_t after = next(); after == ESCAPE || after == ESCAPED_DOLLAR) {
                    state_ = State::escaped;
                    return std::nullopt;
                }
                return U'$';
        }
        return c;
    }

    // Whether a character can change where the islands stand.
    static bool shapes_islands(char32_t c) noexcept {
        return c == U'$' || c == TAG || c == ESCAPE || c == ESCAPED_DOLLAR;
    }

  private:
    enum class State { text, opened, dialect, payload, escaped };
    State state_ = State::text;
};

// Whether `text` holds a character that can change where the islands stand.
bool shapes_islands(std::string_view text) noexcept {
    for (const char b : text) {
        if (IslandReading::shapes_islands(static_cast<unsigned char>(b))) return true;
    }
    return false;
}

// The map of the display text that `feed` hands over piece by piece, each
// piece whole code points: feed(take) calls take(piece) for every piece in
// order.
template <class Feed>
OffsetMap align_slices(Feed&& feed, std::string_view raw) {
    using kelvara::core::decode_utf8_at;
    using kelvara::core::is_white_space;

    // Last raw position of each character, and of any white space: a display
    // character whose last position lies behind the scan has no partner ahead.
    LastPositions last_at(raw.size());
    std::optional<std::size_t> last_space;
    std::size_t n = 0;
    for (std::size_t byte = 0; byte < raw.size(); ++n) {
        const auto step = decode_utf8_at(raw, byte);
        last_at.set(step.cp, n);
        if (is_white_space(step.cp)) last_space = n;
        byte += step.length;
    }
    auto found_ahead = [&](char32_t c, bool space, std::size_t r) {
        if (space && last_space && *last_space >= r) return true;
        const std::size_t last = last_at.get(c);
        return last != LastPositions::NONE && last >= r;
    };

    OffsetMap map;
    map.start_aligned();
    // The scan's raw position r, with the byte where it stands and the code
    // point there.
    std::size_t r = 0;
    std::size_t r_byte = 0;
    char32_t at_r = 0;
    std::size_t at_r_length = 0;
    const auto load = [&] {
        if (r_byte < raw.size()) {
            const auto step = decode_utf8_at(raw, r_byte);
            at_r = step.cp;
            at_r_length = step.length;
        }
    };
    const auto advance = [&] {
        r_byte += at_r_length;
        ++r;
        load();
    };
    load();
    IslandReading islands;
    feed([&](std::string_view cleaned) {
        for (std::size_t byte = 0; byte < cleaned.size();) {
            const auto step = decode_utf8_at(cleaned, byte);
            byte += step.length;
            const std::optional<char32_t> read = islands.read(step.cp, [&] {
                return byte < cleaned.size() ? decode_utf8_at(cleaned, byte).cp : char32_t{0};
            });
            if (!read) {
                map.push_back_unpaired(static_cast<std::int64_t>(r));
                continue;
            }
            const char32_t c = *read;
            const bool space = is_white_space(c);
            if (!found_ahead(c, space, r)) {
                map.push_back_unpaired(static_cast<std::int64_t>(r));
                continue;
            }
            while (r < n && at_r != c && !(space && is_white_space(at_r))) advance();
            map.push_back(static_cast<std::int64_t>(r));
            if (r < n) advance();
        }
    });
    map.push_back(static_cast<std::int64_t>(r));
    return map;
}

}  // namespace

OffsetMap align_offsets(std::string_view cleaned, std::string_view raw) {
    return align_slices([cleaned](const auto& take) { take(cleaned); }, raw);
}

OffsetMap align_offsets(std::span<const LeafBlock> leaves, std::string_view raw) {
    return align_slices(
        [leaves](const auto& take) {
            for (std::size_t i = 0; i < leaves.size(); ++i) {
                if (i > 0) take("\n");
                take(leaves[i].source_text.str());
            }
        },
        raw);
}

namespace {

// Code points in text[from, to): the bytes that are no continuation byte,
// counted by the engine's vector counter, which counts just these bytes in
// ill-formed text too (a prefix of a 20 MiB source is counted after every
// edit: eight bytes a step took about 5 ms of it).
std::int64_t code_points_in(std::string_view text, std::size_t from, std::size_t to) {
    return static_cast<std::int64_t>(kelvara::core::valid_cp_length(text.substr(from, to - from)));
}

// The byte where code point `cp` of `text` starts, walking back from byte
// `from`, where code point `from_cp` (at least `cp`) starts.
std::size_t byte_back(std::string_view text, std::size_t from, std::int64_t from_cp,
                      std::int64_t cp) {
    while (from_cp > cp) {
        --from;
        if ((static_cast<unsigned char>(text[from]) & 0xC0) != 0x80) --from_cp;
    }
    return from;
}

bool starts_code_point(std::string_view text, std::size_t at) {
    return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// Where two texts differ: the bytes they share at the start and at the end,
// both whole code points and not overlapping in the shorter text.
struct Stretch {
    std::size_t head = 0;
    std::size_t tail = 0;
};

Stretch differing_stretch(std::string_view a, std::string_view b) {
    // Compared a block at a time (memcmp), then byte by byte in the block
    // that differs.
    constexpr std::size_t BLOCK = 4096;
    Stretch s;
    const std::size_t shorter = std::min(a.size(), b.size());
    while (s.head + BLOCK <= shorter &&
           std::memcmp(a.data() + s.head, b.data() + s.head, BLOCK) == 0) {
        s.head += BLOCK;
    }
    while (s.head < shorter && a[s.head] == b[s.head]) ++s.head;
    while (s.head > 0 && !(starts_code_point(a, s.head) && starts_code_point(b, s.head))) --s.head;
    const std::size_t room = shorter - s.head;
    while (s.tail + BLOCK <= room &&
           std::memcmp(a.data() + a.size() - s.tail - BLOCK, b.data() + b.size() - s.tail - BLOCK,
                       BLOCK) == 0) {
        s.tail += BLOCK;
    }
    while (s.tail < room && a[a.size() - 1 - s.tail] == b[b.size() - 1 - s.tail]) ++s.tail;
    while (s.tail > 0 &&
           !(starts_code_point(a, a.size() - s.tail) && starts_code_point(b, b.size() - s.tail))) {
        --s.tail;
    }
    return s;
}

// A display text of this many code points or more is aligned whole rather
// than realigned when more than one part in READ_AGAIN_PART of it is to be
// read again.
constexpr std::int64_t LONG_DISPLAY_TEXT = std::int64_t{1} << 16;
constexpr std::int64_t READ_AGAIN_PART = 3;

// Where both texts changed, in code points: [start, old_end) of the old text
// became [start, new_end) of the new one.
struct Edit {
    std::int64_t start = 0;
    std::int64_t old_end = 0;
    std::int64_t new_end = 0;
};

}  // namespace

// The realignment itself, over any reader of the new display text: the
// reader is placed at a code point (seek) and hands over the code points
// from there one by one (next: its bytes and its value), so that a display
// text held in pieces is read only from where the map changes.
struct OffsetMapRealigner {
    template <class Reader>
    // `old_shapes_islands`: the old display text's stretch of the edit may
    // hold island markers.
    static std::optional<OffsetMap> realign(const OffsetMap& old, const Edit& shown,
                                            const Edit& source, std::size_t raw_head,
                                            Reader& reader, std::string_view new_raw,
                                            bool old_shapes_islands) {
        using kelvara::core::decode_utf8_at;
        using kelvara::core::is_white_space;

        // The old map holds an entry for every old display character and the
        // end.
        if (!old.unpaired_known_ || static_cast<std::int64_t>(old.size_) <= shown.old_end) {
            return std::nullopt;
        }
        const std::int64_t shown_shift = shown.new_end - shown.old_end;
        const std::int64_t raw_shift = source.new_end - source.old_end;

        // Entries before `keep` stay: each paired its display character, the
        // same before the edit, with a raw character before the edit, reading
        // no raw text from the edit on. An island's opening marker is
        // unpaired, so the reading starts outside any island.
        std::int64_t keep = shown.start;
        if (!old.unpaired_.empty()) keep = std::min(keep, old.unpaired_.front());
        {
            // The first entry at or past the edit's raw start.
            std::int64_t lo = 0;
            std::int64_t hi = keep;
            while (lo < hi) {
                const std::int64_t mid = lo + (hi - lo) / 2;
                if (old[static_cast<std::size_t>(mid)] >= source.start) {
                    hi = mid;
                } else {
                    lo = mid + 1;
                }
            }
            keep = lo;
        }

        // The realignment reads each display character from `keep` on at a
        // few times the cost of a whole alignment: for a long text with a
        // long stretch to read again (a text first shown in part, a large
        // paste), aligning the whole text is the quicker.
        const std::int64_t new_size = static_cast<std::int64_t>(old.size_) + shown_shift;
        if (new_size >= LONG_DISPLAY_TEXT && (shown.new_end - keep) * READ_AGAIN_PART > new_size) {
            return std::nullopt;
        }

        OffsetMap map;
        map.unpaired_known_ = true;
        map.append_breaks(old, 0, old.breaks_before(keep, false), 0, 0);
        map.size_ = static_cast<std::size_t>(keep);
        for (const std::int64_t u : old.unpaired_) {
            if (u >= keep) break;
            map.unpaired_.push_back(u);
        }

        std::int64_t r = keep == 0 ? 0 : old[static_cast<std::size_t>(keep - 1)] + 1;
        std::size_t r_byte = byte_back(new_raw, raw_head, source.start, r);
        char32_t at_r = 0;
        std::size_t at_r_length = 0;
        const auto load = [&] {
            if (r_byte < new_raw.size()) {
                const auto step = decode_utf8_at(new_raw, r_byte);
                at_r = step.cp;
                at_r_length = step.length;
            }
        };
        load();
        // Raw positions from which a character (white space as one) is known
        // to be absent: the scan only moves forward, so one failed search per
        // character stands for the rest of the pass.
        constexpr char32_t ANY_SPACE = 0xFFFFFFFF;
        std::unordered_map<char32_t, std::int64_t> absent_from;

        reader.seek(keep);
        IslandReading islands;
        // When the edit may have moved islands, a character past it can lie
        // in an island in one text and not in the other until a line break
        // ends both.
        bool shapes_islands = old_shapes_islands;
        bool islands_ended = false;
        std::string_view bytes;
        char32_t cp = 0;
        for (std::int64_t j = keep; reader.next(bytes, cp); ++j) {
            if (j < shown.new_end && IslandReading::shapes_islands(cp)) shapes_islands = true;
            if (cp == U'\n' && j >= shown.new_end) islands_ended = true;
            const std::optional<char32_t> read = islands.read(cp, [&] { return reader.peek(); });
            if (!read) {
                map.push_back_unpaired(r);
                continue;
            }
            if (*read != cp) {
                // An escape standing for "$".
                cp = *read;
                bytes = "$";
            }
            const bool space = is_white_space(cp);
            const char32_t key = space ? ANY_SPACE : cp;
            const auto matches = [&](char32_t x) { return space ? is_white_space(x) : x == cp; };
            if (const auto known = absent_from.find(key);
                known != absent_from.end() && known->second <= r) {
                map.push_back_unpaired(r);
                continue;
            }
            std::int64_t p = r;
            std::size_t p_byte = r_byte;
            char32_t at_p = at_r;
            std::size_t at_p_length = at_r_length;
            if (!space && cp != U'\uFFFD') {
                // A whole code point in UTF-8 is found by its bytes alone.
                const std::size_t found = new_raw.find(bytes, r_byte);
                if (found == std::string_view::npos) {
                    p_byte = new_raw.size();
                } else {
                    p += code_points_in(new_raw, r_byte, found);
                    p_byte = found;
                    at_p = cp;
                    at_p_length = bytes.size();
                }
            }
            while (p_byte < new_raw.size() && !matches(at_p)) {
                p_byte += at_p_length;
                ++p;
                if (p_byte < new_raw.size()) {
                    const auto next = decode_utf8_at(new_raw, p_byte);
                    at_p = next.cp;
                    at_p_length = next.length;
                }
            }
            if (p_byte >= new_raw.size()) {
                absent_from[key] = r;
                map.push_back_unpaired(r);
                continue;
            }
            map.push_back(p);
            r = p + 1;
            r_byte = p_byte + at_p_length;
            load();
            // Past both edits, the same display character paired with the
            // same raw character as before leaves the scan where it stood
            // before, so the rest is the old map shifted.
            if (j >= shown.new_end && p >= source.new_end && (!shapes_islands || islands_ended)) {
                const std::int64_t before = j - shown_shift;
                if (old[static_cast<std::size_t>(before)] == p - raw_shift) {
                    std::size_t next_old = old.breaks_before(before, true);
                    const std::int64_t at = before + 1;
                    map.push_back(old[static_cast<std::size_t>(at)] + raw_shift);
                    const std::size_t n_old = old.n_breaks();
                    if (next_old < n_old && old.break_at(next_old).first == at) ++next_old;
                    map.append_breaks(old, next_old, n_old, shown_shift, raw_shift);
                    map.bound_slices();
                    map.size_ = old.size_ + static_cast<std::size_t>(shown_shift);
                    for (const std::int64_t u : old.unpaired_) {
                        if (u > before) map.unpaired_.push_back(u + shown_shift);
                    }
                    return map;
                }
            }
        }
        map.push_back(r);
        map.bound_slices();
        return map;
    }
};

namespace {

// A display text held whole, read from a code point whose byte is found by
// walking back from a known one (the start of the edit).
class WholeReader {
  public:
    WholeReader(std::string_view text, std::size_t known_byte, std::int64_t known_cp)
        : text_(text), known_byte_(known_byte), known_cp_(known_cp) {}
    void seek(std::int64_t cp) { byte_ = byte_back(text_, known_byte_, known_cp_, cp); }
    // The code point next() gives next, 0 at the end.
    char32_t peek() const {
        return byte_ < text_.size() ? kelvara::core::decode_utf8_at(text_, byte_).cp : 0;
    }
    bool next(std::string_view& bytes, char32_t& cp) {
        if (byte_ >= text_.size()) return false;
        const auto step = kelvara::core::decode_utf8_at(text_, byte_);
        bytes = text_.substr(byte_, step.length);
        cp = step.cp;
        byte_ += step.length;
        return true;
    }

  private:
    std::string_view text_;
    std::size_t known_byte_;
    std::int64_t known_cp_;
    std::size_t byte_ = 0;
};

// The display text of a leaf set (the leaves' texts joined by line breaks),
// read leaf by leaf from a code point: nothing is joined, and only the leaf
// where the reading starts is walked to find its byte (back from a known
// byte of it when there is one).
class LeafReader {
  public:
    struct Known {
        std::size_t leaf = 0;
        std::size_t byte = 0;
        std::int64_t cp = 0;
    };
    LeafReader(std::span<const LeafBlock> leaves, std::optional<Known> known)
        : leaves_(leaves), known_(known) {}

    void seek(std::int64_t cp) {
        leaf_ = 0;
        byte_ = 0;
        if (leaves_.empty()) return;
        const auto after =
            std::upper_bound(leaves_.begin(), leaves_.end(), cp,
                             [](std::int64_t at, const LeafBlock& l) { return at < l.doc_offset; });
        leaf_ =
            after == leaves_.begin() ? 0 : static_cast<std::size_t>(after - leaves_.begin()) - 1;
        const std::string_view text = leaves_[leaf_].source_text.str();
        const std::int64_t local = cp - leaves_[leaf_].doc_offset;
        if (known_ && known_->leaf == leaf_ && known_->cp >= local) {
            // Back from the known byte: decoded steps and the count of lead
            // bytes agree in a well-formed text, which the known byte's leaf
            // is checked to be.
            byte_ = byte_back(text, known_->byte, known_->cp, local);
            return;
        }
        for (std::int64_t k = 0; k < local && byte_ < text.size(); ++k) {
            byte_ += kelvara::core::decode_utf8_at(text, byte_).length;
        }
    }

    // The code point next() gives next, 0 at the end.
    char32_t peek() const {
        if (leaves_.empty()) return 0;
        const std::string_view text = leaves_[leaf_].source_text.str();
        if (byte_ < text.size()) return kelvara::core::decode_utf8_at(text, byte_).cp;
        return leaf_ + 1 < leaves_.size() ? U'\n' : 0;
    }

    bool next(std::string_view& bytes, char32_t& cp) {
        if (leaves_.empty()) return false;
        const std::string_view text = leaves_[leaf_].source_text.str();
        if (byte_ < text.size()) {
            const auto step = kelvara::core::decode_utf8_at(text, byte_);
            bytes = text.substr(byte_, step.length);
            cp = step.cp;
            byte_ += step.length;
            return true;
        }
        if (leaf_ + 1 >= leaves_.size()) return false;
        ++leaf_;
        byte_ = 0;
        bytes = "\n";
        cp = U'\n';
        return true;
    }

  private:
    std::span<const LeafBlock> leaves_;
    std::optional<Known> known_;
    std::size_t leaf_ = 0;
    std::size_t byte_ = 0;
};

// The bytes two texts share at their start, whole code points.
std::size_t common_head(std::string_view a, std::string_view b) {
    const Stretch s = differing_stretch(a, b);
    return s.head;
}

// The bytes two texts share at their end, whole code points, at most `most`.
std::size_t common_tail(std::string_view a, std::string_view b, std::size_t most) {
    std::size_t tail = 0;
    const std::size_t room = std::min({a.size(), b.size(), most});
    while (tail < room && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
    while (tail > 0 &&
           !(starts_code_point(a, a.size() - tail) && starts_code_point(b, b.size() - tail))) {
        --tail;
    }
    return tail;
}

bool same_text(const SharedText& a, const SharedText& b) {
    return a.same_object(b) || a.str() == b.str();
}

}  // namespace

OffsetMap realign_offsets(const OffsetMap& old, std::string_view old_cleaned,
                          std::string_view old_raw, std::string_view new_cleaned,
                          std::string_view new_raw) {
    const Stretch shown = differing_stretch(old_cleaned, new_cleaned);
    const Stretch source = differing_stretch(old_raw, new_raw);
    const std::int64_t shown_start = code_points_in(new_cleaned, 0, shown.head);
    const Edit shown_edit{.start = shown_start,
                          .old_end = shown_start + code_points_in(old_cleaned, shown.head,
                                                                  old_cleaned.size() - shown.tail),
                          .new_end = shown_start + code_points_in(new_cleaned, shown.head,
                                                                  new_cleaned.size() - shown.tail)};
    const std::int64_t raw_start = code_points_in(new_raw, 0, source.head);
    const Edit raw_edit{
        .start = raw_start,
        .old_end = raw_start + code_points_in(old_raw, source.head, old_raw.size() - source.tail),
        .new_end = raw_start + code_points_in(new_raw, source.head, new_raw.size() - source.tail)};
    WholeReader reader(new_cleaned, shown.head, shown_start);
    const bool old_shapes = shapes_islands(
        old_cleaned.substr(shown.head, old_cleaned.size() - shown.tail - shown.head));
    if (auto map = OffsetMapRealigner::realign(old, shown_edit, raw_edit, source.head, reader,
                                               new_raw, old_shapes)) {
        return std::move(*map);
    }
    return align_offsets(new_cleaned, new_raw);
}

std::vector<LeafText> leaf_texts(std::span<const LeafBlock> leaves) {
    std::vector<LeafText> texts;
    texts.reserve(leaves.size());
    for (const LeafBlock& leaf : leaves) {
        texts.push_back(LeafText{.text = leaf.source_text, .doc_offset = leaf.doc_offset});
    }
    return texts;
}

void update_leaf_texts(std::vector<LeafText>& texts, std::span<const LeafBlock> leaves) {
    const std::size_t n_old = texts.size();
    const std::size_t n_new = leaves.size();
    const std::size_t fewer = std::min(n_old, n_new);
    // The texts alike at the start keep their starts: a start is the length
    // of the texts before it, one line break apart.
    std::size_t front = 0;
    while (front < fewer && texts[front].text.same_object(leaves[front].source_text)) ++front;
    // Those alike at the end take their starts as they are compared, from
    // the leaf just read: a leaf of a long list is read once, not twice.
    std::size_t back = 0;
    while (back < fewer - front) {
        LeafText& kept = texts[n_old - 1 - back];
        const LeafBlock& leaf = leaves[n_new - 1 - back];
        if (!kept.text.same_object(leaf.source_text)) break;
        kept.doc_offset = leaf.doc_offset;
        ++back;
    }
    const std::size_t old_mid = n_old - front - back;
    const std::size_t new_mid = n_new - front - back;
    const auto at = texts.begin() + static_cast<std::ptrdiff_t>(front);
    if (new_mid < old_mid) {
        texts.erase(at, at + static_cast<std::ptrdiff_t>(old_mid - new_mid));
    } else if (new_mid > old_mid) {
        texts.insert(at, new_mid - old_mid, LeafText{});
    }
    for (std::size_t i = front; i < front + new_mid; ++i) {
        texts[i] = LeafText{.text = leaves[i].source_text, .doc_offset = leaves[i].doc_offset};
    }
}

std::optional<OffsetMap> realign_offsets(const OffsetMap& old, std::span<const LeafText> old_leaves,
                                         std::span<const LeafBlock> new_leaves,
                                         std::string_view new_raw, const RawEdit& raw) {
    if (old_leaves.empty() || new_leaves.empty() || raw.head > raw.new_end ||
        raw.new_end > new_raw.size() || !starts_code_point(new_raw, raw.head) ||
        !starts_code_point(new_raw, raw.new_end)) {
        return std::nullopt;
    }
    const std::size_t n_old = old_leaves.size();
    const std::size_t n_new = new_leaves.size();
    const std::size_t fewer = std::min(n_old, n_new);
    // The leaves alike at the start, and at the end (never the same leaf
    // twice in the shorter list).
    std::size_t front = 0;
    while (front < fewer && same_text(old_leaves[front].text, new_leaves[front].source_text)) {
        ++front;
    }
    std::size_t back = 0;
    while (back < fewer - front &&
           same_text(old_leaves[n_old - 1 - back].text, new_leaves[n_new - 1 - back].source_text)) {
        ++back;
    }
    const auto old_total = static_cast<std::int64_t>(old.size()) - 1;
    const auto end_of = [](const SharedText& text, std::int64_t offset) {
        return offset + text_length(text.str());
    };
    const std::int64_t new_total =
        end_of(new_leaves.back().source_text, new_leaves.back().doc_offset);

    Edit shown;
    std::optional<LeafReader::Known> known;
    // Whether the old leaves' stretch of the edit may hold island markers;
    // over several leaves, taken as so rather than read.
    bool old_shapes = false;
    // The leaves that differ: [front, old_stop) of the old ones and
    // [front, new_stop) of the new ones, either possibly none.
    const std::size_t old_stop = n_old - back;
    const std::size_t new_stop = n_new - back;
    if (front == old_stop || front == new_stop) {
        // Whole leaves added or dropped: the change runs from the end of
        // the leaf before them to the start of the alike ones after them,
        // whose separator in front stays with them when both texts have one.
        shown.start = front == 0 ? 0
                                 : end_of(new_leaves[front - 1].source_text,
                                          new_leaves[front - 1].doc_offset);
        old_shapes = front != old_stop;
        if (back == 0) {
            shown.old_end = old_total;
            shown.new_end = new_total;
        } else {
            const std::int64_t separator = old_stop == 0 || new_stop == 0 ? 0 : 1;
            shown.old_end = old_leaves[old_stop].doc_offset - separator;
            shown.new_end = new_leaves[new_stop].doc_offset - separator;
        }
    } else {
        // Leaf `front` differs in both, and so do the leaves up to the alike
        // ones at the end; the change starts and ends within the first and
        // the last of them.
        const std::string_view old_first = old_leaves[front].text.str();
        const std::string_view new_first = new_leaves[front].source_text.str();
        const std::size_t old_last = old_stop - 1;
        const std::size_t new_last = new_stop - 1;
        const std::string_view old_end_text = old_leaves[old_last].text.str();
        const std::string_view new_end_text = new_leaves[new_last].source_text.str();
        // Within the leaves, the bytes alike count by lead bytes, which the
        // decoder agrees with only in well-formed text; else whole leaves.
        const bool well_formed = kelvara::core::is_valid_utf8(old_first) &&
                                 kelvara::core::is_valid_utf8(new_first) &&
                                 kelvara::core::is_valid_utf8(old_end_text) &&
                                 kelvara::core::is_valid_utf8(new_end_text);
        const std::size_t head = well_formed ? common_head(old_first, new_first) : 0;
        std::size_t most = std::numeric_limits<std::size_t>::max();
        if (old_last == front) most = std::min(most, old_first.size() - head);
        if (new_last == front) most = std::min(most, new_first.size() - head);
        const std::size_t tail = well_formed ? common_tail(old_end_text, new_end_text, most) : 0;
        shown.start = new_leaves[front].doc_offset + code_points_in(new_first, 0, head);
        shown.old_end = old_leaves[old_last].doc_offset +
                        (well_formed ? code_points_in(old_end_text, 0, old_end_text.size() - tail)
                                     : text_length(old_end_text));
        shown.new_end = new_leaves[new_last].doc_offset +
                        (well_formed ? code_points_in(new_end_text, 0, new_end_text.size() - tail)
                                     : text_length(new_end_text));
        old_shapes = old_last != front ||
                     shapes_islands(old_first.substr(head, old_first.size() - tail - head));
        if (well_formed) {
            known = LeafReader::Known{
                .leaf = front, .byte = head, .cp = shown.start - new_leaves[front].doc_offset};
        }
    }
    const std::int64_t raw_start = code_points_in(new_raw, 0, raw.head);
    const std::int64_t raw_new_end = raw_start + code_points_in(new_raw, raw.head, raw.new_end);
    const Edit source{
        .start = raw_start, .old_end = raw_new_end - raw.shift, .new_end = raw_new_end};
    if (source.old_end < source.start) return std::nullopt;
    LeafReader reader(new_leaves, known);
    return OffsetMapRealigner::realign(old, shown, source, raw.head, reader, new_raw, old_shapes);
}
std::vector<SourcePlace> source_places(std::string_view raw,
                                       std::span<const std::int64_t> offsets) {
    std::vector<std::size_t> order(offsets.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return offsets[a] < offsets[b]; });
    std::vector<SourcePlace> places(offsets.size());
    SourcePlace here;
    std::int64_t point = 0;
    std::size_t byte = 0;
    for (const std::size_t i : order) {
        while (point < offsets[i] && byte < raw.size()) {
            const auto step = kelvara::core::decode_utf8_at(raw, byte);
            byte += std::max<std::size_t>(step.length, 1);
            ++point;
            if (step.cp == U'\n') {
                ++here.line;
                here.column = 1;
            } else {
                ++here.column;
            }
        }
        places[i] = here;
    }
    return places;
}

std::vector<std::int64_t> align_cleaned_to_raw(std::string_view cleaned, std::string_view raw) {
    return align_offsets(cleaned, raw).values();
}

}  // namespace kelvara_ide::ui::mapping
