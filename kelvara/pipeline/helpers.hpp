#pragma once
// What the orchestrator, the frontend driver and the populators share: a
// block's two coordinate systems, the prose-type union of every language,
// and the parsed-tree pool's single reader and writer. What callers outside the engine need of
// blocks (their surface and hash, the tree pool's key, a copy) is in block_identity.hpp.
#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "kelvara/core/segment.hpp"
#include "kelvara/core/shared_string.hpp"
#include "kelvara/core/span.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/pipeline/block_identity.hpp"

namespace kelvara::pipeline {

// `text` views the block's own text (or is empty), which `held` shares
// rather than copies: a block's text is never changed in place.
struct BlockSpans {
    core::SharedString held;
    std::string_view text;
    core::Span document_span;
    core::Span leaf_span;
};

// Gives a block without a span the span (0, length of its text) and returns
// its text with both coordinate systems.
BlockSpans ensure_block_span(ir::Block& block);

// Every segment kind some registered language frontend treats as prose,
// cached against the registry's generation. A frontend that fails to resolve
// contributes nothing.
std::set<core::SegmentKind> all_prose_types();

TreeCacheKey tree_cache_key(std::string domain, std::string source, std::string surface,
                            std::string salt, std::string identity);

// An absent pool misses; an absent tree or pool records nothing.
ir::serde::XmlTree cache_lookup(const TreeSubcache* tree_in, const TreeCacheKey& key);
void cache_record(TreeSubcache* tree_out, const TreeCacheKey& key, const ir::serde::XmlTree& tree);

}  // namespace kelvara::pipeline
