#pragma once
// Compiled braille in columnar form. The studio keeps every open document's
// braille resident (compile cache, compiled-block lists, snapshots), so a
// block is held as a few packed arrays indexed by cell instead of one cell
// record per cell:
//
//   - spans: leaf-local start per cell (-1 without a span) and the span's
//     length in one byte (a cell covers a character or nothing nearly
//     always; longer spans are listed apart), bounded by span_lo / span_hi
//     so an overlap query can reject a whole block with two comparisons;
//   - dots: one mask byte per cell, bit (d - 1) for dot d, which is also the
//     offset of the cell's Unicode braille character from U+2800;
//   - roles: a per-block table of the distinct roles (absent included) in
//     order of first appearance, and an index into it per cell: one byte
//     while the table has at most 256 roles, 16 bits beyond;
//   - source texts: only those the leaf's own text cannot give back (its
//     slice at the cell's span), so ordinary text cells store nothing;
//   - measure_cells: for the stored texts that carry music provenance tags
//     ("[p=P1,m=3]", "[m=3]"), the cells under each tag, so finding one
//     measure's cells is one map lookup per block.
//
// Both records are built complete and then only read: they are shared by
// std::shared_ptr<const ...> between the block cache, snapshots and panes,
// and nothing writes into their arrays or maps afterwards. All functions
// here are pure and thread-safe; none touches Qt.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/core/json_value.hpp"
#include "kelvara/core/span.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/ir/tactile.hpp"
#include "kelvara_ide/ui/mapping/display_text.hpp"
#include "kelvara_ide/ui/mapping/leaves.hpp"

namespace kelvara_ide::ui::mapping {

// Width in cells of a figure preview when the layout's line width is not
// positive.
inline constexpr std::int64_t DEFAULT_BRAILLE_LINE_WIDTH = 40;

// A cell's index into its block's role table. Sixteen bits, so a block may
// carry up to MAX_ROLES_PER_BLOCK distinct roles; a byte would overflow at
// the 257th role of a long mixed block.
using RoleId = std::uint16_t;
inline constexpr std::size_t MAX_ROLES_PER_BLOCK = std::size_t{1} << 16;

// Packed per-cell integers (spans, positions, cell indices).
using Int32Array = std::vector<std::int32_t>;

// One non-negative offset or -1 per cell of a block (where a cell's span
// starts in its leaf, where a cell stands on screen from its block's base).
// Such offsets climb in small steps nearly always (the cells of one
// character share a start, the next character's start is one further), so
// each cell holds one byte: its step up from the last cell with an offset
// (0 to 253), "none", or "listed apart" for a step down or a long one, whose
// offset is then listed by cell index. Every STRIDE cells the offset reached
// so far is noted, so that cell i is read with at most STRIDE - 1 steps
// summed. A pass over every cell reads them through a Reader. Built
// complete, then only read.
//
// Where a cell stands on screen climbs by exactly one from cell to cell
// along a row, so such offsets are held instead, whenever that is smaller,
// as runs: per run its first cell and that cell's offset (or -1 for a run of
// cells without one), each later cell of the run one further, and a last
// entry that only ends the runs. A paragraph's cells then take a few runs
// per row instead of a byte each.
//
// Where every step is 0 or 1 (the span starts of text whose characters take
// a cell or a few each), they are held instead, whenever that is smaller, as
// two bits a cell: per STRIDE cells the offset reached before them, a word
// of "has an offset" bits and a word of "one further" bits, so that cell i
// is read with one bit count.
//
// Whatever the form, its tables share one allocation: every compact block
// and every laid-out block holds one of these, and room for three separate
// arrays cost more than the offsets of a short paragraph.
class CellOffsets {
  public:
    // Cells per noted offset.
    static constexpr std::size_t STRIDE = 32;

    CellOffsets() = default;
    explicit CellOffsets(std::span<const std::int32_t> offsets);
    explicit CellOffsets(const Int32Array& offsets)
        : CellOffsets(std::span<const std::int32_t>(offsets)) {}
    CellOffsets(const CellOffsets& other);
    CellOffsets& operator=(const CellOffsets& other);
    CellOffsets(CellOffsets&&) noexcept = default;
    CellOffsets& operator=(CellOffsets&&) noexcept = default;

    std::size_t size() const noexcept {
        if (as_runs()) return static_cast<std::size_t>(apart_first(n_apart_ - 1));
        if (as_bits()) return static_cast<std::size_t>(mark(n_marks_ - 1));
        return n_steps_;
    }
    bool empty() const noexcept { return size() == 0; }
    std::int32_t operator[](std::size_t i) const noexcept {
        if (as_runs()) return run_value(i);
        if (as_bits()) return bit_value(i);
        const std::uint8_t step = step_at(i);
        if (step == NONE) return -1;
        if (step == APART) return listed(i);
        return reached_before(i) + step;
    }
    // Whether the offsets are held as runs.
    bool as_runs() const noexcept { return n_steps_ == 0 && n_apart_ != 0; }
    // Whether the offsets are held as two bits a cell.
    bool as_bits() const noexcept { return n_steps_ == 0 && n_apart_ == 0 && n_marks_ != 0; }
    // How many runs hold the offsets (0 when held as steps).
    std::size_t n_runs() const noexcept { return as_runs() ? n_apart_ - 1 : 0; }
    // How many offsets are listed apart (a step down or of 254 and more; 0
    // when held as runs).
    std::size_t n_listed_apart() const noexcept { return as_runs() ? 0 : n_apart_; }
    // The heap bytes the offsets take.
    std::size_t heap_bytes() const noexcept { return n_words() * sizeof(std::int32_t); }
    // Every offset, in order.
    Int32Array values() const;

    // The offsets from the first cell on, one per next() call, each in
    // constant time.
    class Reader {
      public:
        explicit Reader(const CellOffsets& offsets) noexcept : offsets_(&offsets) {}
        std::int32_t next() noexcept {
            if (offsets_->n_steps_ == 0 && offsets_->n_apart_ == 0) {
                // Two bits a cell: the words of the cell's stride.
                const std::size_t k = 3 * (at_ / STRIDE);
                const std::size_t bit = at_++ % STRIDE;
                const auto has = static_cast<std::uint32_t>(offsets_->mark(k + 1));
                if (((has >> bit) & 1U) == 0) return -1;
                const auto up = static_cast<std::uint32_t>(offsets_->mark(k + 2));
                reached_ += static_cast<std::int32_t>((up >> bit) & 1U);
                return reached_;
            }
            if (offsets_->n_steps_ == 0) {
                // Runs: apart_ is the run cell `at_` stands in.
                const auto cell = static_cast<std::int32_t>(at_++);
                if (cell >= offsets_->apart_first(apart_ + 1)) ++apart_;
                const std::int32_t first = offsets_->apart_first(apart_);
                const std::int32_t offset = offsets_->apart_second(apart_);
                return offset < 0 ? -1 : offset + (cell - first);
            }
            const std::uint8_t step = offsets_->step_at(at_++);
            if (step == NONE) return -1;
            if (step == APART) {
                reached_ = offsets_->apart_second(apart_++);
            } else {
                reached_ += step;
            }
            return reached_;
        }

      private:
        const CellOffsets* offsets_;
        std::size_t at_ = 0;
        std::size_t apart_ = 0;
        std::int32_t reached_ = 0;
    };

  private:
    static constexpr std::uint8_t NONE = 0xff;
    static constexpr std::uint8_t APART = 0xfe;
    std::int32_t listed(std::size_t i) const noexcept;
    std::int32_t run_value(std::size_t i) const noexcept;
    std::int32_t bit_value(std::size_t i) const noexcept {
        const std::size_t k = 3 * (i / STRIDE);
        const std::size_t bit = i % STRIDE;
        const auto has = static_cast<std::uint32_t>(mark(k + 1));
        if (((has >> bit) & 1U) == 0) return -1;
        // The steps of the stride's cells up to this one.
        const auto up = static_cast<std::uint32_t>(mark(k + 2)) & ((std::uint32_t{2} << bit) - 1U);
        return mark(k) + std::popcount(up);
    }
    // The offset reached by the cells before cell i (0 before the first).
    std::int32_t reached_before(std::size_t i) const noexcept;
    // Places the three tables in one allocation.
    void hold(std::span<const std::uint8_t> steps, std::span<const std::int32_t> marks,
              std::span<const std::pair<std::int32_t, std::int32_t>> apart);
    std::size_t n_words() const noexcept {
        return std::size_t{n_marks_} + 2 * std::size_t{n_apart_} + (std::size_t{n_steps_} + 3) / 4;
    }
    // Entry k of the marks: the offset reached before cell k * STRIDE. When
    // held as two bits a cell, entries 3k, 3k + 1 and 3k + 2: that offset,
    // the "has an offset" bits and the "one further" bits of those cells
    // (cell k * STRIDE + j at bit j), and last the cell count.
    std::int32_t mark(std::size_t k) const noexcept { return words_[k]; }
    // Entry j of the cells listed apart, (cell index, offset), by ascending
    // index; without steps, the runs (first cell, its offset or -1) and last
    // the end (cell count, -1), and no marks either.
    std::int32_t apart_first(std::size_t j) const noexcept { return words_[n_marks_ + 2 * j]; }
    std::int32_t apart_second(std::size_t j) const noexcept { return words_[n_marks_ + 2 * j + 1]; }
    // The step byte of cell i.
    std::uint8_t step_at(std::size_t i) const noexcept {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(words_.get() + n_marks_ +
                                                                  2 * std::size_t{n_apart_});
        return bytes[i];
    }
    // The marks, then the pairs listed apart, then the step bytes (four a
    // word); null when all three are empty.
    std::unique_ptr<std::int32_t[]> words_;
    std::uint32_t n_steps_ = 0;
    std::uint32_t n_marks_ = 0;
    std::uint32_t n_apart_ = 0;
};

// A span length of at least this is not held in the cell's length byte.
inline constexpr std::uint8_t LONG_SPAN = 0xff;
// Role tables up to this size index their roles with one byte per cell.
inline constexpr std::size_t NARROW_ROLES = 256;
// Role tables up to this size index their roles with half a byte per cell.
inline constexpr std::size_t PACKED_ROLES = 16;

// A block's distinct roles (absent counts as one), each once, in order of
// first appearance. Equal tables are one shared object: the blocks of a long
// text use a handful of tables between them, and a table per block held a
// tenth of the compact braille. Reads as the const vector it holds.
class RoleTable {
  public:
    using Roles = std::vector<std::optional<std::string>>;
    using const_iterator = Roles::const_iterator;
    using value_type = Roles::value_type;

    RoleTable() = default;
    // The shared table equal to `roles` (made when there is none yet).
    explicit RoleTable(Roles roles);

    const Roles& roles() const noexcept { return roles_ ? *roles_ : no_roles(); }
    std::size_t size() const noexcept { return roles().size(); }
    bool empty() const noexcept { return roles().empty(); }
    const std::optional<std::string>& at(std::size_t i) const { return roles().at(i); }
    const std::optional<std::string>& operator[](std::size_t i) const noexcept {
        return roles()[i];
    }
    const_iterator begin() const noexcept { return roles().begin(); }
    const_iterator end() const noexcept { return roles().end(); }
    // Whether both hold the very same table object.
    bool same_object(const RoleTable& other) const noexcept { return roles_ == other.roles_; }

    friend bool operator==(const RoleTable& a, const RoleTable& b) noexcept {
        return a.roles_ == b.roles_ || a.roles() == b.roles();
    }
    friend bool operator==(const RoleTable& a, const Roles& b) noexcept { return a.roles() == b; }

  private:
    static const Roles& no_roles() noexcept;
    std::shared_ptr<const Roles> roles_;
};

// What few blocks of a long text have, held apart so that an ordinary block
// carries one pointer for it instead of room for each.
struct CompactBlockRare {
    std::optional<std::string> block_id;
    std::optional<std::int64_t> heading_level;
    // Cell index -> span end of the cells marked LONG_SPAN, by ascending index.
    std::vector<std::pair<std::int32_t, std::int32_t>> long_span_ends;
    // Measure tag -> indices of the cells whose stored source text holds it,
    // ascending (a cell is listed once per occurrence).
    std::map<std::string, Int32Array, std::less<>> measure_cells;
    // Cell index -> its source text, for the cells whose text differs from
    // their natural text (an absent value is an entry too).
    std::map<std::int32_t, std::optional<std::string>> source_text_overrides;
    // The block's declared alignment ("center", "right" or absent), kept so
    // that layouts and exports made from the compact form honour it as the
    // engine's own output does.
    std::optional<std::string> align;
    // The raster of an inline figure block (such a block has no cells).
    std::shared_ptr<const kelvara::ir::TactileRaster> raster = nullptr;
    // The figure's caption for its label row.
    std::optional<std::string> figure_caption = std::nullopt;

    bool empty() const noexcept {
        return !block_id && !heading_level && long_span_ends.empty() && measure_cells.empty() &&
               source_text_overrides.empty() && !align && !raster && !figure_caption;
    }
};

struct CompactBrailleBlock;
struct CompactBlockOptions;
using CompactBlockPtr = std::shared_ptr<const CompactBrailleBlock>;

struct CompactBrailleBlock {
    // (The fields stand in an order that leaves little padding, and the
    // per-cell columns share one allocation: a long text holds one of these
    // per paragraph, and three column vectors and a type string took half
    // of its room.)
    CompactBrailleBlock() = default;
    CompactBrailleBlock(const CompactBrailleBlock& other);
    CompactBrailleBlock& operator=(const CompactBrailleBlock& other);
    CompactBrailleBlock(CompactBrailleBlock&&) noexcept = default;
    CompactBrailleBlock& operator=(CompactBrailleBlock&&) noexcept = default;
    ~CompactBrailleBlock() = default;

    // The block's type (one shared copy per distinct type).
    const std::string& block_type() const noexcept { return *block_type_; }
    // Leaf-local source span start of each cell; -1 for a cell without one.
    CellOffsets span_starts;
    // How wide span_lengths and role_ids hold their entries (see there).
    std::uint8_t span_length_bits = 8;
    std::uint8_t role_bits = 8;
    // Smallest start and largest end over the cells with a span; -1 and -1
    // when no cell has one.
    std::int32_t span_lo = -1;
    std::int32_t span_hi = -1;

  private:
    // Cells of the block (compaction refuses more than 32 bits' count).
    std::uint32_t n_cells_ = 0;
    // Never null: the type's one shared copy (types are the engine's few
    // block names, kept for the studio's lifetime).
    const std::string* block_type_ = &no_type();
    // The dots, then the role ids, then the span lengths; null without cells.
    std::unique_ptr<std::uint8_t[]> columns_;

  public:
    // Per cell, its span's length (0 without a span), or LONG_SPAN when the
    // length is at least that and stands in long_span_ends(), held
    // `span_length_bits` wide: 0 (nothing held) when every cell with a span
    // covers one code point (the common shape of text: a cell or a few per
    // character), 1 (eight lengths a byte, the first in the lowest bit) when
    // every length is 0 or 1 (such text with the empty-spanned spaces a
    // segmenter puts between words), 4 (two lengths a byte, the first in the
    // low half) when every length is below 15, else 8. Read through
    // span_length_code().
    std::span<const std::uint8_t> span_lengths() const noexcept {
        return {columns_.get() + n_cells_ + role_bytes(), length_bytes()};
    }
    // One dot mask per cell: bit (d - 1) set for dot d.
    std::span<const std::uint8_t> dots() const noexcept { return {columns_.get(), n_cells_}; }
    // Per cell, its index into role_table, held `role_bits` wide: 4 (two ids
    // a byte, the first in the low half) while the table has at most
    // PACKED_ROLES roles, 8 while it has at most NARROW_ROLES, else 16 (two
    // bytes an id, the low byte first). Read through role_id().
    std::span<const std::uint8_t> role_ids() const noexcept {
        return {columns_.get() + n_cells_, role_bytes()};
    }
    RoleTable role_table;
    // The rare parts (a figure's raster and caption among them: a long text
    // has a record per paragraph, and their room was a fifth of each); null
    // when the block has none of them.
    std::shared_ptr<const CompactBlockRare> rare = nullptr;

    // The rare parts one by one (empty or absent without them).
    const std::optional<std::string>& block_id() const noexcept { return rare_part().block_id; }
    const std::optional<std::int64_t>& heading_level() const noexcept {
        return rare_part().heading_level;
    }
    const std::vector<std::pair<std::int32_t, std::int32_t>>& long_span_ends() const noexcept {
        return rare_part().long_span_ends;
    }
    const std::map<std::string, Int32Array, std::less<>>& measure_cells() const noexcept {
        return rare_part().measure_cells;
    }
    const std::map<std::int32_t, std::optional<std::string>>& source_text_overrides()
        const noexcept {
        return rare_part().source_text_overrides;
    }
    const std::optional<std::string>& align() const noexcept { return rare_part().align; }
    const std::shared_ptr<const kelvara::ir::TactileRaster>& raster() const noexcept {
        return rare_part().raster;
    }
    const std::optional<std::string>& figure_caption() const noexcept {
        return rare_part().figure_caption;
    }
    const CompactBlockRare& rare_part() const noexcept;

    std::size_t n_cells() const noexcept { return n_cells_; }
    // Whether cell i has a source span.
    bool has_span(std::size_t i) const noexcept { return span_starts[i] >= 0; }
    // The span end of cell i, or -1 for a cell without a span.
    std::int32_t span_end(std::size_t i) const noexcept;
    // The span end of cell i, whose span starts at `start` (>= 0).
    std::int32_t span_end_from(std::size_t i, std::int32_t start) const noexcept {
        if (span_length_bits == 0) return start + 1;
        const std::uint8_t length = span_length_code(i);
        return length != LONG_SPAN ? start + length : long_span_end(i, start);
    }
    // Cell i's span length as span_lengths holds it (LONG_SPAN: listed apart).
    std::uint8_t span_length_code(std::size_t i) const noexcept {
        if (span_length_bits == 0) return span_starts[i] >= 0 ? 1 : 0;
        const std::uint8_t* lengths = columns_.get() + n_cells_ + role_bytes();
        if (span_length_bits == 1) return (lengths[i / 8] >> (i % 8)) & 0x01;
        if (span_length_bits == 4) return (lengths[i / 2] >> (4 * (i % 2))) & 0x0f;
        return lengths[i];
    }
    // Cell i's index into role_table.
    RoleId role_id(std::size_t i) const noexcept {
        const std::uint8_t* ids = columns_.get() + n_cells_;
        if (role_bits == 4) return RoleId((ids[i / 2] >> (4 * (i % 2))) & 0x0f);
        if (role_bits == 16) return RoleId(ids[2 * i] | (ids[2 * i + 1] << 8));
        return RoleId{ids[i]};
    }
    // The heap bytes of the per-cell columns (what grows with the text).
    std::size_t cell_bytes() const noexcept;
    // The end of cell i's span listed in long_span_ends (`start` if none is).
    std::int32_t long_span_end(std::size_t i, std::int32_t start) const noexcept;

  private:
    friend CompactBlockPtr compact_block(const kelvara::ir::BrailleBlock& block,
                                         std::optional<std::string_view> block_source,
                                         const CompactBlockOptions& options);
    std::size_t role_bytes() const noexcept {
        if (role_bits == 4) return (std::size_t{n_cells_} + 1) / 2;
        return role_bits == 16 ? 2 * std::size_t{n_cells_} : std::size_t{n_cells_};
    }
    std::size_t length_bytes() const noexcept {
        if (span_length_bits == 0) return 0;
        if (span_length_bits == 1) return (std::size_t{n_cells_} + 7) / 8;
        return span_length_bits == 4 ? (std::size_t{n_cells_} + 1) / 2 : std::size_t{n_cells_};
    }
    std::size_t column_bytes() const noexcept {
        return std::size_t{n_cells_} + role_bytes() + length_bytes();
    }
    static const std::string& no_type() noexcept;
};

// Where the cells of each block of a layout are shown: per block, the
// offsets of its cells (an array shared with the rows it was laid out in,
// null when it holds none) and the display position they count from.
//
// The places are held in slices of lists shared between layouts, each slice
// with the shift an edit gave its positions, as OffsetMap holds its places:
// a layout made after an edit shares the places of the blocks before and
// after it with the layout before, so that the edit costs the blocks it
// touched rather than a place written for every block of a long document.
// Built complete by appending (push_back, append), then only read.
class BlockPlaces {
  public:
    BlockPlaces() = default;
    // A copy shares the lists; neither appends to a list the other reads.
    BlockPlaces(const BlockPlaces& other) = default;
    BlockPlaces& operator=(const BlockPlaces& other) = default;
    BlockPlaces(BlockPlaces&& other) noexcept;
    BlockPlaces& operator=(BlockPlaces&& other) noexcept;
    ~BlockPlaces() = default;

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // Block b's cell offsets (null when it has none) and their base; b below
    // size().
    const CellOffsets* offsets(std::size_t b) const noexcept;
    std::int64_t base(std::size_t b) const noexcept;
    // Calls `each(b, offsets, base)` for every block in order, as offsets(b)
    // and base(b) give them, without a search per block.
    template <class Each>
    void for_each(Each&& each) const {
        std::size_t b = 0;
        for (const Slice& slice : slices_) {
            for (std::size_t i = slice.begin; i < slice.end; ++i, ++b) {
                const Place& place = (*slice.list)[i];
                each(b, place.offsets.get(), place.base + slice.shift);
            }
        }
    }
    // How many slices hold the places (for a test of the sharing); more
    // than MAX_SLICES are joined into one list.
    std::size_t n_slices() const noexcept { return slices_.size(); }
    static constexpr std::size_t MAX_SLICES = 64;

    // Appends the next block's place.
    void push_back(std::shared_ptr<const CellOffsets> offsets, std::int64_t base);
    // Appends the places of blocks [first, first + count) of `from`, their
    // bases moved by `shift`, sharing its lists.
    void append(const BlockPlaces& from, std::size_t first, std::size_t count, std::int64_t shift);
    void clear() noexcept;

  private:
    struct Place {
        std::shared_ptr<const CellOffsets> offsets;
        std::int64_t base = 0;
    };
    // Places [begin, end) of a list, their bases moved by `shift`.
    struct Slice {
        std::shared_ptr<std::vector<Place>> list;
        std::size_t begin = 0;
        std::size_t end = 0;
        std::int64_t shift = 0;

        std::size_t size() const noexcept { return end - begin; }
    };
    // The slice holding block b, and b's place in its list.
    std::pair<const Slice*, std::size_t> find(std::size_t b) const noexcept;
    void append_slice(Slice slice);
    // Joins every slice into one list of this object's own.
    void join();

    std::vector<Slice> slices_;
    // Per slice, the index of its first block.
    std::vector<std::size_t> starts_;
    std::size_t size_ = 0;
};

struct CompactBrailleLayout {
    // The braille pane's display string: the laid-out rows of every block in
    // order, with the pane-only decorator rows, joined by line feeds. Its
    // pieces are shared with the layouts assembled before and after it
    // wherever an edit left their rows alone.
    DisplayText display_text;
    // Line width of the options the layout was made with.
    std::int64_t line_width = DEFAULT_BRAILLE_LINE_WIDTH;
    // The compact blocks, in braille-document order (shared, not copied).
    std::vector<CompactBlockPtr> blocks;
    // Where each cell is shown, per block: block b's offsets, aligned with
    // its cells, count from its base (-1 for a cell with no place on
    // screen). A block laid out once keeps its array while an edit before
    // it moves it: only its base changes, so successive layouts share the
    // arrays (and the places themselves, see BlockPlaces). Base plus offset
    // always fits 32 bits (a builder refuses a layout where it would not).
    // Read them through position() and block_positions().
    BlockPlaces places;

    std::size_t n_blocks() const noexcept { return blocks.size(); }
    // How many blocks have positions (normally every block).
    std::size_t n_position_blocks() const noexcept { return places.size(); }
    // How many cells of block `block` have a position entry (0 past the end).
    std::size_t n_positions(std::size_t block) const noexcept {
        if (block >= places.size()) return 0;
        const CellOffsets* offsets = places.offsets(block);
        return offsets != nullptr ? offsets->size() : 0;
    }
    // The code-point offset of the cell in display_text, or -1 for a cell
    // with no place on screen (or no entry).
    std::int32_t position(std::size_t block, std::size_t cell) const noexcept {
        if (block >= places.size()) return -1;
        const CellOffsets* offsets = places.offsets(block);
        if (offsets == nullptr || cell >= offsets->size()) return -1;
        const std::int32_t relative = (*offsets)[cell];
        if (relative < 0) return -1;
        return static_cast<std::int32_t>(places.base(block) + relative);
    }
    // Every cell's position of one block, as position() gives them.
    Int32Array block_positions(std::size_t block) const;
    // block_positions() of every block, in order.
    std::vector<Int32Array> absolute_positions() const;
    // Takes whole-text positions, one list per block (each with base 0).
    void set_positions(std::vector<Int32Array> positions);
};

using CompactLayoutPtr = std::shared_ptr<const CompactBrailleLayout>;

// What compact_block takes by name besides the block and its source.
struct CompactBlockOptions {
    std::shared_ptr<const kelvara::ir::TactileRaster> raster = nullptr;
    std::optional<std::string> figure_caption = std::nullopt;
};

// One pass over the block's cells. `block_source` is the leaf's own display
// text (leaf-local spans index into it), or absent. Throws kelvara::core::ValueError, naming the
// block, when a span offset does not fit 32 bits or the block has more than MAX_ROLES_PER_BLOCK
// distinct roles; nothing is produced then.
CompactBlockPtr compact_block(const kelvara::ir::BrailleBlock& block,
                              std::optional<std::string_view> block_source = std::nullopt,
                              const CompactBlockOptions& options = {});

// The inverse: new cells equal to the compacted ones (dots ascending), given
// the same block source that compaction had (or absent where it had none).
// Type, id, heading level and alignment come back; raster and caption stay
// on the compact block.
kelvara::ir::BrailleBlock reconstruct_block(
    const CompactBrailleBlock& cb, std::optional<std::string_view> block_source = std::nullopt);

// What reconstruct_braille_document takes by name.
struct ReconstructDocumentOptions {
    // Copied into the document when it is a non-empty object; otherwise the
    // document gets an empty object.
    std::optional<kelvara::core::JsonValue> metadata = std::nullopt;
};

// Every block of the layout rebuilt in order, block i with entry i of
// `block_sources` when there is one (none past its end).
kelvara::ir::BrailleDocument reconstruct_braille_document(
    const CompactBrailleLayout& compact,
    std::span<const std::optional<std::string>> block_sources = {},
    const ReconstructDocumentOptions& options = {});
kelvara::ir::BrailleDocument reconstruct_braille_document(
    const CompactBrailleLayout& compact, std::span<const std::string> block_sources,
    const ReconstructDocumentOptions& options = {});

// The display positions of every cell tagged with that part (absent: the
// tag without a part component) and measure, block by block in stored cell
// order. An empty measure number gives nothing.
Int32Array cells_for_measure_compact(const CompactBrailleLayout& compact,
                                     const std::optional<std::string>& part_id,
                                     std::string_view measure_number);

// The display positions of the cells whose leaf-local span, shifted by
// their leaf's doc_offset, strictly overlaps `target` (document display
// coordinates). Leaves are visited in the given order, cells in block order;
// the result is neither sorted nor de-duplicated. A leaf whose braille block
// index is past the layout's blocks (a newer document) is skipped.
Int32Array cells_overlapping_compact(const kelvara::core::Span& target,
                                     const CompactBrailleLayout& compact,
                                     std::span<const LeafBlock> leaves);

// Where one leaf's cells are: its braille block and where its text starts in
// the document display text. A caller that queries the same leaves often
// keeps these instead of the leaf records.
// The braille of the cells of layout block `block` whose leaf-local span
// overlaps `span` (leaf-local too) and that have a place on screen, in cell
// order, as Unicode braille (U+2800 plus the dots) in UTF-8: the cells a
// selection of that span highlights in the block. Empty when none does or
// the block is past the layout.
std::string braille_for_span_compact(const CompactBrailleLayout& compact, std::size_t block,
                                     const kelvara::core::Span& span);

struct LeafPlacement {
    std::int64_t braille_block_idx = 0;
    std::int64_t doc_offset = 0;
};

// The same query over leaf placements.
Int32Array cells_overlapping_compact(const kelvara::core::Span& target,
                                     const CompactBrailleLayout& compact,
                                     std::span<const LeafPlacement> leaves);

// The placements of a layout's leaves with two bounds that let a lookup skip
// the leaves that cannot meet its span: `reach[i]`, the furthest end (a
// display offset) of the cell sources of leaves 0..i, and `floor[i]`, the
// nearest start of those of leaves i..end. Both never decrease, so the
// leaves a span may meet lie between two binary searches: a click in a
// document of a million lines looks at a few leaves, not all of them.
struct PlacedLeaves {
    std::vector<LeafPlacement> leaves;
    std::vector<std::int64_t> reach;
    std::vector<std::int64_t> floor;
};

// Fills `out` for `leaves` over `compact` (linear), in the room it has.
void place_leaves(std::span<const LeafBlock> leaves, const CompactBrailleLayout& compact,
                  PlacedLeaves& out);

// The same lists, written over `out` when it holds the placement of earlier
// leaves whose first `head` and last `tail` are the first `head` and last
// `tail` of `leaves` over the same blocks of `compact` (the tail moved by as
// many leaves and display bytes as the stretch between them changed, as an
// edit leaves them). Only the stretch between reads the layout; the ends are
// moved, so an edit of a long document costs about its tail's length in
// plain words, not a visit to every leaf's block. Places every leaf when
// the ends do not fit the lists held.
void place_leaves_between(std::span<const LeafBlock> leaves, const CompactBrailleLayout& compact,
                          std::size_t head, std::size_t tail, PlacedLeaves& out);

// The same query over placed leaves, which must have been placed over
// `compact`: the same cells in the same order as over `placed.leaves`.
Int32Array cells_overlapping_compact(const kelvara::core::Span& target,
                                     const CompactBrailleLayout& compact,
                                     const PlacedLeaves& placed);

// A run of consecutive display positions, half-open [first, second).
using PositionRun = std::pair<std::int64_t, std::int64_t>;

// The distinct positions, ascending, coalesced into runs that neither touch
// nor overlap: 3, 4, 5, 9, 5 give (3, 6), (9, 10).
std::vector<PositionRun> merge_into_runs(std::span<const std::int32_t> positions);

namespace detail {

// Entry m: the dot numbers d in 1..8 with bit (d - 1) set in m, ascending.
// Built once at start; rebuilding a cell looks its dots up here.
const std::array<std::vector<int>, 256>& dots_by_mask();

// The provenance tag the music backend writes: "[", "p=<part>," when a part
// is given, "m=<measure>", "]".
std::string measure_tag(const std::optional<std::string>& part_id, std::string_view measure_number);

// Every non-overlapping match of the measure-tag shape
//   "[" ( "p=" <no "," or "]">* "," )? "m=" <no "]">* "]"
// in `text`, left to right. A hand-written scanner, linear in the text.
std::vector<std::string_view> find_measure_tags(std::string_view text);

// Appends to `out` the positions of block `b`'s cells overlapping
// [ts, te) once shifted by `off`.
void append_overlapping(const CompactBrailleLayout& compact, std::size_t b, std::int64_t off,
                        std::int64_t ts, std::int64_t te, Int32Array& out);

}  // namespace detail

}  // namespace kelvara_ide::ui::mapping
