#pragma once
// The pure decisions of one incremental compile pass, free of the toolkit:
// which top-level block the cursor stands in (it compiles first), which
// overrides belong to which block and reach its compile, the cache key a
// block is stored under, and the deep copy that gives a block a second,
// independent identity.
//
// Cache keys: the engine's block hash, then for every applicable override of
// the block "|", its id, ":" and a digest of what it does to the braille
// (kind, payload, block-local path, surface). Salting with the id alone would
// serve stale braille after an override's payload changed under the same id.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/input/markdown_reparse.hpp"
#include "kelvara/input/plain_reparse.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara_ide/domain/overrides.hpp"

namespace kelvara_ide::domain {

// The index of the first top-level block whose half-open span holds `cursor`
// (on the boundary of two contiguous blocks, the later one); in a gap or past
// the end, the last block in list order that starts at or before it; before
// every block, the first block that has a span. Blocks without a span never
// win; absent only when no block has a span.
std::optional<std::size_t> block_at_cursor(const kelvara::ir::DocumentIR& doc, std::int64_t cursor);

// One list per top-level block. A document-scoped override goes into every
// list as one copy whose path is 0 then its old path without the first
// element; an override whose first path element names a block goes into that
// block's list with the first element replaced by 0; any other (empty or
// out-of-range path) into none. Input order is kept within a list.
std::vector<std::vector<Override>> overrides_by_block(const std::vector<Override>& overrides,
                                                      std::size_t block_count);

// In force for a compile: status "active" and an anchor that is not lost.
bool is_applicable(const Override& ov) noexcept;

// The applicable overrides of one bucket, in bucket order.
std::vector<Override> applicable_overrides(const std::vector<Override>& bucket);

// "id:digest" for one override as a block's compile sees it; the digest
// changes with anything that can change the braille the override produces.
std::string override_salt(const Override& ov);

// The key a block is cached under: `block_hash` alone without applicable
// overrides, else followed by "|" and each override's salt, in order.
std::string planned_cache_key(std::string_view block_hash, const std::vector<Override>& applicable);

// The Markdown reader's incremental parse (kelvara/input/markdown_reparse.hpp),
// with the copying of the blocks after a long document's edit shared out to
// the studio's helper threads. Absent when the caller must parse in full.
using IncrementalParse = kelvara::input::MarkdownReparse;
std::optional<IncrementalParse> reparse_markdown(std::string_view previous_text,
                                                 const std::vector<kelvara::ir::BlockPtr>& previous,
                                                 std::string_view text);

// The plain-text reader's incremental parse (kelvara/input/plain_reparse.hpp),
// shared out the same way. Absent when the caller must parse in full.
std::optional<IncrementalParse> reparse_plain(std::string_view previous_text,
                                              const std::vector<kelvara::ir::BlockPtr>& previous,
                                              std::string_view text);

using kelvara::input::shift_block_spans;

// A copy of the block's whole subtree (nested blocks and inline nodes) that
// shares no block or node object with it; parsed domain trees, which are
// never changed, stay shared. Walks with a work list, not by recursion.
kelvara::ir::BlockPtr deep_copy_block(const kelvara::ir::Block& block);

}  // namespace kelvara_ide::domain
