#include "kelvara/renderer/tactile_preview.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/renderer/registry.hpp"

namespace {

using kelvara::ir::ByteGrid;
using kelvara::ir::TactileRaster;
using kelvara::renderer::preview_grid;
using kelvara::renderer::raster_to_braille;

// A w x h raster whose listed pixels are raised to `level`.
TactileRaster raster_with(std::int64_t w, std::int64_t h,
                          const std::vector<std::pair<int, int>>& raised, int level = 255) {
    auto grid = std::make_shared<ByteGrid>(static_cast<std::size_t>(w * h), 0);
    for (const auto& [x, y] : raised) (*grid)[static_cast<std::size_t>(y * w + x)] = level;
    return TactileRaster(w, h, 72.0, 50.0, 50.0, grid);
}

// U+2800 plus the mask, as UTF-8.
std::string ch(unsigned mask) {
    const char32_t cp = 0x2800 + mask;
    std::string out;
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
    return out;
}

TEST(TactilePreview, EmptyRasterOrNoWidthGivesEmptyText) {
    EXPECT_EQ(raster_to_braille(TactileRaster(0, 5, 72.0, 10.0, 10.0)), "");
    EXPECT_EQ(raster_to_braille(TactileRaster(5, 0, 72.0, 10.0, 10.0)), "");
    EXPECT_EQ(raster_to_braille(raster_with(2, 4, {{0, 0}}), {.width_cells = 0}), "");
}

TEST(TactilePreview, EachDotOfOneCell) {
    // A 2 x 4 raster at one cell: one pixel per dot. Left column dots 1, 2,
    // 3, 7 from the top; right column 4, 5, 6, 8.
    const std::vector<std::pair<std::pair<int, int>, unsigned>> cases = {
        {{0, 0}, 0x01}, {{0, 1}, 0x02}, {{0, 2}, 0x04}, {{0, 3}, 0x40},
        {{1, 0}, 0x08}, {{1, 1}, 0x10}, {{1, 2}, 0x20}, {{1, 3}, 0x80},
    };
    for (const auto& [pixel, mask] : cases) {
        EXPECT_EQ(raster_to_braille(raster_with(2, 4, {pixel}), {.width_cells = 1}), ch(mask))
            << pixel.first << "," << pixel.second;
    }
}

TEST(TactilePreview, AnyPixelOfARegionRaisesItsDotAtTheThreshold) {
    // 4 x 8 pixels onto 2 x 4 dots: each dot covers 2 x 2 pixels.
    EXPECT_EQ(raster_to_braille(raster_with(4, 8, {{1, 1}}), {.width_cells = 1}), ch(0x01));
    EXPECT_EQ(raster_to_braille(raster_with(4, 8, {{3, 7}}), {.width_cells = 1}), ch(0x80));
    // Below the threshold nothing is raised.
    EXPECT_EQ(raster_to_braille(raster_with(4, 8, {{1, 1}}, 4), {.width_cells = 1, .threshold = 5}),
              ch(0));
    EXPECT_EQ(raster_to_braille(raster_with(4, 8, {{1, 1}}, 5), {.width_cells = 1, .threshold = 5}),
              ch(0x01));
}

TEST(TactilePreview, GridKeepsTheRasterProportionsInWholeCells) {
    struct Case {
        std::int64_t w, h, cells;
        std::int64_t dot_rows, lines;
    };
    const std::vector<Case> cases = {
        {4, 4, 1, 4, 1},    // 2 rows, at least 4
        {4, 10, 1, 8, 2},   // 5 rows, raised to 8
        {4, 17, 1, 8, 2},   // 8.5 goes to the even 8
        {4, 18, 1, 12, 3},  // 9 raised to 12
        {4, 30, 1, 16, 4},  // 15, raised to 16
        {80, 40, 40, 40, 10},
    };
    for (const Case& c : cases) {
        const auto grid = preview_grid(c.w, c.h, c.cells);
        EXPECT_EQ(grid.dot_rows, c.dot_rows) << c.w << "x" << c.h;
        EXPECT_EQ(grid.cells_y, c.lines);
        EXPECT_EQ(grid.cells_x, c.cells);
        const std::string text =
            raster_to_braille(raster_with(c.w, c.h, {}), {.width_cells = c.cells});
        std::string line;
        for (std::int64_t i = 0; i < c.cells; ++i) line += ch(0);
        std::string expected = line;
        for (std::int64_t i = 1; i < c.lines; ++i) expected += "\n" + line;
        EXPECT_EQ(text, expected) << c.w << "x" << c.h;
    }
}

TEST(TactilePreview, PixelsLandInTheirCellRowAndColumn) {
    // 8 x 16 pixels at 2 cells: 4 x 8 dots, so 2 cells across and 2 down,
    // each dot covering 2 x 2 pixels.
    const std::string text =
        raster_to_braille(raster_with(8, 16, {{0, 0}, {7, 15}, {6, 8}}), {.width_cells = 2});
    EXPECT_EQ(text, ch(0x01) + ch(0) + "\n" + ch(0) + ch(0x88));
}

TEST(TactilePreview, DegenerateGridIsRefusedNotAllocated) {
    // One pixel wide and a million tall at 40 cells: 20 million rows of
    // cells. Refused with the engine's error before anything is drawn.
    const TactileRaster tall(1, 1000000, 72.0, 1.0, 1000.0);
    try {
        raster_to_braille(tall);
        FAIL() << "expected a refusal";
    } catch (const kelvara::core::ValueError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "tactile preview of 40 x 20000000 cells is too large; at most 67108864 cells "
                  "are drawn");
    }
    EXPECT_THROW(preview_grid(10, 10, std::int64_t{1} << 40), kelvara::core::ValueError);
    // At the cap itself the grid is still given.
    EXPECT_EQ(preview_grid(4096, 4096, 8192).cells_x * preview_grid(4096, 4096, 8192).cells_y,
              std::int64_t{8192} * 4096);
}

}  // namespace

namespace {

using kelvara::renderer::provenance_cells;
using kelvara::renderer::TactilePreviewRenderer;

TEST(TactilePreviewCells, ElementPixelsLandWhereThePreviewShowsThem) {
    TactileRaster r(100, 50, 72.0, 50.0, 50.0);
    EXPECT_TRUE(provenance_cells(r, std::string("a")).empty());
    r.enable_provenance();
    r.begin_element(std::string("a"));
    r.set_raise(99, 49, 255);
    r.set_raise(10, 10, 255);
    r.begin_element(std::string("faint"));
    r.set_raise(50, 20, 1);
    using Cells = std::set<std::pair<std::int64_t, std::int64_t>>;
    const Cells a = provenance_cells(r, std::string("a"));
    EXPECT_TRUE(a.count({9, 39}));
    EXPECT_EQ(a.size(), 2u);
    EXPECT_TRUE(provenance_cells(r, std::nullopt).empty());
    EXPECT_TRUE(provenance_cells(r, std::string("missing")).empty());
    EXPECT_TRUE(provenance_cells(r, std::string("a"), 0).empty());
    // Below the preview's threshold the cell is still reported.
    EXPECT_EQ(provenance_cells(r, std::string("faint")).size(), 1u);
    const std::u32string text = kelvara::core::to_u32(raster_to_braille(r));
    for (const auto& [row, col] : a) {
        EXPECT_NE(text.at(static_cast<std::size_t>(row * 41 + col)), U'\u2800');
    }
}

TEST(TactilePreviewCells, RendererByNameUsesItsRecord) {
    const auto renderer = kelvara::renderer::renderer_registry().get("tactile_preview");
    EXPECT_EQ(renderer->consumes(), "tactile_raster");
    const TactileRaster r = raster_with(2, 4, {{0, 0}}, 1);
    const auto text = std::get<kelvara::core::RenderedText>(renderer->render(&r)).text;
    EXPECT_EQ(text, raster_to_braille(r));
    TactilePreviewRenderer narrow;
    narrow.width_cells = 1;
    EXPECT_EQ(std::get<kelvara::core::RenderedText>(narrow.render(&r)).text, ch(0x01));
    narrow.threshold = 2;
    EXPECT_EQ(std::get<kelvara::core::RenderedText>(narrow.render(&r)).text, ch(0x00));
    const TactileRaster empty(0, 3, 72.0, 10.0, 10.0);
    EXPECT_EQ(std::get<kelvara::core::RenderedText>(renderer->render(&empty)).text, "");
}

}  // namespace
