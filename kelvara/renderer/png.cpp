#include "kelvara/renderer/png.hpp"

#include <zlib.h>

#include <cstdint>
#include <limits>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/renderer/bmp.hpp"
#include "kelvara/renderer/raster_encoding.hpp"

namespace kelvara::renderer {

namespace {

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

void put_be32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void chunk(std::string& out, const char* tag, const std::string& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.append(tag, 4);
    out += data;
    uLong crc = crc32(0L, Z_NULL, 0);
    // crc32 takes a 32-bit length; feed long data in pieces.
    const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + start);
    std::size_t left = out.size() - start;
    while (left > 0) {
        const uInt piece = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
        crc = crc32(crc, bytes, piece);
        bytes += piece;
        left -= piece;
    }
    put_be32(out, static_cast<std::uint32_t>(crc & 0xFFFFFFFFu));
}

}  // namespace

std::string raster_to_png(const ir::TactileRaster& raster) {
    raster.require_renderable();
    const std::int64_t w = raster.width();
    const std::int64_t h = raster.height();
    if (w > 4294967295 || h > 4294967295) {
        throw core::ValueError("raster " + std::to_string(w) + "x" + std::to_string(h) +
                               " is too large for a PNG header");
    }
    std::string filtered;
    filtered.reserve(static_cast<std::size_t>(h * (w + 1)));
    const auto& data = checked_levels(raster);
    for (std::int64_t y = 0; y < h; ++y) {
        filtered.push_back('\0');
        const std::size_t start = static_cast<std::size_t>(y * w);
        for (std::size_t i = 0; i < static_cast<std::size_t>(w); ++i) {
            filtered.push_back(static_cast<char>(INVERT_LEVELS[data[start + i]]));
        }
    }
    uLongf packed_size = compressBound(static_cast<uLong>(filtered.size()));
    std::string packed(packed_size, '\0');
    const int rc = compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                             reinterpret_cast<const Bytef*>(filtered.data()),
                             static_cast<uLong>(filtered.size()), 9);
    if (rc != Z_OK) throw core::RuntimeError("zlib could not compress the PNG image data");
    packed.resize(packed_size);

    std::string ihdr;
    put_be32(ihdr, static_cast<std::uint32_t>(w));
    put_be32(ihdr, static_cast<std::uint32_t>(h));
    ihdr.append("\x08\x00\x00\x00\x00", 5);
    const auto [dx, dy] = pixels_per_metre(raster);
    std::string phys;
    put_be32(phys, static_cast<std::uint32_t>(dx));
    put_be32(phys, static_cast<std::uint32_t>(dy));
    phys.push_back('\x01');

    std::string out(kPngSignature, 8);
    chunk(out, "IHDR", ihdr);
    chunk(out, "pHYs", phys);
    // A chunk states its length in 31 bits; longer image data goes on in
    // further IDAT chunks, which readers join.
    constexpr std::size_t MAX_CHUNK = 0x7FFFFFFF;
    if (packed.size() <= MAX_CHUNK) {
        chunk(out, "IDAT", packed);
    } else {
        for (std::size_t at = 0; at < packed.size(); at += MAX_CHUNK) {
            chunk(out, "IDAT", packed.substr(at, MAX_CHUNK));
        }
    }
    chunk(out, "IEND", std::string());
    return out;
}

core::RenderOutput PngRenderer::render(const Input& ir) const {
    return core::RenderedBytes{raster_to_png(detail::raster_input(ir, name()))};
}

std::shared_ptr<core::Renderer> load_png() { return std::make_shared<PngRenderer>(); }

}  // namespace kelvara::renderer
