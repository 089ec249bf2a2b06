#include "kelvara_ide/ui/mapping/braille_layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/renderer/layout.hpp"
#include "kelvara/renderer/layout_options.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/mapping/mapping.hpp"
#include "support/case_file.hpp"
#include "support/studio_scopes.hpp"

namespace {

namespace ir = kelvara::ir;
namespace core = kelvara::core;
using kelvara::renderer::LayoutOptions;
using namespace kelvara_ide::ui::mapping;

// U+2800 plus the mask, as UTF-8.
std::string ch(unsigned mask) {
    const char32_t cp = 0x2800 + mask;
    std::string out;
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
    return out;
}

std::string chars(std::initializer_list<unsigned> masks) {
    std::string out;
    for (const unsigned m : masks) out += ch(m);
    return out;
}

std::string repeat(const std::string& unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

ir::BrailleCell cell(unsigned mask, std::optional<core::Span> span = std::nullopt,
                     std::optional<std::string> role = std::nullopt) {
    return ir::BrailleCell::from_mask(static_cast<std::uint8_t>(mask), std::move(role), span,
                                      std::nullopt);
}

ir::BrailleBlock block_of(std::vector<ir::BrailleCell> cells, std::string type = "paragraph") {
    ir::BrailleBlock b;
    b.block_type = std::move(type);
    b.cells = std::move(cells);
    return b;
}

ir::BrailleDocument doc_of(std::vector<ir::BrailleBlock> blocks) {
    ir::BrailleDocument d;
    d.blocks = std::move(blocks);
    return d;
}

// No paragraph indent, so a paragraph's cells start at column 0.
LayoutOptions flat(std::int64_t width = 40) {
    LayoutOptions o;
    o.paragraph_indent = 0;
    o.line_width = width;
    return o;
}

// One one-cell paragraph per mask.
ir::BrailleDocument one_cell_paragraphs(std::initializer_list<unsigned> masks) {
    std::vector<ir::BrailleBlock> blocks;
    for (const unsigned m : masks) blocks.push_back(block_of({cell(m)}));
    return doc_of(std::move(blocks));
}

std::shared_ptr<const ir::TactileRaster> blank_raster(std::int64_t w, std::int64_t h) {
    return std::make_shared<const ir::TactileRaster>(w, h, 72.0, 50.0, 50.0);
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

using Locale = kelvara_test::ScopedLocale;

TEST(BrailleDisplay, NoBlocksGiveEmptyTextAndNoPositions) {
    const ir::BrailleDocument empty;
    EXPECT_EQ(build_braille_display_text(empty), "");
    EXPECT_TRUE(cell_char_positions(empty).empty());
    EXPECT_TRUE(braille_char_offsets(empty).empty());
    const CompactLayoutPtr layout = build_compact_braille_layout(empty);
    EXPECT_EQ(layout->n_blocks(), 0u);
    EXPECT_EQ(layout->n_position_blocks(), 0u);
    EXPECT_EQ(layout->display_text, "");
    const CompactLayoutPtr assembled = assemble_compact_layout({});
    EXPECT_EQ(assembled->n_blocks(), 0u);
    EXPECT_EQ(assembled->display_text, "");
}

TEST(BrailleDisplay, RowsJoinedAndEveryCellAtItsOffset) {
    const ir::BrailleDocument doc = doc_of({block_of({cell(0x01), cell(0x03), cell(0x09)}),
                                            block_of({cell(0x19), cell(0x11), cell(0x0B)})});
    EXPECT_EQ(build_braille_display_text(doc, flat()),
              chars({0x01, 0x03, 0x09}) + "\n" + chars({0x19, 0x11, 0x0B}));
    EXPECT_EQ(cell_char_positions(doc, flat()), (std::vector<Int32Array>{{0, 1, 2}, {4, 5, 6}}));
    EXPECT_EQ(braille_char_offsets(doc, flat()), (std::vector<std::int64_t>{0, 4}));
}

TEST(BrailleDisplay, BlockWithoutLinesOwnsOneEmptyRow) {
    const ir::BrailleDocument doc =
        doc_of({block_of({cell(0x01)}), block_of({}), block_of({cell(0x02)})});
    EXPECT_EQ(build_braille_display_text(doc, flat()), ch(0x01) + "\n\n" + ch(0x02));
    EXPECT_EQ(cell_char_positions(doc, flat()), (std::vector<Int32Array>{{0}, {}, {3}}));
    EXPECT_EQ(braille_char_offsets(doc, flat()), (std::vector<std::int64_t>{0, 2, 3}));
}

TEST(BrailleDisplay, EqualCellsAfterAnIndentEachGetTheirOwnColumn) {
    const ir::BrailleCell same = cell(0x03, core::Span(0, 1));
    const ir::BrailleDocument doc = doc_of({block_of({same, same, same})});
    // The default paragraph indent is two cells.
    EXPECT_EQ(build_braille_display_text(doc), chars({0, 0, 3, 3, 3}));
    EXPECT_EQ(cell_char_positions(doc), (std::vector<Int32Array>{{2, 3, 4}}));
}

TEST(BrailleDisplay, SharedBlankAndHyphenRolesShowButClaimNoPosition) {
    const ir::BrailleDocument doc =
        doc_of({block_of({cell(0x01), ir::BLANK_CELL, cell(0x02),
                          cell(0x24, std::nullopt, "continuation_hyphen")})});
    EXPECT_EQ(build_braille_display_text(doc, flat()), chars({0x01, 0, 0x02, 0x24}));
    EXPECT_EQ(cell_char_positions(doc, flat()), (std::vector<Int32Array>{{0, -1, 2, -1}}));
}

TEST(BrailleDisplay, BlankConsumedAtALineBreakHasNoPosition) {
    const ir::BrailleDocument doc = doc_of({block_of({
        cell(0x01, core::Span(0, 1)),
        cell(0x01, core::Span(1, 2)),
        cell(0x01, core::Span(2, 3)),
        ir::blank_cell(core::Span(3, 4)),
        cell(0x02, core::Span(4, 5)),
        cell(0x02, core::Span(5, 6)),
        cell(0x02, core::Span(6, 7)),
    })});
    EXPECT_EQ(build_braille_display_text(doc, flat(4)),
              chars({0x01, 0x01, 0x01}) + "\n" + chars({0x02, 0x02, 0x02}));
    EXPECT_EQ(cell_char_positions(doc, flat(4)), (std::vector<Int32Array>{{0, 1, 2, -1, 4, 5, 6}}));
}

TEST(BrailleDisplay, ContinuationHyphenTakesACharacterButNoCell) {
    std::vector<ir::BrailleCell> word;
    for (int i = 0; i < 6; ++i) word.push_back(cell(0x01, core::Span(i, i + 1)));
    const ir::BrailleDocument doc = doc_of({block_of(word)});
    // Dots 3 and 6 are the default continuation hyphen.
    EXPECT_EQ(build_braille_display_text(doc, flat(4)),
              chars({0x01, 0x01, 0x01, 0x24}) + "\n" + chars({0x01, 0x01, 0x01}));
    EXPECT_EQ(cell_char_positions(doc, flat(4)), (std::vector<Int32Array>{{0, 1, 2, 5, 6, 7}}));
}

TEST(BrailleDisplay, PageLabelsAtTheTopOfEveryPage) {
    const Locale zh("zh_CN");
    LayoutOptions o = flat();
    o.page_height = 2;
    o.show_page_numbers = true;
    o.page_number_position = "top-left";
    const ir::BrailleDocument doc = one_cell_paragraphs({1, 2, 3, 4, 5});
    // The number line is one of the page's two lines, as on an exported page.
    EXPECT_EQ(build_braille_display_text(doc, o), "第 1 页\n" + ch(1) + "\n第 2 页\n" + ch(2) +
                                                      "\n第 3 页\n" + ch(3) + "\n第 4 页\n" +
                                                      ch(4) + "\n第 5 页\n" + ch(5));
    const detail::LaidOut laid = detail::lay_out(doc, o);
    const detail::Assembled assembled = detail::assemble(laid, o, false);
    EXPECT_EQ(assembled.flat_row_starts, (std::vector<std::int64_t>{6, 14, 22, 30, 38}));
    EXPECT_EQ(cell_char_positions(doc, o), (std::vector<Int32Array>{{6}, {14}, {22}, {30}, {38}}));
    // The block offsets never count decorator rows.
    EXPECT_EQ(braille_char_offsets(doc, o), (std::vector<std::int64_t>{0, 2, 4, 6, 8}));
}

// The pane's pages break at the same lines as the rendered pages, with and
// without page numbers, for every page height.
TEST(BrailleDisplay, PagesBreakWhereTheRenderedPagesDo) {
    const Locale en("en_US");
    const ir::BrailleDocument doc = one_cell_paragraphs({1, 2, 3, 4, 5, 6, 7});
    for (const bool numbers : {false, true}) {
        for (std::int64_t height = 1; height <= 5; ++height) {
            SCOPED_TRACE(std::to_string(height) + (numbers ? " numbered" : ""));
            LayoutOptions o = flat();
            o.page_height = height;
            o.show_page_numbers = numbers;
            o.page_number_position = "top-left";
            const kelvara::renderer::LayoutRenderer layout(o);
            const std::string rendered = layout.encode(layout.lay_out(doc));
            const auto rendered_pages = std::count(rendered.begin(), rendered.end(), '\f') + 1;
            // The pane marks each page with a row of its rule (and its number).
            const std::string shown =
                build_braille_display_text(doc, o, {.show_page_break_marker = true});
            std::size_t pane_pages = 0;
            for (const std::string& row : kelvara_test::split_fields(shown, "\n")) {
                if (row.find("─") != std::string::npos) ++pane_pages;
            }
            EXPECT_EQ(static_cast<std::ptrdiff_t>(pane_pages), rendered_pages);
        }
    }
}

TEST(BrailleDisplay, BottomRightLabelEndsTheText) {
    const Locale en("en_US");
    LayoutOptions o = flat();
    o.page_height = 2;
    o.show_page_numbers = true;
    o.page_number_position = "bottom-right";
    const ir::BrailleDocument doc = one_cell_paragraphs({1, 2, 3});
    const std::string pad(34, ' ');
    EXPECT_EQ(build_braille_display_text(doc, o), ch(1) + "\n" + pad + "Page 1\n" + ch(2) + "\n" +
                                                      pad + "Page 2\n" + ch(3) + "\n" + pad +
                                                      "Page 3");
    EXPECT_EQ(cell_char_positions(doc, o), (std::vector<Int32Array>{{0}, {43}, {86}}));
}

TEST(BrailleDisplay, MarkerRuleBetweenPages) {
    LayoutOptions o = flat();
    o.page_height = 1;
    o.page_number_position = "bottom-left";
    const ir::BrailleDocument doc = one_cell_paragraphs({1, 2});
    const std::string rule = repeat("─", 40);
    EXPECT_EQ(build_braille_display_text(doc, o, {.show_page_break_marker = true}),
              ch(1) + "\n" + rule + "\n" + ch(2) + "\n" + rule);
    // Without the marker and without numbers nothing is inserted.
    EXPECT_EQ(build_braille_display_text(doc, o), ch(1) + "\n" + ch(2));
}

TEST(BrailleDisplay, NoDecoratorRowsWithoutAPositivePageHeight) {
    const ir::BrailleDocument doc = one_cell_paragraphs({1, 2, 3});
    const std::string plain = ch(1) + "\n" + ch(2) + "\n" + ch(3);
    for (const std::optional<std::int64_t> height :
         {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0},
          std::optional<std::int64_t>{-3}}) {
        LayoutOptions o = flat();
        o.page_height = height;
        o.show_page_numbers = true;
        EXPECT_EQ(build_braille_display_text(doc, o, {.show_page_break_marker = true}), plain);
    }
}

TEST(BrailleDisplay, DecoratorRowsAtANarrowWidth) {
    const Locale en("en_US");
    struct Case {
        std::int64_t width;
        bool marker;
        bool numbers;
        bool right;
        std::optional<std::string> row;
    };
    const std::vector<Case> cases = {
        {10, false, true, true, "    Page 3"},    {10, true, true, true, "────Page 3"},
        {10, true, true, false, "Page 3────"},    {10, false, true, false, "Page 3"},
        {10, true, false, true, repeat("─", 10)}, {10, false, false, true, std::nullopt},
        {6, false, true, true, "Page 3"},         {6, true, true, true, "Page 3"},
        {5, true, true, false, "Page 3"},         {6, true, false, false, repeat("─", 6)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::decorator_row(3, c.width, c.marker, c.numbers, c.right), c.row)
            << c.width << c.marker << c.numbers << c.right;
    }
}

TEST(BrailleDisplay, FigureLabels) {
    {
        const Locale zh("zh_CN");
        EXPECT_EQ(detail::figure_label(std::nullopt), "〔图形〕");
        EXPECT_EQ(detail::figure_label(std::string(" \t ")), "〔图形〕");
        EXPECT_EQ(detail::figure_label(std::string("  地图\n")), "〔图形：地图〕");
    }
    const Locale en("en_US");
    EXPECT_EQ(detail::figure_label(std::string("")), "[figure]");
    EXPECT_EQ(detail::figure_label(std::string(" A map ")), "[figure: A map]");
    // Line breaks inside a caption would split the one label row.
    EXPECT_EQ(detail::figure_label(std::string("\nA\r\nmap\u2028key\n")), "[figure: A  map key]");
}

TEST(CompactLayout, FigurePreviewMovesWholeToTheNextPage) {
    const Locale en("en_US");
    LayoutOptions o = flat();
    o.page_height = 4;
    o.show_page_numbers = true;
    o.page_number_position = "top-left";
    // 80 x 8 pixels at 40 cells: 80 x 8 dots, two preview lines.
    const auto raster = blank_raster(80, 8);
    const ir::BrailleDocument doc =
        doc_of({block_of({cell(1)}), block_of({cell(2)}), block_of({cell(7), cell(8)}, "graphic"),
                block_of({cell(3)})});
    const std::vector<detail::RasterPtr> rasters = {nullptr, nullptr, raster};
    const CompactLayoutPtr layout =
        build_compact_braille_layout(doc, o, {.block_rasters = rasters});
    const std::string preview = repeat(ch(0), 40);
    // Pages of three content lines under the number line: the figure's three
    // rows fill page 2, and the last paragraph starts page 3.
    EXPECT_EQ(layout->display_text, "Page 1\n" + ch(1) + "\n" + ch(2) + "\nPage 2\n[figure]\n" +
                                        preview + "\n" + preview + "\nPage 3\n" + ch(3));
    // The figure block's own cells have no place on screen.
    EXPECT_EQ(layout->absolute_positions(), (std::vector<Int32Array>{{7}, {9}, {-1, -1}, {116}}));
    EXPECT_EQ(layout->blocks[2]->raster(), raster);
    EXPECT_EQ(layout->blocks[0]->raster(), nullptr);
    EXPECT_EQ(layout->line_width, 40);
}

TEST(CompactLayout, PreviewTallerThanAPageStaysWhole) {
    const Locale en("en_US");
    LayoutOptions o = flat();
    o.page_height = 4;
    o.show_page_numbers = true;
    o.page_number_position = "top-left";
    // 80 x 20 pixels: 20 dot rows, five preview lines plus the label.
    const std::vector<detail::RasterPtr> rasters = {blank_raster(80, 20)};
    const std::vector<std::optional<std::string>> captions = {std::string("  Plan  ")};
    const ir::BrailleDocument doc = doc_of({block_of({}, "graphic"), block_of({cell(1)})});
    const CompactLayoutPtr layout = build_compact_braille_layout(
        doc, o, {.block_rasters = rasters, .block_captions = captions});
    const std::string preview = repeat(ch(0), 40);
    std::string expected = "Page 1\n[figure: Plan]";
    for (int i = 0; i < 5; ++i) expected += "\n" + preview;
    expected += "\nPage 2\n" + ch(1);
    EXPECT_EQ(layout->display_text, expected);
    EXPECT_EQ(layout->block_positions(1), (Int32Array{7 + 15 + 5 * 41 + 7}));
    EXPECT_EQ(layout->blocks[0]->figure_caption(), std::optional<std::string>("  Plan  "));
}

TEST(CompactLayout, ZeroSizeRasterIsOneEmptyRowWithoutLabel) {
    const ir::BrailleDocument doc = doc_of({block_of({cell(1)}), block_of({}, "graphic")});
    const std::vector<detail::RasterPtr> rasters = {nullptr, blank_raster(0, 0)};
    const detail::LaidOut laid = detail::lay_out(doc, flat(), rasters);
    EXPECT_EQ(laid.rows, (std::vector<std::string>{ch(1), ""}));
    EXPECT_EQ(laid.figure_row_spans, (std::vector<detail::RowRange>{{1, 2}}));
    EXPECT_EQ(laid.block_first_row, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(build_compact_braille_layout(doc, flat(), {.block_rasters = rasters})->display_text,
              ch(1) + "\n");
}

TEST(CompactLayout, NonPositiveWidthUsesFortyForRulesAndPreviews) {
    LayoutOptions o = flat(0);
    o.page_height = 1;
    const std::vector<detail::RasterPtr> rasters = {blank_raster(80, 8)};
    const ir::BrailleDocument doc = doc_of({block_of({}, "graphic")});
    const CompactLayoutPtr layout = build_compact_braille_layout(
        doc, o, {.show_page_break_marker = true, .block_rasters = rasters});
    const detail::LaidOut laid = detail::lay_out(doc, o, rasters);
    ASSERT_EQ(laid.rows.size(), 3u);
    EXPECT_EQ(laid.rows[1], repeat(ch(0), 40));
    const std::string rule = repeat("─", 40);
    EXPECT_TRUE(layout->display_text.str().starts_with(rule + "\n")) << layout->display_text;
    EXPECT_EQ(layout->line_width, 0);
}

// A document that exercises the renderer: a centred level-1 heading, a
// wrapped paragraph with a hyphen, spaces, a list item and a table row.
ir::BrailleDocument varied_document() {
    ir::BrailleBlock heading =
        block_of({cell(0x01, core::Span(0, 1)), cell(0x03, core::Span(1, 2))}, "heading");
    heading.heading_level = 1;
    heading.id = "h1";
    std::vector<ir::BrailleCell> text;
    for (int i = 0; i < 30; ++i) {
        if (i % 7 == 6) {
            text.push_back(ir::blank_cell(core::Span(i, i + 1)));
        } else {
            text.push_back(cell(static_cast<unsigned>(1 + i), core::Span(i, i + 1), "word"));
        }
    }
    std::vector<ir::BrailleCell> long_word;
    for (int i = 0; i < 25; ++i) long_word.push_back(cell(0x3F, core::Span(i, i + 1)));
    return doc_of(
        {heading, block_of(text), block_of(long_word),
         block_of({cell(0x2D, core::Span(0, 1)), cell(0x05, core::Span(1, 2))}, "list_item"),
         block_of({cell(0x07, core::Span(0, 1)), ir::BLANK_CELL, ir::BLANK_CELL,
                   cell(0x0F, core::Span(3, 4))},
                  "table_row")});
}

TEST(CompactLayout, OnePassGivesTheSameTextAndPositionsAsTheDisplayOperations) {
    const ir::BrailleDocument doc = varied_document();
    LayoutOptions o;
    o.line_width = 12;
    o.page_height = 3;
    o.show_page_numbers = true;
    const CompactLayoutPtr layout =
        build_compact_braille_layout(doc, o, {.show_page_break_marker = true});
    EXPECT_EQ(layout->display_text,
              build_braille_display_text(doc, o, {.show_page_break_marker = true}));
    EXPECT_EQ(layout->absolute_positions(),
              cell_char_positions(doc, o, {.show_page_break_marker = true}));
    ASSERT_EQ(layout->n_blocks(), doc.blocks.size());
    for (std::size_t b = 0; b < doc.blocks.size(); ++b) {
        EXPECT_EQ(reconstruct_block(*layout->blocks[b]), doc.blocks[b]);
        ASSERT_EQ(layout->n_positions(b), doc.blocks[b].cells.size());
    }
    // Every position points at its own cell's character.
    const std::u32string text = core::to_u32(layout->display_text.str());
    for (std::size_t b = 0; b < doc.blocks.size(); ++b) {
        for (std::size_t i = 0; i < doc.blocks[b].cells.size(); ++i) {
            const std::int32_t p = layout->position(b, i);
            if (p < 0) continue;
            ASSERT_LT(static_cast<std::size_t>(p), text.size());
            EXPECT_EQ(text[static_cast<std::size_t>(p)], 0x2800 + doc.blocks[b].cells[i].dot_mask())
                << b << "," << i;
        }
    }
}

TEST(CompactLayout, AssemblingCachedBlocksMatchesTheOnePassLayout) {
    const ir::BrailleDocument doc = varied_document();
    LayoutOptions o;
    o.line_width = 12;
    const CompactLayoutPtr direct = build_compact_braille_layout(doc, o);
    std::vector<CompactBlockPtr> cached;
    for (const ir::BrailleBlock& b : doc.blocks) cached.push_back(compact_block(b));
    const CompactLayoutPtr assembled = assemble_compact_layout(cached, o);
    EXPECT_EQ(assembled->display_text, direct->display_text);
    EXPECT_EQ(assembled->absolute_positions(), direct->absolute_positions());
    EXPECT_EQ(assembled->line_width, 12);
    ASSERT_EQ(assembled->blocks.size(), cached.size());
    for (std::size_t b = 0; b < cached.size(); ++b) {
        EXPECT_EQ(assembled->blocks[b], cached[b]);  // shared, not copied
    }
}

TEST(CompactLayout, AssemblyShowsTheFiguresOfCachedBlocks) {
    const Locale en("en_US");
    std::vector<CompactBlockPtr> cached = {
        compact_block(block_of({cell(1)})),
        compact_block(block_of({}, "graphic"), std::nullopt,
                      {.raster = blank_raster(80, 8), .figure_caption = std::string("Map")}),
    };
    const CompactLayoutPtr layout = assemble_compact_layout(cached, flat());
    const std::string preview = repeat(ch(0), 40);
    EXPECT_EQ(layout->display_text, ch(1) + "\n[figure: Map]\n" + preview + "\n" + preview);
    EXPECT_EQ(layout->absolute_positions(), (std::vector<Int32Array>{{0}, {}}));
}

TEST(CompactLayout, DeclaredAlignmentIsHonouredFromCachedBlocksToo) {
    ir::BrailleBlock right = block_of({cell(1, core::Span(0, 1)), cell(2, core::Span(1, 2))});
    right.align = "right";
    const ir::BrailleDocument doc = doc_of({right});
    LayoutOptions o;
    o.line_width = 10;
    EXPECT_EQ(build_compact_braille_layout(doc, o)->absolute_positions(),
              (std::vector<Int32Array>{{8, 9}}));
    // Laid out from the compact form it stays right-aligned, not at the
    // paragraph indent of 2.
    EXPECT_EQ(assemble_compact_layout(std::vector<CompactBlockPtr>{compact_block(right)}, o)
                  ->absolute_positions(),
              (std::vector<Int32Array>{{8, 9}}));
}

TEST(CompactLayout, SourcesRasterAndCaptionListsShorterThanTheDocument) {
    const std::string s0 = "ab";
    const ir::BrailleDocument doc =
        doc_of({block_of({ir::BrailleCell::from_mask(1, "word", core::Span(0, 2), "ab")}),
                block_of({ir::BrailleCell::from_mask(2, "word", core::Span(0, 1), "c")})});
    const std::vector<std::optional<std::string>> sources = {s0};
    const CompactLayoutPtr layout =
        build_compact_braille_layout(doc, flat(), {.block_sources = sources});
    EXPECT_TRUE(layout->blocks[0]->source_text_overrides().empty());
    EXPECT_EQ(layout->blocks[1]->source_text_overrides().at(0), std::optional<std::string>("c"));
    EXPECT_EQ(layout->blocks[1]->raster(), nullptr);
    EXPECT_EQ(layout->blocks[1]->figure_caption(), std::nullopt);
    const ir::BrailleDocument back = reconstruct_braille_document(*layout, sources);
    EXPECT_EQ(back.blocks, doc.blocks);
}

TEST(CompactLayout, HighlightQueriesOnARealLayout) {
    // Two leaves joined by a line feed: "ab" at 0 and "cd" at 3.
    const ir::BrailleDocument doc =
        doc_of({block_of({cell(1, core::Span(0, 1)), cell(2, core::Span(1, 2))}),
                block_of({cell(3, core::Span(0, 1)), cell(4, core::Span(1, 2))})});
    const CompactLayoutPtr layout = build_compact_braille_layout(doc, flat());
    const std::vector<LeafBlock> leaves = {leaf(0, 0), leaf(1, 3)};
    EXPECT_EQ(cells_overlapping_compact(core::Span(1, 4), *layout, leaves), (Int32Array{1, 3}));
    EXPECT_EQ(merge_into_runs(cells_overlapping_compact(core::Span(0, 5), *layout, leaves)),
              (std::vector<PositionRun>{{0, 2}, {3, 5}}));
}

}  // namespace

namespace {

// A score's music braille shows in the layout format the options name: in the
// single-line format a part's measures run on and the next part begins a line
// of its own; in the bar-over-bar format they stand aligned part over part;
// both when laid out fresh and from the cached compact blocks.
TEST(BrailleDisplay, ScoresShowTheirMusicInEitherLayoutFormat) {
    const ir::BrailleCell measure = cell(0, std::nullopt, "music_measure_sep");
    const ir::BrailleCell part = cell(0, std::nullopt, "music_part_sep");
    // Right hand: two measures of two cells; left hand: two of one cell.
    const ir::BrailleDocument doc =
        doc_of({block_of({cell(0x0D, core::Span(0, 1)), cell(0x11, core::Span(1, 2)), measure,
                          cell(0x0B, core::Span(2, 3)), cell(0x1B, core::Span(3, 4)), part,
                          cell(0x13, core::Span(4, 5)), measure, cell(0x0A, core::Span(5, 6))},
                         "score")});
    LayoutOptions options = flat();
    options.score_blank_before = 0;
    options.score_blank_after = 0;
    struct Case {
        const char* scheme;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"single_line", chars({0x0D, 0x11, 0, 0x0B, 0x1B}) + "\n" + chars({0x13, 0, 0x0A})},
        {"bar_over_bar", chars({0x0D, 0x11, 0, 0x0B, 0x1B}) + "\n" + chars({0x13, 0, 0, 0x0A})},
    };
    for (const Case& c : cases) {
        options.music_scheme = c.scheme;
        EXPECT_EQ(build_braille_display_text(doc, options), c.text) << c.scheme;
        const CompactLayoutPtr fresh = build_compact_braille_layout(doc, options);
        EXPECT_EQ(fresh->display_text, c.text) << c.scheme;
        EXPECT_EQ(assemble_compact_layout(fresh->blocks, options)->display_text, c.text)
            << c.scheme;
    }
}

}  // namespace
