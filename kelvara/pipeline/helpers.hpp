#pragma once
// What the orchestrator, the frontend driver and the populators share: the
// textual surface of a block, its cache key, its two coordinate systems, the
// prose-type union of every language, and the one shape of the parsed-tree
// pool's key with its single reader and writer.
#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "kelvara/core/segment.hpp"
#include "kelvara/core/span.hpp"
#include "kelvara/ir/document.hpp"

namespace kelvara::pipeline {

// Version tag written first into every block hash.
inline constexpr std::string_view BLOCK_HASH_VERSION = "4";

// The key of a parsed tree: what vertical, under which configuration, in
// which source format, of which text, and what else the parse depended on.
struct TreeCacheKey {
    std::string domain;
    std::string identity;
    std::string source;
    std::string surface;
    std::string salt;

    friend auto operator<=>(const TreeCacheKey&, const TreeCacheKey&) = default;
    friend bool operator==(const TreeCacheKey&, const TreeCacheKey&) = default;
};

// The parsed-tree pool handed from one block compile to the next. Entries
// are never edited: a hit hands the same tree to every compile that reuses it.
using TreeSubcache = std::map<TreeCacheKey, ir::serde::XmlTree>;

// The verbatim text a block's content describes: a list's items joined by
// "\n"; a table's rows (cells joined by two spaces) joined by "\n"; else the
// populate record, else the joined inline surfaces, else the raw text.
std::string block_surface(const ir::Block& block);

// SHA-256 of "4|surface|profile|structure key", followed by "|fp|" and the
// fingerprint when one is given (the empty one included).
std::string block_hash(const ir::Block& block, std::string_view profile_name,
                       const std::optional<std::string>& fingerprint = std::nullopt);

struct BlockSpans {
    std::string text;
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

// A copy of a block of any kind, with its own field values (nested blocks and
// inline nodes stay shared). Blocks are shared read-only, so a pass that
// fills one works on a copy and hands the copy on.
std::shared_ptr<ir::Block> clone_block(const ir::Block& block);

}  // namespace kelvara::pipeline
