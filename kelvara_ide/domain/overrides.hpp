#pragma once
// Proofreader corrections applied to the compiled document IR without
// touching the source: the Override record, its JSON form (one element of a
// project file's "overrides" list), and the tables that apply and re-anchor
// overrides by kind.
//
// Records are values: nothing changes one in place, so they cross to the
// compile threads without locks. The apply and re-anchor tables are filled on
// the GUI thread before any compile and read without a lock afterwards.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/ir/inline_list.hpp"
#include "kelvara_ide/domain/datetime.hpp"
#include "kelvara_ide/domain/identity.hpp"
#include "kelvara_ide/domain/record_json.hpp"

namespace kelvara::ir {
class Block;
class DocumentIR;
}  // namespace kelvara::ir

namespace kelvara_ide::domain {

// The result of the last re-anchoring.
enum class AnchorState { active, stale, lost };
// Lifecycle status; only "active" is applied.
enum class OverrideStatus { active, superseded, revoked, draft, submitted, rejected };

std::string_view to_string(AnchorState state) noexcept;
std::string_view to_string(OverrideStatus status) noexcept;
// Absent for a text that names no state / status.
std::optional<AnchorState> anchor_state_from_string(std::string_view text) noexcept;
std::optional<OverrideStatus> override_status_from_string(std::string_view text) noexcept;

// The kinds the system defines; nothing validates records against this.
inline constexpr std::array<std::string_view, 9> KNOWN_KINDS = {
    "pinyin",       "ignore_warning", "split",         "merge",         "math_source",
    "insert_space", "delete_space",   "music_element", "music_annotate"};

using SourceSpan = std::pair<std::int64_t, std::int64_t>;

// Bounds on what a hand-edited project file can ask of from_dict (and of the
// apply functions that walk payload lists), far above any real document: a
// block path never has more than a few indices, a payload list (dots, pieces,
// readings, cut offsets) holds one entry per character or note at most, and
// the built-in payloads nest three levels deep.
inline constexpr std::size_t MAX_BLOCK_PATH_LENGTH = 64;
inline constexpr std::size_t MAX_PAYLOAD_ARRAY_LENGTH = 10'000;
inline constexpr std::size_t MAX_PAYLOAD_DEPTH = 32;

struct Override {
    std::string override_id;
    std::string kind;
    // Always a JSON object.
    kelvara::core::Json payload = kelvara::core::Json::object();
    // Top-level block index, then the inline child index; may be shorter or empty.
    std::vector<std::int64_t> block_path;
    std::string surface;
    std::optional<SourceSpan> source_span = std::nullopt;
    AnchorState anchor_state = AnchorState::active;
    OverrideStatus status = OverrideStatus::active;
    std::optional<std::string> supersedes = std::nullopt;
    std::optional<std::string> superseded_by = std::nullopt;
    std::optional<Identity> author = std::nullopt;
    std::optional<DateTime> created_at = std::nullopt;
    std::optional<DateTime> modified_at = std::nullopt;
    std::optional<Identity> reviewed_by = std::nullopt;
    std::optional<DateTime> reviewed_at = std::nullopt;
    std::optional<std::string> review_note = std::nullopt;
    std::string note;
    // Members this build does not know, written back after the known ones.
    record_json::UnknownMembers unknown_members{};
    // False when the last pass applied the override but a later one of the
    // same pass undid its effect (a corrected reading replaced when its word
    // was split), or when a document-wide reading stands on no word of the
    // pass at all; never written to a file.
    bool applied = true;

    bool operator==(const Override&) const = default;

    // Keys in the project-file order (source_span after status); optional
    // keys only when set, "note" only when not empty.
    kelvara::core::Json to_dict() const;
    // Fails only with kelvara::core::KeyError, TypeError or ValueError; a
    // block path or payload array over its bound above, or a payload nested
    // deeper than MAX_PAYLOAD_DEPTH, is a ValueError naming the member and
    // the limit.
    static Override from_dict(const kelvara::core::Json& raw);
};

struct NewOverrideArgs {
    std::string kind;
    kelvara::core::Json payload = kelvara::core::Json::object();
    std::vector<std::int64_t> block_path;
    std::string surface;
    std::optional<SourceSpan> source_span = std::nullopt;
    std::optional<Identity> author = std::nullopt;
    std::string note;
};

// A new active override with an "ovr" id and created_at == modified_at == now.
// A payload that is no object is stored as an empty object.
Override new_override(NewOverrideArgs args);

// True exactly when the payload's "scope" is "document".
bool is_document_scoped(const Override& ov);

// What a report calls an override's word: its surface, or for a deleted
// separator, which has none, the words either side of it ("left right").
// Empty when neither is there.
std::string spoken_words(const Override& ov);

// ---------------------------------------------------------------------------
// Apply table.

// Changes the IR in place for one override.
using ApplyFn = std::function<void(kelvara::ir::DocumentIR&, const Override&)>;

// Stores `fn` under `kind`; the last registration wins.
void register_apply(std::string kind, ApplyFn fn);
// Removes the entry of `kind` (tests and plug-in unloading).
void unregister_apply(std::string_view kind);
// The function registered for `kind`; empty when there is none.
ApplyFn find_apply(std::string_view kind);
// The registered kinds in registration order (a replaced kind keeps its place).
std::vector<std::string> registered_apply_kinds();

// ---------------------------------------------------------------------------
// Re-anchoring table.

// Returns the override re-anchored against the IR (only anchor_state and
// block_path may differ).
using ReanchorFn = std::function<Override(const kelvara::ir::DocumentIR&, const Override&)>;

void register_reanchor(std::string kind, ReanchorFn fn);
void unregister_reanchor(std::string_view kind);
// The strategy registered for `kind`; empty when there is none.
ReanchorFn find_reanchor(std::string_view kind);

// Re-anchors with the strategy registered for the kind, or the single-node
// default when there is none.
Override reanchor(const kelvara::ir::DocumentIR& document, const Override& ov);

// The single-node default: the path still holds a node with the recorded
// surface -> active; a one-index path (list item, table cell) of a node-scope
// override -> lost; exactly one node of that surface in the simple top-level
// blocks -> stale there; none or several -> lost (a document-scoped override
// takes the first occurrence).
Override reanchor_single_node(const kelvara::ir::DocumentIR& document, const Override& ov);
// The range strategy of "merge": the window of payload "count" children
// whose non-space surfaces join to payload "merged_surface".
Override reanchor_merge(const kelvara::ir::DocumentIR& document, const Override& ov);
// The gap strategy of "delete_space": the Space whose immediate neighbours
// have the surfaces payload "left" and "right".
Override reanchor_delete_space(const kelvara::ir::DocumentIR& document, const Override& ov);

// Why an override's anchor is lost in `document`: its word is gone, it
// stands in several places none of which is the recorded one (ambiguous),
// or the word at the recorded place is now another one (changed). Told by
// the override's own strategy, asked again as if it were document-scoped.
enum class AnchorLoss { gone, ambiguous, changed };
AnchorLoss anchor_loss(const kelvara::ir::DocumentIR& document, const Override& ov);

// A copy with anchor_state and block_path replaced.
Override with_anchor(const Override& ov, AnchorState state, std::vector<std::int64_t> block_path);

// ---------------------------------------------------------------------------
// Surface lookup. Paths reach only the inline children of top-level blocks
// that are neither a List nor a Table; the walk and the count reach every
// inline node, list items and table cells included.

using NodePath = std::pair<std::size_t, std::size_t>;

// The block's inline children; null for a List or a Table.
const kelvara::ir::InlineList* children_of(const kelvara::ir::Block& block);
// The node at (block, child) of the path; null when it names none.
kelvara::ir::InlinePtr resolve_node(const kelvara::ir::DocumentIR& document,
                                    const std::vector<std::int64_t>& path);
// Every (block, child) whose node has exactly this surface, in document order.
std::vector<NodePath> paths_by_surface(const kelvara::ir::DocumentIR& document,
                                       std::string_view surface);
// Where this very node object stands, compared by identity.
std::optional<NodePath> locate_object(const kelvara::ir::DocumentIR& document,
                                      const kelvara::ir::InlineNode* node);
// Calls `visit` for every inline node with this surface, depth-first in
// document order (a block's own nodes before those of its nested blocks).
void for_each_surface_node(const kelvara::ir::DocumentIR& document, std::string_view surface,
                           const std::function<void(const kelvara::ir::InlinePtr&)>& visit);
// The surfaces of the immediate children before and after `children[index]`
// (index below children.size()): the empty text past either end and for a
// neighbour that is null. A delete-space override records this pair, and the
// studio's anchor queries compute it by the same rule.
std::pair<std::string, std::string> neighbor_surfaces(const kelvara::ir::InlineList& children,
                                                      std::size_t index);
// How many nodes for_each_surface_node visits; 0 for the empty text.
std::size_t count_surface_occurrences(const kelvara::ir::DocumentIR& document,
                                      std::string_view surface);

// An integer read the tolerant way stored files need: an integer as is, a
// fraction truncated toward zero, a text holding a decimal integer parsed,
// and (when `accept_bool`) true and false as 1 and 0. Absent otherwise.
std::optional<std::int64_t> integer_from_json(const kelvara::core::Json& value,
                                              bool accept_bool = false);

// The cut positions of a "split" payload: the integers (booleans and
// fractions excluded) of "split_offsets" strictly between 0 and `length`,
// sorted, without repeats; absent when none is left or the key is no array.
std::optional<std::vector<std::int64_t>> coerce_split_offsets(const kelvara::core::Json& payload,
                                                              std::int64_t length);

// ---------------------------------------------------------------------------
// The pass.

struct ApplyResult {
    kelvara::ir::DocumentIR* document;
    // One re-anchored record per input override, in input order.
    std::vector<Override> overrides;
};

struct ApplyOptions {
    // The document is one block of a larger one whose whole text has already
    // judged the document-scoped overrides: they are applied as they come,
    // not re-anchored against this part (which may lack their surface, or
    // hold it only in list items and table cells), and come back unchanged
    // but for `applied`, which then tells whether a reading of theirs stands
    // in this part (the caller gathers the parts' answers).
    bool document_scope_judged_by_caller = false;
};

// Re-anchors every override against `document` as changed so far and applies
// the active, not lost ones in list order through the apply table. A record
// whose forced readings no longer stand at the end of the pass (neither on
// the word it gave them to nor, joined, on the parts that word was cut into)
// comes back with `applied` false, and so does a document-scoped reading
// that stands on none of the words of its surface (or found none). Built in:
// pinyin, ignore_warning, split, merge, math_source, insert_space,
// delete_space (the music kinds come from register_builtin_overrides). Edited
// blocks are replaced by edited copies; the nodes an edit does not touch keep
// their identity. Errors of apply or re-anchor functions propagate (the IR is
// then partly changed).
ApplyResult apply_overrides(kelvara::ir::DocumentIR& document,
                            const std::vector<Override>& overrides, ApplyOptions options = {});

// For an apply function that puts an edited copy in place of an inline node
// that still stands for the same token (a forced reading): the running pass
// then follows the copy for the later overrides that captured the replaced
// node.
// A copy with another surface (a rewritten formula) is not followed, so no
// override is rescued onto a text it was not made for. Outside a pass it
// does nothing.
void note_replaced_node(const kelvara::ir::InlineNode* original, kelvara::ir::InlinePtr copy);

}  // namespace kelvara_ide::domain
