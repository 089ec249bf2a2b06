#include "kelvara/pipeline/helpers.hpp"

#include <atomic>
#include <utility>

#include "kelvara/core/text.hpp"
#include "kelvara/ir/clone.hpp"
#include "kelvara/pipeline/digest.hpp"
#include "kelvara/pipeline/language_frontends.hpp"

namespace kelvara::pipeline {

using ir::BlockKind;

namespace {

// A block's own text, apart from the blocks it holds.
std::string own_surface(const ir::Block& block) {
    if (block.populated_text) return *block.populated_text;
    if (!block.inlines.empty()) {
        std::string out;
        for (const auto& node : block.inlines) {
            if (node) out += node->surface;
        }
        return out;
    }
    return block.text.value_or(std::string());
}

}  // namespace

std::string block_surface(const ir::Block& block) {
    const auto kind = block.kind();
    if ((kind == BlockKind::list_item || kind == BlockKind::quote) && !block.blocks.empty()) {
        // What stands in the item below its text is the item's too, so an
        // edit of it is an edit of the list; so are a quote's blocks.
        std::string out = own_surface(block);
        for (const auto& child : block.blocks) {
            out += '\n';
            if (child) out += block_surface(*child);
        }
        return out;
    }
    if (kind == BlockKind::list) {
        std::string out;
        bool first = true;
        for (const auto& child : block.blocks) {
            if (!first) out += '\n';
            first = false;
            if (child) out += block_surface(*child);
        }
        return out;
    }
    if (kind == BlockKind::table) {
        std::string out;
        bool first_row = true;
        for (const auto& row : block.blocks) {
            if (!first_row) out += '\n';
            first_row = false;
            if (!row) continue;
            bool first_cell = true;
            for (const auto& cell : row->blocks) {
                if (!first_cell) out += "  ";
                first_cell = false;
                if (cell) out += block_surface(*cell);
            }
        }
        return out;
    }
    return own_surface(block);
}

std::string block_hash(const ir::Block& block, std::string_view profile_name,
                       const std::optional<std::string>& fingerprint) {
    const std::string surface = block_surface(block);
    const std::string structure = block.structure_key();
    Sha256 hash;
    hash.update(BLOCK_HASH_VERSION).update("|").update(surface).update("|").update(profile_name);
    hash.update("|").update(structure);
    if (fingerprint) hash.update("|fp|").update(*fingerprint);
    return hash.hex();
}

BlockSpans ensure_block_span(ir::Block& block) {
    const std::string_view text = block.text ? std::string_view(*block.text) : std::string_view();
    // A text its reader counted as it checked it is not walked again.
    const std::optional<std::size_t> counted = block.counted_text_length();
    const auto length = static_cast<std::int64_t>(counted ? *counted : core::cp_length(text));
    if (!block.span) block.span = core::Span(std::int64_t{0}, length);
    return BlockSpans{block.text, text, *block.span, core::Span(std::int64_t{0}, length)};
}

namespace {

struct ProseTypesCache {
    std::uint64_t generation;
    std::set<core::SegmentKind> kinds;
};

std::atomic<std::shared_ptr<const ProseTypesCache>>& prose_types_cache() {
    static std::atomic<std::shared_ptr<const ProseTypesCache>> cache;
    return cache;
}

}  // namespace

std::set<core::SegmentKind> all_prose_types() {
    auto& registry = language_frontend_registry();
    const auto generation = registry.generation();
    if (auto cached = prose_types_cache().load(std::memory_order_acquire);
        cached && cached->generation == generation) {
        return cached->kinds;
    }
    std::set<core::SegmentKind> kinds;
    for (const auto& name : registry.names()) {
        try {
            const auto frontend = registry.get(name);
            for (auto kind : frontend->prose_types()) kinds.insert(kind);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            // Classification only: the active language's own resolution is
            // where a broken frontend fails loudly.
        }
    }
    prose_types_cache().store(
        std::make_shared<const ProseTypesCache>(ProseTypesCache{generation, kinds}),
        std::memory_order_release);
    return kinds;
}

TreeCacheKey tree_cache_key(std::string domain, std::string source, std::string surface,
                            std::string salt, std::string identity) {
    return TreeCacheKey{std::move(domain), std::move(identity), std::move(source),
                        std::move(surface), std::move(salt)};
}

ir::serde::XmlTree cache_lookup(const TreeSubcache* tree_in, const TreeCacheKey& key) {
    if (tree_in == nullptr) return nullptr;
    auto found = tree_in->find(key);
    return found == tree_in->end() ? nullptr : found->second;
}

void cache_record(TreeSubcache* tree_out, const TreeCacheKey& key, const ir::serde::XmlTree& tree) {
    if (tree_out == nullptr || !tree) return;
    (*tree_out)[key] = tree;
}

std::shared_ptr<ir::Block> clone_block(const ir::Block& block) { return ir::clone_block(block); }

}  // namespace kelvara::pipeline
