#pragma once
// Where in the document IR is the thing the proofreader points at? These
// queries turn an IR-tree row, a selection of rows, a warning, an existing
// override or a bare surface text into the anchor an override is attached
// to: a block path, the IR node found there (the payload) and the leaf block
// that holds it.
//
// A block path has one or two entries: (top-level block, index into its
// `inlines`) names an inline node, (top-level block) a whole block: a block
// row itself, the score that owns a music row, or the list or table that a
// leaf was flattened out of. Paths never reach into a container's nested
// blocks, because the override engine resolves two-entry paths only. A path
// with more entries is read by its first two; a negative index is outside
// its list.
//
// Rows, leaves and overrides are matched to the document by object identity,
// never by equality: pass the document of one published snapshot together
// with that snapshot's leaves (from which its rows were built too). An equal
// copy of a node matches nothing. Equal top-level blocks may be one object
// standing in several places: a row or leaf is placed in the top-level block
// its top index names when that block holds it, and only otherwise at the
// first block that does. Surfaces compare exactly; spans compare in
// document display offsets and overlap when each starts before the other
// ends.
//
// Pure queries: no state, no index, no toolkit. A null document is accepted
// everywhere and gives the empty result, as does anything that cannot be
// placed; nothing is reported as an error.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/core/warning.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/mapping/ir_tree.hpp"
#include "kelvara_ide/ui/mapping/leaves.hpp"

namespace kelvara_ide::ui::mapping {

// One or two non-negative indexes into the document IR (see above).
using BlockPath = std::vector<std::int64_t>;

// What an override anchors at. All three are absent when nothing was found.
struct Anchor {
    std::optional<BlockPath> block_path;
    // A block or an inline node of the document.
    std::optional<IrPayload> payload;
    std::optional<LeafBlock> leaf;
};

// A selection that can become one merge override.
struct MergeRange {
    // (top-level block, first child of the run).
    BlockPath block_path;
    // Children from the first to the last selected word, spaces included.
    std::int64_t count = 0;
    // The selected words' surfaces run together, without the spaces.
    std::string merged_surface;

    bool operator==(const MergeRange&) const = default;
};

// The IR node an existing override stands on, and its leaf.
struct OverridePayload {
    std::optional<IrPayload> payload;
    std::optional<LeafBlock> leaf;
};

// The path of a row's payload. A music row is placed at the top-level block
// that is its owner; any other payload is found among the top-level blocks'
// children (two entries) or as a top-level block itself (one entry), the
// row's own top-level block looked at first. Absent for a null document, a
// nested block, a node inside one, or anything the document does not hold.
std::optional<BlockPath> block_path_for(const kelvara::ir::DocumentIR* doc, const IrTreeNode& node);

// The merge range of several selected rows, in any order: at least two
// distinct words of one top-level block, where every child from the first
// to the last selected is a space or a selected word, and no selected word
// has an empty surface. Absent otherwise.
std::optional<MergeRange> merge_range_for_selection(const kelvara::ir::DocumentIR* doc,
                                                    std::span<const IrTreeNode> nodes);

// The surfaces of the immediate children left and right of the child at a
// two-entry path, whatever its kind: the empty text past either end, and two
// empty texts when the path names no child. A delete-space override records
// this pair to find its gap again; the override engine uses the same rule.
std::pair<std::string, std::string> space_neighbor_surfaces(const kelvara::ir::DocumentIR* doc,
                                                            const BlockPath& path);

// The node an override's path names now, to fill its editor: a one-entry
// path gives the top-level block and no leaf, a two-entry path the child and
// the leaf of that place (else the first leaf whose block is that object).
// A "lost" override, or a path that names nothing, gives both absent.
OverridePayload payload_for_override(const kelvara::ir::DocumentIR* doc,
                                     std::span<const LeafBlock> leaves,
                                     const domain::Override& override_record);

// The first inline node, in leaf order, whose display span overlaps the
// warning's (which is already in display offsets), placed at (block, child)
// in a top-level leaf or at (container) in a flattened one. A node whose
// leaf cannot be placed in the document is passed over.
Anchor anchor_for_warning(const kelvara::ir::DocumentIR* doc, std::span<const LeafBlock> leaves,
                          const kelvara::core::Warning& warning);

// The first Word, in leaf order, whose surface is exactly `surface`, placed
// as anchor_for_warning places a node. Nothing for the empty text.
Anchor anchor_for_surface(const kelvara::ir::DocumentIR* doc, std::span<const LeafBlock> leaves,
                          std::string_view surface);

// How many Words of the leaves' inline children have exactly `surface`; 0
// without a document or for the empty text. A finding that names no
// position is anchored only when this is 1.
std::size_t count_surface_matches(const kelvara::ir::DocumentIR* doc,
                                  std::span<const LeafBlock> leaves, std::string_view surface);

}  // namespace kelvara_ide::ui::mapping
