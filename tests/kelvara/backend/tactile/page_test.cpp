#include "kelvara/backend/tactile/page.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/repr.hpp"
#include "tests/support/tactile_profiles.hpp"

namespace {

namespace tactile = kelvara::backend::tactile;
using kelvara::core::Json;
using kelvara::core::JsonValue;
using kelvara::ir::BrailleCell;
using kelvara::ir::TactileRaster;
using tactile::PageFigure;
using tactile::PageItem;
using tactile::PageText;
using tactile::TactileProfile;
using Line = std::vector<BrailleCell>;

// One pixel per millimetre: page 100 x 60 px, default margin 6 px (one cell
// advance), usable width 88, usable bottom 54, line pitch 10, line ink 7.5,
// dots of radius round(0.4) = 0, dot spacing 2.5, cell advance 6.
TactileProfile small_profile(double dpi = 25.4) {
    return kelvara_test::tactile_test_profile(
        {.name = "small", .dpi = dpi, .page_height_mm = 60.0, .braille_dot_radius_mm = 0.4});
}

TactileProfile a4() {
    return kelvara_test::tactile_test_profile(
        {.name = "a4", .dpi = 20.0, .page_width_mm = 210.0, .page_height_mm = 297.0});
}

TactileRaster figure(std::int64_t w, std::int64_t h, double mm_w, double mm_h,
                     const std::vector<std::pair<std::int64_t, std::int64_t>>& raised = {},
                     int level = 255) {
    TactileRaster r =
        TactileRaster::blank(w, h, {.dpi = 25.4, .page_width_mm = mm_w, .page_height_mm = mm_h});
    for (const auto& [x, y] : raised) r.set_raise(x, y, level);
    return r;
}

Line dot1_line() { return {BrailleCell{1}}; }
Line blank_line() { return {BrailleCell({}, "space"), BrailleCell{}}; }

PageItem text(std::vector<Line> lines) { return PageText{std::move(lines)}; }

// Rows of the page where column `x` is raised.
std::vector<std::int64_t> raised_rows(const TactileRaster& page, std::int64_t x) {
    std::vector<std::int64_t> rows;
    for (std::int64_t y = 0; y < page.height(); ++y) {
        if (page.get(x, y) > 0) rows.push_back(y);
    }
    return rows;
}

std::string refusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const kelvara::core::ValueError& e) {
        return e.what();
    }
    return "accepted";
}

TEST(PageMeasures, MarginAndGapAreCheckedInOrder) {
    const TactileProfile p = a4();
    struct Case {
        Json value;
        std::string outcome;
    };
    const Case margins[] = {
        {nullptr, "6.0"},
        {0, "0.0"},
        {"7.5", "7.5"},
        {" 1e1 ", "10.0"},
        {104.5, "104.5"},
        {105,
         "margin_mm must be >= 0 and < 105.0 (half the page for a margin, the page height for a "
         "gap), got 105.0"},
        {-1,
         "margin_mm must be >= 0 and < 105.0 (half the page for a margin, the page height for a "
         "gap), got -1.0"},
        {true, "margin_mm must be a number, got True"},
        {"abc", "margin_mm must be a number, got 'abc'"},
        {Json::array(), "margin_mm must be a number, got []"},
        {std::numeric_limits<double>::quiet_NaN(), "margin_mm must be a finite number, got nan"},
        {"-inf", "margin_mm must be a finite number, got -inf"},
    };
    for (const auto& c : margins) {
        std::string got;
        try {
            got = kelvara::core::format_float(tactile::resolve_margin_mm(p, JsonValue(c.value)));
        } catch (const kelvara::core::ValueError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.outcome) << c.value.dump();
    }
    EXPECT_EQ(tactile::resolve_item_gap_mm(p, JsonValue()), 10.0);
    EXPECT_EQ(tactile::resolve_item_gap_mm(p, JsonValue(0)), 0.0);
    EXPECT_EQ(refusal([&] { tactile::resolve_item_gap_mm(p, JsonValue(297)); }),
              "item_gap_mm must be >= 0 and < 297.0 (half the page for a margin, the page height "
              "for a gap), got 297.0");
}

TEST(PageMeasures, LineWidthCells) {
    EXPECT_EQ(tactile::line_width_cells(a4()), 33);  // floor(198 / 6)
    EXPECT_EQ(tactile::line_width_cells(a4(), JsonValue(0)), 35);
    // Narrower than one cell advance: still one cell.
    EXPECT_EQ(tactile::line_width_cells(a4(), JsonValue(103)), 1);
    EXPECT_EQ(refusal([] {
                  tactile::line_width_cells(a4(), JsonValue(-2));
              }).rfind("margin_mm must be >= 0", 0),
              0U);
}

TEST(ComposePages, NothingToDraw) {
    EXPECT_TRUE(tactile::compose_pages({}, small_profile()).empty());
    EXPECT_TRUE(
        tactile::compose_pages({text({blank_line(), {}, blank_line()})}, small_profile()).empty());
    EXPECT_TRUE(
        tactile::compose_pages({PageFigure{figure(4, 4, 10, 10)}}, small_profile()).empty());
    // Even with no items the cap runs once and a bad margin raises.
    kelvara::core::WarningCollector warnings;
    EXPECT_TRUE(
        tactile::compose_pages({}, small_profile(25400.0), {.warnings = &warnings}).empty());
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings.warnings()[0].code, "GRAPHICS_RASTER_CLAMPED");
    EXPECT_EQ(refusal([] {
                  tactile::compose_pages({}, small_profile(), {.margin_mm = JsonValue(-1)});
              }).rfind("margin_mm must be", 0),
              0U);
}

TEST(ComposePages, TextFlowsLineByLineAndBreaksOnInk) {
    struct Case {
        std::vector<Line> lines;
        // Rows of dot 1 (column 6) on each page.
        std::vector<std::vector<std::int64_t>> pages;
    };
    const Line x = dot1_line();
    const Line b = blank_line();
    const Case cases[] = {
        // The fifth line sits at 46: 46 + 7.5 <= 54 fits although 46 + 10 does not.
        {{x, x, x, x, x}, {{6, 16, 26, 36, 46}}},
        {{x, x, x, x, x, x}, {{6, 16, 26, 36, 46}, {6}}},
        // Leading blank lines never open a page; inner ones advance one pitch.
        {{b, b, x, b, x}, {{6, 26}}},
        // A blank line that does not fit is dropped and opens no page.
        {{x, x, x, x, x, b, b}, {{6, 16, 26, 36, 46}}},
        // The dropped blank line does not move the pen: the next line still fits.
        {{x, x, x, x, b, x}, {{6, 16, 26, 36, 46}}},
    };
    for (const auto& c : cases) {
        const auto pages = tactile::compose_pages({text(c.lines)}, small_profile());
        ASSERT_EQ(pages.size(), c.pages.size());
        for (std::size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(raised_rows(pages[i], 6), c.pages[i]) << "page " << i;
            EXPECT_EQ(pages[i].width(), 100);
            EXPECT_EQ(pages[i].height(), 60);
            EXPECT_EQ(pages[i].page_width_mm(), 100.0);
        }
    }
    // A cell's dots keep the profile geometry: dots 1 to 6 of one cell.
    const auto full = tactile::compose_pages(
        {text({{BrailleCell{1, 2, 3, 4, 5, 6}, BrailleCell{1}}})}, small_profile());
    ASSERT_EQ(full.size(), 1U);
    EXPECT_EQ(raised_rows(full[0], 6), (std::vector<std::int64_t>{6, 8, 11}));  // 6, 8.5->8, 11
    EXPECT_EQ(raised_rows(full[0], 8), (std::vector<std::int64_t>{6, 8, 11}));  // 8.5 -> 8
    EXPECT_EQ(raised_rows(full[0], 12), (std::vector<std::int64_t>{6}));        // second cell
    EXPECT_EQ(full[0].raised_count(), 7);
}

TEST(ComposePages, FiguresSitInTheFlowWithOneGapAround) {
    // A 20 x 10 mm figure with its corners raised.
    const TactileRaster fig = figure(20, 10, 20, 10, {{0, 0}, {19, 9}});
    const TactileRaster empty_fig = figure(0, 5, 20, 10);
    struct Case {
        std::vector<PageItem> items;
        // Top-left corner of the figure (x, y), and the rows of text lines.
        std::vector<std::int64_t> text_rows;
        std::int64_t fig_top;
    };
    const Case cases[] = {
        // text, figure, text: one gap above and one below the figure.
        {{text({dot1_line()}), PageFigure{fig}, text({dot1_line()})}, {6, 46}, 26},
        // A figure first on the page has no gap above it.
        {{PageFigure{fig}, text({dot1_line()})}, {26}, 6},
        // Two text runs in a row: no gap.
        {{text({dot1_line()}), text({dot1_line()}), PageFigure{fig}}, {6, 16}, 36},
        // Two figures in a row: one gap between them.
        {{PageFigure{fig}, PageFigure{fig}}, {}, 6},
        // A zero-width figure places nothing but keeps its gaps.
        {{text({dot1_line()}), PageFigure{empty_fig}, text({dot1_line()})}, {6, 36}, -1},
    };
    for (const auto& c : cases) {
        const auto pages = tactile::compose_pages(c.items, small_profile());
        ASSERT_EQ(pages.size(), 1U);
        EXPECT_EQ(raised_rows(pages[0], 6), c.text_rows);
        // Centred: 6 + floor((88 - 20) / 2) = 40.
        if (c.fig_top >= 0) {
            EXPECT_EQ(pages[0].get(40, c.fig_top), 255);
            EXPECT_EQ(pages[0].get(59, c.fig_top + 9), 255);
        }
    }
    const auto two = tactile::compose_pages({PageFigure{fig}, PageFigure{fig}}, small_profile());
    EXPECT_EQ(raised_rows(two[0], 40), (std::vector<std::int64_t>{6, 26}));
}

TEST(ComposePages, FiguresShrinkToTheUsableBoxButNeverGrow) {
    struct Case {
        double mm_w, mm_h;
        std::int64_t w, h;
    };
    const Case cases[] = {
        {20, 10, 20, 10},   // smaller: its own size
        {176, 20, 88, 10},  // wider: exactly the usable width
        {10, 96, 5, 48},    // taller: exactly the usable height
        {87, 4, 87, 4},     // one pixel narrower: the spare pixel on the right
    };
    for (const auto& c : cases) {
        // A raster whose every pixel is raised shows the placed box exactly.
        TactileRaster src = figure(50, 50, c.mm_w, c.mm_h);
        for (std::int64_t y = 0; y < 50; ++y) {
            for (std::int64_t x = 0; x < 50; ++x) src.set_raise(x, y, 255);
        }
        const auto pages = tactile::compose_pages({PageFigure{src}}, small_profile());
        ASSERT_EQ(pages.size(), 1U);
        EXPECT_EQ(pages[0].raised_count(), c.w * c.h) << c.mm_w << "x" << c.mm_h;
        const std::int64_t x0 = 6 + (88 - c.w) / 2;
        EXPECT_EQ(pages[0].get(x0, 6), 255);
        EXPECT_EQ(pages[0].get(x0 - 1, 6), 0);
        EXPECT_EQ(pages[0].get(x0 + c.w - 1, 6 + c.h - 1), 255);
    }
    // A figure that does not fit below content goes to a fresh page.
    const auto pages = tactile::compose_pages(
        {text({dot1_line(), dot1_line()}), PageFigure{figure(10, 10, 10, 40, {{0, 0}})}},
        small_profile());
    ASSERT_EQ(pages.size(), 2U);
    EXPECT_EQ(pages[1].get(6 + 39, 6), 255);
}

TEST(BlitMax, KeepsThinLinesAndNeverLowers) {
    TactileRaster src = figure(4, 4, 4, 4, {{3, 3}}, 200);
    TactileRaster dst = figure(3, 3, 3, 3, {{0, 0}}, 255);
    tactile::blit_max(dst, src, 0, 0, 2, 2);
    EXPECT_EQ(dst.get(1, 1), 200);
    EXPECT_EQ(dst.get(0, 0), 255);
    EXPECT_EQ(dst.raised_count(), 2);
    // Enlarging repeats source pixels; off-page parts are clipped.
    TactileRaster row = figure(2, 1, 2, 1, {{0, 0}}, 10);
    row.set_raise(1, 0, 20);
    TactileRaster wide = figure(5, 1, 5, 1);
    tactile::blit_max(wide, row, 1, 0, 6, 1);
    EXPECT_EQ(wide.data(), (kelvara::ir::ByteGrid{0, 10, 10, 10, 20}));
    // A drawn line through a reduction survives at its full level.
    TactileRaster line = figure(100, 100, 100, 100);
    for (std::int64_t x = 0; x < 100; ++x) line.set_raise(x, 37, 180);
    TactileRaster small = figure(10, 10, 10, 10);
    tactile::blit_max(small, line, 0, 0, 10, 10);
    EXPECT_EQ(raised_rows(small, 5), (std::vector<std::int64_t>{3}));
    EXPECT_EQ(small.get(5, 3), 180);
}

TEST(ComposePages, ClampedPagesShrinkEveryMeasure) {
    kelvara::core::WarningCollector warnings;
    const auto pages = tactile::compose_pages({text({dot1_line()})}, small_profile(25400.0),
                                              {.warnings = &warnings});
    ASSERT_EQ(pages.size(), 1U);
    EXPECT_EQ(pages[0].width(), 7071);
    EXPECT_EQ(pages[0].height(), 4242);
    EXPECT_DOUBLE_EQ(pages[0].dpi(), 7071 / 100.0 * 25.4);
    EXPECT_EQ(pages[0].page_width_mm(), 100.0);
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings.warnings()[0].message,
              "raster 100000x60000 exceeds the 30000000 pixel cap; scaled to 7071x4242");
    // The margin follows the clamped density: round(6 * 70.71) = 424.
    EXPECT_GT(pages[0].get(424, 424), 0);
}

}  // namespace

namespace {

TEST(ComposePages, APageSetBeyondItsPixelBudgetStopsWithAWarning) {
    // Five lines fill a 100 x 60 px page: fifteen lines want three pages.
    const std::vector<Line> fifteen(15, dot1_line());
    kelvara::core::WarningCollector warnings;
    const auto pages = tactile::compose_pages({text(fifteen), text({dot1_line()})}, small_profile(),
                                              {.warnings = &warnings, .max_total_pixels = 12000});
    ASSERT_EQ(pages.size(), 2U);
    EXPECT_EQ(raised_rows(pages[1], 6), (std::vector<std::int64_t>{6, 16, 26, 36, 46}));
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings.warnings()[0].code, "GRAPHICS_PAGES_TRUNCATED");
    EXPECT_EQ(warnings.warnings()[0].message,
              "tactile pages stop after 2 page(s): more would hold over 12000 pixels at once; "
              "split the document and compose it in parts");
    // A figure that needs a fresh page is left out the same way; the first
    // page is always made.
    const auto one = tactile::compose_pages(
        {text({dot1_line(), dot1_line()}), PageFigure{figure(10, 10, 10, 40, {{0, 0}})}},
        small_profile(), {.max_total_pixels = 1});
    ASSERT_EQ(one.size(), 1U);
    EXPECT_EQ(one[0].raised_count(), 2);
}

}  // namespace
