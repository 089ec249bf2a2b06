#include "kelvara/renderer/math_regions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara/backend/math/struct_fixtures.hpp"
#include "kelvara/renderer/layout_options.hpp"
#include "kelvara/renderer/line_wrap.hpp"
#include "kelvara/renderer/renderer_test_support.hpp"

namespace kr = kelvara::renderer;
namespace ir = kelvara::ir;
using kelvara_test::content;
using kelvara_test::role_cell;

namespace {

TEST(RegionProbe, MultiRowWhenABreakComesBeforeTheClose) {
    struct Case {
        const char* name;
        std::vector<ir::BrailleCell> cells;
        bool expected;
    };
    const auto open = role_cell("hang_open");
    const auto close = role_cell("hang_close");
    const auto br = role_cell("line_break");
    const std::vector<Case> cases = {
        {"break inside", {open, content(1, 0), br, content(2, 1), close}, true},
        {"break after the close", {open, content(1, 0), content(2, 1), close, br}, false},
        {"break in a nested region",
         {open, role_cell("cases_open"), content(1, 0), br, content(2, 1), role_cell("cases_close"),
          close},
         true},
        {"nested close is not the outer close",
         {open, open, close, content(1, 0), br, close},
         true},
        {"never closed, break later", {open, content(1, 0), content(2, 1), br}, true},
        {"never closed, no break", {open, content(1, 0)}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kr::region_is_multiline(c.cells, 0), c.expected) << c.name;
}

struct Stamped {
    std::vector<ir::BrailleCell> palette_cells = {content(0x09, 100), content(0x12, 101),
                                                  content(0x24, 102)};
    kr::CasesRegion region(std::int64_t gutter, std::size_t first_line,
                           std::size_t palette_size = 3) const {
        kr::CasesRegion r{gutter, {}, first_line};
        for (std::size_t i = 0; i < palette_size; ++i)
            r.palette.push_back(kr::borrow(palette_cells[i % 3]));
        return r;
    }
};

kr::DisplayLines lines_of(const std::vector<ir::BrailleCell>& cells, std::size_t count,
                          std::size_t width) {
    kr::DisplayLines lines(count);
    for (auto& line : lines) {
        for (std::size_t i = 0; i < width; ++i) line.push_back(kr::borrow(cells[i % cells.size()]));
    }
    return lines;
}

std::vector<std::uint8_t> column_masks(const kr::DisplayLines& lines, std::size_t column) {
    std::vector<std::uint8_t> out;
    for (const auto& line : lines) out.push_back(line.at(column)->dot_mask());
    return out;
}

TEST(BraceStamp, SegmentsFollowThePhysicalLines) {
    const Stamped s;
    const std::vector<ir::BrailleCell> text = {content(0x3F, 0)};
    for (const auto& [count, expected] :
         std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>>{
             {1, {0x09}},
             {2, {0x09, 0x24}},
             {3, {0x09, 0x12, 0x24}},
             {4, {0x09, 0x12, 0x12, 0x24}}}) {
        kr::DisplayLines lines = lines_of(text, count, 4);
        kr::stamp_cases_segments(lines, s.region(1, 0));
        EXPECT_EQ(column_masks(lines, 1), expected) << count;
        // No other column changes.
        for (const auto& line : lines) {
            EXPECT_EQ(line[0].get(), &text[0]);
            EXPECT_EQ(line[2].get(), &text[0]);
        }
    }
}

TEST(BraceStamp, StampedCellsCopyDotsAndSpanWithTheirOwnRole) {
    const Stamped s;
    const std::vector<ir::BrailleCell> text = {content(0x3F, 0)};
    kr::DisplayLines lines = lines_of(text, 3, 2);
    kr::stamp_cases_segments(lines, s.region(0, 1));
    EXPECT_EQ(lines[0][0].get(), &text[0]);  // before first_line: untouched
    const ir::BrailleCell& top = *lines[1][0];
    EXPECT_EQ(top.role(), std::optional<std::string>("math_delim"));
    EXPECT_EQ(top.source_span(), s.palette_cells[0].source_span());
    EXPECT_EQ(top.source_text(), std::nullopt);
    EXPECT_EQ(top.dot_mask(), 0x09);
    EXPECT_EQ(lines[2][0]->dot_mask(), 0x24);
}

TEST(BraceStamp, ShortLinesArePaddedToTheGutter) {
    const Stamped s;
    kr::DisplayLines lines(2);
    kr::stamp_cases_segments(lines, s.region(3, 0));
    for (const auto& line : lines) {
        ASSERT_EQ(line.size(), 4u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(line[i].get(), &ir::BLANK_CELL);
    }
    EXPECT_EQ(lines[0][3]->dot_mask(), 0x09);
    EXPECT_EQ(lines[1][3]->dot_mask(), 0x24);
}

TEST(BraceStamp, PaletteOfOtherSizeLeavesLinesAlone) {
    const Stamped s;
    const std::vector<ir::BrailleCell> text = {content(0x3F, 0)};
    for (const std::size_t size : {0u, 2u, 4u}) {
        kr::DisplayLines lines = lines_of(text, 3, 2);
        const kr::DisplayLines before = lines;
        kr::stamp_cases_segments(lines, s.region(0, 0, size));
        EXPECT_EQ(lines, before) << size;
    }
}

// The math backend's cells for an equation system, laid out: every line of
// the system starts with the brace segment its position asks for, also the
// continuation line of a wrapped equation. Test profile segments: first
// 1347, middle 1357, last 1457 (dot 7 marks them).
TEST(BraceStamp, EquationSystemFromTheMathBackend) {
    namespace ms = kelvara_test::math_struct;
    const auto profile = ms::struct_profile();
    const ms::Translation t =
        ms::run(*profile,
                "<mrow><mo>{</mo><mtable>"
                "<mtr><mtd><mi>x</mi></mtd></mtr>"
                "<mtr><mtd><mi>x</mi><mo>+</mo><mi>y</mi><mo>+</mo><mi>z</mi><mo>+</mo><mi>x</mi>"
                "</mtd></mtr>"
                "<mtr><mtd><mi>z</mi></mtd></mtr>"
                "</mtable></mrow>");
    kr::LayoutOptions options;
    options.line_width = 12;
    const kr::DisplayLines lines = kr::wrap_block_cells(t.cells, 0, 0, options);
    // x; the long equation on two lines; z.
    ASSERT_EQ(lines.size(), 4u);
    const std::uint8_t first = 0x4D, middle = 0x55, last = 0x59;
    const std::vector<std::uint8_t> expected = {first, middle, middle, last};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_FALSE(lines[i].empty()) << i;
        EXPECT_EQ(lines[i][0]->dot_mask(), expected[i]) << i;
        EXPECT_EQ(lines[i][0]->role(), std::optional<std::string>("math_delim")) << i;
        EXPECT_LE(lines[i].size(), 12u) << i;
    }
    // The segment is followed by a blank, then the equation (x: letter sign 56, x 1346).
    ASSERT_GE(lines[0].size(), 4u);
    EXPECT_EQ(lines[0][1]->dot_mask(), 0);
    EXPECT_EQ(lines[0][2]->dot_mask(), 0x30);
    EXPECT_EQ(lines[0][3]->dot_mask(), 0x2D);
}

}  // namespace
