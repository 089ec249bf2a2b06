#pragma once
// The selection record of a braille tab and the bus that completes and
// broadcasts it.
//
// A pane that lets the user pick something emits what it knows (an IR row's
// payload and leaf index, or a span of the document display text); the bus
// derives the missing coordinates against the leaves and compact layout of
// the last published snapshot (a source span from the payload, braille cell
// positions from the span, or a measure's cells for a music row) and emits
// the completed record. Subscribers each use the one field they understand.
//
// Records are immutable and travel by shared pointer; enriching a record
// that lacks nothing returns that same record. The bus holds its context by
// reference to the snapshot's own objects, never copies. GUI thread only.
#include <QObject>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kelvara/core/span.hpp"
#include "kelvara_ide/ui/mapping/mapping.hpp"

namespace kelvara_ide::ui::controllers {

struct Selection {
    // The IR node picked: a row's payload, the IR object itself.
    std::optional<mapping::IrPayload> ir_payload = std::nullopt;
    // That node's leaf, which is also its braille block.
    std::optional<std::int64_t> leaf_index = std::nullopt;
    // Document display coordinates.
    std::optional<kelvara::core::Span> source_span = std::nullopt;
    // Offsets into the layout's display text, in lookup order, not merged;
    // empty when the lookup ran and found no cell.
    std::optional<std::vector<std::int32_t>> cell_positions = std::nullopt;

    // Every field absent: the order to clear every highlight.
    bool is_empty() const noexcept {
        return !ir_payload && !leaf_index && !source_span && !cell_positions;
    }
};

using SelectionPtr = std::shared_ptr<const Selection>;
using LeavesPtr = std::shared_ptr<const std::vector<mapping::LeafBlock>>;

// Where each leaf's cells are, in leaf order: what the cell lookups read.
std::vector<mapping::LeafPlacement> leaf_placements(std::span<const mapping::LeafBlock> leaves);

// Derives the missing fields of `sel`: a music row's measure cells, else a
// span from the payload and leaf index, then cells from the span. A present
// field is never replaced; a record lacking nothing comes back unchanged.
SelectionPtr enrich_selection(const SelectionPtr& sel, std::span<const mapping::LeafBlock> leaves,
                              const mapping::CompactBrailleLayout& layout);

// What a published snapshot shares with the one published before it, as the
// compile road tells it: snapshot `serial` (0: none told) holds the first
// `head` and last `tail` of its `blocks` top-level blocks at the place they
// stood in snapshot `since`, with the same leaves and braille.
struct SharedBlocks {
    std::uint64_t serial = 0;
    std::uint64_t since = 0;
    std::size_t head = 0;
    std::size_t tail = 0;
    std::size_t blocks = 0;
};

// The leaves of those blocks, counted from either end of `leaves` (one
// snapshot's, each naming its top-level block), when `leaves` tells them
// and the two ends fit within both it and the `before` leaves of `since`.
struct SharedLeaves {
    std::size_t head = 0;
    std::size_t tail = 0;
};
std::optional<SharedLeaves> shared_leaves(std::span<const mapping::LeafBlock> leaves,
                                          const SharedBlocks& shared, std::size_t before);

class SelectionBus : public QObject {
    Q_OBJECT

  public:
    explicit SelectionBus(QObject* parent = nullptr);

    // The enrichment context: the leaves and layout of the snapshot just
    // published, held by reference. Emits nothing. With `shared` telling
    // what it shares with the snapshot given before, only the leaves between
    // the shared ends are placed anew.
    void update_state(LeavesPtr leaves, mapping::CompactLayoutPtr layout, SharedBlocks shared = {});
    // Emit the enriched pick; nothing while no layout is held.
    void emit_from_ir(mapping::IrPayload ir_payload, std::int64_t leaf_index);
    void emit_from_source_span(const kelvara::core::Span& span);
    // Emits the empty selection, whatever the context.
    void clear();
    // Drops the context (tab close); emits nothing.
    void release();

    bool has_context() const noexcept { return layout_ != nullptr; }

  Q_SIGNALS:
    void selection_changed(const kelvara_ide::ui::controllers::SelectionPtr& selection);

  private:
    void emit_enriched(SelectionPtr sel);
    // The placed leaves of the held context: waited for, or made here when
    // no helper has started on them yet.
    const mapping::PlacedLeaves& placed();

    LeavesPtr leaves_;
    mapping::CompactLayoutPtr layout_;
    // The leaves of leaves_ placed over layout_, made beside the GUI thread
    // from update_state on: a long document has up to a million leaves,
    // which took the GUI thread a turn of the event loop after every
    // publish. Each lookup then visits only the leaves its span may meet.
    // The lists of a finished job are refilled by the next one, so a new
    // list takes no fresh pages.
    struct Placing;
    std::shared_ptr<Placing> placing_;
};

}  // namespace kelvara_ide::ui::controllers
