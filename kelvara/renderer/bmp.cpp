#include "kelvara/renderer/bmp.hpp"

#include <cstddef>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/renderer/raster_encoding.hpp"

namespace kelvara::renderer {

namespace {

constexpr std::int64_t kMinThreshold = 0;
constexpr std::int64_t kMaxThreshold = 255;
constexpr std::int64_t kMaxHeaderValue = 4294967295;
constexpr std::int64_t kMaxDimension = 2147483647;

void put_u16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void file_header(std::string& out, std::int64_t file_size, std::int64_t offset) {
    out += "BM";
    put_u32(out, static_cast<std::uint32_t>(file_size));
    put_u16(out, 0);
    put_u16(out, 0);
    put_u32(out, static_cast<std::uint32_t>(offset));
}

void info_header(std::string& out, std::int64_t width, std::int64_t height, int bits,
                 std::int64_t image_size, std::pair<std::int64_t, std::int64_t> density,
                 std::uint32_t colours) {
    put_u32(out, 40);
    put_u32(out, static_cast<std::uint32_t>(width));
    put_u32(out, static_cast<std::uint32_t>(height));
    put_u16(out, 1);
    put_u16(out, static_cast<std::uint32_t>(bits));
    put_u32(out, 0);
    put_u32(out, static_cast<std::uint32_t>(image_size));
    put_u32(out, static_cast<std::uint32_t>(density.first));
    put_u32(out, static_cast<std::uint32_t>(density.second));
    put_u32(out, colours);
    put_u32(out, 0);
}

// Refuses what the 32-bit header fields cannot describe, before any buffer
// of that size is reserved.
void require_describable(const ir::TactileRaster& raster, std::int64_t offset,
                         std::int64_t stride) {
    const std::int64_t w = raster.width();
    const std::int64_t h = raster.height();
    const bool too_big =
        w > kMaxDimension || h > kMaxDimension || stride > (kMaxHeaderValue - offset) / h;
    if (too_big) {
        throw core::ValueError("raster " + std::to_string(w) + "x" + std::to_string(h) +
                               " is too large for a BMP file: its sizes must fit the 32-bit "
                               "header fields");
    }
}

std::string bmp_8bit(const ir::TactileRaster& raster) {
    const std::int64_t w = raster.width();
    const std::int64_t h = raster.height();
    const std::int64_t stride = (w + 3) / 4 * 4;
    constexpr std::int64_t offset = 1078;
    require_describable(raster, offset, stride);
    const std::int64_t image_size = stride * h;
    const auto density = pixels_per_metre(raster);
    std::string out;
    out.reserve(static_cast<std::size_t>(offset + image_size));
    file_header(out, offset + image_size, offset);
    info_header(out, w, h, 8, image_size, density, 256);
    for (std::uint32_t i = 0; i < 256; ++i) {
        out.push_back(static_cast<char>(i));
        out.push_back(static_cast<char>(i));
        out.push_back(static_cast<char>(i));
        out.push_back(0);
    }
    const auto& data = checked_levels(raster);
    const std::string pad(static_cast<std::size_t>(stride - w), '\0');
    for (std::int64_t y = h - 1; y >= 0; --y) {
        const std::size_t start = static_cast<std::size_t>(y * w);
        for (std::size_t i = 0; i < static_cast<std::size_t>(w); ++i) {
            out.push_back(static_cast<char>(INVERT_LEVELS[data[start + i]]));
        }
        out += pad;
    }
    return out;
}

std::string bmp_1bit(const ir::TactileRaster& raster, std::int64_t threshold) {
    const std::int64_t w = raster.width();
    const std::int64_t h = raster.height();
    const std::int64_t stride = (w + 31) / 32 * 4;
    constexpr std::int64_t offset = 62;
    require_describable(raster, offset, stride);
    const std::int64_t image_size = stride * h;
    const auto density = pixels_per_metre(raster);
    std::string out;
    out.reserve(static_cast<std::size_t>(offset + image_size));
    file_header(out, offset + image_size, offset);
    info_header(out, w, h, 1, image_size, density, 2);
    out.append("\x00\x00\x00\x00\xFF\xFF\xFF\x00", 8);
    const auto& data = checked_levels(raster);
    std::string row;
    for (std::int64_t y = h - 1; y >= 0; --y) {
        row.assign(static_cast<std::size_t>(stride), '\0');
        const std::size_t start = static_cast<std::size_t>(y * w);
        for (std::int64_t x = 0; x < w; ++x) {
            if (data[start + static_cast<std::size_t>(x)] < threshold) {
                row[static_cast<std::size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
            }
        }
        out += row;
    }
    return out;
}

}  // namespace

std::string raster_to_bmp(const ir::TactileRaster& raster, const BmpOptions& options) {
    raster.require_renderable();
    if (options.threshold < kMinThreshold || options.threshold > kMaxThreshold) {
        throw core::ValueError("threshold must be in " + std::to_string(kMinThreshold) + ".." +
                               std::to_string(kMaxThreshold) + ", got " +
                               std::to_string(options.threshold));
    }
    if (options.bit_depth == 8) return bmp_8bit(raster);
    if (options.bit_depth == 1) return bmp_1bit(raster, options.threshold);
    throw core::ValueError("unsupported bit_depth " + std::to_string(options.bit_depth) +
                           "; use 8 or 1");
}

core::RenderOutput BmpRenderer::render(const Input& ir) const {
    const ir::TactileRaster& raster = detail::raster_input(ir, name());
    BmpOptions options;
    options.bit_depth = bit_depth.value_or(raster.bit_depth());
    options.threshold = threshold;
    return core::RenderedBytes{raster_to_bmp(raster, options)};
}

std::shared_ptr<core::Renderer> load_bmp() { return std::make_shared<BmpRenderer>(); }

namespace detail {

const ir::TactileRaster& raster_input(const core::Renderer::Input& ir, const std::string& name) {
    const auto* const* raster = std::get_if<const ir::TactileRaster*>(&ir);
    if (raster == nullptr || *raster == nullptr) {
        throw core::TypeError("renderer '" + name + "' encodes a tactile raster");
    }
    return **raster;
}

}  // namespace detail

}  // namespace kelvara::renderer
