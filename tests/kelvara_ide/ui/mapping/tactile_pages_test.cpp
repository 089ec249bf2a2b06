// Tactile page composition: cells become raised discs at the profile's
// spacing, long blocks wrap at the usable width, lines fill pages, figures
// are placed, and a layout without ink gives no page.
#include "kelvara_ide/ui/mapping/tactile_pages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/json.hpp"
#include "kelvara_ide/ui/mapping/compact_braille.hpp"

namespace {

namespace mapping = kelvara_ide::ui::mapping;
using kelvara::backend::tactile::TactileProfile;
using kelvara::ir::TactileRaster;

// 100 dpi on a 60 x 50 mm page: a 6 mm margin leaves 48 x 38 mm, that is 8
// cells of 6 mm across and 3 lines of 10 mm down.
TactileProfile small_profile() {
    return TactileProfile({.name = "small",
                           .dpi = 100.0,
                           .page_width_mm = 60.0,
                           .page_height_mm = 50.0,
                           .min_line_width_mm = 1.0,
                           .min_feature_spacing_mm = 2.0,
                           .braille_dot_radius_mm = 0.75,
                           .braille_dot_spacing_mm = 2.5,
                           .braille_cell_spacing_mm = 6.0,
                           .braille_line_spacing_mm = 10.0});
}

mapping::CompactBlockPtr cells(std::vector<std::uint8_t> dots) {
    auto block = std::make_shared<mapping::CompactBrailleBlock>();
    block->block_type = "paragraph";
    block->dots = std::move(dots);
    return block;
}

mapping::CompactBlockPtr figure(std::int64_t px, double mm) {
    using kelvara::core::Json;
    auto block = std::make_shared<mapping::CompactBrailleBlock>();
    block->block_type = "figure";
    block->raster = std::make_shared<TactileRaster>(
        Json(px), Json(px), Json(100), Json(mm), Json(mm),
        std::vector<std::uint8_t>(static_cast<std::size_t>(px * px), 255));
    return block;
}

mapping::CompactBrailleLayout layout_of(std::vector<mapping::CompactBlockPtr> blocks) {
    mapping::CompactBrailleLayout layout;
    layout.blocks = std::move(blocks);
    return layout;
}

// The raise level at a point given in millimetres.
int level_at(const TactileRaster& page, double x_mm, double y_mm) {
    const double px_per_mm = 100.0 / 25.4;
    const auto x = static_cast<std::size_t>(std::floor(x_mm * px_per_mm));
    const auto y = static_cast<std::size_t>(std::floor(y_mm * px_per_mm));
    return page.data()[y * static_cast<std::size_t>(page.width()) + x];
}

TEST(TactilePages, DotsAreRaisedWhereTheCellGeometrySaysAndNowhereElse) {
    // Dot 1 in the first cell, dots 4 and 8 in the second.
    const auto pages =
        mapping::compose_tactile_pages(layout_of({cells({0x01, 0x88})}), small_profile());
    ASSERT_EQ(pages.size(), 1U);
    const TactileRaster& page = pages.front();
    EXPECT_EQ(page.width(), 236);   // 60 mm at 100 dpi
    EXPECT_EQ(page.height(), 197);  // 50 mm
    EXPECT_DOUBLE_EQ(page.page_width_mm(), 60.0);
    const double r = 0.75;
    EXPECT_EQ(level_at(page, 6 + r, 6 + r), 255);                   // cell 1, dot 1
    EXPECT_EQ(level_at(page, 6 + r, 6 + r + 2.5), 0);               // cell 1, dot 2
    EXPECT_EQ(level_at(page, 12 + r + 2.5, 6 + r), 255);            // cell 2, dot 4
    EXPECT_EQ(level_at(page, 12 + r + 2.5, 6 + r + 3 * 2.5), 255);  // cell 2, dot 8
    EXPECT_EQ(level_at(page, 12 + r, 6 + r + 3 * 2.5), 0);          // cell 2, dot 7
    EXPECT_EQ(level_at(page, 30, 30), 0);
}

TEST(TactilePages, BlocksWrapAtTheUsableWidthAndLinesFillPages) {
    // Ten inked cells with a blank at 5: the first line breaks after it.
    std::vector<std::uint8_t> dots(10, 0x01);
    dots[5] = 0;
    const TactileProfile profile = small_profile();
    auto pages = mapping::compose_tactile_pages(layout_of({cells(dots)}), profile);
    ASSERT_EQ(pages.size(), 1U);
    EXPECT_EQ(level_at(pages[0], 6 + 4 * 6 + 0.75, 6.75), 255);  // line 1, cell 5
    EXPECT_EQ(level_at(pages[0], 6 + 0.75, 16.75), 255);         // line 2 starts with cell 7
    EXPECT_EQ(level_at(pages[0], 6 + 4 * 6 + 0.75, 16.75), 0);   // four cells on line 2

    // Three lines fit a page: four one-cell blocks take two pages.
    pages = mapping::compose_tactile_pages(
        layout_of({cells({1}), cells({1}), cells({1}), cells({1})}), profile);
    ASSERT_EQ(pages.size(), 2U);
    EXPECT_EQ(level_at(pages[1], 6.75, 6.75), 255);
    EXPECT_EQ(level_at(pages[1], 6.75, 16.75), 0);
}

TEST(TactilePages, FiguresArePlacedAndALayoutWithoutInkHasNoPages) {
    const TactileProfile profile = small_profile();
    EXPECT_TRUE(mapping::compose_tactile_pages(layout_of({}), profile).empty());
    EXPECT_TRUE(mapping::compose_tactile_pages(layout_of({cells({0, 0, 0})}), profile).empty());

    // A 15 mm figure takes two lines; the cell after it lands on line 3.
    const auto pages =
        mapping::compose_tactile_pages(layout_of({figure(20, 15.0), cells({1})}), profile);
    ASSERT_EQ(pages.size(), 1U);
    EXPECT_EQ(level_at(pages[0], 6 + 7.5, 6 + 7.5), 255);
    EXPECT_EQ(level_at(pages[0], 6 + 20, 6 + 7.5), 0);
    EXPECT_EQ(level_at(pages[0], 6.75, 26.75), 255);

    // A figure wider than the page is scaled down to the usable width.
    const auto wide = mapping::compose_tactile_pages(layout_of({figure(10, 100.0)}), profile);
    ASSERT_EQ(wide.size(), 1U);
    EXPECT_EQ(level_at(wide[0], 6 + 47, 6 + 1), 255);
    EXPECT_EQ(level_at(wide[0], 6 + 49, 6 + 1), 0);
}

TEST(TactilePages, AnUnknownProfileNameIsTheEnginesConfigurationError) {
    EXPECT_THROW(mapping::compose_tactile_pages(layout_of({cells({1})}), "no-such-profile"),
                 kelvara::core::ConfigurationError);
    EXPECT_FALSE(
        mapping::compose_tactile_pages(layout_of({cells({1})}), std::string("generic")).empty());
}

}  // namespace
