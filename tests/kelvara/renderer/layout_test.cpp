#include "kelvara/renderer/layout.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "kelvara/renderer/music_scheme.hpp"
#include "kelvara/renderer/registry.hpp"
#include "kelvara/renderer/renderer_test_support.hpp"
#include "support/error_message.hpp"

namespace kr = kelvara::renderer;
namespace ir = kelvara::ir;
using kelvara_test::content;
using kelvara_test::role_cell;
using kelvara_test::space;

namespace {

void append(std::vector<ir::BrailleCell>& to, const std::vector<ir::BrailleCell>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

std::vector<std::size_t> sizes(const kr::DisplayLines& lines) {
    std::vector<std::size_t> out;
    for (const auto& line : lines) out.push_back(line.size());
    return out;
}

bool is_blank_line(const kr::DisplayLine& line) {
    return line.size() == 1 && line[0].get() == &ir::BLANK_CELL;
}

std::size_t leading_blanks(const kr::DisplayLine& line) {
    std::size_t n = 0;
    while (n < line.size() && line[n].get() == &ir::BLANK_CELL) ++n;
    return n;
}

ir::BrailleBlock block(std::string type, std::vector<ir::BrailleCell> cells) {
    ir::BrailleBlock b;
    b.block_type = std::move(type);
    b.cells = std::move(cells);
    return b;
}

// Two words of `len` one-cell atoms.
std::vector<ir::BrailleCell> two_words(std::size_t len) {
    auto cells = kelvara_test::distinct_atoms(len);
    cells.push_back(space());
    const auto second = kelvara_test::distinct_atoms(len, 100);
    cells.insert(cells.end(), second.begin(), second.end());
    return cells;
}

TEST(LayoutOptions, DefaultsAreThoseOfTheLayout) {
    const kr::LayoutOptions o;
    EXPECT_EQ(o.line_width, 40);
    EXPECT_EQ(o.page_height, std::nullopt);
    EXPECT_FALSE(o.show_page_numbers);
    EXPECT_EQ(o.page_number_position, "top-right");
    EXPECT_EQ(o.paragraph_indent, 2);
    EXPECT_EQ(o.heading_blank_before, 1);
    EXPECT_EQ(o.heading_blank_after, 1);
    EXPECT_TRUE(o.heading_center_level_1);
    EXPECT_EQ(o.list_hanging_indent, 2);
    EXPECT_EQ(o.quote_indent, 2);
    EXPECT_EQ(o.footnote_hanging_indent, 2);
    EXPECT_EQ(o.continuation_hyphen, (std::vector<std::int64_t>{3, 6}));
    EXPECT_EQ(o.hang_region_indent, 2);
    EXPECT_EQ(o.table_runover_indent, 2);
    EXPECT_EQ(o.verbatim_block_types,
              (std::set<std::string, std::less<>>{"code_block", "table_row", "table"}));
    EXPECT_EQ(o.measure_break_roles,
              (std::set<std::string, std::less<>>{"music_part_sep", "music_measure_sep"}));
    EXPECT_EQ(o.music_scheme, "single_line");
    EXPECT_EQ(o.score_blank_before, 1);
    EXPECT_EQ(o.score_blank_after, 1);
    EXPECT_EQ(o.music_block_blank_before, 0);
    EXPECT_EQ(o.music_block_blank_after, 0);
}

TEST(LayoutRenderer, RenderersOwnTheirOptions) {
    kr::LayoutRenderer a;
    const kr::LayoutRenderer b;
    a.options.line_width = 20;
    EXPECT_EQ(b.options.line_width, 40);
    EXPECT_EQ(a.name(), "layout");
}

TEST(LayoutRenderer, FormatBrfGivesBytesAnythingElseText) {
    ir::BrailleSequence seq{{ir::BrailleCell({1})}};
    for (const std::string format : {"unicode", "BRF", "html", ""}) {
        const kr::LayoutRenderer r({}, format);
        const auto out = r.render(&seq);
        ASSERT_TRUE(std::holds_alternative<kelvara::core::RenderedText>(out)) << format;
        EXPECT_EQ(std::get<kelvara::core::RenderedText>(out).text, kr::mask_to_char(1));
    }
    const kr::LayoutRenderer brf({}, "brf");
    EXPECT_EQ(std::get<kelvara::core::RenderedBytes>(brf.render(&seq)).bytes, "A");
    const auto loaded = kr::load_layout();
    EXPECT_EQ(loaded->name(), "layout");
    EXPECT_TRUE(std::holds_alternative<kelvara::core::RenderedText>(loaded->render(&seq)));
}

TEST(BlockLayout, EmptyOrBlankBlocksLeaveNoLines) {
    const kr::LayoutRenderer r;
    for (const std::string type : {"paragraph", "heading", "list_item", "quote", "footnote",
                                   "code_block", "score", "music_block", "custom"}) {
        ir::BrailleBlock empty = block(type, {});
        empty.heading_level = 1;
        EXPECT_TRUE(r.lay_out_block(empty).empty()) << type;
    }
    EXPECT_TRUE(r.lay_out_block(block("paragraph", {space(), space()})).empty());
    EXPECT_TRUE(r.lay_out_block(block("heading", {space()})).empty());
}

TEST(BlockLayout, IndentsByBlockType) {
    struct Case {
        std::string type;
        std::size_t first;
        std::size_t continuation;
    };
    const std::vector<Case> cases = {
        {"paragraph", 2, 0}, {"custom", 2, 0},   {"list_item", 0, 2},
        {"quote", 2, 2},     {"footnote", 0, 2},
    };
    const kr::LayoutRenderer r;
    for (const Case& c : cases) {
        const ir::BrailleBlock b = block(c.type, two_words(25));
        const auto lines = r.lay_out_block(b);
        ASSERT_EQ(lines.size(), 2u) << c.type;
        EXPECT_EQ(leading_blanks(lines[0]), c.first) << c.type;
        EXPECT_EQ(leading_blanks(lines[1]), c.continuation) << c.type;
        EXPECT_EQ(lines[0][c.first].get(), &b.cells[0]) << c.type;
    }
}

// A block a quote holds is laid out as outside it, every line in by the
// quote's indent (2) once for each quote it stands in.
TEST(BlockLayout, ABlockInAQuoteStandsInByTheQuotesIndent) {
    struct Case {
        std::string type;
        std::int64_t depth;
        std::size_t first;
        std::size_t continuation;
    };
    const std::vector<Case> cases = {
        {"paragraph", 1, 4, 2}, {"list_item", 1, 2, 4}, {"list_item", 2, 4, 6},
        {"quote", 2, 4, 4},     {"footnote", 1, 2, 4},
    };
    const kr::LayoutRenderer r;
    for (const Case& c : cases) {
        ir::BrailleBlock b = block(c.type, two_words(20));
        b.quote_depth = c.depth;
        const auto lines = r.lay_out_block(b);
        ASSERT_EQ(lines.size(), 2u) << c.type << c.depth;
        EXPECT_EQ(leading_blanks(lines[0]), c.first) << c.type << c.depth;
        EXPECT_EQ(leading_blanks(lines[1]), c.continuation) << c.type << c.depth;
    }
    // Code keeps its rows, each in by the indent and broken within the
    // width that is left.
    auto cells = kelvara_test::distinct_atoms(3);
    cells.push_back(role_cell("line_break"));
    append(cells, kelvara_test::distinct_atoms(45, 10));
    ir::BrailleBlock code = block("code_block", cells);
    code.quote_depth = 1;
    const auto lines = r.lay_out_block(code);
    ASSERT_EQ(sizes(lines), (std::vector<std::size_t>{5, 40, 9}));
    for (const auto& line : lines) EXPECT_EQ(leading_blanks(line), 2u);
}

TEST(BlockLayout, ShortParagraphIsOneIndentedLine) {
    const kr::LayoutRenderer r;
    const auto cells = two_words(3);
    const auto lines = r.lay_out_block(block("paragraph", cells));
    ASSERT_EQ(sizes(lines), std::vector<std::size_t>{9});
    EXPECT_EQ(leading_blanks(lines[0]), 2u);
}

TEST(BlockLayout, HeadingsAreFramedAndLevelOneIsCentred) {
    const kr::LayoutRenderer r;
    ir::BrailleBlock h1 = block("heading", kelvara_test::distinct_atoms(7));
    h1.heading_level = 1;
    const auto lines1 = r.lay_out_block(h1);
    ASSERT_EQ(lines1.size(), 3u);
    EXPECT_TRUE(is_blank_line(lines1[0]));
    EXPECT_EQ(leading_blanks(lines1[1]), 16u);
    EXPECT_EQ(lines1[1].size(), 23u);
    EXPECT_TRUE(is_blank_line(lines1[2]));

    ir::BrailleBlock h2 = h1;
    h2.heading_level = 2;
    const auto lines2 = r.lay_out_block(h2);
    ASSERT_EQ(lines2.size(), 3u);
    EXPECT_EQ(leading_blanks(lines2[1]), 0u);

    ir::BrailleBlock left = h1;
    left.align = "left";
    EXPECT_EQ(leading_blanks(r.lay_out_block(left)[1]), 0u);

    kr::LayoutRenderer uncentred;
    uncentred.options.heading_center_level_1 = false;
    uncentred.options.heading_blank_before = 2;
    uncentred.options.heading_blank_after = 0;
    const auto lines3 = uncentred.lay_out_block(h1);
    EXPECT_EQ(sizes(lines3), (std::vector<std::size_t>{1, 1, 7}));
}

TEST(BlockLayout, AlignedParagraphDropsIndentsAndAlignsEveryLine) {
    const kr::LayoutRenderer r;
    ir::BrailleBlock p = block("paragraph", two_words(25));
    p.align = "center";
    const auto lines = r.lay_out_block(p);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(leading_blanks(lines[0]), 7u);  // (40 - 25) / 2
    EXPECT_EQ(leading_blanks(lines[1]), 7u);
    p.align = "right";
    EXPECT_EQ(leading_blanks(r.lay_out_block(p)[1]), 15u);
    p.align = "justify";
    EXPECT_EQ(leading_blanks(r.lay_out_block(p)[0]),
              2u);  // not acted on: keeps the paragraph indent
}

TEST(BlockLayout, AlignLinePadsOnTheLeftOnly) {
    const kr::LayoutRenderer r;
    const std::vector<ir::BrailleCell> cells = kelvara_test::distinct_atoms(45);
    auto line_of = [&](std::size_t n) {
        kr::DisplayLine line;
        for (std::size_t i = 0; i < n; ++i) line.push_back(kr::borrow(cells[i]));
        return line;
    };
    struct Case {
        std::size_t visible;
        std::string align;
        std::size_t pad;
    };
    const std::vector<Case> cases = {
        {7, "center", 16}, {8, "center", 16}, {39, "center", 0}, {10, "right", 30},
        {40, "right", 0},  {45, "center", 0}, {10, "left", 0},   {0, "right", 0},
    };
    for (const Case& c : cases) {
        const auto line = line_of(c.visible);
        const auto aligned = r.align_line(line, c.align);
        EXPECT_EQ(aligned.size(), c.visible + c.pad) << c.visible << c.align;
        EXPECT_EQ(leading_blanks(aligned), c.pad) << c.visible << c.align;
    }
    const kr::DisplayLine blanks{kr::blank_display_cell(), kr::blank_display_cell()};
    EXPECT_EQ(r.align_line(blanks, "right"), blanks);
}

TEST(BlockLayout, VerbatimBlocksSplitAtForcedBreaks) {
    const auto br = role_cell("line_break");
    const auto a = content(0x01, 0);
    const auto b = content(0x03, 1);
    struct Case {
        const char* name;
        std::vector<ir::BrailleCell> cells;
        std::vector<std::size_t> sizes;
    };
    const std::vector<Case> cases = {
        {"cell, break, cell", {a, br, b}, {1, 1}},
        {"ends with a break", {a, br}, {1}},
        {"starts with a break", {br, a}, {0, 1}},
        {"only breaks", {br, br}, {}},
        {"markers dropped",
         {role_cell("hang_open"), a, role_cell("cases_palette", 7), b, role_cell("hang_close")},
         {2}},
        {"a row as wide as the line stays whole", kelvara_test::distinct_atoms(40), {40}},
    };
    const kr::LayoutRenderer r;
    for (const std::string type : {"code_block", "table_row", "table"}) {
        for (const Case& c : cases) {
            EXPECT_EQ(sizes(r.lay_out_block(block(type, c.cells))), c.sizes)
                << type << ": " << c.name;
        }
    }
}

// Code and table rows wider than the line used to run past it, off the
// embossed page. They break after their last blank that fits, or at the
// width when there is none, keeping every cell: no hyphen. Code keeps no
// indent; a table row's runover lines are indented (the next test).
TEST(BlockLayout, VerbatimRowsWiderThanTheLineAreBrokenKeepingEveryCell) {
    const auto br = role_cell("line_break");
    std::vector<ir::BrailleCell> words = kelvara_test::distinct_atoms(6);
    words.push_back(space());
    append(words, kelvara_test::distinct_atoms(6, 100));
    words.push_back(space());
    append(words, kelvara_test::distinct_atoms(3, 200));
    std::vector<ir::BrailleCell> two_rows = kelvara_test::distinct_atoms(25);
    two_rows.push_back(br);
    append(two_rows, kelvara_test::distinct_atoms(3, 100));
    struct Case {
        const char* name;
        std::int64_t width;
        std::vector<ir::BrailleCell> cells;
        std::vector<std::size_t> sizes;
    };
    const std::vector<Case> cases = {
        {"no blank: cut at the width", 40, kelvara_test::distinct_atoms(90), {40, 40, 10}},
        {"after the last blank that fits", 10, words, {7, 10}},
        {"blank just past the width", 6, words, {6, 6, 5}},
        {"each row on its own", 10, two_rows, {10, 10, 5, 3}},
        {"width 1", 1, kelvara_test::distinct_atoms(3), {1, 1, 1}},
        {"width 0 breaks nothing", 0, kelvara_test::distinct_atoms(90), {90}},
    };
    for (const std::string type : {"code_block", "table"}) {
        for (const Case& c : cases) {
            kr::LayoutRenderer r;
            r.options.line_width = c.width;
            const ir::BrailleBlock b = block(type, c.cells);
            const auto lines = r.lay_out_block(b);
            EXPECT_EQ(sizes(lines), c.sizes) << type << ": " << c.name;
            // The pieces hold the source cells in order, and nothing else.
            std::vector<const ir::BrailleCell*> shown;
            for (const auto& line : lines) {
                for (const auto& cell : line) shown.push_back(cell.get());
            }
            std::vector<const ir::BrailleCell*> source;
            for (const auto& cell : b.cells) {
                if (cell.role() != std::optional<std::string>("line_break"))
                    source.push_back(&cell);
            }
            EXPECT_EQ(shown, source) << type << ": " << c.name;
        }
    }
}

// A table row broken over lines used to start every piece at the margin, so
// a new row could not be told from a continued one: the row starts at the
// margin and its runover lines are indented by `table_runover_indent`.
TEST(BlockLayout, TableRowRunoverLinesAreIndented) {
    const auto br = role_cell("line_break");
    std::vector<ir::BrailleCell> words = kelvara_test::distinct_atoms(6);
    words.push_back(space());
    append(words, kelvara_test::distinct_atoms(6, 100));
    words.push_back(space());
    append(words, kelvara_test::distinct_atoms(3, 200));
    std::vector<ir::BrailleCell> two_rows = kelvara_test::distinct_atoms(25);
    two_rows.push_back(br);
    append(two_rows, kelvara_test::distinct_atoms(3, 100));
    // Cells of a row are set apart by two blanks; a break between them
    // leaves no blank at the start of the runover line.
    std::vector<ir::BrailleCell> cells_apart = kelvara_test::distinct_atoms(5);
    cells_apart.push_back(space());
    cells_apart.push_back(space());
    append(cells_apart, kelvara_test::distinct_atoms(5, 100));
    struct Case {
        const char* name;
        std::int64_t width;
        std::int64_t indent;
        std::vector<ir::BrailleCell> cells;
        std::vector<std::size_t> sizes;
        std::vector<std::size_t> leading_blanks;
    };
    const std::vector<Case> cases = {
        {"no blank: cut at the width",
         40,
         2,
         kelvara_test::distinct_atoms(90),
         {40, 40, 14},
         {0, 2, 2}},
        {"after the last blank that fits", 10, 2, words, {7, 9, 5}, {0, 2, 2}},
        {"each row at the margin", 10, 2, two_rows, {10, 10, 9, 3}, {0, 2, 2, 0}},
        {"between two cells", 6, 2, cells_apart, {6, 6, 3}, {0, 2, 2}},
        {"another indent", 10, 4, kelvara_test::distinct_atoms(20), {10, 10, 8}, {0, 4, 4}},
        {"width 1 leaves no room for an indent",
         1,
         2,
         kelvara_test::distinct_atoms(3),
         {1, 1, 1},
         {0, 0, 0}},
        {"width 0 breaks nothing", 0, 2, kelvara_test::distinct_atoms(90), {90}, {0}},
    };
    for (const Case& c : cases) {
        kr::LayoutRenderer r;
        r.options.line_width = c.width;
        r.options.table_runover_indent = c.indent;
        const ir::BrailleBlock b = block("table_row", c.cells);
        const auto lines = r.lay_out_block(b);
        EXPECT_EQ(sizes(lines), c.sizes) << c.name;
        std::vector<std::size_t> leading;
        std::vector<const ir::BrailleCell*> shown;
        for (const auto& line : lines) {
            std::size_t blanks = 0;
            while (blanks < line.size() && line[blanks]->is_blank()) ++blanks;
            leading.push_back(blanks);
            for (const auto& cell : line) {
                if (!cell->is_blank()) shown.push_back(cell.get());
            }
        }
        EXPECT_EQ(leading, c.leading_blanks) << c.name;
        // Every cell that holds dots is shown once, in order.
        std::vector<const ir::BrailleCell*> source;
        for (const auto& cell : b.cells) {
            if (!cell.is_blank()) source.push_back(&cell);
        }
        EXPECT_EQ(shown, source) << c.name;
        if (c.width > 0) {
            for (const auto& line : lines) {
                EXPECT_LE(line.size(), static_cast<std::size_t>(c.width)) << c.name;
            }
        }
    }
}

class FixedScheme final : public kr::MusicLayoutScheme {
  public:
    explicit FixedScheme(std::size_t lines) : lines_(lines) {}
    std::string name() const override { return "fixed"; }
    kr::DisplayLines lay_out(const std::vector<ir::BrailleCell>& cells,
                             const kr::LayoutOptions& options) const override {
        seen_width = options.line_width;
        kr::DisplayLines out(lines_);
        for (auto& line : out) {
            for (const auto& cell : cells) line.push_back(kr::borrow(cell));
        }
        return out;
    }
    mutable std::int64_t seen_width = 0;

  private:
    std::size_t lines_;
};

TEST(BlockLayout, MusicGoesToTheNamedSchemeAndScoresAreFramed) {
    const auto scheme = std::make_shared<FixedScheme>(2);
    kr::register_music_scheme("fixed", scheme);
    kr::LayoutRenderer r;
    r.options.music_scheme = "fixed";
    r.options.line_width = 33;
    const auto cells = kelvara_test::distinct_atoms(3);
    EXPECT_EQ(sizes(r.lay_out_block(block("score", cells))),
              (std::vector<std::size_t>{1, 3, 3, 1}));
    EXPECT_EQ(scheme->seen_width, 33);
    EXPECT_EQ(sizes(r.lay_out_block(block("music_block", cells))),
              (std::vector<std::size_t>{3, 3}));
    kr::register_music_scheme("fixed", std::make_shared<FixedScheme>(0));
    EXPECT_TRUE(r.lay_out_block(block("score", cells)).empty());
    kr::unregister_music_scheme("fixed");
    // An unknown scheme falls back to "single_line".
    EXPECT_EQ(kr::get_scheme("fixed")->name(), "single_line");
    EXPECT_EQ(kr::get_scheme(std::nullopt)->name(), "single_line");
}

TEST(BlockLayout, StandInSingleLineSchemeKeepsRowsWithinTheWidth) {
    // While no scheme is registered as "single_line", the stand-in keeps each
    // row between forced breaks on one line and drops region markers; a row
    // wider than the line is broken like a verbatim row.
    const auto built_in = kr::get_scheme("single_line");
    kr::unregister_music_scheme("single_line");
    const kr::LayoutRenderer r;
    std::vector<ir::BrailleCell> cells = kelvara_test::distinct_atoms(45);
    cells.push_back(role_cell("line_break"));
    cells.push_back(role_cell("hang_open"));
    cells.push_back(content(0x01, 900));
    EXPECT_EQ(sizes(r.lay_out_block(block("score", cells))),
              (std::vector<std::size_t>{1, 40, 5, 1, 1}));
    // A measure separator that fits is where the row breaks.
    std::vector<ir::BrailleCell> measures = kelvara_test::distinct_atoms(30);
    measures.push_back(role_cell("music_measure_sep", 0x30));
    append(measures, kelvara_test::distinct_atoms(14, 100));
    EXPECT_EQ(sizes(r.lay_out_block(block("music_block", measures))),
              (std::vector<std::size_t>{31, 14}));
    kr::register_music_scheme("single_line", built_in);
}

TEST(LayoutRenderer, SequenceGetsNoIndentAndDocumentsConcatenateBlocks) {
    const kr::LayoutRenderer r;
    ir::BrailleSequence seq{kelvara_test::distinct_atoms(3)};
    EXPECT_EQ(sizes(r.lay_out(seq)), std::vector<std::size_t>{3});
    ir::BrailleDocument doc;
    ir::BrailleBlock h = block("heading", kelvara_test::distinct_atoms(2));
    h.heading_level = 2;
    doc.blocks = {h, h, block("paragraph", kelvara_test::distinct_atoms(2))};
    // Two consecutive headings: two blank lines between them.
    EXPECT_EQ(sizes(r.lay_out(doc)), (std::vector<std::size_t>{1, 2, 1, 1, 2, 1, 4}));
}

TEST(LayoutRenderer, LinesReferToTheSourceCells) {
    const kr::LayoutRenderer r;
    const ir::BrailleBlock b = block("list_item", two_words(30));
    const auto lines = r.lay_out_block(b);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0][0].get(), &b.cells[0]);
    EXPECT_EQ(lines[1][2].get(), &b.cells[31]);
}

TEST(LayoutRenderer, RendersPaginatedBrfWithPageNumbers) {
    // A level-1 heading of 4 cells, a paragraph of two 25-cell words, a
    // level-2 heading; width 40, 4 lines a page (3 of them for the stream),
    // numbers bottom-right.
    kr::LayoutRenderer r({}, "brf");
    r.options.page_height = 4;
    r.options.show_page_numbers = true;
    r.options.page_number_position = "bottom-right";
    ir::BrailleDocument doc;
    ir::BrailleBlock h1 = block("heading", kelvara_test::distinct_atoms(4));
    h1.heading_level = 1;
    ir::BrailleBlock h2 = block("heading", kelvara_test::distinct_atoms(2));
    h2.heading_level = 2;
    doc.blocks = {h1, block("paragraph", two_words(25)), h2};
    // Stream: blank, heading, blank | para 1, para 2, blank | heading, blank.
    const std::string expected =
        std::string(" \r\n") + std::string(18, ' ') + "AAAA\r\n \r\n" + std::string(38, ' ') +
        "#A\f" + "  " + std::string(25, 'A') + "\r\n" + std::string(25, 'A') + "\r\n \r\n" +
        std::string(38, ' ') + "#B\f" + "AA\r\n \r\n" + std::string(38, ' ') + "#C";
    EXPECT_EQ(std::get<kelvara::core::RenderedBytes>(r.render(&doc)).bytes, expected);
}

TEST(LayoutRenderer, OversizedCountsAreRefusedBeforeAnyLineIsBuilt) {
    // A centred heading at a width of 10^12 cells would pad with ~5 * 10^11
    // blanks; page numbers right-aligned at that width likewise.
    ir::BrailleDocument doc;
    ir::BrailleBlock h1 = block("heading", kelvara_test::distinct_atoms(4));
    h1.heading_level = 1;
    doc.blocks = {h1};
    kr::LayoutRenderer wide;
    wide.options.line_width = 1'000'000'000'000;
    EXPECT_EQ(kelvara_test::message_of<kelvara::core::ValueError>([&] { (void)wide.render(&doc); }),
              "layout option 'line_width' is 1000000000000; at most 1000000 is supported");
    kr::LayoutRenderer numbered({}, "brf");
    numbered.options.line_width = 1'000'000'000'000;
    numbered.options.page_height = 1;
    numbered.options.show_page_numbers = true;
    ir::BrailleSequence seq{{ir::BrailleCell({1})}};
    EXPECT_THROW((void)numbered.render(&seq), kelvara::core::ValueError);
    kr::LayoutRenderer spaced;
    spaced.options.heading_blank_after = 5'000'000'000;
    EXPECT_EQ(kelvara_test::message_of<kelvara::core::ValueError>(
                  [&] { (void)spaced.lay_out_block(h1); }),
              "layout option 'heading_blank_after' is 5000000000; at most 1000000 is supported");
    // The limit itself is accepted.
    kr::LayoutRenderer widest;
    widest.options.line_width = kr::MAX_LAYOUT_CELLS;
    EXPECT_EQ(widest.lay_out_block(h1).at(1).size(), 4u + (kr::MAX_LAYOUT_CELLS - 4) / 2);
}

// Negative counts used to pass the bounds check and overflow the padding
// of page numbers and alignment; they are refused like oversized ones.
TEST(LayoutRenderer, NegativeCountsAreRefused) {
    struct Case {
        const char* name;
        void (*set)(kr::LayoutOptions&);
    };
    const Case cases[] = {
        {"line_width", [](kr::LayoutOptions& o) { o.line_width = -1; }},
        {"paragraph_indent", [](kr::LayoutOptions& o) { o.paragraph_indent = -3; }},
        {"quote_indent",
         [](kr::LayoutOptions& o) { o.quote_indent = std::numeric_limits<std::int64_t>::min(); }},
        {"list_hanging_indent", [](kr::LayoutOptions& o) { o.list_hanging_indent = -1; }},
        {"heading_blank_before", [](kr::LayoutOptions& o) { o.heading_blank_before = -1; }},
        {"hang_region_indent", [](kr::LayoutOptions& o) { o.hang_region_indent = -2; }},
        {"table_runover_indent", [](kr::LayoutOptions& o) { o.table_runover_indent = -2; }},
        {"music_block_blank_after", [](kr::LayoutOptions& o) { o.music_block_blank_after = -1; }},
    };
    ir::BrailleDocument doc;
    doc.blocks = {block("paragraph", kelvara_test::distinct_atoms(3))};
    for (const Case& c : cases) {
        kr::LayoutRenderer r({}, "brf");
        c.set(r.options);
        r.options.page_height = 2;
        r.options.show_page_numbers = true;
        const std::string message =
            kelvara_test::message_of<kelvara::core::ValueError>([&] { (void)r.render(&doc); });
        EXPECT_EQ(message.substr(0, message.find(" is ")),
                  std::string("layout option '") + c.name + "'");
        EXPECT_NE(message.find("; it must be 0 or more"), std::string::npos) << message;
    }
    kr::LayoutRenderer minimum;
    minimum.options.line_width = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(kelvara_test::message_of<kelvara::core::ValueError>(
                  [&] { (void)minimum.lay_out_block(doc.blocks[0]); }),
              "layout option 'line_width' is -9223372036854775808; it must be 0 or more");
    // Zero stays meaningful: no wrapping, no indent, no blank lines.
    kr::LayoutRenderer zero;
    zero.options.line_width = 0;
    zero.options.paragraph_indent = 0;
    EXPECT_EQ(sizes(zero.lay_out_block(doc.blocks[0])), std::vector<std::size_t>{3});
}

// An indent as wide as the line used to leave lines of indent plus one cell:
// 3 cells at a width of 1 or 2. Every laid-out line now stays within the
// width, whatever the block type and indent.
TEST(BlockLayout, NarrowLinesNeverOutgrowTheWidth) {
    for (const std::int64_t width : {1, 2, 3}) {
        for (const std::string type :
             {"paragraph", "heading", "list_item", "quote", "footnote", "code_block"}) {
            kr::LayoutRenderer r;
            r.options.line_width = width;
            r.options.quote_indent = 5;
            for (const std::optional<std::int64_t> depth :
                 {std::optional<std::int64_t>(), std::optional<std::int64_t>(3)}) {
                ir::BrailleBlock b = block(type, two_words(4));
                b.heading_level = 1;
                b.quote_depth = depth;
                const auto lines = r.lay_out_block(b);
                std::size_t shown = 0;
                for (const auto& line : lines) {
                    EXPECT_LE(line.size(), static_cast<std::size_t>(width)) << type << " " << width;
                    for (const auto& cell : line) shown += cell->is_blank() ? 0 : 1;
                }
                // Nothing of the text is lost (hyphens come on top).
                EXPECT_GE(shown, 8u) << type << " " << width;
            }
        }
    }
}

// The backend writes a nested list item's depth as blanks before its
// marker. Wrapping dropped them as blanks at the start of a line, so on
// paper every level stood flush left.
TEST(BlockLayout, NestedListItemsKeepTheirIndentOnEveryLine) {
    std::vector<ir::BrailleCell> cells(4, ir::blank_cell(kelvara::core::Span(0, 0)));
    cells.push_back(kelvara_test::marker(0x3c));
    cells.push_back(space());
    append(cells, two_words(20));
    const ir::BrailleBlock nested = block("list_item", cells);
    const kr::LayoutRenderer r;
    const auto lines = r.lay_out_block(nested);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(leading_blanks(lines[0]), 4u);
    EXPECT_EQ(lines[0][4].get(), &nested.cells[4]);
    EXPECT_EQ(lines[0].size(), 4u + 2u + 20u);
    EXPECT_EQ(leading_blanks(lines[1]), 6u);  // nesting + hanging indent
    EXPECT_EQ(lines[1][6].get(), &nested.cells[27]);

    // Through the whole renderer, in paginated BRF too.
    ir::BrailleDocument doc;
    // Dots 3-4-6 are "+" in BRF.
    doc.blocks = {block("list_item", {kelvara_test::marker(0x2c), space(), content(1, 0)}),
                  block("list_item", {ir::blank_cell(kelvara::core::Span(0, 0)),
                                      ir::blank_cell(kelvara::core::Span(0, 0)),
                                      kelvara_test::marker(0x2c), space(), content(1, 1)})};
    kr::LayoutRenderer brf({}, "brf");
    brf.options.line_width = 10;
    brf.options.page_height = 5;
    EXPECT_EQ(std::get<kelvara::core::RenderedBytes>(brf.render(&doc)).bytes, "+ A\r\n  + A");
    // Deeper than the line allows, the indent stops one cell short of it.
    brf.options.line_width = 2;
    EXPECT_EQ(std::get<kelvara::core::RenderedBytes>(brf.render(&doc)).bytes,
              "+\r\n A\r\n +\r\n A");
}

TEST(LayoutRenderer, RegisteredUnderLayoutWithUnicodeOutput) {
    const auto renderer = kr::renderer_registry().get("layout");
    ir::BrailleDocument doc;
    doc.blocks = {block("paragraph", {ir::BrailleCell({1})})};
    EXPECT_EQ(std::get<kelvara::core::RenderedText>(renderer->render(&doc)).text,
              kr::mask_to_char(0) + kr::mask_to_char(0) + kr::mask_to_char(1));
}

}  // namespace
