#include "kelvara/ir/braille.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <latch>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/ir/ir_test_support.hpp"
#include "kelvara/ir/serialize.hpp"
#include "support/error_message.hpp"

namespace kelvara::ir {
namespace {

using core::Json;
using core::Span;
using core::ValueError;
using kelvara_test::message_of;

// ---------------------------------------------------------------------------
// Cells: construction and dot normalization

TEST(BrailleCellTest, DefaultCellIsBlankWithNothingElse) {
    const BrailleCell cell;
    EXPECT_TRUE(cell.is_blank());
    EXPECT_TRUE(cell.dots().empty());
    EXPECT_FALSE(cell.role());
    EXPECT_FALSE(cell.source_span());
    EXPECT_FALSE(cell.has_source_span());
    EXPECT_FALSE(cell.source_text());
    EXPECT_EQ(to_dict(cell).dump(), R"({"dots":[]})");
}

TEST(BrailleCellTest, DotsAreStoredAscendingAndOrderDoesNotCount) {
    const BrailleCell unsorted({3, 1, 2});
    const BrailleCell sorted({1, 2, 3});
    EXPECT_EQ(unsorted.dots(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(unsorted, sorted);
    EXPECT_EQ(std::hash<BrailleCell>()(unsorted), std::hash<BrailleCell>()(sorted));
    EXPECT_EQ(unsorted.dot_mask(), 0b111);
    EXPECT_FALSE(unsorted.is_blank());
}

TEST(BrailleCellTest, EqualityAndHashTakeAllFourFields) {
    const BrailleCell base({1}, "punct", Span(0, 1), "x");
    EXPECT_NE(base, BrailleCell({1}, "tone", Span(0, 1), "x"));
    EXPECT_NE(base, BrailleCell({1}, "punct", Span(0, 2), "x"));
    EXPECT_NE(base, BrailleCell({1}, "punct", Span(0, 1), "y"));
    EXPECT_NE(base, BrailleCell({2}, "punct", Span(0, 1), "x"));
    std::unordered_set<BrailleCell> set{base, BrailleCell({1}, "punct", Span(0, 1), "x"),
                                        BrailleCell({1})};
    EXPECT_EQ(set.size(), 2u);
}

TEST(BrailleCellTest, EightDotCellsAndMasksAgree) {
    const BrailleCell cell({8, 7, 1});
    EXPECT_EQ(cell.dots(), (std::vector<int>{1, 7, 8}));
    EXPECT_EQ(cell.dot_mask(), 0b11000001);
    EXPECT_EQ(BrailleCell::from_mask(0b11000001), BrailleCell({1, 7, 8}));
}

TEST(BrailleCellTest, TakesDotListsOfAnyIntegerType) {
    const std::vector<int> table_cell{4, 1};  // as the profile tables hold cells
    EXPECT_EQ(BrailleCell(table_cell), BrailleCell({1, 4}));
    EXPECT_EQ(BrailleCell(std::array<std::uint8_t, 2>{8, 2}, "x"), BrailleCell({2, 8}, "x"));
    EXPECT_EQ(message_of<ValueError>([] {
                  BrailleCell(std::vector<std::uint64_t>{0, ~std::uint64_t{0}});
              }),
              "invalid dot 0; must be 1..8");
    EXPECT_EQ(
        message_of<ValueError>([] { BrailleCell(std::vector<std::uint64_t>{~std::uint64_t{0}}); }),
        "invalid dot 18446744073709551615; must be 1..8");
    EXPECT_EQ(message_of<ValueError>([] {
                  BrailleCell(std::array<std::uint8_t, 2>{2, 2});
              }),
              "duplicate dots in (2, 2)");
    EXPECT_EQ(cases_palette_cell(table_cell, Span(0, 0)).dots(), (std::vector<int>{1, 4}));
    // An integer-valued enumerator is stored as the plain integer it stands for.
    enum Dot : std::uint8_t { dot3 = 3, dot6 = 6 };
    EXPECT_EQ(BrailleCell({dot6, dot3}), BrailleCell({3, 6}));
    EXPECT_EQ(to_dict(BrailleCell({dot3})).dump(), R"({"dots":[3]})");
}

// ---------------------------------------------------------------------------
// Cells: roles and source texts are shared between cells

TEST(BrailleCellSharingTest, CopiesAndReassignmentsKeepEachValue) {
    // Both lengths: texts the pool interns and texts too long for it.
    for (const std::string& text : {std::string("\xE4\xB8\xAD"), std::string(200, 'x')}) {
        std::vector<BrailleCell> cells;
        {
            const BrailleCell original({1}, "zh_initial", Span(0, 1), text);
            cells.assign(3, original);
        }
        BrailleCell other({2}, "other", Span(5, 6), text + "y");
        other = cells[0];
        cells[1] = std::move(cells[2]);
        cells[2] = cells[2];  // a moved-from cell assigned to itself stays valid
        for (const BrailleCell& cell : {cells[0], cells[1], other}) {
            EXPECT_EQ(cell.source_text(), text);
            EXPECT_EQ(cell.role(), "zh_initial");
            EXPECT_EQ(cell, BrailleCell({1}, "zh_initial", Span(0, 1), text));
            EXPECT_EQ(std::hash<BrailleCell>()(cell),
                      std::hash<BrailleCell>()(BrailleCell({1}, "zh_initial", Span(0, 1), text)));
        }
    }
}

// A cell keeps small spans in its own 16 bytes; larger ones, at the edges of
// what fits there and beyond, come back exactly and compare by value.
TEST(BrailleCellSharingTest, SpansOfEverySizeComeBackExactly) {
    constexpr std::int64_t four_g = std::int64_t{1} << 32;
    constexpr std::int64_t sixteen_m = std::int64_t{1} << 24;
    const std::vector<Span> spans = {Span(0, 0),
                                     Span(0, 1),
                                     Span(7, 7),
                                     Span(0, 65535),
                                     Span(9, 9 + 65536),
                                     Span(0, sixteen_m - 1),
                                     Span(3, sixteen_m),
                                     Span(0, sixteen_m + 5),
                                     Span(four_g - 3, four_g - 2),
                                     Span(four_g - 2, four_g - 2),
                                     Span(four_g - 1, four_g + 4),
                                     Span(four_g * 4, four_g * 4 + 1)};
    for (const Span& span : spans) {
        for (const std::optional<std::string>& role :
             {std::optional<std::string>(), std::optional<std::string>("zh_final")}) {
            const BrailleCell cell = BrailleCell::from_mask(0b101, role, span, std::nullopt);
            ASSERT_TRUE(cell.source_span().has_value()) << span.to_string();
            EXPECT_TRUE(cell.has_source_span()) << span.to_string();
            EXPECT_EQ(*cell.source_span(), span);
            EXPECT_EQ(cell.dot_mask(), 0b101);
            EXPECT_EQ(cell.role(), role);
            const BrailleCell copy = cell;  // NOLINT(performance-unnecessary-copy-initialization)
            EXPECT_EQ(copy, BrailleCell::from_mask(0b101, role, span, std::nullopt));
            EXPECT_EQ(std::hash<BrailleCell>()(copy),
                      std::hash<BrailleCell>()(BrailleCell::from_mask(0b101, role, span)));
            EXPECT_EQ(kelvara::ir::braille_cell_from_dict(to_dict(cell)), cell) << span.to_string();
            EXPECT_NE(cell, BrailleCell::from_mask(0b101, role, span.shift(1), std::nullopt));
            EXPECT_NE(cell, BrailleCell::from_mask(0b100, role, span, std::nullopt));
            EXPECT_NE(cell, BrailleCell::from_mask(0b101, role, std::nullopt, std::nullopt));
        }
    }
    static_assert(sizeof(void*) != 8 || sizeof(BrailleCell) == 16);
}

TEST(BrailleCellSharingTest, ThreadsRacingOnTheSamePairsPoolEachPairOnce) {
    // Every thread asks for the same new pairs at once, mostly in different
    // orders: each pair is pooled once however the lookups and additions
    // interleave, and every cell reads its own pair.
    constexpr int threads = 8;
    constexpr int pairs = 3000;
    const std::size_t before = detail::cell_label_pool_size();
    if (before + pairs > detail::CELL_LABEL_POOL_CAPACITY) GTEST_SKIP() << "pool already full";
    std::vector<std::vector<BrailleCell>> made(threads);
    std::latch start(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &made, &start] {
            start.arrive_and_wait();
            for (int n = 0; n < pairs; ++n) {
                const int i = t % 2 == 0 ? n : pairs - 1 - n;
                made[t].push_back(BrailleCell::from_mask(1, "race-" + std::to_string(i), Span(0, 1),
                                                         std::to_string(i % 7)));
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(detail::cell_label_pool_size(), before + pairs);
    for (int t = 0; t < threads; ++t) {
        for (int n = 0; n < pairs; n += 37) {
            const int i = t % 2 == 0 ? n : pairs - 1 - n;
            EXPECT_EQ(made[t][n].role(), "race-" + std::to_string(i));
            EXPECT_EQ(made[t][n].source_text(), std::to_string(i % 7));
        }
    }
}

TEST(BrailleCellSharingTest, PoolStopsGrowingAtItsCapacityAndCellsStayExact) {
    // More distinct short roles than the pool takes: the pool stops at its
    // bound and the roles beyond it are still each cell's own.
    const std::size_t count = detail::CELL_LABEL_POOL_CAPACITY + 1000;
    std::vector<BrailleCell> cells;
    cells.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        cells.push_back(BrailleCell::from_mask(1, "bound-" + std::to_string(i), Span(0, 1), "t"));
    }
    EXPECT_LE(detail::cell_label_pool_size(), detail::CELL_LABEL_POOL_CAPACITY);
    for (std::size_t i = 0; i < count; i += 997) {
        EXPECT_EQ(cells[i].role(), "bound-" + std::to_string(i));
    }
    EXPECT_EQ(cells.back().role(), "bound-" + std::to_string(count - 1));
    EXPECT_EQ(cells.back(),
              BrailleCell::from_mask(1, "bound-" + std::to_string(count - 1), Span(0, 1), "t"));
    EXPECT_NE(cells.back(), cells[count - 2]);
}

TEST(BrailleCellSharingTest, LabelsOutsideThePoolAreSharedByCopiesAndFreedWithTheLast) {
    // Too long for the pool, and a span too far for the cell's own fields:
    // entries of their own, counted, which copies share and the last frees.
    const std::string long_role(detail::CELL_LABEL_POOLED_MAX_BYTES + 1, 'r');
    const Span far(std::int64_t{1} << 40, (std::int64_t{1} << 40) + 3);
    struct Case {
        std::string role;
        Span span;
    };
    for (const Case& c : {Case{long_role, Span(0, 1)}, Case{"near", far}}) {
        std::vector<BrailleCell> copies;
        {
            const BrailleCell first = BrailleCell::from_mask(1, c.role, c.span, "t");
            for (int i = 0; i < 100; ++i) copies.push_back(first);
            std::vector<BrailleCell> moved = std::move(copies);
            copies = moved;  // a second set of copies, the first one dropped below
        }
        for (const BrailleCell& copy : copies) {
            EXPECT_EQ(copy.role(), c.role);
            EXPECT_EQ(copy.source_span(), c.span);
            EXPECT_EQ(copy.source_text(), "t");
        }
        copies.resize(1);
        EXPECT_EQ(copies.front(), BrailleCell::from_mask(1, c.role, c.span, "t"));
    }
}

TEST(BrailleCellSharingTest, CellsBuiltOnSeveralThreadsReadTheirOwnValues) {
    constexpr int threads = 6;
    constexpr int per_thread = 4000;
    std::vector<std::vector<BrailleCell>> made(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &made] {
            for (int i = 0; i < per_thread; ++i) {
                // A few values every thread shares and one of the thread's own.
                made[t].push_back(BrailleCell::from_mask(
                    1, "role-" + std::to_string(i % 7), Span(i, i + 1),
                    i % 2 == 0 ? "thread-" + std::to_string(t) : std::to_string(i % 50)));
            }
        });
    }
    for (auto& worker : workers) worker.join();
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < per_thread; ++i) {
            const BrailleCell& cell = made[t][i];
            ASSERT_EQ(cell.role(), "role-" + std::to_string(i % 7));
            ASSERT_EQ(cell.source_text(),
                      i % 2 == 0 ? "thread-" + std::to_string(t) : std::to_string(i % 50));
        }
    }
}

struct BadDotsCase {
    std::vector<std::int64_t> dots;
    const char* message;
};

class BadTypedDots : public ::testing::TestWithParam<BadDotsCase> {};

TEST_P(BadTypedDots, AreRefusedWithTheirMessage) {
    EXPECT_EQ(message_of<ValueError>([] { BrailleCell cell(GetParam().dots); }),
              GetParam().message);
    EXPECT_EQ(message_of<ValueError>([] { cases_palette_cell(GetParam().dots, Span(0, 0)); }),
              GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Table, BadTypedDots,
                         ::testing::Values(BadDotsCase{{9}, "invalid dot 9; must be 1..8"},
                                           BadDotsCase{{0}, "invalid dot 0; must be 1..8"},
                                           BadDotsCase{{1, -4}, "invalid dot -4; must be 1..8"},
                                           // the range step runs before the duplicate step
                                           BadDotsCase{{9, 9}, "invalid dot 9; must be 1..8"},
                                           BadDotsCase{{2, 2, 9}, "invalid dot 9; must be 1..8"},
                                           BadDotsCase{{2, 2}, "duplicate dots in (2, 2)"},
                                           BadDotsCase{{3, 1, 3}, "duplicate dots in (3, 1, 3)"}));

// ---------------------------------------------------------------------------
// Cells: reading JSON

struct CellPayloadCase {
    const char* payload;
    const char* message;
};

class BadCellPayload : public ::testing::TestWithParam<CellPayloadCase> {};

TEST_P(BadCellPayload, IsRefusedWithTheFirstFailureInReadingOrder) {
    const Json payload = Json::parse(GetParam().payload);
    EXPECT_EQ(message_of<ValueError>([&] { kelvara::ir::braille_cell_from_dict(payload); }),
              GetParam().message)
        << GetParam().payload;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadCellPayload,
    ::testing::Values(
        // shape of the payload and of "dots"
        CellPayloadCase{"[]", "braille cell payload must be an object, got list"},
        CellPayloadCase{"null", "braille cell payload must be an object, got NoneType"},
        CellPayloadCase{R"({"dots": null})",
                        "braille cell field 'dots' must be a list, got NoneType"},
        CellPayloadCase{R"({"dots": {"1": 1}})",
                        "braille cell field 'dots' must be a list, got dict"},
        CellPayloadCase{R"({"dots": "12"})", "braille cell field 'dots' must be a list, got str"},
        // genuine integers only
        CellPayloadCase{
            R"({"dots": [true]})",
            "invalid dot True in (True,): dot positions must be integers 1..8, not bool"},
        CellPayloadCase{
            R"({"dots": [1, false]})",
            "invalid dot False in (1, False): dot positions must be integers 1..8, not bool"},
        CellPayloadCase{
            R"({"dots": [3.0]})",
            "invalid dot 3.0 in (3.0,): dot positions must be integers 1..8, not float"},
        CellPayloadCase{
            R"({"dots": [1, 2.5, 9]})",
            "invalid dot 2.5 in (1, 2.5, 9): dot positions must be integers 1..8, not float"},
        CellPayloadCase{R"({"dots": ["1"]})",
                        "invalid dot '1' in ('1',): dot positions must be integers 1..8, not str"},
        CellPayloadCase{
            R"({"dots": [null]})",
            "invalid dot None in (None,): dot positions must be integers 1..8, not NoneType"},
        CellPayloadCase{R"({"dots": [[1]]})",
                        "invalid dot [1] in ([1],): dot positions must be integers 1..8, not list"},
        CellPayloadCase{R"({"dots": [{}]})",
                        "invalid dot {} in ({},): dot positions must be integers 1..8, not dict"},
        // range, then duplicates
        CellPayloadCase{R"({"dots": [1, 9]})", "invalid dot 9; must be 1..8"},
        CellPayloadCase{R"({"dots": [0]})", "invalid dot 0; must be 1..8"},
        CellPayloadCase{R"({"dots": [-1]})", "invalid dot -1; must be 1..8"},
        CellPayloadCase{R"({"dots": [18446744073709551615]})",
                        "invalid dot 18446744073709551615; must be 1..8"},
        CellPayloadCase{R"({"dots": [0, 18446744073709551615]})", "invalid dot 0; must be 1..8"},
        CellPayloadCase{R"({"dots": [2, 2, -1]})", "invalid dot -1; must be 1..8"},
        CellPayloadCase{R"({"dots": [9, 9]})", "invalid dot 9; must be 1..8"},
        CellPayloadCase{R"({"dots": [2, 2]})", "duplicate dots in (2, 2)"},
        // an unsigned dot past the signed range is still out of range, after a repeat
        CellPayloadCase{R"({"dots": [2, 2, 9223372036854775808]})",
                        "invalid dot 9223372036854775808; must be 1..8"},
        CellPayloadCase{R"({"dots": [8, 1, 8, 1]})", "duplicate dots in (8, 1, 8, 1)"},
        // the span
        CellPayloadCase{R"({"source_span": [3]})", "span must be a 2-element sequence; got [3]"},
        CellPayloadCase{R"({"source_span": "0,1"})",
                        "span must be a 2-element sequence; got '0,1'"},
        CellPayloadCase{R"({"source_span": [true, 2]})",
                        "span offsets must be integers, not bool; got start=True end=2"},
        CellPayloadCase{R"({"source_span": [3, 1]})", "invalid span: start=3 end=1"},
        // role and source text
        CellPayloadCase{R"({"role": 5})", "braille cell field 'role' must be str or null, got int"},
        CellPayloadCase{R"({"role": true})",
                        "braille cell field 'role' must be str or null, got a bool (True)"},
        CellPayloadCase{R"({"role": ["x"]})",
                        "braille cell field 'role' must be str or null, got list"},
        CellPayloadCase{R"({"source_text": {"a": 1}})",
                        "braille cell field 'source_text' must be str or null, got dict"},
        CellPayloadCase{R"({"source_text": 1.5})",
                        "braille cell field 'source_text' must be str or null, got float"},
        // order: mapping, dots shape, span, dots content, role, source text
        CellPayloadCase{R"({"dots": null, "source_span": [3]})",
                        "braille cell field 'dots' must be a list, got NoneType"},
        CellPayloadCase{R"({"dots": [9], "source_span": [3]})",
                        "span must be a 2-element sequence; got [3]"},
        CellPayloadCase{R"({"dots": [9], "role": 5})", "invalid dot 9; must be 1..8"},
        CellPayloadCase{R"({"role": 5, "source_text": 5})",
                        "braille cell field 'role' must be str or null, got int"}));

TEST(BrailleCellTest, ReadingNormalisesAndIgnoresUnknownKeys) {
    EXPECT_EQ(kelvara::ir::braille_cell_from_dict(Json::parse(R"({"dots": [2, 1]})")).dots(),
              (std::vector<int>{1, 2}));
    EXPECT_EQ(kelvara::ir::braille_cell_from_dict(Json::parse("{}")), BrailleCell());
    EXPECT_EQ(kelvara::ir::braille_cell_from_dict(Json::parse(R"({"dots": [1], "type": "x"})")),
              BrailleCell({1}));
    EXPECT_EQ(kelvara::ir::braille_cell_from_dict(Json::parse(
                  R"({"dots": [], "role": null, "source_span": null, "source_text": null})")),
              BrailleCell());
}

TEST(BrailleCellTest, LooselyTypedDotsFollowTheSameRules) {
    EXPECT_EQ(kelvara::ir::braille_cell_from_values(Json::parse("[4, 1]"), "x"),
              BrailleCell({1, 4}, "x"));
    EXPECT_EQ(message_of<ValueError>(
                  [] { kelvara::ir::braille_cell_from_values(Json::parse("[true]")); }),
              "invalid dot True in (True,): dot positions must be integers 1..8, not bool");
    EXPECT_EQ(message_of<ValueError>([] { kelvara::ir::braille_cell_from_values(Json("12")); }),
              "braille cell field 'dots' must be a list, got str");
}

TEST(BrailleCellTest, EmptyRoleAndTextAreWrittenAndReadBack) {
    const BrailleCell cell({}, "", std::nullopt, "");
    EXPECT_EQ(to_dict(cell).dump(), R"({"dots":[],"role":"","source_text":""})");
    EXPECT_EQ(kelvara::ir::braille_cell_from_dict(to_dict(cell)), cell);
}

TEST(BrailleCellTest, FullCellRoundTripsWithKeysInOrder) {
    const BrailleCell cell({5, 2}, "tone", Span(3, 4), "好");
    EXPECT_EQ(to_dict(cell).dump(),
              R"({"dots":[2,5],"role":"tone","source_span":[3,4],"source_text":"好"})");
    EXPECT_EQ(kelvara::ir::braille_cell_from_dict(to_dict(cell)), cell);
}

// ---------------------------------------------------------------------------
// Control cells

struct ControlCase {
    const char* role;
    BrailleCell (*factory)(std::optional<Span>);
    const BrailleCell* constant;
    bool sentinel;
};

class ControlCells : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlCells, ConstantHasNoSpanAndFactoryCarriesOne) {
    const ControlCase& c = GetParam();
    EXPECT_TRUE(c.constant->is_blank());
    EXPECT_EQ(c.constant->role(), c.role);
    EXPECT_FALSE(c.constant->source_span());
    EXPECT_FALSE(c.constant->source_text());

    const BrailleCell made = c.factory(Span(4, 4));
    EXPECT_TRUE(made.is_blank());
    EXPECT_EQ(made.role(), c.role);
    EXPECT_EQ(made.source_span(), Span(4, 4));
    EXPECT_EQ(made.source_text(), "");
    EXPECT_NE(made, *c.constant);
    EXPECT_NE(c.factory(std::nullopt), *c.constant);  // text "" against absent
    EXPECT_EQ(SENTINEL_ROLES.contains(c.role), c.sentinel);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControlCells,
    ::testing::Values(ControlCase{"space", blank_cell, &BLANK_CELL, false},
                      ControlCase{"line_break", line_break_cell, &LINE_BREAK_CELL, false},
                      ControlCase{"hang_open", hang_open_cell, &HANG_OPEN_CELL, true},
                      ControlCase{"hang_close", hang_close_cell, &HANG_CLOSE_CELL, true},
                      ControlCase{"cases_open", cases_open_cell, &CASES_OPEN_CELL, true},
                      ControlCase{"cases_close", cases_close_cell, &CASES_CLOSE_CELL, true}));

TEST(ControlCellTest, WrittenForms) {
    EXPECT_EQ(to_dict(BLANK_CELL).dump(), R"({"dots":[],"role":"space"})");
    EXPECT_EQ(to_dict(blank_cell(Span(4, 4))).dump(),
              R"({"dots":[],"role":"space","source_span":[4,4],"source_text":""})");
}

TEST(ControlCellTest, PaletteCellKeepsItsDotsAndIsASentinel) {
    const BrailleCell palette = cases_palette_cell({6, 4}, Span(2, 2));
    EXPECT_EQ(palette.dots(), (std::vector<int>{4, 6}));
    EXPECT_FALSE(palette.is_blank());
    EXPECT_EQ(palette.role(), "cases_palette");
    EXPECT_EQ(palette.source_text(), "");
    EXPECT_EQ(SENTINEL_ROLES,
              (std::set<std::string, std::less<>>{
                  "hang_open", "hang_close", "cases_open", "cases_close", "cases_palette",
                  "music_lay_title", "music_lay_comp", "music_lay_part", "music_lay_num",
                  "music_lay_oct", "music_lay_hyph", "music_lay_hand", "music_lay_rest",
                  "music_lay_rsep", "music_lay_abbr", "music_lay_rpre"}));
}

// ---------------------------------------------------------------------------
// Role classes and cells made from views

TEST(RoleClassTest, EveryRoleFallsInItsClass) {
    const std::vector<std::pair<std::optional<std::string>, RoleClass>> cases = {
        {std::nullopt, RoleClass::none},
        {"space", RoleClass::space},
        {"line_break", RoleClass::line_break},
        {"punct", RoleClass::punct},
        {"", RoleClass::other},
        {"spaces", RoleClass::other},
        {"zh_initial", RoleClass::other},
        {"Space", RoleClass::other},
    };
    for (const auto& [role, expected] : cases) {
        EXPECT_EQ(role_class_of(role), expected) << role.value_or("(absent)");
        // Whatever way the cell is made or read, it carries the class.
        EXPECT_EQ(BrailleCell::from_mask(1, role).role_class(), expected);
        EXPECT_EQ(BrailleCell::from_mask(1, role, Span(1, 2), "x").role_class(), expected);
        EXPECT_EQ(kelvara::ir::braille_cell_from_dict(to_dict(BrailleCell::from_mask(1, role)))
                      .role_class(),
                  expected);
    }
    // A span too large for the cell itself moves into labels of their own.
    EXPECT_EQ(BrailleCell::from_mask(1, "space", Span(0, std::int64_t{1} << 30)).role_class(),
              RoleClass::space);
    for (const std::string& sentinel : SENTINEL_ROLES) {
        EXPECT_EQ(role_class_of(sentinel), RoleClass::sentinel) << sentinel;
    }
    EXPECT_EQ(BLANK_CELL.role_class(), RoleClass::space);
    EXPECT_EQ(LINE_BREAK_CELL.role_class(), RoleClass::line_break);
    EXPECT_EQ(HANG_OPEN_CELL.role_class(), RoleClass::sentinel);
    EXPECT_EQ(BrailleCell().role_class(), RoleClass::none);
}

TEST(BrailleCellTest, LabelledCellsEqualCellsMadeFromStrings) {
    const std::int64_t big = std::int64_t{1} << 33;
    const std::vector<std::optional<Span>> spans = {
        std::nullopt, Span(0, 0), Span(3, 4), Span(big, big + 2), Span(0, std::int64_t{1} << 25)};
    const std::string long_text(100, 'a');  // too long for the shared pool
    for (const auto& span : spans) {
        for (const std::string& text : {std::string(), std::string("中"), long_text}) {
            const BrailleCell made = BrailleCell::labelled(0x15, "zh_final", span, text);
            const BrailleCell expected =
                BrailleCell::from_mask(0x15, std::string("zh_final"), span, text);
            EXPECT_EQ(made, expected);
            EXPECT_EQ(to_dict(made), to_dict(expected));
            EXPECT_EQ(std::hash<BrailleCell>()(made), std::hash<BrailleCell>()(expected));
            // Another cell of the same character: its dots, the rest shared.
            const BrailleCell next = made.with_mask(0x80);
            EXPECT_EQ(next, BrailleCell::from_mask(0x80, std::string("zh_final"), span, text));
            EXPECT_EQ(next.dots(), (std::vector<int>{8}));
            EXPECT_EQ(made.dots(), (std::vector<int>{1, 3, 5}));
        }
    }
    // Roles as views are classed as the strings are.
    EXPECT_EQ(BrailleCell::labelled(0, "space", Span(1, 1), "").role_class(), RoleClass::space);
}

// The cells of one character share its labels across roles: a cell made
// from another by its role and dots equals the cell made from scratch, for
// spans in the cell's fields and beyond them, texts shared and too long to
// share, and a first cell whose role is outside the set.
TEST(BrailleCellTest, CellsOfOneCharacterTakeOtherRolesAndDots) {
    const std::int64_t big = std::int64_t{1} << 33;
    const std::vector<std::optional<Span>> spans = {
        std::nullopt, Span(0, 0), Span(3, 4), Span(big, big + 2), Span(0, std::int64_t{1} << 25)};
    const std::string long_text(100, 'a');
    for (const auto& span : spans) {
        for (const std::string& text : {std::string(), std::string("中"), long_text}) {
            const BrailleCell initial =
                BrailleCell::labelled(0x15, CellRole::zh_initial, span, text);
            const BrailleCell custom = BrailleCell::labelled(0x15, "my_plugin_role", span, text);
            for (const BrailleCell& first : {initial, custom}) {
                for (const CellRole role : {CellRole::zh_final, CellRole::zh_tone,
                                            CellRole::zh_initial, CellRole::none}) {
                    const BrailleCell made = first.with_role_and_mask(role, 0x82);
                    const BrailleCell expected = BrailleCell::labelled(0x82, role, span, text);
                    EXPECT_EQ(made, expected);
                    EXPECT_EQ(made.role_id(), role);
                    EXPECT_EQ(made.dots(), (std::vector<int>{2, 8}));
                    EXPECT_EQ(made.source_span(), span);
                    EXPECT_EQ(made.source_text(), text);
                    EXPECT_EQ(to_dict(made), to_dict(expected));
                    EXPECT_EQ(std::hash<BrailleCell>()(made), std::hash<BrailleCell>()(expected));
                }
            }
            // The first cell is left as it was.
            EXPECT_EQ(initial, BrailleCell::labelled(0x15, CellRole::zh_initial, span, text));
        }
    }
}

// A cell whose span is moved equals the cell made with the moved span: within
// the cell's fields, out of them (a far start, a long span) and back into
// them, for roles of the set and outside it, and a cell without a span stays.
TEST(BrailleCellTest, CellsMovedAlongEqualCellsMadeThere) {
    const std::int64_t far = std::int64_t{1} << 33;
    const std::int64_t edge = (std::int64_t{1} << 32) - 3;
    const std::int64_t wide = std::int64_t{1} << 20;
    struct Case {
        Span span;
        std::int64_t offset;
    };
    const std::vector<Case> cases = {
        {Span(0, 1), 0},
        {Span(0, 1), 7},
        {Span(5, 6), -5},
        {Span(2, 2), 40},
        {Span(0, 1), edge},
        {Span(0, 1), far},
        {Span(far, far + 1), -far},
        {Span(far, far + 2), 3},
        {Span(0, wide), 9},
        {Span(1, 3), edge - 1},
    };
    const std::string long_text(100, 'a');
    for (const auto& [span, offset] : cases) {
        const Span moved(span.start() + offset, span.end() + offset);
        // The same cells appended in place, after a cell already there and
        // beside one without a span, come out as with_span_moved makes them.
        std::vector<BrailleCell> kept;
        std::vector<BrailleCell> expected_all = {BrailleCell::from_mask(0x01)};
        for (const std::string& text : {std::string(), std::string("中"), long_text}) {
            for (const std::string role : {"zh_final", "my_plugin_role"}) {
                const BrailleCell cell = BrailleCell::labelled(0x15, role, span, text);
                const BrailleCell made = cell.with_span_moved(offset);
                const BrailleCell expected =
                    BrailleCell::from_mask(0x15, std::string(role), moved, text);
                EXPECT_EQ(made, expected) << span.to_string() << " by " << offset;
                EXPECT_EQ(made.source_span(), moved);
                EXPECT_EQ(to_dict(made), to_dict(expected));
                // The cell moved from is left as it was.
                EXPECT_EQ(cell.source_span(), span);
                kept.push_back(cell);
                expected_all.push_back(expected);
                kept.push_back(BrailleCell::labelled(0x03, role, std::nullopt, text));
                expected_all.push_back(kept.back());
            }
        }
        std::vector<BrailleCell> out = {BrailleCell::from_mask(0x01)};
        BrailleCell::append_moved(out, kept, offset);
        ASSERT_EQ(out.size(), expected_all.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i], expected_all[i]) << span.to_string() << " by " << offset << " #" << i;
            EXPECT_EQ(out[i].source_span(), expected_all[i].source_span());
            EXPECT_EQ(to_dict(out[i]), to_dict(expected_all[i]));
        }
        EXPECT_EQ(kept[0].source_span(), span);
    }
    const BrailleCell spanless = BrailleCell::labelled(0x15, CellRole::zh_tone, std::nullopt, "中");
    EXPECT_EQ(spanless.with_span_moved(12), spanless);
    EXPECT_FALSE(spanless.with_span_moved(12).has_source_span());
}

// A cell given another span equals the cell made with that span: within the
// cell's fields, out of them (a far start, a long span), from a cell whose
// labels hold its span, back into the fields, and with no span at all; for
// roles of the set and outside it, texts of the pool and past it. Appending
// it in place writes the same cell after the cells already there.
TEST(BrailleCellTest, CellsGivenASpanEqualCellsMadeWithIt) {
    const std::int64_t far = std::int64_t{1} << 33;
    const std::int64_t edge = (std::int64_t{1} << 32) - 3;
    const std::int64_t wide = std::int64_t{1} << 16;
    const std::vector<std::optional<Span>> spans = {
        std::nullopt,      Span(0, 0),         Span(7, 7),           Span(3, 4),
        Span(0, wide - 1), Span(0, wide),      Span(edge, edge + 1), Span(edge + 1, edge + 1),
        Span(far, far),    Span(far, far + 2),
    };
    const std::string long_text(100, 'a');
    for (const std::optional<Span>& from : spans) {
        for (const std::string& text :
             {std::string(), std::string(" "), std::string("\U00020000"), long_text}) {
            for (const std::string role : {"space", "my_plugin_role"}) {
                const BrailleCell model = BrailleCell::from_mask(0x09, role, from, text);
                for (const std::optional<Span>& span : spans) {
                    const BrailleCell expected = BrailleCell::from_mask(0x09, role, span, text);
                    const BrailleCell made = model.with_span(span);
                    EXPECT_EQ(made, expected);
                    EXPECT_EQ(made.source_span(), span);
                    EXPECT_EQ(to_dict(made), to_dict(expected));
                    std::vector<BrailleCell> out = {BrailleCell::from_mask(0x01)};
                    BrailleCell::append_with_span(out, model, span);
                    ASSERT_EQ(out.size(), 2U);
                    EXPECT_EQ(out[1], expected);
                    EXPECT_EQ(out[1].source_span(), span);
                    EXPECT_EQ(out[1].role(), expected.role());
                    EXPECT_EQ(out[1].source_text(), expected.source_text());
                    // The model is left as it was.
                    EXPECT_EQ(model.source_span(), from);
                }
            }
        }
    }
}

// A plan says every cell is spanned exactly when each cell of its list has a
// span (in the cell's fields or its labels), and so then does every copy.
TEST(BrailleCellTest, APlanKnowsWhetherEveryCellIsSpanned) {
    const std::int64_t far = std::int64_t{1} << 33;
    const std::string long_text(100, 'a');
    const BrailleCell near = BrailleCell::labelled(0x15, CellRole::zh_final, Span(2, 3), "中");
    const BrailleCell in_labels =
        BrailleCell::labelled(0x15, CellRole::zh_final, Span(far, far + 1), "中");
    const BrailleCell counted =
        BrailleCell::labelled(0x03, CellRole::zh_tone, Span(0, 1), long_text);
    const BrailleCell spanless = BrailleCell::labelled(0x03, CellRole::zh_tone, std::nullopt, "中");
    const std::vector<std::vector<BrailleCell>> lists = {
        {}, {near}, {near, in_labels, counted}, {near, spanless}, {spanless}, {in_labels, spanless},
    };
    for (const auto& cells : lists) {
        bool every = true;
        for (const BrailleCell& cell : cells) every = every && cell.has_source_span();
        const BrailleCell::CopyPlan plan(cells);
        EXPECT_EQ(plan.every_cell_spanned(), every) << cells.size();
        for (const std::int64_t offset : {std::int64_t{0}, std::int64_t{5}, far}) {
            std::vector<BrailleCell> out;
            BrailleCell::append_moved(out, cells, offset, plan);
            ASSERT_EQ(out.size(), cells.size());
            if (plan.every_cell_spanned()) {
                for (const BrailleCell& cell : out) EXPECT_TRUE(cell.has_source_span());
            }
        }
    }
}

// A list of cells copied by its plan comes out as the general append_moved
// writes it, whether the plan lets the fields be written (spans in the
// cells' fields, labels of the pool) or sends the list the general way (a
// span held in the labels, a label entry of its own, a move out of range),
// after cells already there and for an empty list.
TEST(BrailleCellTest, CellsCopiedByTheirPlanEqualTheGeneralCopy) {
    const std::int64_t far = std::int64_t{1} << 33;
    const std::int64_t edge = (std::int64_t{1} << 32) - 3;
    const std::string long_text(100, 'a');  // past the pool: its copies are counted
    const auto make = [](std::vector<Span> spans, const std::string& text) {
        std::vector<BrailleCell> cells;
        for (const Span& span : spans)
            cells.push_back(BrailleCell::labelled(0x15, CellRole::zh_final, span, text));
        cells.push_back(BrailleCell::labelled(0x03, CellRole::zh_tone, std::nullopt, text));
        cells.push_back(BrailleCell::labelled(0x24, "my_plugin_role",
                                              spans.empty() ? Span(1, 2) : spans.back(), text));
        return cells;
    };
    struct Case {
        std::vector<BrailleCell> cells;
        std::int64_t offset;
    };
    const std::vector<Case> cases = {
        {{}, 5},
        {{BrailleCell::from_mask(0x01)}, 7},
        {make({Span(0, 1), Span(1, 2), Span(2, 2)}, "\u4e2d"), 0},
        {make({Span(0, 1), Span(1, 2)}, "\u4e2d"), 40},
        {make({Span(0, 1), Span(3, 9)}, "\U00020000"), edge - 9},
        {make({Span(0, 1), Span(3, 9)}, ""), edge - 3},
        {make({Span(0, 1), Span(3, 9)}, ""), edge - 2},
        {make({Span(5, 6), Span(9, 10)}, "a"), -5},
        {make({Span(6, 7)}, "1"), -6},
        {make({Span(0, 1)}, long_text), 12},
        {make({Span(0, 1), Span(far, far + 1)}, "\u4e2d"), 3},
        {make({Span(0, std::int64_t{1} << 20)}, "\u4e2d"), 9},
        {make({Span(0, 1)}, "\u4e2d"), far},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const auto& [cells, offset] = cases[c];
        std::vector<BrailleCell> general = {BrailleCell::from_mask(0x01)};
        BrailleCell::append_moved(general, cells, offset);
        std::vector<BrailleCell> planned = {BrailleCell::from_mask(0x01)};
        const BrailleCell::CopyPlan plan(cells);
        BrailleCell::append_moved(planned, cells, offset, plan);
        // Twice over, as a kept word is copied again and again.
        BrailleCell::append_moved(general, cells, offset);
        BrailleCell::append_moved(planned, cells, offset, plan);
        ASSERT_EQ(planned.size(), general.size()) << "case " << c;
        for (std::size_t i = 0; i < planned.size(); ++i) {
            EXPECT_EQ(planned[i], general[i]) << "case " << c << " #" << i;
            EXPECT_EQ(planned[i].source_span(), general[i].source_span());
            EXPECT_EQ(to_dict(planned[i]), to_dict(general[i]));
        }
    }
    // The copies hold the labels whatever becomes of the list copied.
    std::vector<BrailleCell> out;
    {
        const std::vector<BrailleCell> cells = make({Span(0, 1)}, long_text);
        BrailleCell::append_moved(out, cells, 4, BrailleCell::CopyPlan(cells));
    }
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].source_text(), long_text);
    EXPECT_EQ(out[0].source_span(), Span(4, 5));
}

// Every role of the set: its number and its text stand for each other, the
// class read off the number is the class of the text, and a cell made from
// the number is the cell made from the text, whatever its span and text.
TEST(CellRoleTest, NumbersAndTextsOfTheSetStandForEachOther) {
    const std::int64_t big = std::int64_t{1} << 33;
    const std::vector<std::optional<Span>> spans = {std::nullopt, Span(2, 3), Span(0, 65535),
                                                    Span(0, 65536), Span(big, big + 1)};
    std::unordered_set<std::string> names;
    for (int value = 2; value < 256; ++value) {
        const auto role = static_cast<CellRole>(value);
        const std::string name(cell_role_name(role));
        if (name.empty()) break;
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_EQ(cell_role_of(name), role) << name;
        for (const auto& span : spans) {
            const BrailleCell made = BrailleCell::labelled(0x09, role, span, "中");
            const BrailleCell expected = BrailleCell::from_mask(0x09, name, span, "中");
            EXPECT_EQ(made, expected) << name;
            EXPECT_EQ(made.role(), name);
            EXPECT_EQ(made.role_id(), role);
            EXPECT_EQ(expected.role_id(), role);
            EXPECT_EQ(made.role_class(), role_class_of(name)) << name;
            EXPECT_EQ(made.source_span(), span);
            EXPECT_EQ(to_dict(made), to_dict(expected));
            EXPECT_EQ(kelvara::ir::braille_cell_from_dict(to_dict(made)), made);
            EXPECT_EQ(std::hash<BrailleCell>()(made), std::hash<BrailleCell>()(expected));
            EXPECT_EQ(made.with_mask(0x80).role(), name);
        }
    }
    // The backends' roles are all in the set, and the sentinels too.
    for (const char* name : {"space", "line_break", "punct", "unknown", "zh_initial", "zh_final",
                             "zh_tone", "zh_shorthand", "ja_kana", "latin_letter", "digit"}) {
        EXPECT_TRUE(names.contains(name)) << name;
    }
    for (const std::string& sentinel : SENTINEL_ROLES) EXPECT_TRUE(names.contains(sentinel));
    EXPECT_EQ(cell_role_name(CellRole::none), "");
    EXPECT_EQ(cell_role_name(CellRole::custom), "");
}

// A role outside the set is kept as its text, told apart from every role
// of the set and from no role at all, and read back as it was written.
TEST(CellRoleTest, RolesOutsideTheSetKeepTheirText) {
    for (const std::string role : {"", "Space", "spaces", "zh_initial ", "my_plugin_role"}) {
        EXPECT_EQ(cell_role_of(role), CellRole::custom) << role;
        const BrailleCell cell = BrailleCell::from_mask(1, role, Span(0, 1), "x");
        EXPECT_EQ(cell.role_id(), CellRole::custom);
        EXPECT_EQ(cell.role(), role);
        EXPECT_EQ(BrailleCell::labelled(1, role, Span(0, 1), "x"), cell);
        EXPECT_EQ(kelvara::ir::braille_cell_from_dict(to_dict(cell)), cell);
        EXPECT_NE(cell, BrailleCell::from_mask(1, std::nullopt, Span(0, 1), "x"));
        EXPECT_NE(cell, BrailleCell::from_mask(1, "space", Span(0, 1), "x"));
        EXPECT_EQ(cell.with_mask(2).role(), role);
    }
    const BrailleCell no_role = BrailleCell::labelled(1, CellRole::none, Span(0, 1), "x");
    EXPECT_FALSE(no_role.role());
    EXPECT_EQ(no_role, BrailleCell::from_mask(1, std::nullopt, Span(0, 1), "x"));
    EXPECT_EQ(BrailleCell::labelled(1, CellRole::none, Span(0, std::int64_t{1} << 20), "x"),
              BrailleCell::from_mask(1, std::nullopt, Span(0, std::int64_t{1} << 20), "x"));
}

// Labels are found again by their texts read a word or a few bytes at a
// time: texts of every length up to past two words, each changed at every
// position in turn (role and source text alike), are told apart, and the
// same texts made anew find the same labels.
TEST(BrailleCellTest, LabelsTellApartTextsThatDifferInOneByte) {
    for (std::size_t length = 1; length <= 40; ++length) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + i % 26));
        const BrailleCell base = BrailleCell::labelled(1, text, std::nullopt, text);
        EXPECT_EQ(base, BrailleCell::labelled(1, std::string(text), std::nullopt, text));
        EXPECT_EQ(base.role(), text);
        EXPECT_EQ(base.source_text(), text);
        for (std::size_t at = 0; at < length; ++at) {
            std::string changed = text;
            changed[at] = '#';
            const BrailleCell other_text = BrailleCell::labelled(1, text, std::nullopt, changed);
            const BrailleCell other_role = BrailleCell::labelled(1, changed, std::nullopt, text);
            EXPECT_NE(base, other_text) << length << " at " << at;
            EXPECT_NE(base, other_role) << length << " at " << at;
            EXPECT_EQ(other_text.source_text(), changed) << length << " at " << at;
            EXPECT_EQ(other_role.role(), changed) << length << " at " << at;
        }
    }
}

// Short labels are also found again by their bytes packed with their
// lengths: texts whose bytes pack alike in other lengths ("ab" and "abb",
// "abcd" and "abcdabcd"), an empty text and an absent one, and roles on both
// sides of the packed limits each keep their own labels, when first made and
// when found again.
TEST(BrailleCellTest, ShortLabelsKeepTheirOwnBytesAndLengths) {
    const std::vector<std::optional<std::string>> texts = {std::nullopt,
                                                           "",
                                                           "a",
                                                           "aa",
                                                           "aaa",
                                                           "ab",
                                                           "abb",
                                                           "abcd",
                                                           "abcdabcd",
                                                           "abcdbcd",
                                                           "abcdefgh",
                                                           "abcdefghi",
                                                           "中",
                                                           "中中",
                                                           "zh_final",
                                                           "zh_initial",
                                                           "zh_initialzh",
                                                           "zh_shorthand",
                                                           "zh_shorthandx",
                                                           "zh_shorthandxy",
                                                           "zh_shorthandxyz"};
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& role : texts) {
            for (const auto& text : texts) {
                const BrailleCell cell = BrailleCell::from_mask(1, role, std::nullopt, text);
                EXPECT_EQ(cell.role(), role) << pass;
                EXPECT_EQ(cell.source_text(), text) << pass;
                if (role && text) {
                    const BrailleCell viewed = BrailleCell::labelled(1, *role, std::nullopt, *text);
                    EXPECT_EQ(viewed.role(), role) << pass;
                    EXPECT_EQ(viewed.source_text(), text) << pass;
                    EXPECT_EQ(viewed, cell);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Containers: writing

TEST(BrailleSequenceTest, ExtendAppendsFromASequenceOrAList) {
    const std::vector<BrailleCell> cells{BrailleCell({1}), BrailleCell({2})};
    BrailleSequence from_list;
    from_list.append(BrailleCell({3}));
    BrailleSequence from_sequence = from_list;
    from_list.extend(cells);
    from_sequence.extend(BrailleSequence{cells});
    EXPECT_EQ(from_list, from_sequence);
    EXPECT_EQ(from_list.size(), 3u);
    EXPECT_EQ(from_list.cells.back(), BrailleCell({2}));
}

TEST(BrailleSequenceTest, ExtendingBySelfDoubles) {
    BrailleSequence seq{{BrailleCell({1}), BrailleCell({2}), BrailleCell({3})}};
    seq.extend(seq);
    ASSERT_EQ(seq.size(), 6u);
    std::vector<int> firsts;
    for (const BrailleCell& cell : seq) firsts.push_back(cell.dots().front());
    EXPECT_EQ(firsts, (std::vector<int>{1, 2, 3, 1, 2, 3}));
}

TEST(BrailleSequenceTest, WritesAndReadsBack) {
    const BrailleSequence seq{{BrailleCell({1, 2}, "punct", Span(0, 1), "，"), BLANK_CELL}};
    EXPECT_EQ(to_dict(seq).dump(),
              R"({"type":"braille_sequence","cells":[{"dots":[1,2],"role":"punct",)"
              R"("source_span":[0,1],"source_text":"，"},{"dots":[],"role":"space"}]})");
    EXPECT_EQ(kelvara::ir::braille_sequence_from_dict(to_dict(seq)), seq);
    EXPECT_EQ(to_dict(BrailleSequence()).dump(), R"({"type":"braille_sequence","cells":[]})");
    EXPECT_EQ(
        kelvara::ir::braille_sequence_from_dict(Json::parse(R"({"type":"braille_sequence"})")),
        BrailleSequence());
}

TEST(BrailleBlockTest, DefaultBlockWritesTypeBlockTypeAndCells) {
    EXPECT_EQ(to_dict(BrailleBlock()).dump(),
              R"({"type":"braille_block","block_type":"paragraph","cells":[]})");
}

TEST(BrailleBlockTest, HeadingWritesOptionalKeysInOrder) {
    const BrailleBlock heading{"heading", {BrailleCell({1})}, "h1", 1, "center", std::nullopt};
    EXPECT_EQ(to_dict(heading).dump(),
              R"({"type":"braille_block","block_type":"heading","cells":[{"dots":[1]}],)"
              R"("id":"h1","heading_level":1,"align":"center"})");
    EXPECT_EQ(kelvara::ir::braille_block_from_dict(to_dict(heading)), heading);
}

// A block a quote holds carries how many quotes it stands in; a block in
// none writes no such key.
TEST(BrailleBlockTest, AQuotesBlockWritesItsDepthLast) {
    BrailleBlock item{"list_item", {BrailleCell({1})}, std::nullopt, std::nullopt, std::nullopt, 2};
    EXPECT_EQ(to_dict(item).dump(),
              R"({"type":"braille_block","block_type":"list_item","cells":[{"dots":[1]}],)"
              R"("quote_depth":2})");
    EXPECT_EQ(kelvara::ir::braille_block_from_dict(to_dict(item)), item);
}

TEST(BrailleBlockTest, ReadingFillsDefaultsAndAcceptsAnyVocabulary) {
    EXPECT_EQ(kelvara::ir::braille_block_from_dict(Json::parse(R"({"type": "braille_block"})")),
              BrailleBlock());
    const BrailleBlock odd = kelvara::ir::braille_block_from_dict(Json::parse(
        R"({"type": "braille_block", "block_type": "whatever", "align": "justify",
            "heading_level": -3, "id": null, "extra": {"ignored": true}})"));
    EXPECT_EQ(odd.block_type, "whatever");
    EXPECT_EQ(odd.align, "justify");
    EXPECT_EQ(odd.heading_level, -3);
    EXPECT_FALSE(odd.id);
}

TEST(BrailleDocumentTest, DefaultDocumentWritesEmptyMetadataAndBlocks) {
    EXPECT_EQ(to_dict(BrailleDocument()).dump(),
              R"({"type":"braille_document","metadata":{},"blocks":[]})");
    EXPECT_EQ(
        kelvara::ir::braille_document_from_dict(Json::parse(R"({"type": "braille_document"})")),
        BrailleDocument());
}

TEST(BrailleDocumentTest, WrittenMetadataIsACopy) {
    BrailleDocument doc;
    doc.metadata.get()["title"] = "t";
    Json written = to_dict(doc);
    written["metadata"]["added"] = 1;
    written["metadata"].erase("title");
    EXPECT_EQ(*doc.metadata, Json::parse(R"({"title": "t"})"));
}

TEST(BrailleDocumentTest, ReadMetadataSharesNothingWithThePayload) {
    Json payload = Json::parse(R"({"type": "braille_document", "metadata": {"a": [1]}})");
    const BrailleDocument doc = kelvara::ir::braille_document_from_dict(payload);
    payload["metadata"]["a"].push_back(2);
    EXPECT_EQ(*doc.metadata, Json::parse(R"({"a": [1]})"));
}

TEST(BrailleDocumentTest, NonObjectMetadataIsNotWritten) {
    BrailleDocument doc;
    doc.metadata = Json::array();
    EXPECT_EQ(message_of<ValueError>([&] { to_dict(doc); }),
              "braille document metadata must be an object, got list");
}

TEST(BrailleDocumentTest, MetadataKeyOrderDoesNotAffectEquality) {
    BrailleDocument a;
    BrailleDocument b;
    a.metadata = Json::parse(R"({"x": 1, "y": 2})");
    b.metadata = Json::parse(R"({"y": 2, "x": 1})");
    EXPECT_EQ(a, b);
    b.metadata.get()["y"] = 3;
    EXPECT_NE(a, b);
}

TEST(BrailleDocumentTest, FixtureRoundTripsExactly) {
    const Json file = kelvara_test::ir_fixture("braille/document.json");
    const BrailleDocument doc = kelvara::ir::braille_document_from_dict(file);
    ASSERT_EQ(doc.blocks.size(), 3u);
    EXPECT_EQ(doc.blocks[0].heading_level, 1);
    EXPECT_EQ(doc.blocks[2].heading_level, 0);
    EXPECT_EQ(doc.blocks[2].cells[0].role(), "");
    EXPECT_EQ(to_dict(doc).dump(), file.dump());
    EXPECT_EQ(kelvara::ir::braille_document_from_dict(to_dict(doc)), doc);
}

// ---------------------------------------------------------------------------
// Containers: reading refusals

enum class Loader { sequence, block, document };

struct ContainerCase {
    Loader loader;
    const char* payload;
    const char* message;
};

class BadContainerPayload : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(BadContainerPayload, IsRefusedNamingTheContainer) {
    const Json payload = Json::parse(GetParam().payload);
    const std::string message = message_of<ValueError>([&] {
        switch (GetParam().loader) {
            case Loader::sequence:
                kelvara::ir::braille_sequence_from_dict(payload);
                break;
            case Loader::block:
                kelvara::ir::braille_block_from_dict(payload);
                break;
            case Loader::document:
                kelvara::ir::braille_document_from_dict(payload);
                break;
        }
    });
    EXPECT_EQ(message, GetParam().message) << GetParam().payload;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadContainerPayload,
    ::testing::Values(
        // type tags keep the three loaders apart
        ContainerCase{Loader::document, R"({"type": "braille_sequence", "cells": []})",
                      "braille document payload must carry type 'braille_document', got "
                      "'braille_sequence'"},
        ContainerCase{Loader::document, R"({"metadata": {}, "blocks": []})",
                      "braille document payload must carry type 'braille_document', got None"},
        ContainerCase{Loader::document, "5", "braille document payload must be an object, got int"},
        ContainerCase{Loader::block, R"({"type": "braille_document"})",
                      "braille block payload must carry type 'braille_block', got "
                      "'braille_document'"},
        ContainerCase{Loader::sequence, R"({"type": "braille_block"})",
                      "braille sequence payload must carry type 'braille_sequence', got "
                      "'braille_block'"},
        ContainerCase{Loader::sequence, R"([{"dots": []}])",
                      "braille sequence payload must be an object, got list"},
        ContainerCase{Loader::sequence, R"({"type": null})",
                      "braille sequence payload must carry type 'braille_sequence', got None"},
        // container fields
        ContainerCase{Loader::document, R"({"type": "braille_document", "blocks": null})",
                      "braille document field 'blocks' must be a list, got NoneType"},
        ContainerCase{Loader::document, R"({"type": "braille_document", "blocks": {}})",
                      "braille document field 'blocks' must be a list, got dict"},
        ContainerCase{Loader::document, R"({"type": "braille_document", "metadata": []})",
                      "braille document field 'metadata' must be an object, got list"},
        ContainerCase{Loader::document, R"({"type": "braille_document", "metadata": null})",
                      "braille document field 'metadata' must be an object, got NoneType"},
        ContainerCase{Loader::sequence, R"({"type": "braille_sequence", "cells": null})",
                      "braille sequence field 'cells' must be a list, got NoneType"},
        ContainerCase{Loader::block, R"({"type": "braille_block", "cells": "⠁"})",
                      "braille block field 'cells' must be a list, got str"},
        // entries of "blocks" must be tagged block objects
        ContainerCase{
            Loader::document,
            R"({"type": "braille_document", "blocks": [{"block_type": "paragraph", "cells": []}]})",
            "braille block payload must carry type 'braille_block', got None"},
        ContainerCase{Loader::document, R"({"type": "braille_document", "blocks": [3]})",
                      "braille block payload must be an object, got int"},
        // block fields
        ContainerCase{Loader::block, R"({"type": "braille_block", "block_type": null})",
                      "braille block field 'block_type' must be str, got NoneType"},
        ContainerCase{Loader::block, R"({"type": "braille_block", "block_type": 1})",
                      "braille block field 'block_type' must be str, got int"},
        ContainerCase{Loader::block, R"({"type": "braille_block", "id": 5})",
                      "braille block field 'id' must be str or null, got int"},
        ContainerCase{Loader::block, R"({"type": "braille_block", "heading_level": true})",
                      "braille block field 'heading_level' must be int or null, got a bool (True)"},
        ContainerCase{Loader::block, R"({"type": "braille_block", "heading_level": "2"})",
                      "braille block field 'heading_level' must be int or null, got str"},
        ContainerCase{Loader::block, R"({"type": "braille_block", "quote_depth": "2"})",
                      "braille block field 'quote_depth' must be int or null, got str"},
        ContainerCase{Loader::block, R"({"type": "braille_block", "heading_level": 2.0})",
                      "braille block field 'heading_level' must be int or null, got float"},
        ContainerCase{Loader::block,
                      R"({"type": "braille_block", "heading_level": 18446744073709551615})",
                      "braille block field 'heading_level' is out of range, got "
                      "18446744073709551615"},
        ContainerCase{Loader::block, R"({"type": "braille_block", "align": false})",
                      "braille block field 'align' must be str or null, got a bool (False)"},
        // check order inside a block: cells before the stamped fields
        ContainerCase{Loader::block,
                      R"({"type": "braille_block", "block_type": 1, "cells": [{"dots": [0]}]})",
                      "invalid dot 0; must be 1..8"},
        ContainerCase{Loader::block, R"({"type": "braille_block", "id": 5, "align": 6})",
                      "braille block field 'id' must be str or null, got int"},
        // the first bad cell of the first bad block stops the whole document
        ContainerCase{Loader::document,
                      R"({"type": "braille_document", "blocks": [
                           {"type": "braille_block", "cells": [{"dots": [1]}, {"dots": [true]}]},
                           {"type": "braille_block", "cells": [{"dots": [2, 2]}]}]})",
                      "invalid dot True in (True,): dot positions must be integers 1..8, not bool"},
        ContainerCase{Loader::sequence,
                      R"({"type": "braille_sequence", "cells": [{"dots": [1]}, 7]})",
                      "braille cell payload must be an object, got int"}));

// ---------------------------------------------------------------------------
// Whole documents

BrailleBlock block_of(std::vector<BrailleCell> cells) {
    BrailleBlock block;
    block.cells = std::move(cells);
    return block;
}

TEST(BrailleDocumentTest, AllCellsFlattensBlocksInOrder) {
    BrailleDocument doc;
    doc.blocks = {block_of({BrailleCell({1}), BrailleCell({2})}), block_of({}),
                  block_of({BrailleCell({3}), BrailleCell({4}), BrailleCell({5})})};
    const std::vector<BrailleCell> cells = doc.all_cells();
    ASSERT_EQ(cells.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(cells[i], BrailleCell({i + 1}));
    EXPECT_EQ(doc.blocks[0].cells.size(), 2u);
}

TEST(BrailleDocumentTest, TraceabilityReportsEverySpanlessCell) {
    BrailleDocument doc;
    doc.blocks = {block_of({BrailleCell({1}, "x", Span(0, 1)), blank_cell(Span(1, 1))}),
                  block_of({BrailleCell({2}), BrailleCell({3}, "y", Span(0, 1))})};
    EXPECT_EQ(doc.validate_traceability(), (std::vector<CellPosition>{{1, 0}}));

    // No role is exempt: the span-less constants count like any other cell.
    doc.blocks.push_back(block_of({BLANK_CELL, line_break_cell(Span(0, 0)), LINE_BREAK_CELL}));
    EXPECT_EQ(doc.validate_traceability(), (std::vector<CellPosition>{{1, 0}, {2, 0}, {2, 2}}));

    doc.blocks = {block_of({BrailleCell({1}, "x", Span(0, 1))}), block_of({})};
    EXPECT_TRUE(doc.validate_traceability().empty());
}

}  // namespace
}  // namespace kelvara::ir
