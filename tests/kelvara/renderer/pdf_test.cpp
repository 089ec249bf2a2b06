#include "kelvara/renderer/pdf.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/renderer/registry.hpp"

namespace {

using kelvara::ir::ByteGrid;
using kelvara::ir::TactileRaster;
using kelvara::renderer::raster_to_pdf;
using kelvara::renderer::rasters_to_pdf;
namespace detail = kelvara::renderer::detail;

TactileRaster raster(double mm_w, double mm_h, ByteGrid levels = {0}, std::int64_t w = 1,
                     std::int64_t h = 1) {
    return TactileRaster(w, h, 72.0, mm_w, mm_h, std::make_shared<ByteGrid>(std::move(levels)));
}

bool has(const std::string& pdf, const std::string& text) {
    return pdf.find(text) != std::string::npos;
}

std::string refusal(const std::vector<const TactileRaster*>& rasters) {
    try {
        (void)rasters_to_pdf(rasters);
    } catch (const kelvara::core::ValueError& e) {
        return e.what();
    }
    return "accepted";
}

TEST(PdfNumber, WholeOrSixDecimals) {
    const std::vector<std::pair<double, const char*>> cases{
        {612.0, "612"},
        {0.5, "0.5"},
        {100.25, "100.25"},
        {0.0078125, "0.007812"},
        {2.0000000001, "2"},
        {-0.0, "0"},
        {595.2755905511812, "595.275591"},
        {1e-7, "0"},
        {1e20, "100000000000000000000"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(detail::pdf_number(value), text) << value;
}

TEST(Pdf, PageSizeFromMillimetres) {
    const TactileRaster letter = raster(215.9, 279.4);
    const std::string pdf = raster_to_pdf(letter);
    EXPECT_TRUE(has(pdf, "/MediaBox [0 0 612 792]"));
    EXPECT_TRUE(has(pdf, "<< /Length 30 >>\nstream\nq 612 0 0 792 0 0 cm /Im0 Do Q\nendstream"));
    EXPECT_TRUE(has(raster_to_pdf(raster(210, 297)), "/MediaBox [0 0 595.275591 841.889764]"));
    EXPECT_TRUE(has(raster_to_pdf(raster(25.4, 50.8)), "/MediaBox [0 0 72 144]"));
    EXPECT_TRUE(has(raster_to_pdf(raster(1.764e-07, 1)), "/MediaBox [0 0 0.000001 "));
}

TEST(Pdf, FileStructure) {
    const TactileRaster one = raster(25.4, 25.4);
    const std::string pdf = raster_to_pdf(one);
    EXPECT_EQ(pdf.substr(0, 15), std::string("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", 15));
    EXPECT_EQ(pdf.substr(15, 8), "1 0 obj\n");
    EXPECT_EQ(pdf.substr(64, 8), "2 0 obj\n");
    EXPECT_TRUE(
        has(pdf, "xref\n0 6\n0000000000 65535 f \n0000000015 00000 n \n0000000064 00000 n \n"));
    EXPECT_TRUE(has(pdf, "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" +
                             std::to_string(pdf.find("xref\n")) + "\n%%EOF\n"));
    EXPECT_EQ(pdf, rasters_to_pdf({&one}));
    const auto renderer = kelvara::renderer::renderer_registry().get("pdf");
    EXPECT_EQ(std::get<kelvara::core::RenderedBytes>(renderer->render(&one)).bytes, pdf);

    const TactileRaster other = raster(10, 20);
    const std::string two = rasters_to_pdf({&one, &other});
    EXPECT_TRUE(has(two, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>"));
    EXPECT_TRUE(has(two, "8 0 obj\n"));
    EXPECT_FALSE(has(two, "9 0 obj\n"));
    EXPECT_TRUE(has(two, "/Size 9 "));
    EXPECT_TRUE(has(two, "/MediaBox [0 0 72 72]"));
    EXPECT_TRUE(has(two, "/MediaBox [0 0 28.346457 56.692913]"));
}

std::string image_samples(const std::string& pdf) {
    const std::size_t at = pdf.find("/FlateDecode /Length ");
    const std::size_t length = std::stoul(pdf.substr(at + 21));
    const std::size_t start = pdf.find("stream\n", at) + 7;
    std::string out(64, '\0');
    uLongf size = out.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                         reinterpret_cast<const Bytef*>(pdf.data() + start), length),
              Z_OK);
    out.resize(size);
    return out;
}

TEST(Pdf, ImageIsTheInvertedGrid) {
    const TactileRaster flat = raster(10, 10, {0});
    const TactileRaster raised = raster(10, 10, {255});
    EXPECT_TRUE(has(raster_to_pdf(flat), "/Width 1 /Height 1 "));
    EXPECT_EQ(image_samples(raster_to_pdf(flat)), "\xFF");
    EXPECT_EQ(image_samples(raster_to_pdf(raised)), std::string(1, '\0'));
    const TactileRaster grid = raster(10, 10, {0, 255, 128, 1}, 2, 2);
    EXPECT_EQ(image_samples(raster_to_pdf(grid)), std::string("\xFF\x00\x7F\xFE", 4));
}

TEST(Pdf, Refusals) {
    EXPECT_EQ(refusal({}), "rasters_to_pdf needs at least one raster");
    const TactileRaster tiny = raster(1e-07, 1e-07);
    EXPECT_EQ(refusal({&tiny}),
              "page_width_mm=1e-07 is 2.83e-07 pt, which rounds to 0 at the 6 decimals a PDF "
              "number is written to; a zero-size /MediaBox is not a page. Give the raster the "
              "page size it is really drawn at");
    const TactileRaster short_side = raster(10, 1.763888e-07);
    EXPECT_NE(refusal({&short_side}).find("page_height_mm=1.763888e-07"), std::string::npos);
    const TactileRaster good = raster(10, 10);
    const TactileRaster empty(3, 0, 72.0, 10.0, 10.0);
    EXPECT_EQ(refusal({&good, &empty, &tiny}),
              "cannot render a zero-area raster (3x0): image formats require positive dimensions");
    // Too dense for a BMP or PNG header, still a fine PDF page.
    const TactileRaster dense(1000, 1, 72.0, 0.0001, 1.0);
    EXPECT_EQ(refusal({&dense}), "accepted");
}

TEST(Pdf, QpdfFindsNoFault) {
    if (std::system("command -v qpdf > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "qpdf is not installed; the structural check is skipped";
    }
    const TactileRaster a = raster(210, 297, {0, 64, 128, 255, 3, 9}, 3, 2);
    const TactileRaster b = raster(25.4, 50.8);
    const auto path = std::filesystem::temp_directory_path() /
                      ("kelvara_pdf_test_" + std::to_string(::getpid()) + ".pdf");
    {
        std::ofstream out(path, std::ios::binary);
        out << rasters_to_pdf({&a, &b});
    }
    const int rc = std::system(("qpdf --check '" + path.string() + "' > /dev/null 2>&1").c_str());
    std::filesystem::remove(path);
    EXPECT_EQ(rc, 0);
}

}  // namespace
