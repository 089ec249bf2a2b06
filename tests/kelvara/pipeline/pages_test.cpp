// Documents laid onto tactile pages, up to the exported files.
#include "kelvara/pipeline/pages.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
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
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/process.hpp"
#include "kelvara/pipeline/document_assets.hpp"
#include "kelvara/renderer/pdf.hpp"
#include "kelvara/renderer/tactile_preview.hpp"
#include "tests/kelvara/pipeline/tactile_fixtures.hpp"
#include "tests/support/tactile_profiles.hpp"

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
    TactileProfile dense = kelvara_test::tactile_test_profile(
        {.name = "dense", .dpi = 2540.0, .page_width_mm = 210.0, .page_height_mm = 297.0});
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

// The generic tactile profile: 100 dpi on A4.
constexpr double kGenericDpi = 100.0;
constexpr double kA4WidthMm = 210.0;
constexpr double kA4HeightMm = 297.0;

std::uint32_t le32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8U |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16U |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24U;
}
std::uint32_t le16(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8U;
}
std::uint32_t be32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24U |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16U |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8U |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

// Pixels per metre of `pixels` across `mm`: nearest integer, halves to even.
std::int64_t density(std::int64_t pixels, double mm) {
    return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(pixels) * 1000.0 / mm));
}

// Checks every header field of an 8-bit grey BMP of `raster` and that its
// pixels are the raster's levels inverted (raised is dark).
void expect_bmp_of(const std::string& bmp, const ir::TactileRaster& raster) {
    const std::int64_t w = raster.width();
    const std::int64_t h = raster.height();
    const std::int64_t stride = (w + 3) / 4 * 4;
    const std::int64_t data_at = 14 + 40 + 256 * 4;
    ASSERT_GE(bmp.size(), static_cast<std::size_t>(data_at));
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(le32(bmp, 2), bmp.size());
    EXPECT_EQ(le32(bmp, 2), static_cast<std::uint32_t>(data_at + stride * h));
    EXPECT_EQ(le32(bmp, 10), static_cast<std::uint32_t>(data_at));
    EXPECT_EQ(le32(bmp, 14), 40U);
    EXPECT_EQ(le32(bmp, 18), static_cast<std::uint32_t>(w));
    EXPECT_EQ(le32(bmp, 22), static_cast<std::uint32_t>(h)) << "positive: rows bottom to top";
    EXPECT_EQ(le16(bmp, 26), 1U);
    EXPECT_EQ(le16(bmp, 28), 8U);
    EXPECT_EQ(le32(bmp, 30), 0U) << "uncompressed";
    EXPECT_EQ(le32(bmp, 34), static_cast<std::uint32_t>(stride * h));
    EXPECT_EQ(le32(bmp, 38), static_cast<std::uint32_t>(density(w, raster.page_width_mm())));
    EXPECT_EQ(le32(bmp, 42), static_cast<std::uint32_t>(density(h, raster.page_height_mm())));
    EXPECT_EQ(le32(bmp, 46), 256U);
    // Palette entry i is grey i.
    EXPECT_EQ(le32(bmp, 54 + 4 * 200), 0x00C8C8C8U);
    ASSERT_EQ(bmp.size(), static_cast<std::size_t>(data_at + stride * h));
    std::int64_t wrong = 0;
    for (std::int64_t y = 0; y < h; ++y) {
        const std::size_t row = static_cast<std::size_t>(data_at + (h - 1 - y) * stride);
        for (std::int64_t x = 0; x < w; ++x) {
            const auto value = static_cast<unsigned char>(bmp[row + static_cast<std::size_t>(x)]);
            if (value != 255 - raster.get(x, y)) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Decodes PNG bytes with libpng and checks their size, density chunk and
// pixels against `raster`.
void expect_png_of(const std::string& bytes, const ir::TactileRaster& raster) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()), 0);
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0);
    png_image_free(&image);
    ASSERT_EQ(image.width, static_cast<std::uint32_t>(raster.width()));
    ASSERT_EQ(image.height, static_cast<std::uint32_t>(raster.height()));
    std::int64_t wrong = 0;
    for (std::int64_t y = 0; y < raster.height(); ++y) {
        for (std::int64_t x = 0; x < raster.width(); ++x) {
            if (pixels[static_cast<std::size_t>(y * raster.width() + x)] !=
                255 - raster.get(x, y)) {
                ++wrong;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    // The density chunk: 8 bytes of signature, then chunks of length, type,
    // data and CRC.
    std::size_t at = 8;
    bool found = false;
    while (at + 8 <= bytes.size()) {
        const std::uint32_t length = be32(bytes, at);
        if (bytes.compare(at + 4, 4, "pHYs") == 0) {
            ASSERT_EQ(length, 9U);
            EXPECT_EQ(be32(bytes, at + 8), density(raster.width(), raster.page_width_mm()));
            EXPECT_EQ(be32(bytes, at + 12), density(raster.height(), raster.page_height_mm()));
            EXPECT_EQ(bytes[at + 16], '\x01') << "unit: the metre";
            found = true;
        }
        at += 12 + length;
    }
    EXPECT_TRUE(found) << "no pHYs chunk";
}

// The /MediaBox widths and heights of a PDF, in page order.
std::vector<std::pair<double, double>> media_boxes(const std::string& pdf) {
    std::vector<std::pair<double, double>> out;
    const std::string key = "/MediaBox [0 0 ";
    for (std::size_t at = pdf.find(key); at != std::string::npos; at = pdf.find(key, at + 1)) {
        double w = 0.0;
        double h = 0.0;
        if (std::sscanf(pdf.c_str() + at + key.size(), "%lf %lf", &w, &h) == 2) {
            out.emplace_back(w, h);
        }
    }
    return out;
}

double points(double mm) { return mm / 25.4 * 72.0; }

// qpdf's structural check of a PDF, when qpdf is installed.
void expect_qpdf_accepts(const std::string& pdf, const fs::path& file) {
    const auto qpdf = core::find_executable("qpdf");
    if (!qpdf) return;
    std::ofstream(file, std::ios::binary) << pdf;
    const auto run = core::run_process({qpdf->string(), "--check", file.string()}, {});
    EXPECT_EQ(run.exit_status, 0) << run.standard_output << run.standard_error;
}

std::string bytes_of(const core::RenderOutput& out) {
    if (const auto* b = std::get_if<core::RenderedBytes>(&out)) return b->bytes;
    if (const auto* t = std::get_if<core::RenderedText>(&out)) return t->text;
    return {};
}

// Cells of a preview text (three UTF-8 bytes each), line by line.
std::vector<std::size_t> preview_line_widths(const std::string& preview) {
    std::vector<std::size_t> widths{0};
    for (std::size_t i = 0; i < preview.size();) {
        if (preview[i] == '\n') {
            widths.push_back(0);
            ++i;
            continue;
        }
        EXPECT_EQ(preview[i], '\xE2') << "not a braille pattern at byte " << i;
        ++widths.back();
        i += 3;
    }
    return widths;
}

const std::string kLabelledCircle =
    "<svg xmlns='http://www.w3.org/2000/svg' width='50mm' height='50mm' viewBox='0 0 50 50'>"
    "<circle cx='10' cy='10' r='5'/><text x='25' y='25'>1</text></svg>";

// The five dot centres of the label "1" at (25, 25) mm of that 50 mm figure
// at 100 dpi: 197 px, so 3.94 px per mm; the anchor lands on pixel 98
// (98.5, halves to even). "1" is the number sign (dots 3456) and a (dot 1).
std::vector<std::pair<std::int64_t, std::int64_t>> label_one_dot_centres() {
    const double ppm = 197 / 50.0;
    const backend::tactile::LabelStamper stamper{.translate = nullptr,
                                                 .dot_radius = 3,
                                                 .dot_dx = 2.5 * ppm,
                                                 .dot_dy = 2.5 * ppm,
                                                 .cell_dx = 6.0 * ppm};
    return stamper.dot_centers_from_cells({ir::BrailleCell{3, 4, 5, 6}, ir::BrailleCell{1}}, 98,
                                          98);
}

TEST(DocumentPages, MarkdownWithFiguresExportsEveryTactileFormat) {
    const fs::path folder =
        fs::temp_directory_path() / ("kelvara-pages-end-to-end-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "photo.png", std::ios::binary) << black_png(8, 4);
    // A tall bar at the end: with the figures above it the document needs a
    // second page.
    const std::string markdown =
        "1\n"
        "\n"
        "```graphic\n" +
        kLabelledCircle +
        "\n"
        "```\n"
        "\n"
        "```graphic-image\n"
        "{\"path\": \"photo.png\", \"width_mm\": 40}\n"
        "```\n"
        "\n"
        "2\n"
        "\n"
        "```graphic\n"
        "<svg xmlns='http://www.w3.org/2000/svg' width='30mm' height='200mm' "
        "viewBox='0 0 30 200'><rect width='30' height='200'/></svg>\n"
        "```\n";
    Pipeline p({.profile = "cn_current"});
    p.set_asset_resolver(std::make_shared<pipeline::DocumentFolderResolver>(folder));
    ir::DocumentIR doc = p.parse_text(markdown, {.format = "markdown"});
    ASSERT_EQ(doc.blocks.size(), 5U);

    // The SVG figure's label is braille, stamped at the generic profile's
    // dot geometry.
    const auto compiled = p.translate_block(doc.blocks[1]);
    ASSERT_TRUE(compiled.raster.has_value());
    ASSERT_EQ(compiled.raster->width(), 197);
    const auto centres = label_one_dot_centres();
    ASSERT_EQ(centres.size(), 5U);
    for (const auto& [x, y] : centres) EXPECT_EQ(compiled.raster->get(x, y), 255) << x << "," << y;
    // Between the two cells' dots (the blank gap of the cell advance) is flat.
    EXPECT_EQ(compiled.raster->get(centres[0].first + 14, 98), 0);

    const TactilePageResult result = p.translate_document_to_pages(doc);
    ASSERT_GE(result.page_count(), 2U);
    const std::int64_t page_w = std::llround(kA4WidthMm / 25.4 * kGenericDpi);
    const std::int64_t page_h = std::llround(kA4HeightMm / 25.4 * kGenericDpi);
    ASSERT_EQ(page_w, 827);
    for (const auto& page : result.pages) {
        EXPECT_EQ(page.width(), page_w);
        EXPECT_EQ(page.height(), page_h);
        EXPECT_DOUBLE_EQ(page.page_width_mm(), kA4WidthMm);
        EXPECT_DOUBLE_EQ(page.page_height_mm(), kA4HeightMm);
        EXPECT_GT(page.raised_count(), 0) << "no page is blank";
    }
    // The first page: text, then the figures; ink from the first line near
    // the top margin down past both figures (50 mm + 20 mm).
    const auto& first = result.pages[0];
    const auto [top, bottom] = ink_rows(first, 0, first.width());
    EXPECT_LT(top, 60);
    EXPECT_GT(bottom - top, static_cast<std::int64_t>((50 + 20) * 100 / 25.4));
    // The picture (40 x 20 mm, black) would be one solid block: it arrives
    // as its outline, a line (5 px) wide along its top and bottom, flat
    // inside, and is warned about.
    std::int64_t solid_rows = 0;
    for (std::int64_t y = 0; y < first.height(); ++y) {
        if (first.get(first.width() / 2, y) == 255 && first.get(first.width() / 2 - 40, y) == 255) {
            ++solid_rows;
        }
    }
    EXPECT_GE(solid_rows, 8);
    EXPECT_LE(solid_rows, 12);
    bool photo_warned = false;
    for (const auto& w : result.warnings->warnings())
        photo_warned |= w.code == "GRAPHICS_IMAGE_PHOTO";
    EXPECT_TRUE(photo_warned);

    // Every page in every format, read back. The densities follow from the
    // pixel counts over A4: 827 px / 210 mm and 1169 px / 297 mm, both
    // within a rounding of the profile's 100 dpi (3937 per metre).
    EXPECT_EQ(density(page_w, kA4WidthMm), 3938);
    EXPECT_EQ(density(page_h, kA4HeightMm), 3936);
    const auto bmps = result.render_all("bmp");
    const auto pngs = result.render_all("png");
    const auto pdfs = result.render_all("pdf");
    const auto previews = result.render_all("tactile_preview");
    ASSERT_EQ(bmps.size(), result.page_count());
    ASSERT_EQ(pngs.size(), result.page_count());
    ASSERT_EQ(pdfs.size(), result.page_count());
    ASSERT_EQ(previews.size(), result.page_count());
    for (std::size_t i = 0; i < result.page_count(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        const ir::TactileRaster& page = result.pages[i];
        expect_bmp_of(bytes_of(bmps[i]), page);
        EXPECT_EQ(bytes_of(bmps[i]), bytes_of(result.render("bmp", static_cast<std::int64_t>(i))));
        expect_png_of(bytes_of(pngs[i]), page);
        const std::string pdf = bytes_of(pdfs[i]);
        EXPECT_EQ(pdf.substr(0, 9), "%PDF-1.4\n");
        const auto boxes = media_boxes(pdf);
        ASSERT_EQ(boxes.size(), 1U);
        EXPECT_NEAR(boxes[0].first, points(kA4WidthMm), 1e-6);  // 595.275591 pt
        EXPECT_NEAR(boxes[0].second, points(kA4HeightMm), 1e-6);
        expect_qpdf_accepts(pdf, folder / ("page" + std::to_string(i) + ".pdf"));
        // 40 cells over 80 dot columns; 1169 * 80 / 827 = 113.08 dot rows,
        // 113 raised to 116: 29 lines.
        const auto widths = preview_line_widths(bytes_of(previews[i]));
        EXPECT_EQ(widths.size(), 29U);
        for (const std::size_t w : widths) EXPECT_EQ(w, 40U);
    }
    // The first page holds the picture's outline: raised dots in the rows
    // of its top edge.
    EXPECT_NE(bytes_of(previews[0]).find("\xE2\xA3"), std::string::npos);
    // All pages in one file: one MediaBox per page, the page tree counts them.
    std::vector<const ir::TactileRaster*> all;
    for (const auto& page : result.pages) all.push_back(&page);
    const std::string book = renderer::rasters_to_pdf(all);
    EXPECT_EQ(media_boxes(book).size(), result.page_count());
    EXPECT_NE(book.find("/Count " + std::to_string(result.page_count())), std::string::npos);
    expect_qpdf_accepts(book, folder / "pages.pdf");
    fs::remove_all(folder);
    if (!core::find_executable("qpdf")) GTEST_SKIP() << "qpdf is not installed; PDF not checked";
}

TEST(DocumentPages, OneGraphicExportsEveryTactileFormat) {
    const pipeline::GraphicResult graphic = translate_graphic(
        kLabelledCircle,
        {.tactile_profile = std::string("generic"), .braille_profile = std::string("cn_current")});
    EXPECT_TRUE(graphic.warnings->warnings().empty());
    const ir::TactileRaster& raster = graphic.raster;
    // 50 mm at 100 dpi: 196.85, so 197 px a side; 3940 pixels per metre.
    ASSERT_EQ(raster.width(), 197);
    ASSERT_EQ(raster.height(), 197);
    EXPECT_EQ(density(197, 50.0), 3940);
    const auto centres = label_one_dot_centres();
    for (const auto& [x, y] : centres) EXPECT_EQ(raster.get(x, y), 255) << x << "," << y;
    // The circle has no fill, so only its ring is raised: centre (10, 10) mm
    // and radius 5 mm are 39.4 and 19.7 px, rounded to 39 and 20.
    EXPECT_EQ(raster.get(39, 39 - 20), 255);
    EXPECT_EQ(raster.get(39, 39), 0);

    EXPECT_EQ(graphic.default_renderer, "bmp");
    const std::string bmp = bytes_of(graphic.render());
    expect_bmp_of(bmp, raster);
    // Read back: a label dot is black in the bottom-up rows, paper is white.
    const std::size_t stride = 200;
    const auto bmp_at = [&](std::int64_t x, std::int64_t y) {
        return static_cast<unsigned char>(
            bmp[1078 + static_cast<std::size_t>(196 - y) * stride + static_cast<std::size_t>(x)]);
    };
    EXPECT_EQ(bmp_at(centres[0].first, centres[0].second), 0);
    EXPECT_EQ(bmp_at(190, 190), 255);
    expect_png_of(bytes_of(graphic.render("png")), raster);

    const std::string pdf = bytes_of(graphic.render("pdf"));
    EXPECT_EQ(pdf.substr(0, 9), "%PDF-1.4\n");
    const auto boxes = media_boxes(pdf);
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_NEAR(boxes[0].first, points(50.0), 1e-6);  // 141.732283 pt
    EXPECT_NEAR(boxes[0].second, points(50.0), 1e-6);
    EXPECT_NE(pdf.find("/Width 197 /Height 197"), std::string::npos);
    const fs::path file =
        fs::temp_directory_path() / ("kelvara-one-graphic-" + std::to_string(::getpid()) + ".pdf");
    expect_qpdf_accepts(pdf, file);
    fs::remove(file);

    // 80 dot columns and 80 dot rows (a square): 20 lines of 40 cells. The
    // ring's top row, pixel 19, falls on dot row 19 * 80 / 197 = 7.7: the
    // second line; the first is blank.
    const std::string preview = bytes_of(graphic.render("tactile_preview"));
    const auto widths = preview_line_widths(preview);
    EXPECT_EQ(widths.size(), 20U);
    for (const std::size_t w : widths) EXPECT_EQ(w, 40U);
    EXPECT_EQ(preview, renderer::raster_to_braille(raster, {.width_cells = 40}));
    const std::string blank_line = [] {
        std::string line;
        for (int i = 0; i < 40; ++i) line += "\u2800";
        return line;
    }();
    EXPECT_EQ(preview.substr(0, blank_line.size()), blank_line);
    EXPECT_NE(preview.substr(blank_line.size() + 1, blank_line.size()), blank_line);
    if (!core::find_executable("qpdf")) GTEST_SKIP() << "qpdf is not installed; PDF not checked";
}

}  // namespace
