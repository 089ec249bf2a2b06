#include "kelvara_ide/ui/mapping/spans.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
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

void OffsetMap::push_back_unpaired(std::int64_t value) {
    unpaired_.push_back(static_cast<std::int64_t>(size_));
    push_back(value);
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
    feed([&](std::string_view cleaned) {
        for (std::size_t byte = 0; byte < cleaned.size();) {
            const auto step = decode_utf8_at(cleaned, byte);
            byte += step.length;
            const char32_t c = step.cp;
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

namespace {

// Code points in text[from, to): the bytes that are no continuation byte,
// counted eight at a time (a prefix of a 20 MiB source is counted after
// every edit).
std::int64_t code_points_in(std::string_view text, std::size_t from, std::size_t to) {
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
    std::int64_t continuations = 0;
    std::size_t i = from;
    for (; i + 8 <= to; i += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, text.data() + i, 8);
        // A continuation byte has its top bit set and the next one clear.
        continuations += std::popcount(w & ~(w << 1) & HIGH_BITS);
    }
    for (; i < to; ++i) {
        continuations +=
            static_cast<std::int64_t>((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80);
    }
    return static_cast<std::int64_t>(to - from) - continuations;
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

}  // namespace

OffsetMap realign_offsets(const OffsetMap& old, std::string_view old_cleaned,
                          std::string_view old_raw, std::string_view new_cleaned,
                          std::string_view new_raw) {
    using kelvara::core::decode_utf8_at;
    using kelvara::core::is_white_space;
    using Break = std::pair<std::int64_t, std::int64_t>;

    const Stretch shown = differing_stretch(old_cleaned, new_cleaned);
    const Stretch source = differing_stretch(old_raw, new_raw);
    const std::int64_t shown_start = code_points_in(new_cleaned, 0, shown.head);
    const std::int64_t shown_old_end =
        shown_start + code_points_in(old_cleaned, shown.head, old_cleaned.size() - shown.tail);
    const std::int64_t shown_new_end =
        shown_start + code_points_in(new_cleaned, shown.head, new_cleaned.size() - shown.tail);
    // The old map holds an entry for every old display character and the
    // end; its unchanged tail is not counted again (the map is the one of
    // the old texts).
    if (!old.unpaired_known_ || static_cast<std::int64_t>(old.size_) <= shown_old_end) {
        return align_offsets(new_cleaned, new_raw);
    }
    const std::int64_t raw_start = code_points_in(new_raw, 0, source.head);
    const std::int64_t raw_old_end =
        raw_start + code_points_in(old_raw, source.head, old_raw.size() - source.tail);
    const std::int64_t raw_new_end =
        raw_start + code_points_in(new_raw, source.head, new_raw.size() - source.tail);
    const std::int64_t shown_shift = shown_new_end - shown_old_end;
    const std::int64_t raw_shift = raw_new_end - raw_old_end;

    // Entries before `keep` stay: each paired its display character, the same
    // before the edit, with a raw character before the edit, reading no raw
    // text from the edit on.
    std::int64_t keep = shown_start;
    if (!old.unpaired_.empty()) keep = std::min(keep, old.unpaired_.front());
    {
        // The first entry at or past the edit's raw start.
        std::int64_t lo = 0;
        std::int64_t hi = keep;
        while (lo < hi) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            if (old[static_cast<std::size_t>(mid)] >= raw_start) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        keep = lo;
    }

    OffsetMap map;
    map.unpaired_known_ = true;
    for (const Break& b : old.breaks_) {
        if (b.first >= keep) break;
        map.breaks_.push_back(b);
    }
    map.size_ = static_cast<std::size_t>(keep);
    for (const std::int64_t u : old.unpaired_) {
        if (u >= keep) break;
        map.unpaired_.push_back(u);
    }

    std::int64_t r = keep == 0 ? 0 : old[static_cast<std::size_t>(keep - 1)] + 1;
    std::size_t r_byte = byte_back(new_raw, source.head, raw_start, r);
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
    // Raw positions from which a character (white space as one) is known to
    // be absent: the scan only moves forward, so one failed search per
    // character stands for the rest of the pass.
    constexpr char32_t ANY_SPACE = 0xFFFFFFFF;
    std::unordered_map<char32_t, std::int64_t> absent_from;

    std::int64_t j = keep;
    for (std::size_t byte = byte_back(new_cleaned, shown.head, shown_start, keep);
         byte < new_cleaned.size(); ++j) {
        const auto step = decode_utf8_at(new_cleaned, byte);
        byte += step.length;
        const bool space = is_white_space(step.cp);
        const char32_t key = space ? ANY_SPACE : step.cp;
        const auto matches = [&](char32_t x) { return space ? is_white_space(x) : x == step.cp; };
        if (const auto known = absent_from.find(key);
            known != absent_from.end() && known->second <= r) {
            map.push_back_unpaired(r);
            continue;
        }
        std::int64_t p = r;
        std::size_t p_byte = r_byte;
        char32_t at_p = at_r;
        std::size_t at_p_length = at_r_length;
        if (!space && step.cp != U'\uFFFD') {
            // A whole code point in UTF-8 is found by its bytes alone.
            const std::size_t found =
                new_raw.find(new_cleaned.substr(byte - step.length, step.length), r_byte);
            if (found == std::string_view::npos) {
                p_byte = new_raw.size();
            } else {
                p += code_points_in(new_raw, r_byte, found);
                p_byte = found;
                at_p = step.cp;
                at_p_length = step.length;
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
        // Past both edits, the same display character paired with the same
        // raw character as before leaves the scan where it stood before, so
        // the rest is the old map shifted.
        if (j >= shown_new_end && p >= raw_new_end) {
            const std::int64_t before = j - shown_shift;
            if (old[static_cast<std::size_t>(before)] == p - raw_shift) {
                const auto next_old =
                    std::upper_bound(old.breaks_.begin(), old.breaks_.end(), before,
                                     [](std::int64_t at, const Break& b) { return at < b.first; });
                std::int64_t at = before + 1;
                map.push_back(old[static_cast<std::size_t>(at)] + raw_shift);
                for (auto b = next_old; b != old.breaks_.end(); ++b) {
                    if (b->first == at) continue;
                    map.breaks_.emplace_back(b->first + shown_shift, b->second + raw_shift);
                }
                map.size_ = old.size_ + static_cast<std::size_t>(shown_shift);
                for (const std::int64_t u : old.unpaired_) {
                    if (u > before) map.unpaired_.push_back(u + shown_shift);
                }
                return map;
            }
        }
    }
    map.push_back(r);
    return map;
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
