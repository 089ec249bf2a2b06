#include "kelvara/renderer/pdf.hpp"

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_numbers.hpp"
#include "kelvara/renderer/bmp.hpp"
#include "kelvara/renderer/raster_encoding.hpp"

namespace kelvara::renderer {

namespace {

constexpr double kMmPerInch = 25.4;
constexpr double kPtPerInch = 72.0;
constexpr int kDecimals = 6;

double mm_to_pt(double mm) { return (mm / kMmPerInch) * kPtPerInch; }

std::string positive_pt(double mm, const char* field) {
    const double pt = mm_to_pt(mm);
    const std::string text = detail::pdf_number(pt);
    if (!(std::strtod(text.c_str(), nullptr) > 0)) {
        throw core::ValueError(std::string(field) + "=" + core::format_float(mm) + " is " +
                               core::format_general(pt, 3) + " pt, which rounds to " + text +
                               " at the " + std::to_string(kDecimals) +
                               " decimals a PDF number is written to; a zero-size /MediaBox is "
                               "not a page. Give the raster the page size it is really drawn at");
    }
    return text;
}

std::string deflate(const std::string& samples) {
    uLongf size = compressBound(static_cast<uLong>(samples.size()));
    std::string out(size, '\0');
    const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                             reinterpret_cast<const Bytef*>(samples.data()),
                             static_cast<uLong>(samples.size()), 9);
    if (rc != Z_OK) throw core::RuntimeError("zlib could not compress the PDF image data");
    out.resize(size);
    return out;
}

std::string stream_body(const std::string& dict, const std::string& bytes) {
    return dict + "\nstream\n" + bytes + "\nendstream";
}

std::string assemble(const std::vector<std::string>& bodies) {
    std::string out("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", 15);
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    const std::string size = std::to_string(bodies.size() + 1);
    out += "xref\n0 " + size + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        out += entry;
    }
    out += "trailer\n<< /Size " + size + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
    return out;
}

}  // namespace

namespace detail {

std::string pdf_number(double value) {
    if (value == std::trunc(value)) {
        if (value == 0) return "0";
        return core::format_fixed(value, 0);
    }
    std::string text = core::format_fixed(value, kDecimals);
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

}  // namespace detail

std::string rasters_to_pdf(const std::vector<const ir::TactileRaster*>& rasters) {
    if (rasters.empty()) throw core::ValueError("rasters_to_pdf needs at least one raster");
    const std::size_t n = rasters.size();
    std::string kids;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) kids += ' ';
        kids += std::to_string(3 + 3 * i) + " 0 R";
    }
    std::vector<std::string> bodies{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>"};
    for (std::size_t i = 0; i < n; ++i) {
        const ir::TactileRaster& raster = *rasters[i];
        const std::size_t page = 3 + 3 * i;
        raster.require_renderable();
        const auto& levels = checked_levels(raster);
        std::string samples(levels.size(), '\0');
        for (std::size_t k = 0; k < samples.size(); ++k) {
            samples[k] = static_cast<char>(INVERT_LEVELS[levels[k]]);
        }
        const std::string packed = deflate(samples);
        const std::string w = positive_pt(raster.page_width_mm(), "page_width_mm");
        const std::string h = positive_pt(raster.page_height_mm(), "page_height_mm");
        const std::string content = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q";
        bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h +
                         "] /Resources << /XObject << /Im0 " + std::to_string(page + 1) +
                         " 0 R >> >> /Contents " + std::to_string(page + 2) + " 0 R >>");
        bodies.push_back(stream_body("<< /Type /XObject /Subtype /Image /Width " +
                                         std::to_string(raster.width()) + " /Height " +
                                         std::to_string(raster.height()) +
                                         " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter "
                                         "/FlateDecode /Length " +
                                         std::to_string(packed.size()) + " >>",
                                     packed));
        bodies.push_back(
            stream_body("<< /Length " + std::to_string(content.size()) + " >>", content));
    }
    return assemble(bodies);
}

std::string raster_to_pdf(const ir::TactileRaster& raster) { return rasters_to_pdf({&raster}); }

core::RenderOutput PdfRenderer::render(const Input& ir) const {
    return core::RenderedBytes{raster_to_pdf(detail::raster_input(ir, name()))};
}

std::shared_ptr<core::Renderer> load_pdf() { return std::make_shared<PdfRenderer>(); }

}  // namespace kelvara::renderer
