#include "kelvara_ide/ui/mapping/spans.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelvara/core/chars.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara_ide::ui::mapping {

namespace {

using kelvara::core::Span;
using kelvara::ir::Block;
using kelvara::ir::BlockKind;

// Expanded into one leaf per item or row.
bool is_composite(const Block& block) {
    return kelvara::ir::is_block_kind_of(block.kind(), BlockKind::list) ||
           kelvara::ir::is_block_kind_of(block.kind(), BlockKind::table);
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

std::optional<Span> composite_span(const Block& composite, std::span<const LeafBlock> leaves) {
    std::optional<Span> result;
    for (const auto& leaf : leaves) {
        if (leaf.parent.get() != &composite) continue;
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

OffsetMap::OffsetMap(std::span<const std::int64_t> entries) {
    for (const std::int64_t value : entries) push_back(value);
}

void OffsetMap::push_back(std::int64_t value) {
    const auto at = static_cast<std::int64_t>(size_);
    const bool climbs =
        !breaks_.empty() && breaks_.back().second + (at - breaks_.back().first) == value;
    if (!climbs) breaks_.emplace_back(at, value);
    ++size_;
}

std::int64_t OffsetMap::operator[](std::size_t i) const noexcept {
    const auto at = static_cast<std::int64_t>(i);
    const auto next =
        std::upper_bound(breaks_.begin(), breaks_.end(), at,
                         [](std::int64_t key, const std::pair<std::int64_t, std::int64_t>& entry) {
                             return key < entry.first;
                         });
    const auto& run = *(next - 1);
    return run.second + (at - run.first);
}

std::vector<std::int64_t> OffsetMap::values() const {
    std::vector<std::int64_t> out;
    out.reserve(size_);
    for (std::size_t b = 0; b < breaks_.size(); ++b) {
        const auto end =
            b + 1 < breaks_.size() ? breaks_[b + 1].first : static_cast<std::int64_t>(size_);
        for (std::int64_t i = breaks_[b].first; i < end; ++i) {
            out.push_back(breaks_[b].second + (i - breaks_[b].first));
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

// The map of the display text that `feed` hands over piece by piece, each
// piece whole code points: feed(take) calls take(piece) for every piece in
// order.
template <class Feed>
OffsetMap align_pieces(Feed&& feed, std::string_view raw) {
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
    feed([&](std::string_view cleaned) {
        for (std::size_t byte = 0; byte < cleaned.size();) {
            const auto step = decode_utf8_at(cleaned, byte);
            byte += step.length;
            const char32_t c = step.cp;
            const bool space = is_white_space(c);
            if (!found_ahead(c, space, r)) {
                map.push_back(static_cast<std::int64_t>(r));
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
    return align_pieces([cleaned](const auto& take) { take(cleaned); }, raw);
}

OffsetMap align_offsets(std::span<const LeafBlock> leaves, std::string_view raw) {
    return align_pieces(
        [leaves](const auto& take) {
            for (std::size_t i = 0; i < leaves.size(); ++i) {
                if (i > 0) take("\n");
                take(leaves[i].source_text.str());
            }
        },
        raw);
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
