// Tactile page composition of the compact layout: cells become raised
// discs at the profile's spacing, text wraps at the tactile line width under
// the layout renderer's block rules, figures are placed, and a layout
// without ink gives no page.
#include "kelvara_ide/ui/mapping/tactile_pages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/json.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara_ide/ui/mapping/compact_braille.hpp"
#include "tests/support/tactile_profiles.hpp"

namespace {

namespace mapping = kelvara_ide::ui::mapping;
using kelvara::backend::tactile::TactileProfile;
using kelvara::ir::TactileRaster;

// 100 dpi on a 60 x 50 mm page: a 6 mm margin leaves 48 x 38 mm, that is 8
// cells of 6 mm across.
TactileProfile small_profile() {
    return kelvara_test::tactile_test_profile(
        {.name = "small", .dpi = 100.0, .page_width_mm = 60.0, .page_height_mm = 50.0});
}

// Any block, compacted from braille cells given as dot masks, with an
// optional figure raster and heading level.
mapping::CompactBlockPtr block(std::string type, const std::vector<std::uint8_t>& dots,
                               std::shared_ptr<const TactileRaster> raster = nullptr,
                               std::optional<std::int64_t> heading_level = std::nullopt) {
    kelvara::ir::BrailleBlock braille;
    braille.block_type = std::move(type);
    braille.heading_level = heading_level;
    for (const std::uint8_t mask : dots)
        braille.cells.push_back(kelvara::ir::BrailleCell::from_mask(mask));
    const mapping::CompactBlockPtr compact =
        mapping::compact_block(braille, std::nullopt, {.raster = std::move(raster)});
    EXPECT_TRUE(compact);
    return compact;
}

mapping::CompactBlockPtr cells(std::vector<std::uint8_t> dots) { return block("paragraph", dots); }

std::shared_ptr<const TactileRaster> square(std::int64_t px, double mm) {
    using kelvara::core::Json;
    return std::make_shared<TactileRaster>(
        Json(px), Json(px), Json(100), Json(mm), Json(mm),
        std::vector<std::uint8_t>(static_cast<std::size_t>(px * px), 255));
}

mapping::CompactBlockPtr figure(std::int64_t px, double mm) {
    return block("figure", {}, square(px, mm));
}

mapping::CompactBrailleLayout layout_of(std::vector<mapping::CompactBlockPtr> blocks) {
    mapping::CompactBrailleLayout layout;
    layout.blocks = std::move(blocks);
    return layout;
}

// Page geometry of small_profile at 100 dpi: 3.937 px per mm, a margin of
// round(6 mm) = 24 px, cells 23.622 px apart, dot rows 9.843 px apart, dot
// radius round(2.95) = 3 px, lines 39.37 px apart; paragraphs indent 2 cells.
constexpr double kPpm = 100.0 / 25.4;
std::int64_t px(double v) { return static_cast<std::int64_t>(std::nearbyint(v)); }
std::int64_t cell_x(int index) { return px(24 + index * 6.0 * kPpm); }

// Inked rows of the page within columns [x0, x1).
std::vector<std::int64_t> ink_rows(const TactileRaster& page, std::int64_t x0, std::int64_t x1) {
    std::vector<std::int64_t> rows;
    for (std::int64_t y = 0; y < page.height(); ++y) {
        for (std::int64_t x = x0; x < x1; ++x) {
            if (page.get(x, y) > 0) {
                rows.push_back(y);
                break;
            }
        }
    }
    return rows;
}
std::int64_t rightmost_ink(const TactileRaster& page) {
    std::int64_t right = -1;
    for (std::int64_t y = 0; y < page.height(); ++y) {
        for (std::int64_t x = page.width() - 1; x > right; --x) {
            if (page.get(x, y) > 0) right = x;
        }
    }
    return right;
}

TEST(TactilePages, DotsAreRaisedWhereTheCellGeometrySaysAndNowhereElse) {
    // Dot 1 in the first cell, dots 4 and 8 in the second; the paragraph's
    // two indent cells come first.
    const auto pages =
        mapping::compose_tactile_pages(layout_of({cells({0x01, 0x88})}), small_profile());
    ASSERT_EQ(pages.size(), 1U);
    const TactileRaster& page = pages.front();
    EXPECT_EQ(page.width(), 236);   // 60 mm at 100 dpi
    EXPECT_EQ(page.height(), 197);  // 50 mm
    EXPECT_DOUBLE_EQ(page.page_width_mm(), 60.0);
    const double dot = 2.5 * kPpm;
    EXPECT_EQ(page.get(cell_x(2), 24), 255);                                  // cell 1, dot 1
    EXPECT_EQ(page.get(cell_x(2), px(24 + dot)), 0);                          // cell 1, dot 2
    EXPECT_EQ(page.get(px(24 + 3 * 6 * kPpm + dot), 24), 255);                // cell 2, dot 4
    EXPECT_EQ(page.get(px(24 + 3 * 6 * kPpm + dot), px(24 + 3 * dot)), 255);  // cell 2, dot 8
    EXPECT_EQ(page.get(cell_x(3), px(24 + 3 * dot)), 0);                      // cell 2, dot 7
    // Three dots of radius 3: 29 pixels each.
    EXPECT_EQ(page.raised_count(), 3 * 29);
}

TEST(TactilePages, TextWrapsAtTheTactileLineWidth) {
    // A 210 mm page with a 6 mm cell advance holds 33 cells a line.
    const TactileProfile a4 = kelvara_test::tactile_test_profile(
        {.name = "a4", .dpi = 100.0, .page_width_mm = 210.0, .page_height_mm = 297.0});
    std::vector<std::uint8_t> words;
    for (int i = 0; i < 40; ++i) {
        for (int k = 0; k < 4; ++k) words.push_back(0x01);
        words.push_back(0);
    }
    const auto pages = mapping::compose_tactile_pages(layout_of({cells(words)}), a4);
    ASSERT_EQ(pages.size(), 1U);
    // No dot beyond cell 33's right dot column; some dot in the last word slot.
    EXPECT_LE(rightmost_ink(pages[0]), cell_x(32) + 3);
    EXPECT_GE(rightmost_ink(pages[0]), cell_x(30) - 3);
    // 200 cells at most 33 a line: more than six lines, all on the A4 page.
    EXPECT_GE(ink_rows(pages[0], 0, 827).back(), px(24 + 6 * 10 * kPpm));

    // Narrower than one cell between the margins: still one cell a line.
    const TactileProfile narrow =
        kelvara_test::tactile_test_profile({.name = "narrow", .dpi = 100.0, .page_width_mm = 13.0});
    EXPECT_FALSE(mapping::compose_tactile_pages(layout_of({cells({1, 1})}), narrow).empty());
}

TEST(TactilePages, FiguresArePlacedAndALayoutWithoutInkHasNoPages) {
    const TactileProfile profile = small_profile();
    EXPECT_TRUE(mapping::compose_tactile_pages(layout_of({}), profile).empty());
    EXPECT_TRUE(mapping::compose_tactile_pages(layout_of({cells({0, 0, 0})}), profile).empty());
    const auto flat =
        block("figure", {},
              std::make_shared<const TactileRaster>(
                  kelvara::core::Json(4), kelvara::core::Json(4), kelvara::core::Json(100),
                  kelvara::core::Json(10.0), kelvara::core::Json(10.0)));
    EXPECT_TRUE(mapping::compose_tactile_pages(layout_of({flat}), profile).empty());

    // A figure alone: exactly its placed box, 15 mm = 59 px square, centred
    // in the usable width; a caption's cells on the figure block are not
    // stamped.
    const auto captioned = block("figure", {0x3F, 0x3F}, square(20, 15.0));
    const auto pages = mapping::compose_tactile_pages(layout_of({captioned}), profile);
    ASSERT_EQ(pages.size(), 1U);
    EXPECT_EQ(pages[0].raised_count(), 59 * 59);
    const std::int64_t x0 = 24 + (188 - 59) / 2;
    EXPECT_EQ(pages[0].get(x0, 24), 255);
    EXPECT_EQ(pages[0].get(x0 - 1, 24), 0);

    // A figure block without a raster is text, and holds no cells here.
    const auto bare = block("figure", {});
    EXPECT_TRUE(mapping::compose_tactile_pages(layout_of({bare}), profile).empty());

    // A figure larger than the page shrinks to the usable width (188 px),
    // then to the usable height (149 px), keeping its square shape.
    const auto wide = mapping::compose_tactile_pages(layout_of({figure(10, 100.0)}), profile);
    ASSERT_EQ(wide.size(), 1U);
    EXPECT_EQ(wide[0].raised_count(), 149 * 149);
    EXPECT_EQ(wide[0].get(24 + 19, 24), 255);
    EXPECT_EQ(wide[0].get(24 + 19 + 148, 24 + 148), 255);
    EXPECT_EQ(wide[0].get(24 + 18, 24), 0);
}

TEST(TactilePages, BlockRulesComeFromTheLayoutRenderer) {
    const TactileProfile profile = small_profile();
    // A level-1 heading is centred, and the blank line above it does not
    // open the page: its dot sits on the first line, right of the margin.
    const auto heading = block("heading", {0x01}, nullptr, 1);
    const auto centred = mapping::compose_tactile_pages(layout_of({heading}), profile);
    ASSERT_EQ(centred.size(), 1U);
    EXPECT_EQ(ink_rows(centred[0], 0, 236).front(), 24 - 3);
    EXPECT_GT(rightmost_ink(centred[0]), cell_x(2));
    // A code row wider than the line is not reflowed, but the layout
    // renderer breaks it at the line width (8 cells) instead of letting the
    // page edge cut it: 20 cells make rows of 8, 8 and 4.
    const auto code = block("code_block", std::vector<std::uint8_t>(20, 0x01));
    const auto verbatim = mapping::compose_tactile_pages(layout_of({code}), profile);
    ASSERT_EQ(verbatim.size(), 1U);
    EXPECT_EQ(rightmost_ink(verbatim[0]), cell_x(7) + 3);
    EXPECT_EQ(ink_rows(verbatim[0], 0, 236).back(), px(24 + 2 * 10 * kPpm) + 3);
}

TEST(TactilePages, AnUnknownProfileNameIsTheEnginesConfigurationError) {
    EXPECT_THROW(mapping::compose_tactile_pages(layout_of({cells({1})}), "no-such-profile"),
                 kelvara::core::ConfigurationError);
    EXPECT_FALSE(
        mapping::compose_tactile_pages(layout_of({cells({1})}), std::string("generic")).empty());
    EXPECT_FALSE(mapping::compose_tactile_pages(layout_of({cells({1})})).empty());
}

}  // namespace
