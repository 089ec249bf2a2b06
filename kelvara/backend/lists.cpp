#include "kelvara/backend/lists.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <utility>

#include "kelvara/backend/block.hpp"
#include "kelvara/backend/latin.hpp"
#include "kelvara/backend/number.hpp"
#include "kelvara/backend/rebase.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/ordinal_label.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/ir/inline.hpp"

namespace kelvara::backend {

namespace {

using core::config::BrailleProfile;
using ir::BrailleCell;

// The leading edge of an item's or footnote's text: where every marker and
// label cell points.
core::Span edge() { return core::Span(0, 0); }

void append(std::vector<BrailleCell>& to, std::vector<BrailleCell>&& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// One level of the list walk: the blocks of a list (its items) or the child
// blocks of one item.
struct ListFrame {
    const std::vector<ir::BlockPtr>* blocks;
    std::size_t next = 0;
    // Nesting depth of the list these blocks belong to (0: the outer list).
    std::size_t level = 0;
    // The blocks are a list's items (numbered, with markers) rather than the
    // child blocks of an item.
    bool items = true;
    bool ordered = false;
    // The number the next item of this list takes, in decimal.
    std::string number = "1";
    // The list's numbering when not in digits (ir::List::numbering).
    std::string_view numbering = {};
};

// The first number of a list: its start value, or 1.
std::string first_ordinal(const ir::List& list) {
    return list.start ? std::to_string(*list.start) : std::string("1");
}

// The decimal number after `ordinal`. Counting on the digits keeps a start
// value near the top of the integer range from overflowing.
std::string next_ordinal(std::string ordinal) {
    if (!ordinal.empty() && ordinal.front() == '-') {
        // A negative number plus one cannot overflow.
        return std::to_string(std::stoll(ordinal) + 1);
    }
    for (std::size_t i = ordinal.size(); i-- > 0;) {
        if (ordinal[i] != '9') {
            ++ordinal[i];
            return ordinal;
        }
        ordinal[i] = '0';
    }
    return "1" + ordinal;
}

}  // namespace

std::vector<ir::BrailleBlock> expand_list(const ir::List& list, core::BackendContext& ctx,
                                          const BrailleProfile& profile) {
    std::vector<ir::BrailleBlock> out;
    std::vector<ListFrame> stack;
    stack.push_back(
        {.blocks = &list.blocks,
         .level = 0,
         .items = true,
         .ordered = list.ordered,
         .number = first_ordinal(list),
         .numbering = list.numbering ? std::string_view(*list.numbering) : std::string_view()});
    while (!stack.empty()) {
        ListFrame& top = stack.back();
        if (top.next == top.blocks->size()) {
            stack.pop_back();
            continue;
        }
        const ir::BlockPtr& child = (*top.blocks)[top.next++];
        if (!child) continue;
        const std::size_t level = top.level;
        if (ir::is_block_kind_of(child->kind(), ir::BlockKind::list)) {
            // A list among a list's items or among an item's child blocks is
            // a nested list: its items follow, one level deeper.
            const auto& nested = static_cast<const ir::List&>(*child);
            stack.push_back({.blocks = &nested.blocks,
                             .level = level + 1,
                             .items = true,
                             .ordered = nested.ordered,
                             .number = first_ordinal(nested),
                             .numbering = nested.numbering ? std::string_view(*nested.numbering)
                                                           : std::string_view()});
            continue;
        }
        if (!top.items) {
            core::BackendContext child_ctx = block_ctx(ctx, std::string(child->tag()));
            for (ir::BrailleBlock& made : expand_block(*child, child_ctx, profile)) {
                out.push_back(std::move(made));
            }
            continue;
        }
        const ir::Block& item = *child;
        std::string number = top.number;
        const std::string_view numbering = top.numbering;
        top.number = next_ordinal(std::move(top.number));
        ir::BrailleBlock made;
        made.block_type = "list_item";
        made.id = item.id;
        const std::size_t indent =
            std::min(level, MAX_NESTED_LIST_INDENT_LEVELS) * NESTED_LIST_INDENT;
        for (std::size_t i = 0; i < indent; ++i) {
            made.cells.push_back(ir::blank_cell(edge()));
        }
        append(made.cells, list_marker_cells(number, top.ordered, ctx, profile, {.span = item.span},
                                             numbering));
        append(made.cells, translate_inlines(item.inlines, ctx, profile));
        out.push_back(std::move(made));
        // `top` is not used past this point: the push may move the stack.
        if (!item.blocks.empty()) {
            stack.push_back({.blocks = &item.blocks, .level = level, .items = false});
        }
    }
    return out;
}

std::vector<BrailleCell> list_marker_cells(std::size_t index, bool ordered,
                                           core::BackendContext& ctx, const BrailleProfile& profile,
                                           const MarkerSpan& where) {
    return list_marker_cells(std::to_string(index), ordered, ctx, profile, where);
}

std::vector<BrailleCell> list_marker_cells(std::string_view ordinal_text, bool ordered,
                                           core::BackendContext& ctx, const BrailleProfile& profile,
                                           const MarkerSpan& where, std::string_view numbering) {
    std::vector<BrailleCell> cells;
    if (ordered) {
        // The ordinal reads like any number of the text, under the item's
        // block type; a letter or roman label like any Latin word.
        core::BackendContext sub = block_ctx(ctx, "list_item");
        std::string label;
        if (!numbering.empty()) {
            std::int64_t value = 0;
            const char* end = ordinal_text.data() + ordinal_text.size();
            const auto [stop, error] = std::from_chars(ordinal_text.data(), end, value);
            if (error == std::errc() && stop == end) label = core::ordinal_label(value, numbering);
        }
        if (!label.empty()) {
            cells = translate_latin(ir::LatinWord{std::move(label)}, sub, profile);
        } else {
            const ir::Number ordinal{std::string(ordinal_text)};
            cells = translate_number(ordinal, sub, profile);
        }
        append(cells, marker_punct_cells(profile.list_marker_ordered_char(), ctx, profile, where));
        if (profile.typed_features().list.blank_after_ordinal && !cells.empty() &&
            !cells.back().is_blank()) {
            cells.push_back(ir::blank_cell(std::nullopt));
        }
    } else {
        cells = marker_punct_cells(profile.list_marker_unordered_char(), ctx, profile, where);
    }
    return rebase_translated_cells(cells, edge());
}

std::vector<BrailleCell> marker_punct_cells(std::string_view ch, core::BackendContext& ctx,
                                            const BrailleProfile& profile,
                                            const MarkerSpan& where) {
    const core::config::Cells* entry = profile.punctuation.find(ch);
    if (entry == nullptr || entry->empty()) {
        ctx.warnings->warn("LIST_MARKER_UNMAPPED",
                           "list marker " + core::repr(ch) +
                               " has no punctuation mapping in profile " + profile.name +
                               "; the marker is dropped and the item reads as plain prose",
                           {.surface = std::string(ch),
                            .span = where.span,
                            .source = std::string("backend.block")});
        return {};
    }
    const auto [space_before, space_after] = profile.punctuation_spaces(ch);
    std::vector<BrailleCell> cells;
    cells.reserve(entry->size() + 2);
    if (space_before) cells.push_back(ir::blank_cell(std::nullopt));
    for (const core::config::CellMask cell : *entry) {
        cells.push_back(BrailleCell::from_mask(cell.mask(), std::string("list_marker"),
                                               std::nullopt, std::string(ch)));
    }
    if (space_after) cells.push_back(ir::blank_cell(std::nullopt));
    return cells;
}

std::vector<ir::BrailleBlock> expand_table(const ir::Table& table, core::BackendContext& ctx,
                                           const BrailleProfile& profile) {
    std::vector<ir::BrailleBlock> out;
    out.reserve(table.blocks.size());
    for (const ir::BlockPtr& row : table.blocks) {
        if (!row) continue;
        ir::BrailleBlock made;
        made.block_type = "table_row";
        made.id = row->id;
        bool first = true;
        for (const ir::BlockPtr& cell : row->blocks) {
            if (!cell) continue;
            if (!first) {
                // Two blanks stand for the two spaces that join the cells in
                // the row's text, anchored where the following cell begins.
                std::optional<core::Span> at;
                if (cell->span) at = core::Span(cell->span->start(), cell->span->start());
                made.cells.push_back(ir::blank_cell(at));
                made.cells.push_back(ir::blank_cell(at));
            }
            first = false;
            append(made.cells, translate_inlines(cell->inlines, ctx, profile));
        }
        out.push_back(std::move(made));
    }
    return out;
}

std::vector<BrailleCell> footnote_ref_cells(std::string_view ref, core::BackendContext& ctx,
                                            const BrailleProfile& profile) {
    std::vector<BrailleCell> cells;
    if (ref.empty()) return cells;
    const bool number_sign = !profile.number_sign.empty() && profile.typed_features().number.sign;
    bool after_digit = false;
    for (std::size_t i = 0; i < ref.size();) {
        const core::Utf8Step step = core::decode_utf8_at(ref, i);
        // A malformed byte sequence reads as U+FFFD, never as raw bytes.
        const std::string ch = step.fault == core::Utf8Fault::none
                                   ? std::string(ref.substr(i, step.length))
                                   : core::to_utf8(step.cp);
        i += step.length;
        if (const core::config::Cells* letter = profile.letter(ch)) {
            warn_letter_prefix_missing(ch, edge(), ctx, profile);
            for (const core::config::CellMask cell : *letter) {
                cells.push_back(
                    BrailleCell::from_mask(cell.mask(), std::string("footnote_ref"), edge(), ch));
            }
            after_digit = false;
        } else if (const core::config::Cells* mark = profile.punctuation.find(ch);
                   mark != nullptr && !mark->empty()) {
            for (const core::config::CellMask cell : *mark) {
                cells.push_back(
                    BrailleCell::from_mask(cell.mask(), std::string("footnote_ref"), edge(), ch));
            }
            after_digit = false;
        } else if (const core::config::CellMask* digit = profile.digits.find(ch)) {
            if (number_sign && !after_digit) {
                cells.push_back(BrailleCell::from_mask(profile.number_sign.mask(),
                                                       std::string("number_sign"), edge()));
            }
            cells.push_back(
                BrailleCell::from_mask(digit->mask(), std::string("footnote_ref"), edge(), ch));
            after_digit = true;
        } else {
            cells.push_back(BrailleCell::from_mask(0, std::string("unknown"), edge(), ch));
            after_digit = false;
        }
    }
    cells.push_back(ir::blank_cell(edge()));
    return cells;
}

}  // namespace kelvara::backend
