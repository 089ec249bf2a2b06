#include "kelvara/frontend/graphics/adapters/raster_size.hpp"

// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace kelvara::frontend::graphics::adapters {

namespace {

using Size = std::pair<std::int64_t, std::int64_t>;

std::uint32_t le16(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

std::uint32_t le24(std::string_view b, std::size_t at) {
    return le16(b, at) | static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16;
}

std::uint32_t le32(std::string_view b, std::size_t at) {
    return le24(b, at) | static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

bool starts_with(std::string_view blob, std::string_view magic) {
    return blob.substr(0, magic.size()) == magic;
}

// libpng reports errors by longjmp; nothing with a destructor lives between
// the setjmp and the calls that may jump.
struct PngInput {
    std::string_view blob;
    std::size_t pos = 0;
};

void png_read_memory(png_structp png, png_bytep out, png_size_t length) {
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    if (input->blob.size() - input->pos < length) png_error(png, "truncated");
    std::memcpy(out, input->blob.data() + input->pos, length);
    input->pos += length;
}

void png_quiet(png_structp, png_const_charp) {}

std::optional<Size> png_size(std::string_view blob) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, png_quiet);
    if (png == nullptr) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::nullopt;
    }
    PngInput input{blob, 0};
    volatile png_uint_32 width = 0;
    volatile png_uint_32 height = 0;
    volatile bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &input, png_read_memory);
        png_read_info(png, info);
        width = png_get_image_width(png, info);
        height = png_get_image_height(png, info);
        ok = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) return std::nullopt;
    return Size{width, height};
}

struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jpeg_fail(j_common_ptr cinfo) {
    auto* failure = reinterpret_cast<JpegFailure*>(cinfo->err);
    std::longjmp(failure->jump, 1);
}

void jpeg_quiet(j_common_ptr, int) {}

std::optional<Size> jpeg_size(std::string_view blob) {
    jpeg_decompress_struct cinfo{};
    JpegFailure failure{};
    cinfo.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jpeg_fail;
    failure.manager.emit_message = jpeg_quiet;
    volatile JDIMENSION width = 0;
    volatile JDIMENSION height = 0;
    volatile bool ok = false;
    if (setjmp(failure.jump) == 0) {
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(blob.data()),
                     static_cast<unsigned long>(blob.size()));
        jpeg_read_header(&cinfo, TRUE);
        width = cinfo.image_width;
        height = cinfo.image_height;
        ok = true;
    }
    jpeg_destroy_decompress(&cinfo);
    if (!ok) return std::nullopt;
    return Size{width, height};
}

std::optional<Size> bmp_size(std::string_view blob) {
    if (blob.size() < 26) return std::nullopt;
    const std::uint32_t header = le32(blob, 14);
    if (header == 12) return Size{le16(blob, 18), le16(blob, 20)};
    if (header < 40) return std::nullopt;
    const auto width = static_cast<std::int32_t>(le32(blob, 18));
    const auto height = static_cast<std::int32_t>(le32(blob, 22));
    // A negative height marks a top-down picture.
    return Size{width, height < 0 ? -static_cast<std::int64_t>(height) : height};
}

std::optional<Size> webp_size(std::string_view blob) {
    if (blob.size() < 30) return std::nullopt;
    const std::string_view chunk = blob.substr(12, 4);
    if (chunk == "VP8X") return Size{le24(blob, 24) + 1, le24(blob, 27) + 1};
    if (chunk == "VP8L") {
        if (static_cast<unsigned char>(blob[20]) != 0x2F) return std::nullopt;
        const std::uint32_t bits = le32(blob, 21);
        return Size{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    if (chunk == "VP8 ") {
        if (static_cast<unsigned char>(blob[23]) != 0x9D ||
            static_cast<unsigned char>(blob[24]) != 0x01 ||
            static_cast<unsigned char>(blob[25]) != 0x2A) {
            return std::nullopt;
        }
        return Size{le16(blob, 26) & 0x3FFF, le16(blob, 28) & 0x3FFF};
    }
    return std::nullopt;
}

}  // namespace

std::optional<Size> raster_size(std::string_view blob) {
    std::optional<Size> size;
    if (starts_with(blob, "\x89PNG\r\n\x1a\n")) {
        size = png_size(blob);
    } else if (starts_with(blob, "\xFF\xD8\xFF")) {
        size = jpeg_size(blob);
    } else if (starts_with(blob, "GIF87a") || starts_with(blob, "GIF89a")) {
        if (blob.size() >= 10) size = Size{le16(blob, 6), le16(blob, 8)};
    } else if (starts_with(blob, "BM")) {
        size = bmp_size(blob);
    } else if (starts_with(blob, "RIFF") && blob.size() >= 12 && blob.substr(8, 4) == "WEBP") {
        size = webp_size(blob);
    }
    if (!size || size->first <= 0 || size->second <= 0) return std::nullopt;
    if (size->first > MAX_RASTER_PIXELS / size->second) return std::nullopt;
    return size;
}

}  // namespace kelvara::frontend::graphics::adapters
