// Documents laid onto tactile pages, up to the exported files.
#include "kelvara/pipeline/pages.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara/api.hpp"
#include "kelvara/backend/tactile/labels.hpp"
#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/process.hpp"
#include "kelvara/pipeline/document_assets.hpp"
#include "tests/kelvara/pipeline/tactile_fixtures.hpp"

namespace {

using namespace kelvara;
namespace fs = std::filesystem;
using backend::tactile::TactileProfile;

TactileProfile mm_profile() { return kelvara_test::mm_profile(200.0); }

ir::BlockPtr paragraph(const std::string& text) {
    return std::make_shared<ir::Paragraph>(ir::BlockFields{.text = text});
}
ir::BlockPtr figure(const std::string& svg) {
    return std::make_shared<ir::GraphicBlock>(ir::BlockFields{.text = svg});
}

const std::string kSquare =
    "<svg xmlns='http://www.w3.org/2000/svg' width='20mm' height='20mm' viewBox='0 0 20 20'>"
    "<rect x='0' y='0' width='20' height='20' fill='black'/></svg>";

// The first and last rows of the page with ink in columns [x0, x1).
std::pair<std::int64_t, std::int64_t> ink_rows(const ir::TactileRaster& page, std::int64_t x0,
                                               std::int64_t x1) {
    std::int64_t first = -1;
    std::int64_t last = -1;
    for (std::int64_t y = 0; y < page.height(); ++y) {
        for (std::int64_t x = x0; x < x1; ++x) {
            if (page.get(x, y) > 0) {
                if (first < 0) first = y;
                last = y;
                break;
            }
        }
    }
    return {first, last};
}

TEST(DocumentPages, EmptyAndFailures) {
    const pipeline::Pipeline p({.profile = "cn_current"});
    ir::DocumentIR empty;
    const auto none = p.translate_document_to_pages(empty, {.tactile_profile = mm_profile()});
    EXPECT_EQ(none.page_count(), 0U);
    EXPECT_TRUE(none.warnings->empty());
    EXPECT_EQ(none.default_renderer, "bmp");

    ir::DocumentIR doc(ir::DocumentFields{.blocks = {paragraph("1")}});
    const ir::BlockPtr original = doc.blocks[0];
    EXPECT_THROW(p.translate_document_to_pages(doc, {.tactile_profile = std::string("nope")}),
                 core::ConfigurationError);
    EXPECT_THROW(p.translate_document_to_pages(
                     doc, {.tactile_profile = mm_profile(), .margin_mm = core::JsonValue(-1)}),
                 core::ValueError);
    EXPECT_EQ(doc.blocks[0], original);  // nothing compiled yet
    EXPECT_THROW(p.translate_document_to_pages(
                     doc, {.tactile_profile = mm_profile(), .item_gap_mm = core::JsonValue(-1)}),
                 core::ValueError);
    EXPECT_NE(doc.blocks[0], original);  // compiled and filled in before the gap was read
}

TEST(DocumentPages, FiguresSitBetweenTheTextRunsAroundThem) {
    const pipeline::Pipeline p({.profile = "cn_current"});
    ir::DocumentIR doc(
        ir::DocumentFields{.blocks = {paragraph("1"), figure(kSquare), paragraph("1")}});
    const auto result = p.translate_document_to_pages(doc, {.tactile_profile = mm_profile()});
    ASSERT_EQ(result.page_count(), 1U);
    const auto& page = result.pages[0];
    // The figure is centred: columns 6 + (88 - 20) / 2 = 40 to 59.
    const auto [fig_top, fig_bottom] = ink_rows(page, 40, 60);
    // Text lines start at the margin (columns below 40 hold only text).
    const auto [text_top, text_bottom] = ink_rows(page, 0, 40);
    EXPECT_EQ(fig_bottom - fig_top, 19);
    EXPECT_LT(text_top, fig_top);
    EXPECT_GT(text_bottom, fig_bottom);
    // Every block was filled in place.
    EXPECT_EQ(doc.blocks[1]->kind(), ir::BlockKind::graphic);
    EXPECT_TRUE(std::static_pointer_cast<const ir::EmbeddedBlock>(doc.blocks[1])->tree);
    // A figure that draws nothing and an empty document part give no page.
    ir::DocumentIR blank(
        ir::DocumentFields{.blocks = {figure("<svg width='10mm' height='10mm'/>")}});
    const auto flat = p.translate_document_to_pages(blank, {.tactile_profile = mm_profile()});
    EXPECT_EQ(flat.page_count(), 0U);
}

TEST(DocumentPages, WarningsKeepBlockOrderThenTheCompositors) {
    const pipeline::Pipeline p({.profile = "cn_current"});
    // Both figures fail to parse: their warnings come in document order, and
    // the huge page density adds the compositor's clamp warning last.
    ir::DocumentIR doc(
        ir::DocumentFields{.blocks = {figure("<svg"), paragraph("1"), figure("<svg><g></svg>")}});
    TactileProfile dense({.name = "dense",
                          .dpi = 2540.0,
                          .page_width_mm = 210.0,
                          .page_height_mm = 297.0,
                          .min_line_width_mm = 1.0,
                          .min_feature_spacing_mm = 2.0,
                          .braille_dot_radius_mm = 0.75,
                          .braille_dot_spacing_mm = 2.5,
                          .braille_cell_spacing_mm = 6.0});
    const auto result = p.translate_document_to_pages(doc, {.tactile_profile = dense});
    const auto& all = result.warnings->warnings();
    std::vector<std::string> soft_fails;
    for (const auto& w : all) {
        if (w.code == "GRAPHICS_SOFT_FAIL") soft_fails.push_back(w.message);
    }
    ASSERT_EQ(soft_fails.size(), 2U);
    EXPECT_NE(soft_fails[0].find("unclosed token"), std::string::npos);
    EXPECT_NE(soft_fails[1].find("mismatched tag"), std::string::npos);
    // 210 x 297 mm at 2540 dpi, scaled by sqrt(30000000 / 623700000).
    EXPECT_EQ(all.back().code, "GRAPHICS_RASTER_CLAMPED");
    EXPECT_EQ(all.back().message,
              "raster 21000x29700 exceeds the 30000000 pixel cap; scaled to 4605x6513");
}

// ---- the whole road, through the engine's public API ------------------------

using kelvara_test::black_png;

// Width and height of PNG bytes, decoded by libpng.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& bytes) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    EXPECT_NE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()), 0);
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    EXPECT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0);
    png_image_free(&image);
    return {image.width, image.height};
}

std::string bytes_of(const core::RenderOutput& out) {
    if (const auto* b = std::get_if<core::RenderedBytes>(&out)) return b->bytes;
    if (const auto* t = std::get_if<core::RenderedText>(&out)) return t->text;
    return {};
}

TEST(DocumentPages, MarkdownWithFiguresExportsEveryTactileFormat) {
    const fs::path folder = fs::temp_directory_path() / "kelvara-pages-end-to-end";
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "photo.png", std::ios::binary) << black_png(8, 4);
    const std::string markdown =
        "1\n"
        "\n"
        "```graphic\n"
        "<svg xmlns='http://www.w3.org/2000/svg' width='50mm' height='50mm' viewBox='0 0 50 50'>"
        "<circle cx='10' cy='10' r='5'/><text x='25' y='25'>1</text></svg>\n"
        "```\n"
        "\n"
        "```graphic-image\n"
        "{\"path\": \"photo.png\", \"width_mm\": 40}\n"
        "```\n"
        "\n"
        "2\n";
    Pipeline p({.profile = "cn_current"});
    p.set_asset_resolver(std::make_shared<pipeline::DocumentFolderResolver>(folder));
    ir::DocumentIR doc = p.parse_text(markdown, {.format = "markdown"});
    ASSERT_EQ(doc.blocks.size(), 4U);

    // The SVG figure's label is braille: "1" is the number sign (dots 3456)
    // and a (dot 1), stamped at the generic profile's dot geometry. The
    // figure is 50 mm at 100 dpi: 197 px, so 3.94 px per mm; the anchor
    // (25, 25) lands on pixel 98 (98.5, halves to even).
    const auto compiled = p.translate_block(doc.blocks[1]);
    ASSERT_TRUE(compiled.raster.has_value());
    ASSERT_EQ(compiled.raster->width(), 197);
    const double ppm = 197 / 50.0;
    const backend::tactile::LabelStamper stamper{.translate = nullptr,
                                                 .dot_radius = 3,
                                                 .dot_dx = 2.5 * ppm,
                                                 .dot_dy = 2.5 * ppm,
                                                 .cell_dx = 6.0 * ppm};
    const auto centres =
        stamper.dot_centers_from_cells({ir::BrailleCell{3, 4, 5, 6}, ir::BrailleCell{1}}, 98, 98);
    ASSERT_EQ(centres.size(), 5U);
    for (const auto& [x, y] : centres) EXPECT_EQ(compiled.raster->get(x, y), 255) << x << "," << y;
    // Between the two cells' dots (the blank gap of the cell advance) is flat.
    EXPECT_EQ(compiled.raster->get(centres[0].first + 14, 98), 0);

    const TactilePageResult result = p.translate_document_to_pages(doc);
    ASSERT_GE(result.page_count(), 1U);
    const auto& page = result.pages[0];
    EXPECT_EQ(page.width(), 827);  // 210 mm at 100 dpi
    EXPECT_EQ(page.height(), 1169);
    // Text, then the figures, then text: ink from the first line near the
    // top margin down past both figures (50 mm + 30 mm + gaps).
    const auto [top, bottom] = ink_rows(page, 0, page.width());
    EXPECT_LT(top, 60);
    EXPECT_GT(bottom - top, static_cast<std::int64_t>((50 + 20) * 100 / 25.4));
    // The picture (40 x 20 mm, black) arrives as solid ink.
    std::int64_t solid_rows = 0;
    for (std::int64_t y = 0; y < page.height(); ++y) {
        if (page.get(page.width() / 2, y) == 255 && page.get(page.width() / 2 - 40, y) == 255) {
            ++solid_rows;
        }
    }
    EXPECT_GE(solid_rows, 70);  // 20 mm is 79 px

    const std::string bmp = bytes_of(result.render("bmp", 0));
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    const std::string png = bytes_of(result.render("png", 0));
    EXPECT_EQ(png_size(png), (std::pair<std::uint32_t, std::uint32_t>{827, 1169}));
    const std::string pdf = bytes_of(result.render("pdf", 0));
    EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
    const std::string preview = bytes_of(result.render("tactile_preview", 0));
    EXPECT_NE(preview.find("\xE2\xA3\xBF"), std::string::npos);  // a full eight-dot cell
    if (const auto qpdf = core::find_executable("qpdf")) {
        const fs::path file = folder / "pages.pdf";
        std::ofstream(file, std::ios::binary) << pdf;
        const auto run = core::run_process({qpdf->string(), "--check", file.string()}, {});
        EXPECT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
    }
    fs::remove_all(folder);
    if (!core::find_executable("qpdf")) GTEST_SKIP() << "qpdf is not installed; PDF not checked";
}

}  // namespace
