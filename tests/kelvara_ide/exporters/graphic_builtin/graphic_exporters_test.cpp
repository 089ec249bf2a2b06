// The five tactile exporters: files decoded back to check every dot, their
// headers, the PDF's pages, the dot preview and the summaries.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/renderer/bmp.hpp"
#include "kelvara/renderer/pdf.hpp"
#include "kelvara/renderer/png.hpp"
#include "kelvara_ide/domain/graphic_document.hpp"
#include "kelvara_ide/exporters/graphic_builtin/bmp.hpp"
#include "kelvara_ide/exporters/graphic_builtin/bmp_mono.hpp"
#include "kelvara_ide/exporters/graphic_builtin/braille_preview.hpp"
#include "kelvara_ide/exporters/graphic_builtin/pdf.hpp"
#include "kelvara_ide/exporters/graphic_builtin/png.hpp"
#include "support/studio_scopes.hpp"

namespace {

using namespace kelvara_ide::exporters;
using namespace kelvara_ide::exporters::graphic_builtin;
using kelvara::ir::TactileRaster;

// A raster whose level at (x, y) is `level(x, y)`.
TactileRaster raster(std::int64_t width, std::int64_t height,
                     const std::function<int(std::int64_t, std::int64_t)>& level,
                     double width_mm = 50.0, double height_mm = 30.0, std::int64_t bit_depth = 8) {
    std::vector<std::uint8_t> levels(static_cast<std::size_t>(width * height));
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x)
            levels[static_cast<std::size_t>(y * width + x)] =
                static_cast<std::uint8_t>(level(x, y));
    using kelvara::core::Json;
    return TactileRaster(Json(width), Json(height), Json(300), Json(width_mm), Json(height_mm),
                         std::span<const std::uint8_t>(levels),
                         kelvara::core::JsonValue::integer(bit_depth));
}

// A pattern that touches every level value class: flat, partial, full.
int pattern(std::int64_t x, std::int64_t y) { return static_cast<int>((x * 37 + y * 91) % 256); }

std::uint32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}
std::uint32_t be32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}
std::uint16_t le16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                      static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

QImage decode(const std::string& bytes, const char* format) {
    return QImage::fromData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), format);
}

template <class E>
std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const E& error) {
        return error.what();
    }
    return "<no error>";
}

class GraphicExportersTest : public ::testing::Test {
  protected:
    kelvara_test::ScopedLocale locale_{"en_US"};
    TactileBmpExporter bmp_;
    TactileBmpMonoExporter mono_;
    TactilePngExporter png_;
    TactilePdfExporter pdf_;
    TactilePreviewExporter preview_;
};

TEST_F(GraphicExportersTest, DescriptorsOfTheFiveFormats) {
    struct Row {
        const GraphicExporter& exporter;
        std::string id, extension;
        bool binary;
    };
    for (const Row& row :
         {Row{bmp_, "tactile_bmp", ".bmp", true}, Row{mono_, "tactile_bmp_mono", ".bmp", true},
          Row{png_, "tactile_png", ".png", true}, Row{pdf_, "tactile_pdf", ".pdf", true},
          Row{preview_, "tactile_preview", ".txt", false}}) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(row.exporter.exporter_id(), row.id);
        EXPECT_EQ(row.exporter.title_key(), "export.format." + row.id);
        EXPECT_EQ(row.exporter.filter_key(), "export.filter." + row.id);
        EXPECT_EQ(row.exporter.extension(), row.extension);
        EXPECT_EQ(row.exporter.is_binary(), row.binary);
        const auto payload = row.exporter.export_raster(raster(8, 4, pattern));
        EXPECT_EQ(payload.holds_bytes(), row.binary);
        EXPECT_EQ(payload.suggested_stem(), "untitled");
    }
}

TEST_F(GraphicExportersTest, ZeroAreaRastersAreRefusedByTheImagesAndPreviewEmpty) {
    const TactileRaster empty = raster(0, 5, pattern);
    const std::string expected =
        "cannot render a zero-area raster (0x5): image formats require positive dimensions";
    for (const GraphicExporter* exporter :
         std::vector<const GraphicExporter*>{&bmp_, &mono_, &png_, &pdf_}) {
        SCOPED_TRACE(exporter->exporter_id());
        EXPECT_EQ(message_of<kelvara::core::ValueError>([&] { exporter->export_raster(empty); }),
                  expected);
    }
    const auto preview = preview_.export_raster(empty);
    EXPECT_EQ(preview.content(), "");
    EXPECT_EQ(preview.summary(), "Exported braille dot preview (0 lines)");
}

TEST_F(GraphicExportersTest, EightBitBmpKeepsEveryLevelAsGrey) {
    // 7 pixels a row: every row carries one byte of padding.
    const TactileRaster source = raster(7, 5, pattern, 25.4, 12.7, /*bit_depth=*/1);
    const auto payload = bmp_.export_raster(source);
    const std::string& bytes = payload.content();
    ASSERT_GE(bytes.size(), 54U);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(le32(bytes, 2), bytes.size());
    EXPECT_EQ(le32(bytes, 10), 14U + 40U + 1024U);
    EXPECT_EQ(le16(bytes, 28), 8U);  // the raster's own depth 1 is not consulted
    EXPECT_EQ(le32(bytes, 34), 8U * 5U);
    EXPECT_EQ(le32(bytes, 38), 276U);  // 7 px over 25.4 mm: 275.59 per metre
    EXPECT_EQ(le32(bytes, 42), 394U);  // 5 px over 12.7 mm: 393.70
    EXPECT_EQ(le32(bytes, 46), 256U);
    EXPECT_EQ(bytes.size(), 14U + 40U + 1024U + 40U);
    EXPECT_EQ(payload.summary(),
              "Exported tactile graphic 7×5 px (" + std::to_string(bytes.size()) + " bytes)");

    const QImage image = decode(bytes, "BMP");
    ASSERT_FALSE(image.isNull());
    ASSERT_EQ(image.width(), 7);
    ASSERT_EQ(image.height(), 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(qGray(image.pixel(x, y)), 255 - pattern(x, y));
}

TEST_F(GraphicExportersTest, MonoBmpThresholdsAt128) {
    // Levels 127 and 128 side by side, 10 pixels a row (two bytes, padded to 4).
    auto level = [](std::int64_t x, std::int64_t y) {
        return (x + y) % 2 == 0 ? 127 : (x == 9 ? 255 : 128);
    };
    const TactileRaster source = raster(10, 3, level);
    const std::string bytes = mono_.export_raster(source).content();
    EXPECT_EQ(le32(bytes, 10), 62U);
    EXPECT_EQ(le16(bytes, 28), 1U);
    EXPECT_EQ(le32(bytes, 46), 2U);
    EXPECT_EQ(bytes.substr(54, 8), std::string("\0\0\0\0\xFF\xFF\xFF\0", 8));
    EXPECT_EQ(bytes.size(), 62U + 4U * 3U);
    // The bottom row (y = 2) comes first: x even is 127 (white, bit 1).
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[62]), 0b10101010);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[63]), 0b10000000);

    const QImage image = decode(bytes, "BMP");
    ASSERT_FALSE(image.isNull());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(qGray(image.pixel(x, y)), level(x, y) >= 128 ? 0 : 255) << x << "," << y;

    // An 8-bit raster still gives a 1-bit file.
    EXPECT_EQ(le16(mono_.export_raster(raster(4, 4, pattern)).content(), 28), 1U);
}

TEST_F(GraphicExportersTest, PngIsGreyscaleWithDensityAndDecodesBack) {
    const TactileRaster source = raster(100, 60, pattern, 100.0, 60.0);
    const auto payload = png_.export_raster(source);
    const std::string& bytes = payload.content();
    EXPECT_EQ(payload.summary(),
              "Exported tactile graphic 100×60 px (" + std::to_string(bytes.size()) + " bytes)");
    ASSERT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    std::vector<std::string> chunks;
    for (std::size_t at = 8; at + 8 <= bytes.size();) {
        const std::uint32_t length = be32(bytes, at);
        const std::string type = bytes.substr(at + 4, 4);
        chunks.push_back(type);
        if (type == "IHDR") {
            EXPECT_EQ(be32(bytes, at + 8), 100U);
            EXPECT_EQ(be32(bytes, at + 12), 60U);
            EXPECT_EQ(bytes.substr(at + 16, 5), std::string("\x08\0\0\0\0", 5));
        } else if (type == "pHYs") {
            EXPECT_EQ(be32(bytes, at + 8), 1000U);  // 100 px over 100 mm
            EXPECT_EQ(be32(bytes, at + 12), 1000U);
            EXPECT_EQ(bytes[at + 16], '\x01');
        }
        at += 12 + length;
    }
    EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "pHYs", "IDAT", "IEND"}));

    const QImage image = decode(bytes, "PNG");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(image.dotsPerMeterX(), 1000);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(qGray(image.pixel(x, y)), 255 - pattern(x, y)) << x << "," << y;
}

TEST_F(GraphicExportersTest, DensityIsRoundedHalfToEvenAndCapped) {
    struct Case {
        std::int64_t pixels;
        double mm;
        std::int64_t expected;
    };
    // Read from the header of the 8-bit BMP, which states it across and down
    // (the engine's own tests take the largest density the field holds).
    for (const Case& row :
         {Case{1, 400.0, 2}, Case{3, 400.0, 8}, Case{1, 8000.0, 1}, Case{100, 25.4, 3937}}) {
        const std::string bytes =
            bmp_.export_raster(raster(row.pixels, 1, pattern, row.mm, 30.0)).content();
        EXPECT_EQ(le32(bytes, 38), static_cast<std::uint32_t>(row.expected))
            << row.pixels << " over " << row.mm;
    }
    const TactileRaster dense = raster(100, 10, pattern, 0.00001, 30.0);
    for (const GraphicExporter* exporter : std::vector<const GraphicExporter*>{&bmp_, &png_}) {
        const std::string message =
            message_of<kelvara::core::ValueError>([&] { exporter->export_raster(dense); });
        EXPECT_NE(message.find("100 px"), std::string::npos) << message;
        EXPECT_NE(message.find("page_width_mm"), std::string::npos) << message;
        // The density it would need, 1e10 pixels per metre.
        EXPECT_NE(message.find("1e+10"), std::string::npos) << message;
        EXPECT_TRUE(
            message.ends_with("a container's density header can state; give the raster "
                              "the page size it is really drawn at"))
            << message;
    }
}

// The objects of a PDF as the cross-reference table lists them.
std::vector<std::string> pdf_objects(const std::string& pdf) {
    const auto startxref = pdf.rfind("startxref\n");
    const std::size_t xref = std::stoul(pdf.substr(startxref + 10));
    EXPECT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
    std::size_t at = pdf.find('\n', xref + 5) + 1;
    const std::size_t count = std::stoul(pdf.substr(pdf.find(' ', xref + 5) + 1));
    std::vector<std::string> objects;
    at += 20;  // the free entry 0
    for (std::size_t n = 1; n < count; ++n, at += 20) {
        const std::size_t offset = std::stoul(pdf.substr(at, 10));
        const std::string head = std::to_string(n) + " 0 obj\n";
        EXPECT_EQ(pdf.compare(offset, head.size(), head), 0) << n;
        objects.push_back(pdf.substr(offset, pdf.find("endobj", offset) - offset));
    }
    return objects;
}

// The raw image bytes of an image object (its Flate stream inflated);
// `size` is the count of pixels it must give.
std::string inflate_image(const std::string& object, std::uint32_t size) {
    const auto start = object.find("stream\n") + 7;
    const auto end = object.rfind("\nendstream");
    const std::string deflated = object.substr(start, end - start);
    const std::size_t length = std::stoul(object.substr(object.find("/Length ") + 8));
    EXPECT_EQ(length, deflated.size());
    // qUncompress wants the inflated size in front, big-endian.
    QByteArray packed;
    for (int shift = 24; shift >= 0; shift -= 8) packed.append(static_cast<char>(size >> shift));
    packed.append(deflated.data(), static_cast<qsizetype>(deflated.size()));
    const QByteArray raw = qUncompress(packed);
    return std::string(raw.constData(), static_cast<std::size_t>(raw.size()));
}

TEST_F(GraphicExportersTest, PdfPagesInOrderAtTheirMillimetreSize) {
    const std::vector<TactileRaster> pages = {
        raster(4, 3, pattern, 210.0, 297.0),
        raster(
            2, 2, [](auto, auto) { return 255; }, 25.4, 12.7),
        raster(
            3, 1, [](auto x, auto) { return static_cast<int>(x * 100); }, 100.0, 50.0)};
    const auto payload = pdf_.export_pages(pages);
    const std::string& pdf = payload.content();
    EXPECT_EQ(pdf.rfind("%PDF-1.4\n", 0), 0U);
    EXPECT_TRUE(pdf.ends_with("%%EOF\n"));
    EXPECT_EQ(payload.summary(),
              "Exported 3 tactile pages into one PDF (" + std::to_string(pdf.size()) + " bytes)");

    const auto objects = pdf_objects(pdf);
    ASSERT_EQ(objects.size(), 2U + 3U * 3U);
    EXPECT_NE(objects[1].find("/Kids [3 0 R 6 0 R 9 0 R] /Count 3"), std::string::npos);
    // 210 mm = 595.275591 pt, 297 mm = 841.889764 pt, 25.4 mm = 72 pt.
    EXPECT_NE(objects[2].find("/MediaBox [0 0 595.275591 841.889764]"), std::string::npos);
    EXPECT_NE(objects[5].find("/MediaBox [0 0 72 36]"), std::string::npos);
    EXPECT_NE(objects[8].find("/MediaBox [0 0 283.464567 141.732283]"), std::string::npos);
    EXPECT_NE(objects[3].find("/Width 4 /Height 3 /ColorSpace /DeviceGray"), std::string::npos);
    EXPECT_EQ(inflate_image(objects[6], 4), std::string(4, '\0'));
    EXPECT_EQ(inflate_image(objects[9], 3), std::string("\xFF\x9B\x37", 3));

    const auto single = pdf_.export_raster(pages[0]);
    EXPECT_NE(single.content().find("/Count 1"), std::string::npos);
    EXPECT_EQ(single.summary(), "Exported tactile graphic 4×3 px (" +
                                    std::to_string(single.content().size()) + " bytes)");

    EXPECT_EQ(message_of<kelvara::core::ValueError>(
                  [&] { pdf_.export_pages(std::span<const TactileRaster>()); }),
              "rasters_to_pdf needs at least one raster");
    const std::vector<TactileRaster> with_empty = {pages[0], raster(3, 0, pattern)};
    EXPECT_EQ(message_of<kelvara::core::ValueError>([&] { pdf_.export_pages(with_empty); }),
              "cannot render a zero-area raster (3x0): image formats require positive dimensions");
    const std::string tiny = message_of<kelvara::core::ValueError>(
        [&] { pdf_.export_raster(raster(2, 2, pattern, 1e-7, 10.0)); });
    EXPECT_EQ(tiny.rfind("page_width_mm", 0), 0U) << tiny;
}

// The studio's files are the engine's encoders' bytes, so a figure exported
// from the studio and one rendered by the command line are the same file.
TEST_F(GraphicExportersTest, FilesAreTheEngineEncodersBytes) {
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{7, 5}, std::pair{33, 20}}) {
        const TactileRaster source = raster(width, height, pattern, 40.0 + width, 25.4);
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        EXPECT_EQ(bmp_.export_raster(source).content(),
                  kelvara::renderer::raster_to_bmp(source, {.bit_depth = 8}));
        EXPECT_EQ(mono_.export_raster(source).content(),
                  kelvara::renderer::raster_to_bmp(source, {.bit_depth = 1, .threshold = 128}));
        EXPECT_EQ(png_.export_raster(source).content(), kelvara::renderer::raster_to_png(source));
        EXPECT_EQ(pdf_.export_raster(source).content(), kelvara::renderer::raster_to_pdf(source));
        // The page's content stream: its length counts the drawing, not the
        // line break that stands before "endstream".
        const auto objects = pdf_objects(pdf_.export_raster(source).content());
        ASSERT_EQ(objects.size(), 5U);
        const std::string& content = objects[4];
        const auto start = content.find("stream\n") + 7;
        const auto end = content.rfind("\nendstream");
        EXPECT_EQ(std::stoul(content.substr(content.find("/Length ") + 8)), end - start);
    }
}

TEST_F(GraphicExportersTest, PreviewIsBrailleTextWithItsLineCount) {
    // 80 x 4 pixels at 40 cells: 80 dot columns, 4 dot rows, one line of cells.
    const auto one = preview_.export_raster(
        raster(80, 4, [](auto x, auto y) { return x == 0 && y == 0 ? 1 : 0; }));
    EXPECT_FALSE(one.holds_bytes());
    EXPECT_EQ(one.content().find('\n'), std::string::npos);
    EXPECT_EQ(
        one.content(), "\u2801" + [] {
            std::string blank;
            for (int i = 0; i < 39; ++i) blank += "\u2800";
            return blank;
        }());
    EXPECT_EQ(one.summary(), "Exported braille dot preview (1 lines)");

    // 80 x 12: 12 dot rows, three lines; the last pixel raises dot 8 of the last cell.
    const auto three = preview_.export_raster(
        raster(80, 12, [](auto x, auto y) { return x == 79 && y == 11 ? 200 : 0; }));
    EXPECT_EQ(std::count(three.content().begin(), three.content().end(), '\n'), 2);
    EXPECT_TRUE(three.content().ends_with("\u2880"));
    EXPECT_EQ(three.summary(), "Exported braille dot preview (3 lines)");
}

TEST_F(GraphicExportersTest, BmpEncoderRefusesOtherDepthsAndThresholds) {
    const TactileRaster source = raster(4, 4, pattern);
    struct Case {
        int depth, threshold;
        std::string message;
    };
    for (const Case& row : {Case{24, 128, "unsupported bit_depth 24; use 8 or 1"},
                            Case{1, 256, "threshold must be in 0..255, got 256"},
                            Case{1, -1, "threshold must be in 0..255, got -1"}}) {
        EXPECT_EQ(message_of<kelvara::core::ValueError>([&] {
                      kelvara::renderer::raster_to_bmp(
                          source, {.bit_depth = row.depth, .threshold = row.threshold});
                  }),
                  row.message);
    }
    // Threshold 0 makes every pixel black; 255 only the fully raised ones.
    const std::string all_black =
        kelvara::renderer::raster_to_bmp(raster(8, 1, pattern), {.bit_depth = 1, .threshold = 0});
    EXPECT_EQ(static_cast<std::uint8_t>(all_black[62]), 0U);
}

TEST_F(GraphicExportersTest, AGridShortenedByItsOtherHolderIsNotReadPastItsEnd) {
    auto grid = std::make_shared<kelvara::ir::ByteGrid>(12, 200);
    using kelvara::core::Json;
    const TactileRaster shared(Json(4), Json(3), Json(300), Json(10.0), Json(10.0), grid);
    EXPECT_EQ(qGray(decode(png_.export_raster(shared).content(), "PNG").pixel(3, 2)), 55);
    grid->resize(5);
    for (const GraphicExporter* exporter :
         std::vector<const GraphicExporter*>{&bmp_, &mono_, &png_, &pdf_}) {
        SCOPED_TRACE(exporter->exporter_id());
        EXPECT_EQ(message_of<kelvara::core::IndexError>([&] { exporter->export_raster(shared); }),
                  "raster grid holds 5 levels, not 4x3");
    }
}

// A figure compiled by the real graphic pipeline: every format holds its
// raster dot for dot.
TEST_F(GraphicExportersTest, CompiledFigureSurvivesEveryImageFormat) {
    const auto figure = kelvara_ide::domain::compile_graphic(
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="30mm" height="20mm" viewBox="0 0 30 20">)"
        R"(<rect x="2" y="2" width="12" height="8" fill="black"/>)"
        R"(<line x1="0" y1="18" x2="30" y2="12" stroke="black" stroke-width="1"/></svg>)");
    const TactileRaster& source = figure.raster;
    ASSERT_GT(source.raised_count(), 0);
    const auto level = [&](int x, int y) { return source.get(x, y); };

    const QImage grey = decode(bmp_.export_raster(source).content(), "BMP");
    const QImage mono = decode(mono_.export_raster(source).content(), "BMP");
    const QImage png = decode(png_.export_raster(source).content(), "PNG");
    for (const QImage* image : {&grey, &mono, &png}) {
        ASSERT_FALSE(image->isNull());
        ASSERT_EQ(image->width(), source.width());
        ASSERT_EQ(image->height(), source.height());
    }
    for (int y = 0; y < grey.height(); ++y) {
        for (int x = 0; x < grey.width(); ++x) {
            ASSERT_EQ(qGray(grey.pixel(x, y)), 255 - level(x, y)) << x << "," << y;
            ASSERT_EQ(qGray(png.pixel(x, y)), 255 - level(x, y)) << x << "," << y;
            ASSERT_EQ(qGray(mono.pixel(x, y)), level(x, y) >= 128 ? 0 : 255) << x << "," << y;
        }
    }
    // The dot preview is the one the figure's own preview pane shows at its
    // default width.
    EXPECT_EQ(preview_.export_raster(source).content(), figure.preview);

    const std::vector<TactileRaster> pages = {source, source};
    const auto objects = pdf_objects(pdf_.export_pages(pages).content());
    ASSERT_EQ(objects.size(), 8U);
    std::string ink;
    for (const std::uint8_t value : source.data()) ink.push_back(static_cast<char>(255 - value));
    EXPECT_EQ(inflate_image(objects[3], static_cast<std::uint32_t>(ink.size())), ink);
    EXPECT_EQ(inflate_image(objects[6], static_cast<std::uint32_t>(ink.size())), ink);
}

// A graphic document of the "figure" source (a bar chart with braille
// labels) compiled as its tab compiles it, exported to PNG and PDF and read
// back.
TEST_F(GraphicExportersTest, FigureDocumentExportsToPngAndPdf) {
    const auto figure = kelvara_ide::domain::compile_graphic(
        R"({"kind": "bar", "data": [{"label": "a", "value": 1}, {"label": "b", "value": 3}]})",
        {.source = "figure", .braille_profile = "cn_current"});
    EXPECT_TRUE(figure.warnings.empty());
    const TactileRaster& source = figure.raster;
    // The bar generator's 120 x 90 mm canvas at the generic 100 dpi:
    // 472.4 and 354.3 px.
    ASSERT_EQ(source.width(), 472);
    ASSERT_EQ(source.height(), 354);
    ASSERT_GT(source.raised_count(), 0);

    const QImage png = decode(png_.export_raster(source).content(), "PNG");
    ASSERT_FALSE(png.isNull());
    ASSERT_EQ(png.width(), 472);
    ASSERT_EQ(png.height(), 354);
    // 472 px over 120 mm and 354 px over 90 mm: 3933.3 per metre.
    EXPECT_EQ(png.dotsPerMeterX(), 3933);
    EXPECT_EQ(png.dotsPerMeterY(), 3933);
    std::int64_t wrong = 0;
    for (int y = 0; y < png.height(); ++y) {
        for (int x = 0; x < png.width(); ++x) {
            if (qGray(png.pixel(x, y)) != 255 - source.get(x, y)) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);

    const auto payload = pdf_.export_raster(source);
    const std::string& pdf = payload.content();
    EXPECT_EQ(pdf.rfind("%PDF-1.4\n", 0), 0U);
    const auto objects = pdf_objects(pdf);
    ASSERT_EQ(objects.size(), 5U);
    EXPECT_NE(objects[1].find("/Count 1"), std::string::npos);
    // 120 mm = 340.157480 pt, 90 mm = 255.118110 pt.
    EXPECT_NE(objects[2].find("/MediaBox [0 0 340.15748 255.11811]"), std::string::npos)
        << objects[2];
    EXPECT_NE(objects[3].find("/Width 472 /Height 354 /ColorSpace /DeviceGray"), std::string::npos);
    std::string ink;
    for (const std::uint8_t value : source.data()) ink.push_back(static_cast<char>(255 - value));
    EXPECT_EQ(inflate_image(objects[3], static_cast<std::uint32_t>(ink.size())), ink);
}

}  // namespace
