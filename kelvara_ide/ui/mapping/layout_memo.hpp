#pragma once
// The braille layout of a document's compact blocks, remembered from one
// call to the next: each block's laid-out rows are kept while the block
// object stays the same (blocks are immutable, so the same object lays out
// the same), and the display pieces of the last layout are shared again
// where their blocks stand together as they did. An edit lays out only the
// blocks it changed; every layout equals the one assemble_compact_layout
// makes of the same blocks.
//
// A call may be handed the containers of an earlier layout nobody holds any
// more (`reuse`): they are overwritten in place, keeping their storage. The
// result is the same either way. One thread at a time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelvara/renderer/layout_options.hpp"
#include "kelvara_ide/ui/mapping/braille_layout.hpp"
#include "kelvara_ide/ui/mapping/compact_braille.hpp"
#include "kelvara_ide/ui/mapping/display_text.hpp"

namespace kelvara_ide::ui::mapping {

// The display pieces a LayoutMemo makes hold about this many bytes of rows
// (one per cell).
inline constexpr std::size_t DISPLAY_PIECE_BYTES = std::size_t{24} << 10;

// Told the name of each phase of a layout as it ends (for timing).
using LayoutPhaseMark = std::function<void(const char* phase)>;

class LayoutMemo {
  public:
    // The layout of `blocks` with the renderer's `options`, a rule between
    // pages when `page_break_marker` (the pane's own setting). The rows kept
    // are those of the options of earlier calls: after a change of options,
    // forget_rows() first.
    CompactLayoutPtr layout(std::span<const CompactBlockPtr> blocks,
                            const kelvara::renderer::LayoutOptions& options,
                            bool page_break_marker);
    // The same, the blocks handed over to become the layout's own.
    CompactLayoutPtr layout(std::vector<CompactBlockPtr> blocks,
                            const kelvara::renderer::LayoutOptions& options, bool page_break_marker,
                            CompactBrailleLayout reuse, const LayoutPhaseMark& mark = {});
    // Drops every block's rows: the next layout lays each block out again.
    void forget_rows();
    // About how many bytes of rows one display piece holds (at least one
    // block's): an edit makes the piece of its block again and shares every
    // other with the layout before.
    void set_display_piece_bytes(std::size_t bytes) noexcept { piece_bytes_ = bytes; }
    // How many blocks the last call laid out, not finding their rows kept
    // (figures are laid out every time).
    std::size_t laid_out_last() const noexcept { return laid_out_last_; }

  private:
    struct BlockRows {
        // The block's rows: joined by line feeds in UTF-8, or, when
        // `packed`, one dot-mask byte per braille cell and no line feeds.
        // Rows of braille cells alone (the rule) are packed. Once the block
        // was joined into a display piece, its rows are read from there
        // (from its code point `piece_at`) and `text` is empty: the
        // document's braille is then held once, by the pieces the layouts
        // share.
        // (The fields stand in an order that leaves no padding, and the
        // text and row starts are held by one pointer each: a long document
        // holds one of these per block, and with its shared count it takes
        // 112 bytes.)
        // The block laid out: held here, so that a memo that finds these
        // rows by the block's address knows the block is the same.
        CompactBlockPtr block;
        // Null once the rows are read from a piece.
        std::unique_ptr<std::string> text;
        DisplayPiecePtr piece;
        // Per row, where it starts in `text`: when packed, one entry (bytes
        // are cells, and the row's code points start r line feeds further);
        // otherwise two, its byte and its code point. `n_row_starts` of them.
        std::unique_ptr<std::uint32_t[]> row_starts;
        // Per cell, its offset from the start of the block's first row, or
        // -1. Layouts that show the block without a page break inside it
        // share it (their pointer holds these rows).
        CellOffsets positions;
        std::uint32_t n_row_starts = 0;
        // Code points of the joined rows; 32 bits, as the row starts (a
        // block's rows are refused beyond that many bytes).
        std::uint32_t text_cps = 0;
        std::uint32_t piece_at = 0;
        // The largest entry of `positions` (-1 when none).
        std::int32_t max_position = -1;
        bool packed = false;
        bool figure = false;

        std::size_t n_rows() const noexcept { return packed ? n_row_starts : n_row_starts / 2; }
        // The rows' bytes held here (0 once read from a piece).
        std::size_t text_bytes() const noexcept { return text ? text->size() : 0; }
        std::size_t row_byte(std::size_t r) const noexcept {
            return packed ? row_starts[r] : row_starts[2 * r];
        }
        std::int64_t row_cp(std::size_t r) const noexcept {
            return packed ? std::int64_t{row_starts[r]} + static_cast<std::int64_t>(r)
                          : std::int64_t{row_starts[2 * r + 1]};
        }
        // Where row r ends, in code points of the joined rows.
        std::size_t row_end_cp(std::size_t r) const noexcept;
        // From now on the rows are read from `from`, which holds them from
        // its code point `at` on.
        void read_from(DisplayPiecePtr from, std::size_t at);
        // The rows held here again, not in a piece.
        void take_back_text();
        // The row holding code point `offset` of the joined rows (there is
        // at least one row).
        std::size_t row_of(std::int64_t offset) const noexcept;
        // Appends row r, in UTF-8.
        void append_row(std::size_t r, std::string& out) const;
        // Appends the rows joined by line feeds.
        void append_to(DisplayPieceBuilder& out) const;
    };
    static std::shared_ptr<BlockRows> lay_out_block(
        const CompactBlockPtr& cb, const kelvara::renderer::LayoutOptions& resolved);
    // lay_out_block for blocks[at[k]] into rows[at[k]], for every k. A long
    // list (a document just opened) is shared among helper threads; each
    // block's rows are the same as laid out alone. A failure is that of the
    // first failing block in list order; `made` tells how many blocks of the
    // list before it got their rows.
    static void lay_out_blocks(std::span<const CompactBlockPtr> blocks,
                               std::span<const std::size_t> at,
                               const kelvara::renderer::LayoutOptions& resolved,
                               std::vector<std::shared_ptr<BlockRows>>& rows, std::size_t& made);
    // The rows of blocks an earlier layout showed and the last one does not
    // (an undo brings them back); the rows of the blocks the last one showed
    // are found in order_rows_. Only the former are in a table: a long text
    // has a block per paragraph, and a table node for each took more room
    // than the block's rows record.
    std::unordered_map<const CompactBrailleBlock*, std::shared_ptr<BlockRows>> by_compact_;
    // A block of the layout side's list is named by address alone: where its
    // rows are held, they hold the block, and where they are not (a
    // figure's) an address met again only finds no rows.
    std::vector<const CompactBrailleBlock*> order_compact_;
    // Per block of the previous call, its rows (a figure's are dropped at
    // the end of the call: figures are laid out every time). The layout
    // side alone reads and writes rows; a layout holds them only for their
    // cell offsets, which never change.
    std::vector<std::shared_ptr<BlockRows>> order_rows_;
    // Per block of the last call, where it stood in the one before (kept
    // for its storage only).
    std::vector<std::size_t> before_;
    // The layout the previous call made, while somebody holds it, and (set
    // only when the rows were joined without pages) per display piece the
    // block it starts with (ascending: a list per piece, not per block, as a
    // piece holds a few hundred blocks of a long text), how many blocks it
    // holds and where its text starts in code points: the next call shares
    // the pieces whose blocks did not move relative to each other.
    std::weak_ptr<const CompactBrailleLayout> order_layout_;
    std::vector<std::size_t> order_piece_first_;
    std::vector<std::size_t> order_piece_blocks_;
    std::vector<std::int64_t> order_piece_pos_;
    // Per piece, the highest display position of its cells (base and
    // offset), or NO_CELLS when it has none: a piece shared again is checked
    // against the 32-bit bound once, not block by block.
    static constexpr std::int64_t NO_CELLS = std::numeric_limits<std::int64_t>::min();
    std::vector<std::int64_t> order_piece_max_;
    bool order_joined_ = false;
    std::size_t piece_bytes_ = DISPLAY_PIECE_BYTES;
    std::size_t laid_out_last_ = 0;
};

}  // namespace kelvara_ide::ui::mapping
