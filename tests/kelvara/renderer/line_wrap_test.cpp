#include "kelvara/renderer/line_wrap.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara/renderer/renderer_test_support.hpp"
#include "support/small_stack.hpp"

namespace kr = kelvara::renderer;
namespace ir = kelvara::ir;
using kelvara_test::content;
using kelvara_test::marker;
using kelvara_test::role_cell;
using kelvara_test::space;

namespace {

kr::DisplayLines wrap(const std::vector<ir::BrailleCell>& cells, std::int64_t first = 0,
                      std::int64_t cont = 0, const kr::LayoutOptions& options = {}) {
    return kr::wrap_block_cells(cells, first, cont, options);
}

std::vector<std::size_t> sizes(const kr::DisplayLines& lines) {
    std::vector<std::size_t> out;
    for (const auto& line : lines) out.push_back(line.size());
    return out;
}

bool ends_with_hyphen(const kr::DisplayLine& line) {
    return !line.empty() &&
           line.back()->role() == std::optional<std::string>("continuation_hyphen");
}

void append(std::vector<ir::BrailleCell>& to, const std::vector<ir::BrailleCell>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

TEST(LineWrap, NothingInNothingOut) { EXPECT_TRUE(wrap({}).empty()); }

TEST(LineWrap, WordsFillLinesGreedilyAndBreakAtBlanks) {
    // Three words of 15 one-cell atoms: two fit with their blank (31 cells), the third does not.
    std::vector<ir::BrailleCell> cells;
    for (int w = 0; w < 3; ++w) {
        if (w > 0) cells.push_back(space());
        append(cells, kelvara_test::distinct_atoms(15, w * 100));
    }
    const auto lines = wrap(cells);
    EXPECT_EQ(sizes(lines), (std::vector<std::size_t>{31, 15}));
    EXPECT_FALSE(ends_with_hyphen(lines[0]));
    EXPECT_FALSE(lines[0].back()->is_blank());
    EXPECT_EQ(lines[0][15].get(), &cells[15]);  // the blank between words is the source's own cell
}

TEST(LineWrap, BlanksAtTheStartAreDroppedAndBlankOnlyGivesOneEmptyLine) {
    const auto blank_only = wrap({space(), space(), space()});
    ASSERT_EQ(blank_only.size(), 1u);
    EXPECT_TRUE(blank_only[0].empty());
    const std::vector<ir::BrailleCell> cells = {space(), space(), content(1, 0)};
    const auto lines = wrap(cells);
    ASSERT_EQ(sizes(lines), std::vector<std::size_t>{1});
    EXPECT_EQ(lines[0][0].get(), &cells[2]);
}

TEST(LineWrap, LongWordsBreakBetweenAtomsWithAHyphen) {
    struct Case {
        const char* name;
        std::vector<ir::BrailleCell> cells;
        std::vector<std::size_t> sizes;  // hyphen included
        std::vector<bool> hyphens;
    };
    std::vector<ir::BrailleCell> forty_five = kelvara_test::one_atom(40, 0);
    append(forty_five, kelvara_test::one_atom(5, 1));
    std::vector<ir::BrailleCell> split_then_rest = kelvara_test::one_atom(70, 0);
    append(split_then_rest, kelvara_test::one_atom(35, 1));
    const std::vector<Case> cases = {
        {"50 one-cell atoms", kelvara_test::distinct_atoms(50), {40, 11}, {true, false}},
        {"atoms of 40 and 5", forty_five, {40, 5}, {false, false}},
        {"one 90-cell atom", kelvara_test::one_atom(90), {40, 40, 12}, {true, true, false}},
        {"rest after a split atom", split_then_rest, {40, 31, 35}, {true, false, false}},
    };
    for (const Case& c : cases) {
        const auto lines = wrap(c.cells);
        EXPECT_EQ(sizes(lines), c.sizes) << c.name;
        for (std::size_t i = 0; i < lines.size() && i < c.hyphens.size(); ++i) {
            EXPECT_EQ(ends_with_hyphen(lines[i]), c.hyphens[i]) << c.name << " line " << i;
        }
    }
}

// A number broken across lines used to go on with bare digits, which read
// as letters: its new line starts with its number sign again.
TEST(LineWrap, ABrokenNumberRepeatsItsNumberSign) {
    const std::uint8_t sign_dots = 0x3C;  // dots 3456
    // The number sign and `digits` digits, each digit its own atom.
    const auto number = [&](std::size_t digits, std::int64_t start) {
        std::vector<ir::BrailleCell> cells = {ir::BrailleCell::from_mask(
            sign_dots, std::string("number_sign"), kelvara::core::Span(start, start + 1))};
        for (std::size_t i = 0; i < digits; ++i) {
            const auto at = start + static_cast<std::int64_t>(i);
            cells.push_back(ir::BrailleCell::from_mask(0x01, std::string("digit"),
                                                       kelvara::core::Span(at, at + 1)));
        }
        return cells;
    };
    // A word of letters, then the number joined to it.
    std::vector<ir::BrailleCell> after_word = kelvara_test::distinct_atoms(4, 100);
    append(after_word, number(12, 0));
    struct Case {
        const char* name;
        std::vector<ir::BrailleCell> cells;
        std::int64_t width;
        std::vector<std::size_t> sizes;  // hyphen and repeated signs included
    };
    const std::vector<Case> cases = {
        {"two lines", number(15, 0), 10, {10, 8}},
        {"three lines", number(20, 0), 8, {8, 8, 8, 3}},
        {"letters before the number", after_word, 8, {8, 8, 5}},
        {"a number that fits moves whole", number(6, 0), 8, {7}},
    };
    for (const Case& c : cases) {
        kr::LayoutOptions options;
        options.line_width = c.width;
        const auto lines = wrap(c.cells, 0, 0, options);
        EXPECT_EQ(sizes(lines), c.sizes) << c.name;
        std::size_t digits_shown = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto& line = lines[i];
            ASSERT_FALSE(line.empty()) << c.name;
            std::size_t k = 0;
            while (k < line.size() && !line[k]->role().has_value()) ++k;
            // Every line that goes on with digits opens with the number sign.
            if (k < line.size() && line[k]->role() == std::optional<std::string>("digit")) {
                ADD_FAILURE() << c.name << ": line " << i << " starts with a bare digit";
            }
            for (const auto& cell : line) {
                if (cell->role() == std::optional<std::string>("digit")) ++digits_shown;
            }
        }
        std::size_t digits = 0;
        for (const auto& cell : c.cells) {
            if (cell.role() == std::optional<std::string>("digit")) ++digits;
        }
        EXPECT_EQ(digits_shown, digits) << c.name;
    }
}

TEST(LineWrap, TheHyphenIsOneSharedCellWithTheConfiguredDots) {
    const auto cells = kelvara_test::one_atom(90);
    const auto lines = wrap(cells);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].back().get(), lines[1].back().get());
    EXPECT_EQ(lines[0].back()->dot_mask(), 0x24);  // dots 3 and 6
    EXPECT_EQ(lines[0].back()->source_span(), std::nullopt);
}

TEST(LineWrap, WithoutAHyphenLinesUseTheFullWidth) {
    for (const auto& hyphen :
         {std::optional<std::vector<std::int64_t>>{},
          std::optional<std::vector<std::int64_t>>{std::vector<std::int64_t>{}}}) {
        kr::LayoutOptions options;
        options.continuation_hyphen = hyphen;
        const auto cells = kelvara_test::one_atom(90);
        const auto lines = wrap(cells, 0, 0, options);
        EXPECT_EQ(sizes(lines), (std::vector<std::size_t>{40, 40, 10}));
        for (const auto& line : lines) EXPECT_FALSE(ends_with_hyphen(line));
    }
}

TEST(LineWrap, AMarkerMovesWithTheAtomOnItsRight) {
    // 38 atoms, a marker with its atom, 5 more atoms: 45 cells in one word.
    std::vector<ir::BrailleCell> cells = kelvara_test::distinct_atoms(38);
    cells.push_back(marker(0x3C));
    cells.push_back(content(0x01, 500));
    append(cells, kelvara_test::distinct_atoms(5, 600));
    const auto lines = wrap(cells);
    ASSERT_EQ(sizes(lines), (std::vector<std::size_t>{39, 7}));
    EXPECT_TRUE(ends_with_hyphen(lines[0]));
    EXPECT_EQ(lines[1][0].get(), &cells[38]);
    EXPECT_EQ(lines[1][1].get(), &cells[39]);
}

TEST(LineWrap, ForcedBreaks) {
    const auto br = role_cell("line_break");
    EXPECT_EQ(sizes(wrap({content(1, 0), br})), std::vector<std::size_t>{1});
    EXPECT_EQ(sizes(wrap({content(1, 0), br, br, content(2, 1)})),
              (std::vector<std::size_t>{1, 0, 1}));
    // A continuation after a forced break takes the continuation indent.
    const auto lines = wrap({content(1, 0), br, content(2, 1)}, 0, 3);
    EXPECT_EQ(sizes(lines), (std::vector<std::size_t>{1, 4}));
}

TEST(LineWrap, MultiRowMatrixStartsItsOwnLineAndStacksRows) {
    // X, blank, E, hang open, P, break, Q, hang close.
    const std::vector<ir::BrailleCell> cells = {content(0x2D, 0), space(),
                                                content(0x11, 1), role_cell("hang_open"),
                                                content(0x0F, 2), role_cell("line_break"),
                                                content(0x1F, 3), role_cell("hang_close")};
    const auto lines = wrap(cells);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (kr::DisplayLine{kr::borrow(cells[0])}));
    ASSERT_EQ(lines[1].size(), 2u);
    EXPECT_EQ(lines[1][0].get(), &cells[2]);
    EXPECT_EQ(lines[1][1].get(), &cells[4]);
    ASSERT_EQ(lines[2].size(), 2u);
    EXPECT_EQ(lines[2][0].get(), &ir::BLANK_CELL);
    EXPECT_EQ(lines[2][1].get(), &cells[6]);
}

TEST(LineWrap, OneRowMatrixStaysInTheTextFlow) {
    const std::vector<ir::BrailleCell> cells = {content(0x2D, 0), space(),
                                                content(0x11, 1), role_cell("hang_open"),
                                                content(0x0F, 2), role_cell("hang_close"),
                                                content(0x01, 3)};
    const auto lines = wrap(cells);
    EXPECT_EQ(sizes(lines), std::vector<std::size_t>{5});
}

TEST(LineWrap, RegionRowsSpillTwoCellsPastTheRegionColumn) {
    // An operator, then a two-row matrix whose first row is longer than the
    // line; the region's column is where the operator ends (1).
    kr::LayoutOptions options;
    options.line_width = 10;
    std::vector<ir::BrailleCell> cells = {content(0x11, 0), role_cell("hang_open")};
    // Row 1: two words of 6 one-cell atoms; row 2: one cell.
    append(cells, kelvara_test::distinct_atoms(6, 10));
    cells.push_back(space());
    append(cells, kelvara_test::distinct_atoms(6, 20));
    cells.push_back(role_cell("line_break"));
    cells.push_back(content(0x01, 30));
    cells.push_back(role_cell("hang_close"));
    const auto lines = wrap(cells, 0, 0, options);
    // Line 1: operator + first word (column 1 holds the row start), then the
    // second word at column 1 + 2 = 3, then row 2 at column 1.
    EXPECT_EQ(sizes(lines), (std::vector<std::size_t>{7, 9, 2}));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[1][i].get(), &ir::BLANK_CELL);
    EXPECT_EQ(lines[2][0].get(), &ir::BLANK_CELL);
}

TEST(LineWrap, RegionOpeningPastTheWidthTakesTheRegionIndent) {
    kr::LayoutOptions options;
    options.line_width = 4;
    // Four cells fill the line; the one-row region opens at column 4.
    std::vector<ir::BrailleCell> cells = kelvara_test::distinct_atoms(4);
    cells.push_back(role_cell("hang_open"));
    cells.push_back(content(0x01, 10));
    cells.push_back(space());
    cells.push_back(content(0x01, 11));
    cells.push_back(space());
    append(cells, kelvara_test::distinct_atoms(3, 20));
    cells.push_back(role_cell("hang_close"));
    const auto lines = wrap(cells, 0, 0, options);
    // The region's column is min(2, width - 1) = 2; its overflow lines
    // continue at min(2 + 2, width - 1) = 3, one cell each.
    EXPECT_EQ(sizes(lines), (std::vector<std::size_t>{4, 4, 4, 4, 4, 4}));
    for (std::size_t row = 1; row < lines.size(); ++row) {
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[row][i].get(), &ir::BLANK_CELL) << row;
    }
    EXPECT_EQ(lines[1][3].get(), &cells[5]);
    EXPECT_EQ(lines[2][3].get(), &cells[7]);
}

// An indent at or past the width stops one cell short of it, so each line
// still takes a cell and none outgrows the width (it used to be the whole
// indent plus that cell).
TEST(LineWrap, IndentPastTheWidthIsCappedOneCellShortOfIt) {
    const auto short_word = kelvara_test::distinct_atoms(3);
    const auto lines = wrap(short_word, 0, 45);
    // First line holds all three (width 40); force a second word onto continuation lines.
    EXPECT_EQ(sizes(lines), std::vector<std::size_t>{3});
    std::vector<ir::BrailleCell> cells = kelvara_test::distinct_atoms(40);
    cells.push_back(space());
    append(cells, kelvara_test::distinct_atoms(3, 100));
    const auto wrapped = wrap(cells, 0, 45);
    EXPECT_EQ(sizes(wrapped), (std::vector<std::size_t>{40, 40, 40, 40}));
    for (std::size_t i = 1; i < wrapped.size(); ++i) {
        EXPECT_FALSE(ends_with_hyphen(wrapped[i]));
        EXPECT_EQ(wrapped[i][39].get(), &cells[40 + i]);
    }
    EXPECT_EQ(sizes(wrap(short_word, 1'000'000, 0)), (std::vector<std::size_t>{40, 2}));
}

TEST(LineWrap, ZeroWidthKeepsEveryCellOnOneLine) {
    kr::LayoutOptions options;
    options.line_width = 0;
    const std::vector<ir::BrailleCell> cells = {space(), content(1, 0), role_cell("line_break"),
                                                marker(2), role_cell("hang_open")};
    const auto lines = wrap(cells, 5, 5, options);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].size(), cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) EXPECT_EQ(lines[0][i].get(), &cells[i]);
}

// Equation systems: palette top 0x09, middle 0x12, bottom 0x24; each row
// opens with a provisional segment (0x3F) and a blank.
std::vector<ir::BrailleCell> system(const std::vector<std::size_t>& row_words,
                                    std::size_t word_len) {
    std::vector<ir::BrailleCell> cells = {role_cell("cases_open"), role_cell("cases_palette", 0x09),
                                          role_cell("cases_palette", 0x12),
                                          role_cell("cases_palette", 0x24)};
    std::int64_t span = 0;
    for (std::size_t r = 0; r < row_words.size(); ++r) {
        if (r > 0) cells.push_back(role_cell("line_break"));
        cells.push_back(ir::BrailleCell::from_mask(0x3F, std::string("math_delim"),
                                                   kelvara::core::Span(span, span + 1)));
        ++span;
        for (std::size_t w = 0; w < row_words[r]; ++w) {
            cells.push_back(space());
            append(cells, kelvara_test::distinct_atoms(word_len, span));
            span += static_cast<std::int64_t>(word_len);
        }
    }
    cells.push_back(role_cell("cases_close"));
    return cells;
}

std::vector<std::uint8_t> gutter_masks(const kr::DisplayLines& lines, std::size_t first,
                                       std::size_t gutter) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = first; i < lines.size(); ++i)
        out.push_back(lines[i].at(gutter)->dot_mask());
    return out;
}

TEST(LineWrap, EquationSystemBracesFollowWrappedLines) {
    kr::LayoutOptions options;
    options.line_width = 10;
    struct Case {
        const char* name;
        std::vector<std::size_t> row_words;
        std::vector<std::uint8_t> segments;
    };
    const std::vector<Case> cases = {
        {"two rows", {1, 1}, {0x09, 0x24}},
        {"three rows", {1, 1, 1}, {0x09, 0x12, 0x24}},
        {"first row wraps", {2, 1}, {0x09, 0x12, 0x24}},
        {"second row wraps", {1, 2}, {0x09, 0x12, 0x24}},
        {"one row", {1}, {0x09}},
    };
    for (const Case& c : cases) {
        const auto cells = system(c.row_words, 4);
        const auto lines = wrap(cells, 0, 0, options);
        EXPECT_EQ(gutter_masks(lines, 0, 0), c.segments) << c.name;
        for (const auto& line : lines) {
            EXPECT_EQ(line[0]->role(), std::optional<std::string>("math_delim")) << c.name;
        }
    }
}

TEST(LineWrap, EquationSystemAfterTextStartsANewLine) {
    std::vector<ir::BrailleCell> cells = {content(0x01, 900), space()};
    append(cells, system({1, 1}, 2));
    const auto lines = wrap(cells);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), 1u);
    EXPECT_EQ(gutter_masks(lines, 1, 0), (std::vector<std::uint8_t>{0x09, 0x24}));
    // At the start of a line no empty line is added.
    EXPECT_EQ(wrap(system({1, 1}, 2)).size(), 2u);
}

TEST(LineWrap, AWordWithoutBreakPointsWrapsIterativelyOnASmallStack) {
    kelvara_test::run_on_small_stack([] {
        kr::LayoutOptions options;
        options.line_width = 2;
        // Two-cell lines: one atom and the hyphen each, until the last two
        // atoms fit together.
        const auto cells = kelvara_test::distinct_atoms(kelvara_test::small_stack_depth);
        const auto lines = wrap(cells, 0, 0, options);
        ASSERT_EQ(lines.size(), kelvara_test::small_stack_depth - 1);
        EXPECT_TRUE(ends_with_hyphen(lines.front()));
        EXPECT_EQ(lines.back().size(), 2u);
        EXPECT_FALSE(ends_with_hyphen(lines.back()));
    });
}

}  // namespace
