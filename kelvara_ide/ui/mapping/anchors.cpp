#include "kelvara_ide/ui/mapping/anchors.hpp"

#include <algorithm>
#include <cstddef>

#include "kelvara_ide/ui/mapping/spans.hpp"

namespace kelvara_ide::ui::mapping {

namespace {

using kelvara::ir::Block;
using kelvara::ir::BlockPtr;
using kelvara::ir::DocumentIR;
using kelvara::ir::InlineKind;
using kelvara::ir::InlineNode;
using kelvara::ir::InlinePtr;

// The entry at `index` of a list, or null when the index lies outside it
// (negative included).
template <typename T>
const T* at(const std::vector<T>& items, std::int64_t index) {
    if (index < 0 || static_cast<std::uint64_t>(index) >= items.size()) return nullptr;
    return &items[static_cast<std::size_t>(index)];
}

// Whether `index` names an entry of a block's inline list.
bool in_list(const kelvara::ir::InlineList& items, std::int64_t index) {
    return index >= 0 && static_cast<std::uint64_t>(index) < items.size();
}

bool is_word(const InlineNode* node) { return node != nullptr && node->kind() == InlineKind::word; }

// The top-level block at `index`, or null.
const Block* top_block(const DocumentIR& doc, std::int64_t index) {
    const BlockPtr* block = at(doc.blocks, index);
    return block != nullptr ? block->get() : nullptr;
}

// Whether `container` holds `target` anywhere below it.
bool holds(const Block& container, const Block* target) {
    for (const auto& child : container.blocks) {
        if (!child) continue;
        if (child.get() == target || holds(*child, target)) return true;
    }
    return false;
}

// Whether `leaf` was unpacked from deeper inside the list or quote `top`
// than its items: its container is a nested list, an item, a quote or a
// table held there.
bool deeper_in_list(const Block& top, const LeafBlock& leaf) {
    return leaf.parent && leaf.parent.get() != &top &&
           (kelvara::ir::is_block_kind_of(top.kind(), kelvara::ir::BlockKind::list) ||
            is_quote_of_blocks(top)) &&
           holds(top, leaf.parent.get());
}

// Places a node of `leaf` among the top-level blocks: the leaf's own block
// gives (block, child), the container it was flattened out of (container).
// The leaf's own place decides; a leaf without one (or from another
// document) is placed at the first top-level block that is either.
std::optional<BlockPath> place_in_document(const DocumentIR& doc, const LeafBlock& leaf,
                                           std::size_t child_index) {
    if (const Block* top = top_block(doc, leaf.top_index)) {
        if (top == leaf.block.get()) {
            return BlockPath{leaf.top_index, static_cast<std::int64_t>(child_index)};
        }
        if (top == leaf.parent.get()) return BlockPath{leaf.top_index};
        // A leaf deeper in a list (a nested item, a block an item holds) is
        // placed at the list it stands in, as the list's own items are.
        if (deeper_in_list(*top, leaf)) return BlockPath{leaf.top_index};
    }
    for (std::size_t b = 0; b < doc.blocks.size(); ++b) {
        const Block* top = doc.blocks[b].get();
        if (top == nullptr) continue;
        if (top == leaf.block.get()) {
            return BlockPath{static_cast<std::int64_t>(b), static_cast<std::int64_t>(child_index)};
        }
        if (top == leaf.parent.get()) return BlockPath{static_cast<std::int64_t>(b)};
        if (deeper_in_list(*top, leaf)) return BlockPath{static_cast<std::int64_t>(b)};
    }
    return std::nullopt;
}

// The first child, in leaf order, that `is_candidate` accepts and whose leaf
// can be placed in the document.
template <typename Predicate>
Anchor first_placed(const DocumentIR& doc, std::span<const LeafBlock> leaves,
                    const Predicate& is_candidate) {
    for (const LeafBlock& leaf : leaves) {
        if (!leaf.block) continue;
        const auto& children = leaf.block->inlines;
        // Nodes are looked at in place; only the one found is handed out.
        for (std::size_t c = 0; c < children.size(); ++c) {
            const InlineNode* child = children.raw(c);
            if (child == nullptr || !is_candidate(*child, leaf)) continue;
            if (auto path = place_in_document(doc, leaf, c)) {
                return Anchor{
                    .block_path = std::move(path), .payload = IrPayload(children[c]), .leaf = leaf};
            }
        }
    }
    return {};
}

// The path of a row's payload within the top-level block at `b` alone.
std::optional<BlockPath> path_in_block(const Block& top, std::int64_t b, const Block* block,
                                       const InlineNode* inline_node) {
    if (inline_node == nullptr) {
        if (&top == block) return BlockPath{b};
        return std::nullopt;
    }
    const auto& children = top.inlines;
    for (std::size_t c = 0; c < children.size(); ++c) {
        if (children.raw(c) == inline_node) return BlockPath{b, static_cast<std::int64_t>(c)};
    }
    return std::nullopt;
}

}  // namespace

std::optional<BlockPath> block_path_for(const DocumentIR* doc, const IrTreeNode& node) {
    if (doc == nullptr) return std::nullopt;
    const Block* block = payload_block(node.payload);
    const InlineNode* inline_node = payload_inline(node.payload);
    if (block == nullptr && inline_node == nullptr) return std::nullopt;
    // The row's own top-level block first: equal blocks may be one object
    // standing in several places, and the row names the place it shows.
    const Block* own_top = top_block(*doc, node.top_index);

    if (inline_node != nullptr) {
        if (const auto* music = as_musicxml_node(*inline_node)) {
            // A score element is anchored at the score that owns it, and
            // nowhere else.
            if (!music->owner) return std::nullopt;
            if (own_top == music->owner.get()) return BlockPath{node.top_index};
            for (std::size_t b = 0; b < doc->blocks.size(); ++b) {
                if (doc->blocks[b].get() == music->owner.get()) {
                    return BlockPath{static_cast<std::int64_t>(b)};
                }
            }
            return std::nullopt;
        }
    }

    if (own_top != nullptr) {
        if (auto path = path_in_block(*own_top, node.top_index, block, inline_node)) return path;
    }
    for (std::size_t b = 0; b < doc->blocks.size(); ++b) {
        const Block* top = doc->blocks[b].get();
        if (top == nullptr) continue;
        if (auto path = path_in_block(*top, static_cast<std::int64_t>(b), block, inline_node)) {
            return path;
        }
    }
    return std::nullopt;
}

std::optional<MergeRange> merge_range_for_selection(const DocumentIR* doc,
                                                    std::span<const IrTreeNode> nodes) {
    if (nodes.size() < 2) return std::nullopt;
    for (const IrTreeNode& node : nodes) {
        if (!is_word(payload_inline(node.payload))) return std::nullopt;
    }
    std::optional<std::int64_t> block_index;
    std::vector<std::int64_t> selected;
    selected.reserve(nodes.size());
    for (const IrTreeNode& node : nodes) {
        const auto path = block_path_for(doc, node);
        if (!path || path->size() != 2) return std::nullopt;
        if (block_index && *block_index != (*path)[0]) return std::nullopt;
        block_index = (*path)[0];
        selected.push_back((*path)[1]);
    }
    std::sort(selected.begin(), selected.end());
    if (std::adjacent_find(selected.begin(), selected.end()) != selected.end()) return std::nullopt;

    // Every child of the run must be a space or one of the selected words,
    // so that the override folds exactly the words that were picked.
    const auto& children = doc->blocks[static_cast<std::size_t>(*block_index)]->inlines;
    const std::int64_t start = selected.front();
    const std::int64_t end = selected.back();
    std::string merged;
    for (std::int64_t c = start; c <= end; ++c) {
        const InlineNode* child = children.raw(static_cast<std::size_t>(c));
        if (child != nullptr && child->kind() == InlineKind::space) continue;
        if (!is_word(child) || !std::binary_search(selected.begin(), selected.end(), c)) {
            return std::nullopt;
        }
        if (child->surface.empty()) return std::nullopt;
        merged += child->surface;
    }
    return MergeRange{
        .block_path = {*block_index, start}, .count = end - start + 1, .merged_surface = merged};
}

std::pair<std::string, std::string> space_neighbor_surfaces(const DocumentIR* doc,
                                                            const BlockPath& path) {
    if (doc == nullptr || path.size() < 2) return {};
    const BlockPtr* block = at(doc->blocks, path[0]);
    if (block == nullptr || !*block) return {};
    const auto& children = (*block)->inlines;
    if (!in_list(children, path[1])) return {};
    return domain::neighbor_surfaces(children, static_cast<std::size_t>(path[1]));
}

OverridePayload payload_for_override(const DocumentIR* doc, std::span<const LeafBlock> leaves,
                                     const domain::Override& override_record) {
    if (doc == nullptr || override_record.anchor_state == domain::AnchorState::lost) return {};
    const auto& path = override_record.block_path;
    if (path.empty()) return {};
    const BlockPtr* block = at(doc->blocks, path[0]);
    if (block == nullptr || !*block) return {};
    if (path.size() == 1)
        return OverridePayload{.payload = IrPayload(*block), .leaf = std::nullopt};
    const auto& children = (*block)->inlines;
    if (!in_list(children, path[1])) return {};
    const InlinePtr child = children[static_cast<std::size_t>(path[1])];
    if (!child) return {};
    OverridePayload result{.payload = IrPayload(child), .leaf = std::nullopt};
    // The leaf of the path's own place: the same block object may stand in
    // other places too. Else the first leaf of that block object.
    const auto of_block = [&](const LeafBlock& candidate) {
        return candidate.block.get() == block->get();
    };
    auto leaf = std::find_if(leaves.begin(), leaves.end(), [&](const LeafBlock& candidate) {
        return candidate.top_index == path[0] && of_block(candidate);
    });
    if (leaf == leaves.end()) leaf = std::find_if(leaves.begin(), leaves.end(), of_block);
    if (leaf != leaves.end()) result.leaf = *leaf;
    return result;
}

Anchor anchor_for_warning(const DocumentIR* doc, std::span<const LeafBlock> leaves,
                          const kelvara::core::Warning& warning) {
    if (doc == nullptr || !warning.span) return {};
    const kelvara::core::Span target = *warning.span;
    return first_placed(*doc, leaves, [&](const InlineNode& child, const LeafBlock& leaf) {
        const auto span = absolute_span(child, leaf);
        return span && span->overlaps(target);
    });
}

Anchor anchor_for_surface(const DocumentIR* doc, std::span<const LeafBlock> leaves,
                          std::string_view surface) {
    if (doc == nullptr || surface.empty()) return {};
    return first_placed(*doc, leaves, [&](const InlineNode& child, const LeafBlock&) {
        return child.kind() == InlineKind::word && child.surface == surface;
    });
}

std::size_t count_surface_matches(const DocumentIR* doc, std::span<const LeafBlock> leaves,
                                  std::string_view surface) {
    if (doc == nullptr || surface.empty()) return 0;
    std::size_t count = 0;
    for (const LeafBlock& leaf : leaves) {
        if (!leaf.block) continue;
        const auto& children = leaf.block->inlines;
        for (std::size_t c = 0; c < children.size(); ++c) {
            const InlineNode* child = children.raw(c);
            if (child && child->kind() == InlineKind::word && child->surface == surface) ++count;
        }
    }
    return count;
}

}  // namespace kelvara_ide::ui::mapping
