#pragma once
// Span arithmetic between the studio's coordinate spaces. Leaf-local offsets
// (an inline node's span, relative to its leaf's display text) plus the
// leaf's doc_offset are document display offsets; display offsets map to raw
// source offsets (the text the user edits, markup included) through
// align_cleaned_to_raw. Offsets count code points; ranges are half-open.
//
// span_for_payload is the one place that knows which block kinds expand into
// several leaves (lists and tables); callers never test for that themselves.
//
// Pure functions without state; a position that cannot be located gives an
// absent span, never an error.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/core/span.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara_ide/ui/mapping/ir_tree.hpp"
#include "kelvara_ide/ui/mapping/leaves.hpp"

namespace kelvara_ide::ui::mapping {

// The node's leaf-local span in display offsets; absent when it has none.
std::optional<kelvara::core::Span> absolute_span(const kelvara::ir::InlineNode& node,
                                                 const LeafBlock& leaf);

// The display range the whole leaf covers.
kelvara::core::Span leaf_span(const LeafBlock& leaf);

// From the first to the last display offset of the leaves whose parent is
// that very block (the separators between them included); absent when no
// leaf has it as parent.
std::optional<kelvara::core::Span> composite_span(const kelvara::ir::Block& composite,
                                                  std::span<const LeafBlock> leaves);

// The display span of an IR tree row's payload. A list or table gives its
// composite span, over the leaves of the place leaf `leaf_index` belongs to
// when that leaf is one of its own (a shared list may stand in several
// places), else over every leaf; any other block gives its leaf's
// span when it is the very block of leaf `leaf_index`, else absent; an inline
// node gives its span in leaf `leaf_index`. A leaf index outside the leaves
// (negative included) gives absent.
std::optional<kelvara::core::Span> span_for_payload(const IrPayload& payload,
                                                    std::int64_t leaf_index,
                                                    std::span<const LeafBlock> leaves);
std::optional<kelvara::core::Span> span_for_payload(const kelvara::ir::Block& payload,
                                                    std::int64_t leaf_index,
                                                    std::span<const LeafBlock> leaves);
std::optional<kelvara::core::Span> span_for_payload(const kelvara::ir::InlineNode& payload,
                                                    std::int64_t leaf_index,
                                                    std::span<const LeafBlock> leaves);

// Moves the spans of one top-level block's warnings from the leaf each was
// raised in onto the block's own display text (its leaves as collect_leaves
// gives them for that block alone). The engine counts a warning's span in
// its leaf, as it counts the nodes' spans; for a block of one leaf that is
// already the block's text. A warning goes to the leaf of the node it names
// (a table row's: a cell's node): the first with its very span and surface,
// else the first leaf whose own text holds its surface at its span (text
// left without nodes, or a part of a node's text), else the first node whose
// span holds it, each looked for from the node the warning before went to
// (the engine raises them in leaf order), past it when the warning repeats
// that one (an equal construct further on), then from the first leaf. A
// warning raised with the span of a leaf's own block (which counts in the
// document) and held by no node of it covers that leaf's whole text, for a
// block of one leaf too. Any other warning keeps its span.
void place_block_warnings(std::vector<kelvara::core::Warning>& warnings,
                          std::span<const LeafBlock> leaves);

// A never decreasing map from display offsets to raw offsets, held as the
// places where it does not climb by one from the entry before (a display
// text is mostly the raw text with a few markers dropped), so that the map
// of a long plain text takes a few entries instead of eight bytes a
// character. Entry i is found by a binary search over those places. Built
// complete by align_offsets (or realign_offsets after an edit), then only
// read.
//
// The places are held in slices shared between maps: a map realigned after
// an edit shares the old map's places before and after the edit, each slice
// with the shift the edit gave it, so that an edit costs the places it
// touched rather than a copy of every place of a long Markdown text.
class OffsetMap {
  public:
    OffsetMap() = default;
    // The map of these entries.
    explicit OffsetMap(std::span<const std::int64_t> entries);
    // A copy shares the places; neither appends to a list the other reads.
    OffsetMap(const OffsetMap& other);
    OffsetMap& operator=(const OffsetMap& other);
    OffsetMap(OffsetMap&& other) noexcept;
    OffsetMap& operator=(OffsetMap&& other) noexcept;
    ~OffsetMap() = default;

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // Entry i (0 <= i < size()).
    std::int64_t operator[](std::size_t i) const noexcept;
    // Every entry, in order.
    std::vector<std::int64_t> values() const;
    // How many places are held (for a test of the representation).
    std::size_t n_breaks() const noexcept;
    // How many slices hold them (for a test of the sharing); more than
    // MAX_SLICES are joined into one.
    std::size_t n_slices() const noexcept { return slices_.size(); }
    static constexpr std::size_t MAX_SLICES = 64;

    friend bool operator==(const OffsetMap& a, const OffsetMap& b) {
        return a.size_ == b.size_ && a.all_breaks() == b.all_breaks();
    }
    friend bool operator==(const OffsetMap& map, const std::vector<std::int64_t>& entries) {
        return map.values() == entries;
    }

    // Appends the next entry.
    void push_back(std::int64_t value);
    // Appends the next entry for a display character with no partner in the
    // raw text (see align_cleaned_to_raw).
    void push_back_unpaired(std::int64_t value);
    // Marks an empty map as being made by alignment, so that its unpaired
    // characters are known.
    void start_aligned() noexcept { unpaired_known_ = true; }
    // The display offsets of the characters without a partner, ascending;
    // known only for a map made by alignment.
    const std::vector<std::int64_t>& unpaired() const noexcept { return unpaired_; }
    bool unpaired_known() const noexcept { return unpaired_known_; }

  private:
    // realign_offsets keeps what it can of an old map's places.
    friend struct OffsetMapRealigner;

    // (display offset, raw offset) where an entry is not its predecessor
    // plus one, the first entry included.
    using Break = std::pair<std::int64_t, std::int64_t>;
    // Places [begin, end) of a list, each moved by the shifts. A list is
    // only ever appended to by the one map that holds it alone, unshifted
    // and whole.
    struct Slice {
        std::shared_ptr<std::vector<Break>> breaks;
        std::size_t begin = 0;
        std::size_t end = 0;
        std::int64_t shown_shift = 0;
        std::int64_t raw_shift = 0;

        std::size_t size() const noexcept { return end - begin; }
        Break at(std::size_t i) const noexcept {
            const Break& b = (*breaks)[begin + i];
            return {b.first + shown_shift, b.second + raw_shift};
        }
    };

    // Every place, in order.
    std::vector<Break> all_breaks() const;
    // Takes the last place from the slices again, after they changed other
    // than by push_back.
    void note_last_break() noexcept;
    // How many places stand before display offset `at` (those at it too
    // when `inclusive`).
    std::size_t breaks_before(std::int64_t at, bool inclusive) const noexcept;
    // The place of that rank (below n_breaks()).
    Break break_at(std::size_t rank) const noexcept;
    // Appends the places of `from` from rank `first` to rank `last`, moved
    // by the shifts, sharing its slices.
    void append_breaks(const OffsetMap& from, std::size_t first, std::size_t last,
                       std::int64_t shown_shift, std::int64_t raw_shift);
    // `own`: the slice's list is this map's alone.
    void append_slice(Slice slice, bool own);
    // Whether push_back may append to the last slice's list: this map's own
    // and read by no copy.
    bool owns_last() const noexcept { return open_ && slices_.back().breaks.use_count() == 1; }
    // Joins every slice into one list when an edit after edit has left many.
    void bound_slices();

    // By ascending display offset.
    std::vector<Slice> slices_;
    // Whether the last slice is a list of this map's own, unshifted and
    // whole, that push_back appends to.
    bool open_ = false;
    // The last place, when there is one (push_back reads it per entry).
    bool has_last_ = false;
    Break last_{};
    std::size_t size_ = 0;
    // An edit before the first of them can keep the map up to the edit: the
    // search for an unpaired character read the whole rest of the raw text.
    std::vector<std::int64_t> unpaired_;
    bool unpaired_known_ = false;
};

// Maps each display character to a raw source offset: one entry per code
// point of `cleaned` and one more for the end, never decreasing, so a display
// span (s, e) converts to the raw span (map[s], map[e]).
//
// One forward pass pairs each display character with the next equal raw
// character; a white-space display character pairs with the next raw
// character that is white space or equal to it, which collapses runs of
// spaces and line breaks. The raw characters skipped are the markers and
// surplus white space the display text dropped. A display character that
// occurs nowhere ahead in the raw text (text a reader rewrote, such as an
// entity) maps to the current raw position without using it up, so the
// characters after it still find their own places instead of all collapsing
// onto the end of the source. Linear in both lengths.
std::vector<std::int64_t> align_cleaned_to_raw(std::string_view cleaned, std::string_view raw);
// The same map held compactly, made in one pass over both texts without a
// decoded copy of either.
OffsetMap align_offsets(std::string_view cleaned, std::string_view raw);
// The same for the display text of `leaves` (their texts joined by single
// line breaks, as build_doc_text joins them), read leaf by leaf: a long
// document's display text is never joined for it.
OffsetMap align_offsets(std::span<const LeafBlock> leaves, std::string_view raw);

// The map of (new_cleaned, new_raw), equal to align_offsets of them, made
// from `old`, the map of (old_cleaned, old_raw): when the texts differ in one
// stretch each, only the stretch is aligned again; the entries before it are
// kept and those after it are the old ones shifted by the edit's length once
// the alignment meets them again. A map whose unpaired characters are unknown
// is aligned again whole.
OffsetMap realign_offsets(const OffsetMap& old, std::string_view old_cleaned,
                          std::string_view old_raw, std::string_view new_cleaned,
                          std::string_view new_raw);

// What a map kept across an edit needs of the display text before it: each
// leaf's text (shared with the leaves, so a leaf the edit left alone costs
// nothing) and where it starts.
struct LeafText {
    SharedText text;
    std::int64_t doc_offset = 0;
};
std::vector<LeafText> leaf_texts(std::span<const LeafBlock> leaves);
// Makes `texts`, the leaf texts of an earlier list of leaves, equal
// leaf_texts(leaves): the texts alike at either end (the same objects) are
// kept, only those between them are taken anew, and the starts from the
// first that differs on are set. An edit of one paragraph of a long text
// then shares no text a second time. Both lists are of display texts (each
// start the length of the texts before it, a line break apart), so that the
// texts alike at the start stand where they stood.
void update_leaf_texts(std::vector<LeafText>& texts, std::span<const LeafBlock> leaves);

// An edit of the raw text as its editor recorded it: bytes [head, new_end)
// of the new text stand where the old text had other bytes from `head` on,
// `shift` code points fewer than these; before `head` and after `new_end` the
// two texts are alike. Both ends fall on code points.
struct RawEdit {
    std::size_t head = 0;
    std::size_t new_end = 0;
    std::int64_t shift = 0;
};

// The same for display texts held as leaves and a raw text whose edit is
// known: equal to align_offsets(new_leaves, new_raw), made from `old`, the
// map of the display text of `old_leaves` and the raw text before `raw_edit`.
// The display texts are compared leaf by leaf (a leaf shared by both lists
// is alike without a look at it) and read from the leaves, never joined;
// the old raw text is not needed. Absent when align_offsets is the way to
// the map: the old map's unpaired characters are unknown, either list of
// leaves is empty, or so much of a long text is to be read again that a
// whole alignment is the quicker.
std::optional<OffsetMap> realign_offsets(const OffsetMap& old, std::span<const LeafText> old_leaves,
                                         std::span<const LeafBlock> new_leaves,
                                         std::string_view new_raw, const RawEdit& raw_edit);

// A place in the raw source as a proofreader counts it: the line and the
// column, both from 1, the column in code points.
struct SourcePlace {
    std::int64_t line = 1;
    std::int64_t column = 1;
    friend bool operator==(const SourcePlace&, const SourcePlace&) = default;
};

// The place of each raw offset of `offsets` (code points, in any order) in
// `raw`, in the order given; a line ends at a line feed, and an offset past
// the end is the end's place. One pass over the text up to the last offset.
std::vector<SourcePlace> source_places(std::string_view raw, std::span<const std::int64_t> offsets);

}  // namespace kelvara_ide::ui::mapping
