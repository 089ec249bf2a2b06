#pragma once
// Leaf blocks: a document flattened the way the engine expands it into
// braille blocks (one per list item, one per block an item or a quote holds
// after its own text, one per table row, one per any other top-level block),
// so that
// one index names both a leaf and its braille
// block. The document display text joins the leaves' texts with "\n"; warning
// spans, selections and highlights are stated in offsets of that text.
//
// Every offset and length counts Unicode code points. Leaves point at the IR
// block objects themselves (shared, never copied); a leaf set describes the IR
// it was built from and nothing else. Equal top-level blocks may be one shared
// object standing in several places, so a leaf says by `top_index` which place
// it belongs to: callers find the leaves of a top-level block by that index,
// never by the block's address alone.
//
// Pure functions without state; any thread may call them, but never over a
// document whose blocks a compile is still filling.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/ir/document.hpp"
#include "kelvara_ide/core/shared_text.hpp"

namespace kelvara_ide::ui::mapping {

using SharedText = core::SharedText;

struct LeafBlock {
    // The block whose content became braille block `braille_block_idx`: the
    // list item, a block an item holds, the table row, or the top-level block
    // itself.
    kelvara::ir::BlockPtr block;
    // The leaf's display text (shared: copies of a leaf share it).
    SharedText source_text;
    // Offset of the first character of `source_text` in the display text.
    std::int64_t doc_offset = 0;
    // Index of the matching braille block; equal to the leaf's position.
    std::int64_t braille_block_idx = 0;
    // The list, item or table the leaf was unpacked from (the nearest one);
    // null for a top-level leaf.
    kelvara::ir::BlockPtr parent;
    // Item or row index within `parent`, or for a top-level leaf its index in
    // the document's blocks (so top-level values may skip numbers).
    // (This and `top_index` count blocks, which never reach 2^31: in 32 bits
    // the two share one word, and a long text holds two lists of leaves.)
    std::int32_t parent_index = 0;
    // Index in the document's blocks of the top-level block the leaf belongs
    // to (itself, or the list or table it was unpacked from); -1 when not
    // known, and then only the block objects place the leaf.
    std::int32_t top_index = -1;
};

// The document's leaves in braille-block order.
std::vector<LeafBlock> collect_leaves(const kelvara::ir::DocumentIR& doc);

// How many leaves (and braille blocks) `block` gives wherever it stands: a
// list's items and what they hold, a table's rows, a quote's blocks, else
// one.
std::size_t leaf_count(const kelvara::ir::Block& block);

// Whether `block` is a quote that holds blocks, which the engine expands as
// its own text (when it has any) and then each block it holds.
bool is_quote_of_blocks(const kelvara::ir::Block& block);

// The leaves' texts in the order given, joined by single line breaks.
std::string build_doc_text(std::span<const LeafBlock> leaves);

// Length of a text in code points (an ill-formed byte run counts as one
// character, as the replacement decoder sees it), the unit of every offset.
std::int64_t text_length(std::string_view text);

namespace detail {
// The display text of one leaf block: its own text when not empty, else its
// inline surfaces run together (the text the engine read for the braille).
std::string leaf_text(const kelvara::ir::Block& block);
}  // namespace detail

}  // namespace kelvara_ide::ui::mapping
