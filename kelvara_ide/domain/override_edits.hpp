#pragma once
// Internal to the overrides module: the helpers the re-anchoring strategies
// and the structural apply functions share, and the built-in apply functions
// that live in their own files. Not for callers outside kelvara_ide/domain.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/ir/inline.hpp"

namespace kelvara::ir {
class DocumentIR;
}  // namespace kelvara::ir

namespace kelvara_ide::domain {
struct Override;
}  // namespace kelvara_ide::domain

namespace kelvara_ide::domain::detail {

// The inline children of top-level block `b`, or null when the index names
// none or the block is composite.
const std::vector<kelvara::ir::InlinePtr>* top_children(const kelvara::ir::DocumentIR& document,
                                                        std::int64_t b);
bool is_space(const kelvara::ir::InlinePtr& node);
// The surfaces of children[start, start + count) joined, spaces skipped.
std::string joined_surface(const std::vector<kelvara::ir::InlinePtr>& children, std::size_t start,
                           std::size_t count);
// Payload text, or absent when the key is missing (`fallback` then) or no text.
std::optional<std::string> payload_text(const Override& ov, const char* key,
                                        std::optional<std::string> fallback);

// The inline list of top-level block b of the path, for a structural edit:
// null (refused) when the path has fewer than two indices, names no block
// or a composite one.
const std::vector<kelvara::ir::InlinePtr>* editable_children(
    const kelvara::ir::DocumentIR& document, const std::vector<std::int64_t>& path);
// Replaces the inline list of top-level block b by `inlines` in a copy of
// the block (blocks are shared read-only with caches and other compiles).
void replace_children(kelvara::ir::DocumentIR& document, std::int64_t b,
                      std::vector<kelvara::ir::InlinePtr> inlines);
bool in_range(std::int64_t index, std::size_t size);

void apply_split(kelvara::ir::DocumentIR& document, const Override& ov);
void apply_merge(kelvara::ir::DocumentIR& document, const Override& ov);
void apply_insert_space(kelvara::ir::DocumentIR& document, const Override& ov);
void apply_delete_space(kelvara::ir::DocumentIR& document, const Override& ov);

}  // namespace kelvara_ide::domain::detail
