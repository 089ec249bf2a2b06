#include "kelvara_ide/exporters/graphic_builtin/encoders.hpp"

#include <QByteArray>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr.hpp"

namespace kelvara_ide::exporters::graphic_builtin {
namespace {

using kelvara::core::ValueError;
using kelvara::ir::TactileRaster;

// Every multi-byte field of BMP is little-endian, of PNG big-endian.
void put_le(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void put_be(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string whole_number(double value) {
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    return buffer;
}

// The zlib stream (header, deflate data, Adler-32) of `data` at level 9.
// qCompress puts a 4-byte length in front of exactly that stream.
std::string zlib_level_9(const std::string& data) {
    const QByteArray packed = qCompress(reinterpret_cast<const uchar*>(data.data()),
                                        static_cast<qsizetype>(data.size()), 9);
    if (packed.size() < 4) throw kelvara::core::RuntimeError("image data could not be compressed");
    return std::string(packed.constData() + 4, static_cast<std::size_t>(packed.size() - 4));
}

constexpr std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr auto CRC_TABLE = make_crc_table();

std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t c = 0xFFFFFFFFU;
    for (const char ch : bytes) {
        c = CRC_TABLE[(c ^ static_cast<std::uint8_t>(ch)) & 0xFFU] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFU;
}

void put_png_chunk(std::string& out, std::string_view type, std::string_view body) {
    put_be(out, body.size(), 4);
    std::string typed(type);
    typed.append(body);
    out.append(typed);
    put_be(out, crc32(typed), 4);
}

// A page side in points with at most 6 decimals and no trailing zeros;
// ValueError when it writes as 0.
std::string points(double millimetres, const char* field) {
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.6f", millimetres / 25.4 * 72.0);
    std::string text(buffer);
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    if (text == "0" || text == "-0") {
        throw ValueError(std::string(field) + " " + kelvara::core::repr(millimetres) +
                         " is too small for a PDF page: it writes as 0 points");
    }
    return text;
}

}  // namespace

std::int64_t pixels_per_metre(std::int64_t pixels, double millimetres, const char* field) {
    const double exact = static_cast<double>(pixels) * 1000.0 / millimetres;
    // The default rounding mode sends an exact half to the even neighbour.
    const double rounded = std::nearbyint(exact);
    if (!(rounded <= static_cast<double>(MAX_PIXELS_PER_METRE))) {
        throw ValueError(std::to_string(pixels) + " px over " + field + "=" +
                         kelvara::core::repr(millimetres) + " is " + whole_number(rounded) +
                         " pixels per metre, more than " + std::to_string(MAX_PIXELS_PER_METRE) +
                         ", the most a container's density header can state; give the raster "
                         "the page size it is really drawn at");
    }
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(rounded));
}

std::string raster_to_bmp(const TactileRaster& raster, int bit_depth, int threshold) {
    raster.require_renderable();
    if (threshold < 0 || threshold > 255) {
        throw ValueError("threshold must be in 0..255, got " + std::to_string(threshold));
    }
    if (bit_depth != 8 && bit_depth != 1) {
        throw ValueError("unsupported bit_depth " + std::to_string(bit_depth) + "; use 8 or 1");
    }
    const std::int64_t width = raster.width();
    const std::int64_t height = raster.height();
    const std::int64_t x_ppm = pixels_per_metre(width, raster.page_width_mm(), "page_width_mm");
    const std::int64_t y_ppm = pixels_per_metre(height, raster.page_height_mm(), "page_height_mm");
    const std::int64_t palette_entries = bit_depth == 8 ? 256 : 2;
    const std::int64_t row_bytes = bit_depth == 8 ? (width + 3) / 4 * 4 : (width + 31) / 32 * 4;
    const std::int64_t image_bytes = row_bytes * height;
    const std::int64_t offset = 14 + 40 + palette_entries * 4;
    const std::int64_t file_bytes = offset + image_bytes;
    // The size fields are 32 bits; a larger file would carry wrapped sizes.
    if (file_bytes > std::numeric_limits<std::uint32_t>::max()) {
        throw ValueError("a " + std::to_string(width) + "x" + std::to_string(height) +
                         " raster makes a BMP file larger than 4 GiB, which the format cannot "
                         "state; export it as PNG or PDF");
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(file_bytes));
    out += "BM";
    put_le(out, static_cast<std::uint64_t>(file_bytes), 4);
    put_le(out, 0, 2);
    put_le(out, 0, 2);
    put_le(out, static_cast<std::uint64_t>(offset), 4);
    put_le(out, 40, 4);
    put_le(out, static_cast<std::uint64_t>(width), 4);
    put_le(out, static_cast<std::uint64_t>(height), 4);
    put_le(out, 1, 2);
    put_le(out, static_cast<std::uint64_t>(bit_depth), 2);
    put_le(out, 0, 4);
    put_le(out, static_cast<std::uint64_t>(image_bytes), 4);
    put_le(out, static_cast<std::uint64_t>(x_ppm), 4);
    put_le(out, static_cast<std::uint64_t>(y_ppm), 4);
    put_le(out, static_cast<std::uint64_t>(palette_entries), 4);
    put_le(out, 0, 4);
    if (bit_depth == 8) {
        for (int i = 0; i < 256; ++i) {
            const char grey = static_cast<char>(i);
            out += {grey, grey, grey, '\0'};
        }
    } else {
        out += {'\0', '\0', '\0', '\0'};        // 0: black
        out += {'\xFF', '\xFF', '\xFF', '\0'};  // 1: white
    }
    const auto& levels = raster.data();
    for (std::int64_t y = height - 1; y >= 0; --y) {
        const std::uint8_t* row = levels.data() + y * width;
        const std::size_t start = out.size();
        if (bit_depth == 8) {
            for (std::int64_t x = 0; x < width; ++x) out.push_back(static_cast<char>(255 - row[x]));
        } else {
            for (std::int64_t x = 0; x < width; x += 8) {
                std::uint8_t packed = 0;
                for (std::int64_t bit = 0; bit < 8 && x + bit < width; ++bit) {
                    if (row[x + bit] < threshold) packed |= static_cast<std::uint8_t>(0x80U >> bit);
                }
                out.push_back(static_cast<char>(packed));
            }
        }
        out.append(static_cast<std::size_t>(row_bytes) - (out.size() - start), '\0');
    }
    return out;
}

std::string raster_to_png(const TactileRaster& raster) {
    raster.require_renderable();
    const std::int64_t width = raster.width();
    const std::int64_t height = raster.height();
    const std::int64_t x_ppm = pixels_per_metre(width, raster.page_width_mm(), "page_width_mm");
    const std::int64_t y_ppm = pixels_per_metre(height, raster.page_height_mm(), "page_height_mm");

    std::string rows;
    rows.reserve(static_cast<std::size_t>((width + 1) * height));
    const auto& levels = raster.data();
    for (std::int64_t y = 0; y < height; ++y) {
        rows.push_back('\0');  // filter type 0: the row as it is
        const std::uint8_t* row = levels.data() + y * width;
        for (std::int64_t x = 0; x < width; ++x) rows.push_back(static_cast<char>(255 - row[x]));
    }
    const std::string compressed = zlib_level_9(rows);

    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put_be(header, static_cast<std::uint64_t>(width), 4);
    put_be(header, static_cast<std::uint64_t>(height), 4);
    header += {'\x08', '\0', '\0', '\0', '\0'};  // 8 bits, grey, deflate, filters, no interlace
    put_png_chunk(out, "IHDR", header);
    std::string density;
    put_be(density, static_cast<std::uint64_t>(x_ppm), 4);
    put_be(density, static_cast<std::uint64_t>(y_ppm), 4);
    density.push_back('\x01');  // per metre
    put_png_chunk(out, "pHYs", density);
    // A chunk states its length in 31 bits; longer image data continues in
    // further IDAT chunks, which readers join.
    constexpr std::size_t MAX_CHUNK = 0x7FFFFFFF;
    std::size_t at = 0;
    do {
        const std::size_t piece = std::min(MAX_CHUNK, compressed.size() - at);
        put_png_chunk(out, "IDAT", std::string_view(compressed).substr(at, piece));
        at += piece;
    } while (at < compressed.size());
    put_png_chunk(out, "IEND", {});
    return out;
}

std::string rasters_to_pdf(std::span<const TactileRaster> rasters) {
    if (rasters.empty()) throw ValueError("rasters_to_pdf needs at least one raster");
    std::string out("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    std::vector<std::size_t> offsets;  // of objects 1, 2, ...
    auto begin_object = [&](std::size_t number) {
        offsets.push_back(out.size());
        out += std::to_string(number) + " 0 obj\n";
    };

    begin_object(1);
    out += "<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    begin_object(2);
    out += "<< /Type /Pages /Kids [";
    for (std::size_t i = 0; i < rasters.size(); ++i) {
        out += (i == 0 ? "" : " ") + std::to_string(3 + 3 * i) + " 0 R";
    }
    out += "] /Count " + std::to_string(rasters.size()) + " >>\nendobj\n";

    for (std::size_t i = 0; i < rasters.size(); ++i) {
        const TactileRaster& raster = rasters[i];
        raster.require_renderable();
        const std::string page_width = points(raster.page_width_mm(), "page_width_mm");
        const std::string page_height = points(raster.page_height_mm(), "page_height_mm");
        const std::size_t page = 3 + 3 * i;

        std::string ink;
        ink.reserve(raster.data().size());
        for (const std::uint8_t level : raster.data())
            ink.push_back(static_cast<char>(255 - level));
        const std::string image = zlib_level_9(ink);
        const std::string content =
            "q\n" + page_width + " 0 0 " + page_height + " 0 0 cm\n/Im0 Do\nQ\n";

        begin_object(page);
        out += "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + page_width + " " + page_height +
               "] /Resources << /XObject << /Im0 " + std::to_string(page + 1) +
               " 0 R >> >> /Contents " + std::to_string(page + 2) + " 0 R >>\nendobj\n";
        begin_object(page + 1);
        out += "<< /Type /XObject /Subtype /Image /Width " + std::to_string(raster.width()) +
               " /Height " + std::to_string(raster.height()) +
               " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length " +
               std::to_string(image.size()) + " >>\nstream\n";
        out += image;
        out += "\nendstream\nendobj\n";
        begin_object(page + 2);
        out += "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
               "endstream\nendobj\n";
    }

    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        out += entry;
    }
    out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

std::string raster_to_pdf(const TactileRaster& raster) {
    return rasters_to_pdf(std::span<const TactileRaster>(&raster, 1));
}

}  // namespace kelvara_ide::exporters::graphic_builtin
