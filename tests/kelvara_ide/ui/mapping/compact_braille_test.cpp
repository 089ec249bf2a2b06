#include "kelvara_ide/ui/mapping/compact_braille.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara_ide/ui/mapping/mapping.hpp"

namespace {

namespace ir = kelvara::ir;
namespace core = kelvara::core;
using namespace kelvara_ide::ui::mapping;

using OptText = std::optional<std::string>;

ir::BrailleCell cell(std::vector<int> dots, OptText role = std::nullopt,
                     std::optional<core::Span> span = std::nullopt, OptText text = std::nullopt) {
    return ir::BrailleCell(dots, std::move(role), span, std::move(text));
}

ir::BrailleBlock block_of(std::vector<ir::BrailleCell> cells, std::string type = "paragraph") {
    ir::BrailleBlock b;
    b.block_type = std::move(type);
    b.cells = std::move(cells);
    return b;
}

// A packed column's bytes, for comparing with a list.
std::vector<std::uint8_t> bytes_of(std::span<const std::uint8_t> column) {
    return {column.begin(), column.end()};
}

// A leaf placed at braille block `idx`, its text starting at `off`.
LeafBlock leaf(std::int64_t idx, std::int64_t off) {
    return LeafBlock{.block = nullptr,
                     .source_text = "",
                     .doc_offset = off,
                     .braille_block_idx = idx,
                     .parent = nullptr,
                     .parent_index = 0};
}

TEST(CompactBlock, EmptyBlockHasEmptyColumnsAndRebuildsEmpty) {
    ir::BrailleBlock figure = block_of({}, "graphic");
    figure.id = "fig-1";
    const CompactBlockPtr cb = compact_block(figure, std::string_view("caption source"));
    EXPECT_EQ(cb->n_cells(), 0u);
    EXPECT_TRUE(cb->span_starts.empty());
    EXPECT_TRUE(cb->span_lengths().empty());
    EXPECT_TRUE(cb->long_span_ends().empty());
    EXPECT_TRUE(cb->dots().empty());
    EXPECT_TRUE(cb->role_ids().empty());
    EXPECT_TRUE(cb->role_table.empty());
    EXPECT_TRUE(cb->source_text_overrides().empty());
    EXPECT_TRUE(cb->measure_cells().empty());
    EXPECT_EQ(cb->span_lo, -1);
    EXPECT_EQ(cb->span_hi, -1);
    EXPECT_EQ(cb->raster(), nullptr);
    EXPECT_EQ(cb->figure_caption(), std::nullopt);

    const ir::BrailleBlock back = reconstruct_block(*cb);
    EXPECT_EQ(back.block_type, "graphic");
    EXPECT_EQ(cb->block_type(), "graphic");
    EXPECT_EQ(back.id, OptText("fig-1"));
    EXPECT_TRUE(back.cells.empty());
}

TEST(CompactBlock, DotMasksFollowUnicodeBitsWhateverTheDotOrder) {
    struct Case {
        std::vector<int> dots;
        std::uint8_t mask;
        std::vector<int> rebuilt;
    };
    const std::vector<Case> cases = {
        {{2, 1}, 0x03, {1, 2}}, {{1, 2}, 0x03, {1, 2}},
        {{1, 8}, 0x81, {1, 8}}, {{8, 1}, 0x81, {1, 8}},
        {{}, 0x00, {}},         {{1, 3}, 0x05, {1, 3}},
        {{7}, 0x40, {7}},       {{8, 7, 6, 5, 4, 3, 2, 1}, 0xFF, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    std::vector<ir::BrailleCell> cells;
    for (const Case& c : cases) cells.push_back(cell(c.dots));
    const CompactBlockPtr cb = compact_block(block_of(cells));
    const ir::BrailleBlock back = reconstruct_block(*cb);
    ASSERT_EQ(cb->dots().size(), cases.size());
    ASSERT_EQ(back.cells.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cb->dots()[i], cases[i].mask);
        EXPECT_EQ(back.cells[i].dots(), cases[i].rebuilt);
    }
}

TEST(CompactBlock, DotTableInvertsEveryMask) {
    const auto& table = detail::dots_by_mask();
    EXPECT_TRUE(table[0].empty());
    EXPECT_EQ(table[5], (std::vector<int>{1, 3}));
    EXPECT_EQ(table[0x81], (std::vector<int>{1, 8}));
    EXPECT_EQ(table[0xFF], (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    for (int m = 0; m < 256; ++m) {
        int mask = 0;
        int previous = 0;
        for (const int d : table[static_cast<std::size_t>(m)]) {
            EXPECT_GT(d, previous) << "mask " << m;
            previous = d;
            mask |= 1 << (d - 1);
        }
        EXPECT_EQ(mask, m);
    }
    // The table is one process-wide value, not rebuilt per call.
    EXPECT_EQ(&detail::dots_by_mask(), &table);
}

TEST(CompactBlock, RolesAreInternedPerBlockInOrderOfFirstAppearance) {
    const CompactBlockPtr cb = compact_block(
        block_of({cell({1}, "punct"), cell({2}), cell({3}, "punct"), cell({4}, "word")}));
    EXPECT_EQ(cb->role_table, (std::vector<OptText>{"punct", std::nullopt, "word"}));
    // Up to sixteen roles the ids are held two a byte.
    EXPECT_EQ(cb->role_bits, 4);
    EXPECT_EQ(bytes_of(cb->role_ids()), (std::vector<std::uint8_t>{0x10, 0x20}));
    EXPECT_EQ(cb->role_id(0), 0);
    EXPECT_EQ(cb->role_id(1), 1);
    EXPECT_EQ(cb->role_id(2), 0);
    EXPECT_EQ(cb->role_id(3), 2);
    const ir::BrailleBlock back = reconstruct_block(*cb);
    EXPECT_EQ(back.cells[1].role(), std::nullopt);
    EXPECT_EQ(back.cells[2].role(), OptText("punct"));
}

TEST(CompactBlock, EachBlockNumbersItsRolesByItsOwnFirstAppearanceWhateverCameBefore) {
    // Blocks compacted one after another on one thread, as a compile
    // worker does: the engine's own roles, none and a role of a text of its
    // own, in orders that differ from block to block.
    struct Case {
        std::vector<OptText> roles;
        std::vector<OptText> table;
        std::vector<RoleId> ids;
    };
    const std::vector<Case> cases = {
        {{"zh_initial", "zh_final", "zh_tone", "zh_initial", "zh_final", "zh_tone"},
         {"zh_initial", "zh_final", "zh_tone"},
         {0, 1, 2, 0, 1, 2}},
        {{"zh_tone", "zh_initial", "zh_tone", std::nullopt, "zh_initial"},
         {"zh_tone", "zh_initial", std::nullopt},
         {0, 1, 0, 2, 1}},
        {{"zh_initial", "zh_final", "zh_tone"}, {"zh_initial", "zh_final", "zh_tone"}, {0, 1, 2}},
        {{"zh_final", "a role of its own", "zh_final", "punct", "a role of its own"},
         {"zh_final", "a role of its own", "punct"},
         {0, 1, 0, 2, 1}},
        {{std::nullopt, std::nullopt}, {std::nullopt}, {0, 0}},
    };
    std::vector<CompactBlockPtr> made;
    for (const Case& c : cases) {
        std::vector<ir::BrailleCell> cells;
        for (const OptText& role : c.roles) cells.push_back(cell({1, 2}, role));
        const CompactBlockPtr cb = compact_block(block_of(std::move(cells)));
        EXPECT_EQ(cb->role_table, c.table);
        ASSERT_EQ(cb->n_cells(), c.ids.size());
        const ir::BrailleBlock back = reconstruct_block(*cb);
        for (std::size_t i = 0; i < c.ids.size(); ++i) {
            EXPECT_EQ(cb->role_id(i), c.ids[i]) << "cell " << i;
            EXPECT_EQ(back.cells[i].role(), c.roles[i]) << "cell " << i;
        }
        made.push_back(cb);
    }
    // Equal tables are one table, whatever was compacted in between; others
    // are not.
    EXPECT_TRUE(made[0]->role_table.same_object(made[2]->role_table));
    EXPECT_FALSE(made[0]->role_table.same_object(made[1]->role_table));
}

TEST(CompactBlock, ThreeHundredDistinctRolesCompactAndRebuildExactly) {
    std::vector<ir::BrailleCell> cells;
    for (int i = 0; i < 300; ++i) {
        cells.push_back(cell({1 + i % 8}, "role_" + std::to_string(i), core::Span(i, i + 1)));
    }
    // Revisit early roles after the 256th, so an index that wrapped at a
    // byte would point at the wrong role.
    cells.push_back(cell({2}, "role_0", core::Span(300, 301)));
    cells.push_back(cell({3}, "role_299", core::Span(301, 302)));
    const ir::BrailleBlock original = block_of(cells);
    const CompactBlockPtr cb = compact_block(original);
    ASSERT_EQ(cb->role_table.size(), 300u);
    // Past 256 roles the ids are held 16 bits wide, the low byte first.
    EXPECT_EQ(cb->role_bits, 16);
    ASSERT_EQ(cb->role_ids().size(), 2 * 302u);
    EXPECT_EQ(cb->role_ids()[2 * 257], 1);
    EXPECT_EQ(cb->role_ids()[2 * 257 + 1], 1);
    EXPECT_EQ(cb->role_ids()[2 * 300], 0);
    EXPECT_EQ(cb->role_ids()[2 * 300 + 1], 0);
    EXPECT_EQ(cb->role_id(255), 255);
    EXPECT_EQ(cb->role_id(256), 256);
    EXPECT_EQ(cb->role_id(299), 299);
    EXPECT_EQ(cb->role_id(300), 0);
    EXPECT_EQ(cb->role_id(301), 299);
    EXPECT_EQ(reconstruct_block(*cb), original);
    // A copy holds its own columns, ids two bytes a cell among them.
    const CompactBrailleBlock copy = *cb;
    EXPECT_NE(copy.dots().data(), cb->dots().data());
    EXPECT_EQ(bytes_of(copy.role_ids()), bytes_of(cb->role_ids()));
    EXPECT_EQ(reconstruct_block(copy), original);
}

TEST(CompactBlock, MoreRolesThanTheIdHoldsIsRefusedNamingTheBlock) {
    std::vector<ir::BrailleCell> cells;
    cells.reserve(MAX_ROLES_PER_BLOCK + 1);
    for (std::size_t i = 0; i <= MAX_ROLES_PER_BLOCK; ++i) {
        cells.push_back(cell({}, 'r' + std::to_string(i)));
    }
    ir::BrailleBlock block = block_of(std::move(cells));
    block.id = "huge";
    try {
        compact_block(block);
        FAIL() << "expected a refusal";
    } catch (const core::ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("'huge'"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("65536"), std::string::npos) << e.what();
    }
}

TEST(CompactBlock, SpanColumnsAndBlockRange) {
    const CompactBlockPtr cb = compact_block(block_of({
        cell({1}, std::nullopt, core::Span(4, 6)),
        cell({}, "space", std::nullopt, "·"),
        cell({2}, std::nullopt, core::Span(2, 3)),
        cell({3}, std::nullopt, core::Span(7, 9)),
    }));
    EXPECT_EQ(cb->span_starts.values(), (Int32Array{4, -1, 2, 7}));
    // The step down from 4 to 2 is listed apart.
    EXPECT_EQ(cb->span_starts.n_listed_apart(), 1u);
    Int32Array ends;
    for (std::size_t i = 0; i < cb->n_cells(); ++i) ends.push_back(cb->span_end(i));
    EXPECT_EQ(ends, (Int32Array{6, -1, 3, 9}));
    // Lengths below 15 are held two a byte.
    EXPECT_EQ(cb->span_length_bits, 4);
    EXPECT_EQ(bytes_of(cb->span_lengths()), (std::vector<std::uint8_t>{0x02, 0x21}));
    for (std::size_t i = 0; i < cb->n_cells(); ++i) {
        EXPECT_EQ(cb->span_length_code(i), (std::vector<int>{2, 0, 1, 2})[i]) << i;
    }
    EXPECT_TRUE(cb->long_span_ends().empty());
    EXPECT_EQ(cb->span_lo, 2);
    EXPECT_EQ(cb->span_hi, 9);
    // The spanless cell's text has no natural text, so it is kept.
    ASSERT_EQ(cb->source_text_overrides().count(1), 1u);
    EXPECT_EQ(cb->source_text_overrides().at(1), OptText("·"));
}

TEST(CellOffsets, OffsetsComeBackAsGivenWithLongStepsAndStepsDownListedApart) {
    struct Case {
        const char* what;
        Int32Array offsets;
        std::size_t listed_apart;
    };
    std::vector<Case> cases = {
        {"none", {}, 0},
        {"cells without a place", {-1, -1}, 0},
        {"short block", {0, 1, -1, 2, 40}, 0},
        {"longest step held in the cell", {0, 253, -1, 506}, 0},
        {"one step too long", {0, 254, 254, 255}, 1},
        {"a step down", {5, 3, 3, 4}, 1},
        {"16 and 32 bits", {0, 0xfffe, -1, 0xffff, 1000000, 0x7fffffff}, 3},
        {"spanless cells keep the step", {-1, 7, -1, -1, 8, -1}, 0},
    };
    // Longer than a few strides, with steps down and long steps at, just
    // before and just after the noted offsets, and stretches of no offset.
    Int32Array mixed;
    std::size_t mixed_apart = 0;
    std::int32_t value = 0;
    for (std::size_t i = 0; i < 10 * CellOffsets::STRIDE + 3; ++i) {
        const std::size_t at = i % CellOffsets::STRIDE;
        if (i % 7 == 3) {
            mixed.push_back(-1);
            continue;
        }
        if (at == 0 || at == CellOffsets::STRIDE - 1 || i % 11 == 5) {
            value = i % 2 == 0 ? value + 300 : std::max(0, value - 2);
            ++mixed_apart;
        } else {
            value += static_cast<std::int32_t>(i % 3);
        }
        mixed.push_back(value);
    }
    cases.push_back({"many strides", mixed, mixed_apart});
    for (const auto& c : cases) {
        const CellOffsets held(c.offsets);
        EXPECT_EQ(held.n_listed_apart(), c.listed_apart) << c.what;
        ASSERT_EQ(held.size(), c.offsets.size()) << c.what;
        for (std::size_t i = 0; i < c.offsets.size(); ++i) {
            EXPECT_EQ(held[i], c.offsets[i]) << c.what << " " << i;
        }
        EXPECT_EQ(held.values(), c.offsets) << c.what;
    }
    // A byte a cell and a noted offset per stride, beside the cells listed
    // apart: not the two or four bytes a cell of a plain array.
    Int32Array steady(64 * CellOffsets::STRIDE);
    for (std::size_t i = 0; i < steady.size(); ++i) steady[i] = static_cast<std::int32_t>(i / 3);
    const CellOffsets held(steady);
    EXPECT_EQ(held.n_listed_apart(), 0u);
    EXPECT_LE(held.heap_bytes(), steady.size() + 64 * sizeof(std::int32_t));
    // A layout given whole positions reads them back through its offsets.
    CompactBrailleLayout layout;
    layout.set_positions({{0, 0xffff, -1}, {5, -1}});
    EXPECT_EQ(layout.absolute_positions(), (std::vector<Int32Array>{{0, 0xffff, -1}, {5, -1}}));
}

TEST(CellOffsets, OffsetsClimbingOneACellAreHeldAsRunsAndComeBackAsGiven) {
    // Rows of `width` cells from `first` on, a line feed between rows, as a
    // block's cells stand on screen.
    const auto rows = [](std::int32_t first, std::size_t n, std::size_t width) {
        Int32Array out;
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(first + static_cast<std::int32_t>(i + i / width));
        }
        return out;
    };
    Int32Array gaps = rows(0, 120, 40);
    for (std::size_t i = 50; i < 60; ++i) gaps[i] = -1;
    Int32Array tail_alone = rows(3, 90, 1000);
    tail_alone.back() = 2;
    struct Case {
        const char* what;
        Int32Array offsets;
        bool runs;
        std::size_t n_runs;
    };
    const std::vector<Case> cases = {
        {"no cell", {}, false, 0},
        {"one cell", {7}, false, 0},
        {"one cell without a place", {-1}, false, 0},
        {"a short row", {0, 1, 2, 3}, false, 0},
        {"one long row", rows(0, 100, 1000), true, 1},
        {"three rows", rows(0, 120, 40), true, 3},
        {"cells without a place inside a row", gaps, true, 5},
        {"a last cell that steps down", tail_alone, true, 2},
        {"a row ending at the largest offset",
         rows(std::numeric_limits<std::int32_t>::max() - 63, 64, 1000), true, 1},
        {"no cell with a place", Int32Array(64, -1), true, 1},
    };
    for (const auto& c : cases) {
        const CellOffsets held(c.offsets);
        ASSERT_EQ(held.size(), c.offsets.size()) << c.what;
        EXPECT_EQ(held.empty(), c.offsets.empty()) << c.what;
        EXPECT_EQ(held.as_runs(), c.runs) << c.what;
        EXPECT_EQ(held.n_runs(), c.n_runs) << c.what;
        if (c.runs) {
            EXPECT_EQ(held.n_listed_apart(), 0u) << c.what;
            // A pair of 32-bit numbers a run and one ending them: less
            // than the byte a cell of steps.
            EXPECT_LE(held.heap_bytes(), (c.n_runs + 1) * 2 * sizeof(std::int32_t)) << c.what;
            EXPECT_LT(held.heap_bytes(), c.offsets.size()) << c.what;
        }
        for (std::size_t i = 0; i < c.offsets.size(); ++i) {
            EXPECT_EQ(held[i], c.offsets[i]) << c.what << " " << i;
        }
        EXPECT_EQ(held.values(), c.offsets) << c.what;
        // A copy reads the same.
        const CellOffsets copy = held;
        EXPECT_EQ(copy.values(), c.offsets) << c.what;
    }
}

TEST(CellOffsets, StepsOfZeroOrOneAreHeldAsTwoBitsACellAndComeBackAsGiven) {
    // The span starts of text whose characters take a few cells each: the
    // cells of one character share a start, the next starts one further,
    // and a cell without a span now and then.
    const auto chars = [](std::size_t n, std::size_t cells_each, std::size_t gap_every) {
        Int32Array out;
        for (std::size_t i = 0; i < n; ++i) {
            if (gap_every > 0 && i % gap_every == gap_every - 1) {
                out.push_back(-1);
            } else {
                out.push_back(static_cast<std::int32_t>(i / cells_each));
            }
        }
        return out;
    };
    Int32Array late_start = chars(100, 2, 0);
    for (std::size_t i = 0; i < 40; ++i) late_start[i] = -1;
    for (std::size_t i = 40; i < late_start.size(); ++i) late_start[i] -= 19;
    struct Case {
        const char* what;
        Int32Array offsets;
        bool bits;
    };
    const std::vector<Case> cases = {
        {"one stride exactly", chars(CellOffsets::STRIDE, 3, 0), true},
        {"one cell past a stride", chars(CellOffsets::STRIDE + 1, 3, 0), true},
        {"many strides with gaps", chars(20 * CellOffsets::STRIDE + 7, 3, 5), true},
        {"pairs of cells and gaps", chars(300, 2, 7), true},
        {"the first offsets after cells without one", late_start, true},
        {"a step of two",
         {0,  0,  1,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10, 11,
          11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18, 19, 19, 20, 20},
         false},
        {"too short to gain", {0, 0, 1}, false},
    };
    for (const auto& c : cases) {
        const CellOffsets held(c.offsets);
        ASSERT_EQ(held.size(), c.offsets.size()) << c.what;
        EXPECT_EQ(held.as_bits(), c.bits) << c.what;
        EXPECT_FALSE(held.as_runs()) << c.what;
        if (c.bits) {
            EXPECT_EQ(held.n_listed_apart(), 0u) << c.what;
            // Three 32-bit words a stride and the count: under half the
            // byte a cell of steps.
            const std::size_t strides =
                (c.offsets.size() + CellOffsets::STRIDE - 1) / CellOffsets::STRIDE;
            EXPECT_EQ(held.heap_bytes(), (3 * strides + 1) * sizeof(std::int32_t)) << c.what;
        }
        for (std::size_t i = 0; i < c.offsets.size(); ++i) {
            EXPECT_EQ(held[i], c.offsets[i]) << c.what << " " << i;
        }
        EXPECT_EQ(held.values(), c.offsets) << c.what;
    }
}

TEST(CellOffsets, EachFormTakesOneAllocationOfExactlyItsTablesAndCopiesReadTheSame) {
    // Room for three separate arrays in every compact and laid-out block
    // cost more than a paragraph's offsets: the holder is three words at
    // most, whatever the form.
    static_assert(sizeof(CellOffsets) <= 3 * sizeof(void*));
    constexpr std::size_t stride = CellOffsets::STRIDE;
    const auto strides = [](std::size_t n) { return (n + stride - 1) / stride; };
    Int32Array steps_and_apart;
    for (std::size_t i = 0; i < 3 * stride + 5; ++i) {
        steps_and_apart.push_back(i % 9 == 4 ? -1 : static_cast<std::int32_t>(3 * i));
    }
    steps_and_apart[7] = 1000;  // a long step up, then a step down: both listed
    Int32Array runs;
    for (std::int32_t i = 0; i < 120; ++i) runs.push_back(i < 40 ? i : (i < 50 ? -1 : i + 7));
    Int32Array bits;
    for (std::size_t i = 0; i < 5 * stride + 3; ++i)
        bits.push_back(static_cast<std::int32_t>(i / 3));
    struct Case {
        const char* what;
        Int32Array offsets;
        // The bytes of the form's tables: its words, four step bytes a word.
        std::size_t table_bytes;
        std::size_t n_runs;
    };
    const std::vector<Case> cases = {
        {"steps with cells listed apart", steps_and_apart,
         strides(steps_and_apart.size()) * 4 + 2 * 8 + (steps_and_apart.size() + 3) / 4 * 4, 0},
        {"runs", runs, 4 * 8, 3},
        {"two bits a cell", bits, (3 * strides(bits.size()) + 1) * 4, 0},
        {"none", {}, 0, 0},
    };
    for (const auto& c : cases) {
        const CellOffsets held(c.offsets);
        EXPECT_EQ(held.heap_bytes(), c.table_bytes) << c.what;
        EXPECT_EQ(held.values(), c.offsets) << c.what;
        EXPECT_EQ(held.n_runs(), c.n_runs) << c.what;
        // A copy, an assigned copy and a moved-from holder's contents read
        // as the held one does, each cell and in one pass.
        const CellOffsets copy = held;
        CellOffsets assigned(Int32Array{5, 6, 7});
        assigned = held;
        CellOffsets source = held;
        const CellOffsets moved = std::move(source);
        const std::array<const CellOffsets*, 3> others = {&copy, &assigned, &moved};
        for (const CellOffsets* other : others) {
            EXPECT_EQ(other->heap_bytes(), c.table_bytes) << c.what;
            ASSERT_EQ(other->size(), c.offsets.size()) << c.what;
            for (std::size_t i = 0; i < c.offsets.size(); ++i) {
                EXPECT_EQ((*other)[i], c.offsets[i]) << c.what << " " << i;
            }
            EXPECT_EQ(other->values(), c.offsets) << c.what;
        }
    }
    const CellOffsets listed(steps_and_apart);
    EXPECT_FALSE(listed.as_runs());
    EXPECT_FALSE(listed.as_bits());
    EXPECT_EQ(listed.n_listed_apart(), 2u);
}

TEST(CompactBlock, SpansOfEveryLengthComeBackExactly) {
    struct Case {
        std::int64_t start;
        std::int64_t end;
        bool listed_apart;
    };
    // Around the one-byte limit, zero width, and one far past it.
    const std::vector<Case> cases = {{0, 0, false},     {3, 4, false},      {10, 264, false},
                                     {5, 260, true},    {7, 263, true},     {0, 100000, true},
                                     {400, 400, false}, {1000, 1255, true}, {70000, 70001, false}};
    std::vector<ir::BrailleCell> cells;
    for (const auto& c : cases) cells.push_back(cell({1}, "word", core::Span(c.start, c.end)));
    cells.push_back(cell({2}, "space"));
    const ir::BrailleBlock original = block_of(cells);
    const CompactBlockPtr cb = compact_block(original);
    std::size_t apart = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_TRUE(cb->has_span(i));
        EXPECT_EQ(cb->span_starts[i], cases[i].start) << i;
        EXPECT_EQ(cb->span_end(i), cases[i].end) << i;
        EXPECT_EQ(cb->span_length_code(i) == LONG_SPAN, cases[i].listed_apart) << i;
        if (cases[i].listed_apart) ++apart;
    }
    EXPECT_FALSE(cb->has_span(cases.size()));
    EXPECT_EQ(cb->span_end(cases.size()), -1);
    EXPECT_EQ(cb->long_span_ends().size(), apart);
    EXPECT_EQ(cb->span_lo, 0);
    EXPECT_EQ(cb->span_hi, 100000);
    // Steps down and steps of 254 and more are listed apart.
    EXPECT_EQ(cb->span_starts.n_listed_apart(), 5u);
    EXPECT_EQ(reconstruct_block(*cb), original);
}

TEST(CompactBlock, SpanOffsetBeyond32BitsIsRefused) {
    const std::int64_t big = std::int64_t{1} << 31;
    EXPECT_THROW(compact_block(block_of({cell({1}, std::nullopt, core::Span(big, big + 1))})),
                 core::ValueError);
}

TEST(CompactBlock, SourceTextsKeptOnlyWhereTheSourceCannotGiveThemBack) {
    // Code points, not bytes or UTF-16 units: U+20000 is one offset.
    const std::string source = "你好\U00020000界";
    struct Case {
        std::optional<core::Span> span;
        OptText text;
        bool kept;
    };
    const std::vector<Case> cases = {
        {core::Span(1, 3), "好\U00020000", false},  // equals its slice
        {core::Span(2, 3), "\U00020000", false},
        {core::Span(0, 1), std::nullopt, true},   // slice exists, text absent
        {core::Span(3, 6), "界x", true},          // reaches past the end
        {core::Span(3, 6), std::nullopt, false},  // no natural text, none given
        {core::Span(0, 2), "其他", true},         // differs from its slice
        {core::Span(4, 4), "", false},            // empty slice at the very end
        {core::Span(2, 2), std::nullopt, true},   // empty slice "" is not absent
        {std::nullopt, "", true},                 // no span: nothing natural
        {std::nullopt, std::nullopt, false},
    };
    std::vector<ir::BrailleCell> cells;
    for (const Case& c : cases) cells.push_back(cell({1}, std::nullopt, c.span, c.text));
    const ir::BrailleBlock original = block_of(cells);
    const CompactBlockPtr cb = compact_block(original, std::string_view(source));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto found = cb->source_text_overrides().find(static_cast<std::int32_t>(i));
        EXPECT_EQ(found != cb->source_text_overrides().end(), cases[i].kept);
        if (cases[i].kept && found != cb->source_text_overrides().end()) {
            EXPECT_EQ(found->second, cases[i].text);
        }
    }
    EXPECT_EQ(reconstruct_block(*cb, std::string_view(source)), original);

    // Without the source, only the kept texts come back.
    const ir::BrailleBlock bare = reconstruct_block(*cb);
    EXPECT_EQ(bare.cells[0].source_text(), std::nullopt);
    EXPECT_EQ(bare.cells[3].source_text(), OptText("界x"));
}

TEST(CompactBlock, WithoutSourceEveryPresentTextIsKeptAndRebuilt) {
    const ir::BrailleBlock original = block_of({
        cell({1}, "word", core::Span(0, 1), "a"),
        cell({2}, "word", core::Span(1, 2), std::nullopt),
        cell({}, "space", std::nullopt, ""),
    });
    const CompactBlockPtr cb = compact_block(original);
    EXPECT_EQ(cb->source_text_overrides().size(), 2u);
    EXPECT_EQ(cb->source_text_overrides().count(1), 0u);
    EXPECT_EQ(reconstruct_block(*cb), original);
}

TEST(CompactBlock, TypeIdLevelAndAlignmentComeBack) {
    ir::BrailleBlock original = block_of({cell({1, 2}, "word", core::Span(0, 1), "x")}, "heading");
    original.id = "h";
    original.heading_level = 2;
    original.align = "center";
    for (const std::optional<std::string>& align :
         {std::optional<std::string>("center"), std::optional<std::string>("right"),
          std::optional<std::string>()}) {
        original.align = align;
        const CompactBlockPtr cb = compact_block(original, std::string_view("y"));
        EXPECT_EQ(cb->align(), align);
        EXPECT_EQ(reconstruct_block(*cb, std::string_view("y")), original);
    }
}

TEST(CompactBlock, RasterAndCaptionPassThrough) {
    auto raster = std::make_shared<const ir::TactileRaster>(
        ir::TactileRaster::blank(4, 4, {.dpi = 20, .page_width_mm = 10.0, .page_height_mm = 10.0}));
    const CompactBlockPtr cb =
        compact_block(block_of({}, "graphic"), std::nullopt,
                      {.raster = raster, .figure_caption = std::string("A map")});
    EXPECT_EQ(cb->raster(), raster);
    EXPECT_EQ(cb->figure_caption(), OptText("A map"));
}

TEST(CompactBlock, AFigureKeepsItsRasterAndCaptionApartFromOrdinaryBlocks) {
    // Either one alone makes the block carry its rare parts; a block with
    // neither carries none, and a copy keeps both.
    auto raster = std::make_shared<const ir::TactileRaster>(
        ir::TactileRaster::blank(4, 4, {.dpi = 20, .page_width_mm = 10.0, .page_height_mm = 10.0}));
    struct Case {
        const char* what;
        CompactBlockOptions options;
        bool rare;
    };
    const std::vector<Case> cases = {
        {"raster and caption", {.raster = raster, .figure_caption = std::string("A map")}, true},
        {"raster alone", {.raster = raster}, true},
        {"caption alone", {.figure_caption = std::string("")}, true},
        {"neither", {}, false},
    };
    for (const auto& c : cases) {
        const CompactBlockPtr cb = compact_block(block_of({}, "graphic"), std::nullopt, c.options);
        EXPECT_EQ(cb->rare != nullptr, c.rare) << c.what;
        EXPECT_EQ(cb->raster(), c.options.raster) << c.what;
        EXPECT_EQ(cb->figure_caption(), c.options.figure_caption) << c.what;
        const CompactBrailleBlock copy = *cb;
        EXPECT_EQ(copy.raster(), c.options.raster) << c.what;
        EXPECT_EQ(copy.figure_caption(), c.options.figure_caption) << c.what;
    }
}

TEST(MeasureTags, ScannerFindsTheNonOverlappingMatches) {
    struct Case {
        std::string text;
        std::vector<std::string> tags;
    };
    const std::vector<Case> cases = {
        {"[p=P1,m=3]", {"[p=P1,m=3]"}},
        {"[m=3]", {"[m=3]"}},
        {"C4 [p=P1,m=3]", {"[p=P1,m=3]"}},
        {"[p=P1]", {}},
        {"[p=P1,m=3", {}},
        {"[p=a,b,m=1]", {}},
        {"[[m=1]", {"[m=1]"}},
        {"x[m=1][p=2,m=3]y", {"[m=1]", "[p=2,m=3]"}},
        {"[m=]", {"[m=]"}},
        {"[p=,m=2]", {"[p=,m=2]"}},
        {"[m=a[m=b]", {"[m=a[m=b]"}},
        {"[m=1,2]", {"[m=1,2]"}},
        {"[p=低音,m=12a]", {"[p=低音,m=12a]"}},
        {"[p=P1]m=3]", {}},
        {"[m=3\n]", {"[m=3\n]"}},
        {"m=3]", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const std::string_view tag : detail::find_measure_tags(c.text)) got.emplace_back(tag);
        EXPECT_EQ(got, c.tags) << c.text;
    }
}

TEST(MeasureTags, ScannerStaysLinearOnUnclosedTags) {
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "[m=";
    EXPECT_TRUE(detail::find_measure_tags(text).empty());
    std::string parts;
    for (int i = 0; i < 200000; ++i) parts += "[p=,m=";
    EXPECT_TRUE(detail::find_measure_tags(parts).empty());
}

TEST(MeasureTags, TagText) {
    EXPECT_EQ(detail::measure_tag("P1", "3"), "[p=P1,m=3]");
    EXPECT_EQ(detail::measure_tag(std::nullopt, "3"), "[m=3]");
    EXPECT_EQ(detail::measure_tag("", "12"), "[p=,m=12]");
}

TEST(CompactBlock, MeasureIndexListsKeptTaggedTexts) {
    const std::string source = "[m=9] plain";
    const CompactBlockPtr cb =
        compact_block(block_of({
                          cell({1}, "note", core::Span(0, 1), "C4 [p=P1,m=3]"),
                          cell({2}, "note", core::Span(1, 2), "[m=3]"),
                          cell({3}, "note", core::Span(2, 3), "no tag here"),
                          cell({4}, "note", core::Span(0, 5), "[m=9]"),  // equals its slice
                          cell({5}, "note", std::nullopt, "[p=P1,m=3] [p=P1,m=3]"),
                          cell({6}, "note", std::nullopt, "[m=3][p=P2,m=3]"),
                      }),
                      std::string_view(source));
    const std::map<std::string, Int32Array, std::less<>> expected = {
        {"[p=P1,m=3]", {0, 4, 4}},
        {"[m=3]", {1, 5}},
        {"[p=P2,m=3]", {5}},
    };
    EXPECT_EQ(cb->measure_cells(), expected);
    EXPECT_EQ(cb->source_text_overrides().count(2), 1u);
    EXPECT_EQ(cb->source_text_overrides().count(3), 0u);
}

TEST(CompactBlock, WithoutSourceEveryNonEmptyTextIsScanned) {
    const CompactBlockPtr cb =
        compact_block(block_of({cell({1}, "note", core::Span(0, 5), "[m=9]")}));
    EXPECT_EQ(cb->measure_cells().at("[m=9]"), (Int32Array{0}));
}

// A layout built by hand: queries read only positions and the span arrays.
CompactBrailleLayout layout_of(std::vector<ir::BrailleBlock> blocks,
                               std::vector<Int32Array> positions) {
    CompactBrailleLayout layout;
    for (const auto& b : blocks) layout.blocks.push_back(compact_block(b));
    layout.set_positions(std::move(positions));
    return layout;
}

TEST(CellsForMeasure, FindsPartAndMeasureJointly) {
    const CompactBrailleLayout layout = layout_of(
        {
            block_of({cell({1}, "note", std::nullopt, "C [p=P1,m=3]"),
                      cell({2}, "note", std::nullopt, "D [m=3]"),
                      cell({3}, "note", std::nullopt, "E [p=P2,m=3]"),
                      cell({4}, "note", std::nullopt, "F [p=P1,m=3]")}),
            block_of({cell({1}, "note", std::nullopt, "[p=P1,m=3]"),
                      cell({2}, "note", std::nullopt, "[p=P1,m=3]")}),
        },
        {{10, 11, 12, -1}, {20}});
    EXPECT_EQ(cells_for_measure_compact(layout, "P1", "3"), (Int32Array{10, 20}));
    EXPECT_EQ(cells_for_measure_compact(layout, std::nullopt, "3"), (Int32Array{11}));
    EXPECT_EQ(cells_for_measure_compact(layout, "P2", "3"), (Int32Array{12}));
    EXPECT_TRUE(cells_for_measure_compact(layout, "P1", "").empty());
    EXPECT_TRUE(cells_for_measure_compact(layout, "P1", "4").empty());
}

TEST(CellsOverlapping, StrictHalfOpenOverlapShiftedByTheLeaf) {
    // Block 0: spans [0,2) [2,2) [2,5) and a spanless cell; block 1 has no
    // spans; block 2: one cell at [1,3) dropped by the layout (-1).
    const CompactBrailleLayout layout =
        layout_of({block_of({cell({1}, std::nullopt, core::Span(0, 2)),
                             cell({2}, std::nullopt, core::Span(2, 2)),
                             cell({3}, std::nullopt, core::Span(2, 5)), cell({})}),
                   block_of({cell({1}), cell({2})}),
                   block_of({cell({1}, std::nullopt, core::Span(1, 3)),
                             cell({2}, std::nullopt, core::Span(0, 4))})},
                  {{100, 101, 102, 103}, {200, 201}, {-1, 300}});
    const std::vector<LeafBlock> leaves = {leaf(0, 10), leaf(1, 0), leaf(2, 20), leaf(7, 0)};
    struct Case {
        core::Span target;
        Int32Array expected;
    };
    const std::vector<Case> cases = {
        {core::Span(10, 12), {100}},
        {core::Span(11, 13), {100, 101, 102}},  // the empty span at 12 lies inside
        {core::Span(12, 13), {102}},            // empty span at 12 is not after 12
        {core::Span(12, 12), {}},               // 12 is where [12,15) starts: not inside
        {core::Span(13, 13), {102}},            // strictly inside [12,15)
        {core::Span(11, 11), {100}},
        {core::Span(15, 20), {}},
        {core::Span(0, 100), {100, 101, 102, 300}},
        {core::Span(22, 23), {300}},
        {core::Span(5, 10), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cells_overlapping_compact(c.target, layout, leaves), c.expected)
            << c.target.to_string();
    }
    // The same leaves as placements give the same answers; a negative block
    // index names no block.
    const std::vector<LeafPlacement> placements = {{0, 10}, {1, 0}, {2, 20}, {7, 0}, {-1, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(cells_overlapping_compact(c.target, layout, placements), c.expected)
            << c.target.to_string();
    }
    // Leaf order, not block order; a block listed twice is reported twice.
    const std::vector<LeafBlock> reversed = {leaf(2, 20), leaf(0, 10), leaf(0, 10)};
    EXPECT_EQ(cells_overlapping_compact(core::Span(0, 100), layout, reversed),
              (Int32Array{300, 100, 101, 102, 100, 101, 102}));
}

// A number under n from a xorshift generator seeded with `seed`: the random
// tests replay the same cases on every run.
auto replayed_random(std::uint64_t seed) {
    return [state = seed](std::int64_t n) mutable {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<std::int64_t>(state % static_cast<std::uint64_t>(n));
    };
}

TEST(CellsOverlapping, PlacedLeavesFindWhatEveryLeafFindsOnRandomLayouts) {
    // Layouts of random blocks (cells with and without sources, empty spans,
    // cells the pane does not show), leaves in document order as a document
    // has them and shuffled, with missing and repeated blocks: the lookup
    // over placed leaves visits only a stretch of them and must find the
    // same cells in the same order as the walk over all of them.
    auto below = replayed_random(0x9e3779b97f4a7c15ULL);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const auto n_blocks = static_cast<std::size_t>(1 + below(30));
        std::vector<ir::BrailleBlock> blocks;
        std::vector<Int32Array> positions;
        std::int32_t place = 0;
        for (std::size_t b = 0; b < n_blocks; ++b) {
            std::vector<ir::BrailleCell> cells;
            Int32Array shown;
            const auto n_cells = below(6);
            for (std::int64_t c = 0; c < n_cells; ++c) {
                const std::int64_t start = below(12);
                if (below(5) == 0) {
                    cells.push_back(cell({1}));
                } else {
                    cells.push_back(cell({2}, std::nullopt, core::Span(start, start + below(4))));
                }
                shown.push_back(below(6) == 0 ? -1 : place++);
            }
            blocks.push_back(block_of(std::move(cells)));
            positions.push_back(std::move(shown));
        }
        const CompactBrailleLayout layout = layout_of(std::move(blocks), std::move(positions));
        std::vector<LeafBlock> leaves;
        std::int64_t offset = 0;
        const auto n_leaves = 1 + below(40);
        const bool shuffled = round % 3 == 0;
        for (std::int64_t i = 0; i < n_leaves; ++i) {
            // Now and then no block, or one past the layout.
            std::int64_t idx = below(static_cast<std::int64_t>(n_blocks) + 2) - 1;
            if (!shuffled) idx = i < static_cast<std::int64_t>(n_blocks) ? i : idx;
            leaves.push_back(leaf(idx, shuffled ? below(200) : offset));
            offset += below(15);
        }
        PlacedLeaves placed;
        // Refilled over an earlier, longer placement.
        place_leaves(std::vector<LeafBlock>(60, leaf(0, 5)), layout, placed);
        place_leaves(leaves, layout, placed);
        ASSERT_EQ(placed.leaves.size(), leaves.size());
        for (int query = 0; query < 40; ++query) {
            const std::int64_t start = below(220) - 5;
            const core::Span target(std::max<std::int64_t>(0, start),
                                    std::max<std::int64_t>(0, start) + below(20));
            EXPECT_EQ(cells_overlapping_compact(target, layout, placed),
                      cells_overlapping_compact(target, layout, leaves))
                << target.to_string();
        }
    }
}

TEST(CellsOverlapping, PlacementsRewrittenBetweenKeptEndsEqualFreshOnesOnRandomEdits) {
    // An edit keeps the leaves of a head and a tail of the document and
    // replaces those between (the tail moved by the change in leaves and in
    // display bytes): the placement written over the one before, reading
    // only the stretch, must equal the placement made from nothing. Spans
    // that start before or reach past their leaf, spanless blocks and
    // lopsided bounds (one block reaching past all that follows) make the
    // bounds of either end depend on the stretch.
    auto below = replayed_random(0x2545f4914f6cdd1dULL);
    const auto random_block = [&] {
        std::vector<ir::BrailleCell> cells;
        const auto n_cells = below(4);
        const bool wide = below(8) == 0;
        for (std::int64_t c = 0; c < n_cells; ++c) {
            if (below(4) == 0) {
                cells.push_back(cell({1}));
            } else {
                const std::int64_t start = wide ? below(400) : below(10);
                cells.push_back(cell({2}, std::nullopt, core::Span(start, start + below(5))));
            }
        }
        return block_of(std::move(cells));
    };
    const auto layout_over = [](const std::vector<ir::BrailleBlock>& blocks) {
        std::vector<Int32Array> positions;
        std::int32_t place = 0;
        for (const auto& b : blocks) {
            Int32Array shown;
            for (std::size_t c = 0; c < b.cells.size(); ++c) shown.push_back(place++);
            positions.push_back(std::move(shown));
        }
        return layout_of(blocks, std::move(positions));
    };
    // Leaf i on block i; offsets mostly climb, now and then they jump back.
    const auto leaves_over = [&](std::size_t count, std::int64_t from) {
        std::vector<LeafBlock> out;
        std::int64_t offset = from;
        for (std::size_t i = 0; i < count; ++i) {
            out.push_back(leaf(static_cast<std::int64_t>(i), offset));
            offset =
                below(10) == 0 ? std::max<std::int64_t>(0, offset - below(50)) : offset + below(12);
        }
        return out;
    };
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        const auto head = static_cast<std::size_t>(below(8));
        const auto old_mid = static_cast<std::size_t>(below(6));
        const auto new_mid = static_cast<std::size_t>(below(6));
        const auto tail = static_cast<std::size_t>(below(8));
        std::vector<ir::BrailleBlock> before_blocks;
        for (std::size_t i = 0; i < head + old_mid + tail; ++i) {
            before_blocks.push_back(random_block());
        }
        std::vector<ir::BrailleBlock> after_blocks(
            before_blocks.begin(), before_blocks.begin() + static_cast<std::ptrdiff_t>(head));
        for (std::size_t i = 0; i < new_mid; ++i) after_blocks.push_back(random_block());
        after_blocks.insert(after_blocks.end(),
                            before_blocks.end() - static_cast<std::ptrdiff_t>(tail),
                            before_blocks.end());
        const std::vector<LeafBlock> before = leaves_over(before_blocks.size(), below(5));
        std::vector<LeafBlock> after(before.begin(),
                                     before.begin() + static_cast<std::ptrdiff_t>(head));
        std::int64_t offset = head > 0 ? before[head - 1].doc_offset + below(12) : below(5);
        for (std::size_t i = 0; i < new_mid; ++i) {
            after.push_back(leaf(static_cast<std::int64_t>(head + i), offset));
            offset += below(12);
        }
        // The tail moves by the change, which may be backwards.
        const std::int64_t shift = tail > 0 ? offset - before[before.size() - tail].doc_offset : 0;
        for (std::size_t i = before.size() - tail; i < before.size(); ++i) {
            after.push_back(
                leaf(static_cast<std::int64_t>(after.size()), before[i].doc_offset + shift));
        }
        const CompactBrailleLayout before_layout = layout_over(before_blocks);
        const CompactBrailleLayout after_layout = layout_over(after_blocks);
        PlacedLeaves rewritten;
        place_leaves(before, before_layout, rewritten);
        place_leaves_between(after, after_layout, head, tail, rewritten);
        PlacedLeaves fresh;
        place_leaves(after, after_layout, fresh);
        ASSERT_EQ(rewritten.leaves.size(), fresh.leaves.size());
        for (std::size_t i = 0; i < fresh.leaves.size(); ++i) {
            EXPECT_EQ(rewritten.leaves[i].braille_block_idx, fresh.leaves[i].braille_block_idx)
                << i;
            EXPECT_EQ(rewritten.leaves[i].doc_offset, fresh.leaves[i].doc_offset) << i;
        }
        EXPECT_EQ(rewritten.reach, fresh.reach);
        EXPECT_EQ(rewritten.floor, fresh.floor);
    }
    // Ends that do not fit the lists held place every leaf.
    const CompactBrailleLayout layout = layout_over({random_block(), random_block()});
    const std::vector<LeafBlock> two = {leaf(0, 0), leaf(1, 4)};
    PlacedLeaves held;
    place_leaves({two.data(), 1}, layout, held);
    place_leaves_between(two, layout, 1, 1, held);
    PlacedLeaves fresh;
    place_leaves(two, layout, fresh);
    EXPECT_EQ(held.reach, fresh.reach);
    EXPECT_EQ(held.floor, fresh.floor);
}

TEST(MergeIntoRuns, CoalescesSortedDistinctPositions) {
    struct Case {
        Int32Array positions;
        std::vector<PositionRun> runs;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{7}, {{7, 8}}},
        {{3, 4, 5, 9, 5}, {{3, 6}, {9, 10}}},
        {{9, 5, 3, 4, 5, 5}, {{3, 6}, {9, 10}}},
        {{0, 2, 4}, {{0, 1}, {2, 3}, {4, 5}}},
        {{1, 1, 1}, {{1, 2}}},
    };
    for (const Case& c : cases) EXPECT_EQ(merge_into_runs(c.positions), c.runs);
}

TEST(ReconstructDocument, SourcesByIndexAndMetadataCopied) {
    const std::string s0 = "ab";
    const ir::BrailleBlock b0 = block_of({cell({1}, "word", core::Span(0, 2), "ab")});
    const ir::BrailleBlock b1 = block_of({cell({2}, "word", core::Span(0, 1), "c")});
    CompactBrailleLayout layout;
    layout.blocks = {compact_block(b0, std::string_view(s0)),
                     compact_block(b1, std::string_view("c"))};
    layout.set_positions({{0}, {2}});

    const std::vector<std::optional<std::string>> sources = {s0};
    const ir::BrailleDocument doc = reconstruct_braille_document(
        layout, sources, {.metadata = core::Json{{"profile", "cn_current"}}});
    ASSERT_EQ(doc.blocks.size(), 2u);
    EXPECT_EQ(doc.blocks[0], b0);
    // The second block had no source: its natural text is gone.
    EXPECT_EQ(doc.blocks[1].cells[0].source_text(), std::nullopt);
    EXPECT_EQ(doc.metadata.get(), (core::Json{{"profile", "cn_current"}}));

    const std::vector<std::string> both = {s0, "c"};
    const ir::BrailleDocument full = reconstruct_braille_document(layout, both);
    EXPECT_EQ(full.blocks[1], b1);
    EXPECT_TRUE(full.metadata.get().is_object());
    EXPECT_TRUE(full.metadata.get().empty());
}

}  // namespace

namespace {

TEST(CompactBlock, OnlyABlockWithRarePartsCarriesThem) {
    // Plain text cells, each with its natural text: nothing rare.
    const ir::BrailleBlock plain = block_of(
        {cell({1}, "word", core::Span(0, 1), "a"), cell({2}, "word", core::Span(1, 2), "b")});
    const CompactBlockPtr cb = compact_block(plain, std::string_view("ab"));
    EXPECT_EQ(cb->rare, nullptr);
    EXPECT_TRUE(cb->source_text_overrides().empty());
    EXPECT_FALSE(cb->block_id());
    EXPECT_EQ(reconstruct_block(*cb, std::string_view("ab")), plain);

    struct Case {
        const char* what;
        void (*change)(ir::BrailleBlock&);
    };
    const std::vector<Case> cases = {
        {"id", [](ir::BrailleBlock& b) { b.id = "p1"; }},
        {"heading level", [](ir::BrailleBlock& b) { b.heading_level = 3; }},
        {"alignment", [](ir::BrailleBlock& b) { b.align = "right"; }},
        {"a long span",
         [](ir::BrailleBlock& b) { b.cells.push_back(cell({3}, "word", core::Span(0, 300))); }},
        {"a text of its own",
         [](ir::BrailleBlock& b) { b.cells.push_back(cell({3}, "word", core::Span(0, 1), "x")); }},
    };
    for (const auto& c : cases) {
        ir::BrailleBlock block = plain;
        c.change(block);
        const CompactBlockPtr rare = compact_block(block, std::string_view("ab"));
        EXPECT_NE(rare->rare, nullptr) << c.what;
        EXPECT_EQ(reconstruct_block(*rare, std::string_view("ab")), block) << c.what;
    }
}

}  // namespace

namespace {

TEST(CompactBlock, SpanLengthsAreHeldAsNarrowAsTheyAllow) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::int64_t, std::int64_t>> spans;  // start < 0: no span
        int bits;
    };
    const std::vector<Case> cases = {
        {"one character each, spanless cells between", {{0, 1}, {-1, -1}, {1, 2}, {1, 2}}, 0},
        {"one character or none each", {{0, 1}, {1, 1}, {-1, -1}, {1, 2}, {2, 2}}, 1},
        {"nine cells, one past a byte",
         {{0, 0}, {0, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 3}, {-1, -1}, {3, 4}, {4, 4}},
         1},
        {"empty spans only", {{0, 0}, {-1, -1}, {0, 0}}, 1},
        {"up to fourteen", {{0, 1}, {1, 3}, {-1, -1}, {3, 17}, {3, 3}}, 4},
        {"two and none", {{0, 2}, {2, 2}}, 4},
        {"an odd number of cells", {{0, 2}, {2, 3}, {3, 5}}, 4},
        {"fifteen", {{0, 1}, {1, 16}}, 8},
        {"listed apart", {{0, 300}, {0, 1}}, 8},
    };
    for (const auto& c : cases) {
        std::vector<ir::BrailleCell> cells;
        for (const auto& [start, end] : c.spans) {
            cells.push_back(start < 0 ? cell({1}, "space")
                                      : cell({2}, "word", core::Span(start, end)));
        }
        const ir::BrailleBlock original = block_of(cells);
        const CompactBlockPtr cb = compact_block(original);
        EXPECT_EQ(cb->span_length_bits, c.bits) << c.what;
        const std::size_t n = c.spans.size();
        const std::size_t held = c.bits == 0   ? 0
                                 : c.bits == 1 ? (n + 7) / 8
                                 : c.bits == 4 ? (n + 1) / 2
                                               : n;
        EXPECT_EQ(cb->span_lengths().size(), held) << c.what;
        for (std::size_t i = 0; i < c.spans.size(); ++i) {
            EXPECT_EQ(cb->span_end(i), c.spans[i].first < 0 ? -1 : c.spans[i].second)
                << c.what << " " << i;
        }
        EXPECT_EQ(reconstruct_block(*cb), original) << c.what;
        // A copy holds columns of its own, its span lengths packed at the same width.
        const CompactBrailleBlock copy = *cb;
        EXPECT_EQ(copy.span_length_bits, c.bits) << c.what;
        EXPECT_EQ(bytes_of(copy.span_lengths()), bytes_of(cb->span_lengths())) << c.what;
        EXPECT_EQ(reconstruct_block(copy), original) << c.what;
    }
}

// What a BlockPlaces holds, block by block: the offsets' address and the base.
std::vector<std::pair<const CellOffsets*, std::int64_t>> places_of(const BlockPlaces& places) {
    std::vector<std::pair<const CellOffsets*, std::int64_t>> out;
    for (std::size_t b = 0; b < places.size(); ++b) {
        out.emplace_back(places.offsets(b), places.base(b));
    }
    return out;
}

TEST(BlockPlaces, RandomAppendsOfSharedSlicesReadAsTheListTheyStandFor) {
    // Each round makes new places from the last: a stretch of the last's
    // places kept, some places of its own, the rest of the last's moved by
    // a shift, as a layout after an edit does. Read block by block, every
    // round equals a plain list made the same way, and the one before it is
    // left as it was.
    std::mt19937 random(77u);
    std::vector<std::shared_ptr<const CellOffsets>> pool;
    for (int i = 0; i < 16; ++i) {
        pool.push_back(std::make_shared<const CellOffsets>(Int32Array{0, i, i + 1}));
    }
    pool.push_back(nullptr);
    BlockPlaces last;
    std::vector<std::pair<const CellOffsets*, std::int64_t>> model;
    for (int b = 0; b < 40; ++b) {
        const auto& offsets = pool[random() % pool.size()];
        last.push_back(offsets, 3 * b);
        model.emplace_back(offsets.get(), 3 * b);
    }
    ASSERT_EQ(places_of(last), model);
    std::size_t most_slices = 0;
    for (int round = 0; round < 300; ++round) {
        const std::size_t n = model.size();
        const std::size_t head = random() % (n + 1);
        const std::size_t cut = head + random() % (n - head + 1);
        const std::size_t fresh = random() % 4;
        const auto shift = static_cast<std::int64_t>(random() % 21) - 10;
        BlockPlaces next;
        std::vector<std::pair<const CellOffsets*, std::int64_t>> next_model;
        next.append(last, 0, head, 0);
        next_model.insert(next_model.end(), model.begin(),
                          model.begin() + static_cast<std::ptrdiff_t>(head));
        for (std::size_t k = 0; k < fresh; ++k) {
            const auto& offsets = pool[random() % pool.size()];
            const auto base = static_cast<std::int64_t>(random() % 1000);
            next.push_back(offsets, base);
            next_model.emplace_back(offsets.get(), base);
        }
        next.append(last, cut, n - cut, shift);
        for (std::size_t b = cut; b < n; ++b) {
            next_model.emplace_back(model[b].first, model[b].second + shift);
        }
        // A copy taken before more is appended keeps what it had.
        const BlockPlaces copy = next;
        const auto copied = places_of(copy);
        if (next_model.size() < 2) {
            const auto& offsets = pool[random() % pool.size()];
            next.push_back(offsets, 5);
            next_model.emplace_back(offsets.get(), 5);
        }
        ASSERT_EQ(places_of(last), model) << round;
        ASSERT_EQ(places_of(next), next_model) << round;
        std::vector<std::pair<const CellOffsets*, std::int64_t>> walked;
        next.for_each([&](std::size_t b, const CellOffsets* offsets, std::int64_t base) {
            EXPECT_EQ(b, walked.size());
            walked.emplace_back(offsets, base);
        });
        ASSERT_EQ(walked, next_model) << round;
        ASSERT_EQ(places_of(copy), copied) << round;
        ASSERT_LE(next.n_slices(), BlockPlaces::MAX_SLICES + 1) << round;
        most_slices = std::max(most_slices, next.n_slices());
        last = next;
        model = std::move(next_model);
    }
    // The places were shared in slices, not copied whole each round.
    EXPECT_GT(most_slices, 2u);
}

TEST(BlockPlaces, AppendingToACopyLeavesTheOriginalAsItWas) {
    const auto one = std::make_shared<const CellOffsets>(Int32Array{0});
    const auto two = std::make_shared<const CellOffsets>(Int32Array{0, 1});
    BlockPlaces original;
    original.push_back(one, 0);
    original.push_back(two, 2);
    BlockPlaces copy = original;
    copy.push_back(one, 9);
    BlockPlaces moved_on;
    moved_on.append(original, 1, 1, 4);
    moved_on.push_back(two, 1);
    using Places = std::vector<std::pair<const CellOffsets*, std::int64_t>>;
    EXPECT_EQ(places_of(original), (Places{{one.get(), 0}, {two.get(), 2}}));
    EXPECT_EQ(places_of(copy), (Places{{one.get(), 0}, {two.get(), 2}, {one.get(), 9}}));
    EXPECT_EQ(places_of(moved_on), (Places{{two.get(), 6}, {two.get(), 1}}));
}

}  // namespace
