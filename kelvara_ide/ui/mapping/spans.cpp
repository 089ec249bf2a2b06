#include "kelvara_ide/ui/mapping/spans.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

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

std::vector<std::int64_t> align_cleaned_to_raw(std::string_view cleaned, std::string_view raw) {
    using kelvara::core::is_white_space;
    const std::u32string display =
        kelvara::core::to_u32(cleaned, kelvara::core::OnInvalidUtf8::replace);
    const std::u32string source = kelvara::core::to_u32(raw, kelvara::core::OnInvalidUtf8::replace);
    const std::size_t n = source.size();

    // Last raw position of each character, and of any white space: a display
    // character whose last position lies behind the scan has no partner ahead.
    std::unordered_map<char32_t, std::size_t> last_at;
    std::optional<std::size_t> last_space;
    for (std::size_t i = 0; i < n; ++i) {
        last_at[source[i]] = i;
        if (is_white_space(source[i])) last_space = i;
    }
    auto found_ahead = [&](char32_t c, bool space, std::size_t r) {
        if (space && last_space && *last_space >= r) return true;
        const auto it = last_at.find(c);
        return it != last_at.end() && it->second >= r;
    };

    std::vector<std::int64_t> map;
    map.reserve(display.size() + 1);
    std::size_t r = 0;
    for (const char32_t c : display) {
        const bool space = is_white_space(c);
        if (!found_ahead(c, space, r)) {
            map.push_back(static_cast<std::int64_t>(r));
            continue;
        }
        while (r < n && source[r] != c && !(space && is_white_space(source[r]))) ++r;
        map.push_back(static_cast<std::int64_t>(r));
        if (r < n) ++r;
    }
    map.push_back(static_cast<std::int64_t>(r));
    return map;
}

}  // namespace kelvara_ide::ui::mapping
