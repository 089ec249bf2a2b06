#include "kelvara_ide/ui/mapping/leaves.hpp"

#include "kelvara/core/text.hpp"

namespace kelvara_ide::ui::mapping {

namespace {

using kelvara::ir::Block;
using kelvara::ir::BlockKind;
using kelvara::ir::is_block_kind_of;

using detail::leaf_text;

// The cells' texts joined by two spaces, the two blank cells the engine sets
// between neighbouring cells, so column boundaries line up with the braille.
std::string row_source_text(const Block& row) {
    std::string out;
    bool first = true;
    for (const auto& cell : row.blocks) {
        if (!first) out += "  ";
        first = false;
        if (cell) out += leaf_text(*cell);
    }
    return out;
}

// The leaf text of `block`, its own text shared rather than copied: a long
// plain text is one paragraph block after another, and a copy of each would
// hold the whole document once more. The pointer shares the block's
// ownership (blocks are immutable, so their text stays as it is).
SharedText shared_leaf_text(const kelvara::ir::BlockPtr& block) {
    if (block->text && !block->text->empty()) {
        return SharedText(std::shared_ptr<const std::string>(block, &*block->text));
    }
    return leaf_text(*block);
}

}  // namespace

std::string detail::leaf_text(const Block& block) {
    if (block.text && !block.text->empty()) return *block.text;
    std::string out;
    for (const auto& node : block.inlines) {
        if (node) out += node->surface;
    }
    return out;
}

std::int64_t text_length(std::string_view text) {
    return static_cast<std::int64_t>(
        kelvara::core::cp_length(text, kelvara::core::OnInvalidUtf8::replace));
}

std::vector<LeafBlock> collect_leaves(const kelvara::ir::DocumentIR& doc) {
    std::vector<LeafBlock> leaves;
    // A leaf per top-level block at least (lists and tables add theirs as
    // they come): a long text's list then takes its room once, with no slack
    // and no second array while it grows.
    leaves.reserve(doc.blocks.size());
    std::int64_t offset = 0;
    auto append = [&](const kelvara::ir::BlockPtr& block, SharedText text,
                      const kelvara::ir::BlockPtr& parent, std::int32_t parent_index,
                      std::int32_t top_index) {
        const auto length = text_length(text);
        const auto index = static_cast<std::int64_t>(leaves.size());
        leaves.push_back(LeafBlock{.block = block,
                                   .source_text = std::move(text),
                                   .doc_offset = offset,
                                   .braille_block_idx = index,
                                   .parent = parent,
                                   .parent_index = parent_index,
                                   .top_index = top_index});
        offset += length + 1;
    };

    // The leaves of one block, in the order the engine expands it: a list's
    // items each with the blocks they hold after their own text (a nested
    // list's items one level deeper), a quote's own text and then the blocks
    // it holds, a table's rows, else the block itself.
    const auto add_block = [&](const auto& self, const kelvara::ir::BlockPtr& block,
                               const kelvara::ir::BlockPtr& parent, std::int32_t parent_index,
                               std::int32_t top_index) -> void {
        const auto kind = block->kind();
        if (is_block_kind_of(kind, BlockKind::list)) {
            std::int32_t item_idx = 0;
            for (const auto& item : block->blocks) {
                const std::int32_t at = item_idx++;
                if (!item) continue;
                if (is_block_kind_of(item->kind(), BlockKind::list)) {
                    // A list among the items is nested: its items follow.
                    self(self, item, block, at, top_index);
                    continue;
                }
                append(item, shared_leaf_text(item), block, at, top_index);
                std::int32_t child_idx = 0;
                for (const auto& child : item->blocks) {
                    const std::int32_t child_at = child_idx++;
                    if (child) self(self, child, item, child_at, top_index);
                }
            }
        } else if (is_quote_of_blocks(*block)) {
            if (!block->inlines.empty()) {
                append(block, shared_leaf_text(block), parent, parent_index, top_index);
            }
            std::int32_t child_idx = 0;
            for (const auto& child : block->blocks) {
                const std::int32_t at = child_idx++;
                if (child) self(self, child, block, at, top_index);
            }
        } else if (is_block_kind_of(kind, BlockKind::table)) {
            std::int32_t row_idx = 0;
            for (const auto& row : block->blocks) {
                const std::int32_t at = row_idx++;
                append(row, row ? SharedText(row_source_text(*row)) : SharedText(), block, at,
                       top_index);
            }
        } else {
            append(block, shared_leaf_text(block), parent, parent_index, top_index);
        }
    };

    std::int32_t top_idx = 0;
    for (const auto& block : doc.blocks) {
        const std::int32_t position = top_idx++;
        if (!block) continue;
        add_block(add_block, block, nullptr, position, position);
    }
    return leaves;
}

bool is_quote_of_blocks(const Block& block) {
    return block.kind() == BlockKind::quote && !block.blocks.empty();
}

std::size_t leaf_count(const Block& block) {
    const auto kind = block.kind();
    if (is_block_kind_of(kind, BlockKind::table)) return block.blocks.size();
    if (is_quote_of_blocks(block)) {
        std::size_t count = block.inlines.empty() ? 0 : 1;
        for (const auto& child : block.blocks) {
            if (child) count += leaf_count(*child);
        }
        return count;
    }
    if (!is_block_kind_of(kind, BlockKind::list)) return 1;
    std::size_t count = 0;
    for (const auto& item : block.blocks) {
        if (!item) continue;
        if (is_block_kind_of(item->kind(), BlockKind::list)) {
            count += leaf_count(*item);
            continue;
        }
        ++count;
        for (const auto& child : item->blocks) {
            if (child) count += leaf_count(*child);
        }
    }
    return count;
}

std::string build_doc_text(std::span<const LeafBlock> leaves) {
    std::string out;
    std::size_t bytes = 0;
    for (const auto& leaf : leaves) bytes += leaf.source_text.size() + 1;
    out.reserve(bytes);
    bool first = true;
    for (const auto& leaf : leaves) {
        if (!first) out += '\n';
        first = false;
        out += leaf.source_text;
    }
    return out;
}

}  // namespace kelvara_ide::ui::mapping
