#pragma once
// What identifies a block to a cache outside the engine: its textual
// surface, its hash under a profile and fingerprint, the key and pool of its
// parsed trees, and a copy of it to fill or edit (blocks are shared
// read-only).
#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelvara/api/export.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/field_types.hpp"

namespace kelvara::pipeline {

// Version tag written first into every block hash.
inline constexpr std::string_view BLOCK_HASH_VERSION = "4";

// The key of a parsed tree: what vertical, under which configuration, in
// which source format, of which text, and what else the parse depended on.
struct KELVARA_API TreeCacheKey {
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
KELVARA_API std::string block_surface(const ir::Block& block);

// SHA-256 of "4|surface|profile|structure key", followed by "|fp|" and the
// fingerprint when one is given (the empty one included).
KELVARA_API std::string block_hash(const ir::Block& block, std::string_view profile_name,
                                   const std::optional<std::string>& fingerprint = std::nullopt);

// A copy of a block of any kind, with its own field values (nested blocks and
// inline nodes stay shared). Blocks are shared read-only, so a pass that
// fills one works on a copy and hands the copy on.
KELVARA_API std::shared_ptr<ir::Block> clone_block(const ir::Block& block);

}  // namespace kelvara::pipeline
