#include "kelvara/backend/tactile/image.hpp"

#include <dlfcn.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "kelvara/core/ascii.hpp"
#include "kelvara/core/digest.hpp"
#include "kelvara/core/repr.hpp"

namespace kelvara::backend::tactile {

namespace {

using core::ascii_lower;
using core::ascii_lowered;

constexpr std::size_t kSvgSniffBytes = 2048;
constexpr char kSvgPackage[] = "librsvg";

std::int64_t code_points(std::string_view text) noexcept {
    std::int64_t n = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) ++n;
    }
    return n;
}

// --- data: URIs -------------------------------------------------------------

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    c = ascii_lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string percent_decode(std::string_view payload) {
    std::string out;
    out.reserve(payload.size());
    for (std::size_t i = 0; i < payload.size(); ++i) {
        if (payload[i] == '%' && i + 2 < payload.size()) {
            const int hi = hex_value(payload[i + 1]);
            const int lo = hex_value(payload[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(payload[i]);
    }
    return out;
}

std::string resolve_data_uri(std::string_view href, const GraphicAssetLimits& limits) {
    const std::size_t comma = href.find(',');
    if (comma == std::string_view::npos) throw TactileImageError("malformed data URI (no comma)");
    const std::string_view head = href.substr(0, comma);
    const std::string_view payload = href.substr(comma + 1);
    std::string decoded;
    try {
        limits.check_uri_payload(code_points(payload));
        if (ascii_lowered(head).find(";base64") != std::string::npos) {
            decoded = core::base64_decode_lenient(payload);
        } else {
            decoded = percent_decode(payload);
        }
    } catch (const GraphicAssetTooLargeError& e) {
        core::throw_with_cause(TactileImageError(e.what()));
    } catch (const core::ValueError& e) {
        core::throw_with_cause(TactileImageError(std::string("bad data URI: ") + e.what()));
    }
    try {
        limits.check_bytes(static_cast<std::int64_t>(decoded.size()), "data URI payload");
    } catch (const GraphicAssetTooLargeError& e) {
        core::throw_with_cause(TactileImageError(e.what()));
    }
    return decoded;
}

// --- decoders ---------------------------------------------------------------

// Composites one straight-alpha RGBA pixel over white and takes its luma
// (ITU-R 601-2, fixed point with rounding).
std::uint8_t gray_over_white(unsigned r, unsigned g, unsigned b, unsigned a) noexcept {
    if (a < 255) {
        const unsigned inv = 255 - a;
        r = (r * a + 255 * inv + 127) / 255;
        g = (g * a + 255 * inv + 127) / 255;
        b = (b * a + 255 * inv + 127) / 255;
    }
    return static_cast<std::uint8_t>((r * 19595U + g * 38470U + b * 7471U + 0x8000U) >> 16);
}

// Room for the decoded picture. The ceiling was checked before; an
// allocation that still fails is this picture's problem, not the process's.
template <class T>
void allocate(std::vector<T>& buffer, std::uint64_t count) {
    try {
        buffer.assign(static_cast<std::size_t>(count), T{});
    } catch (const std::bad_alloc&) {
        throw TactileImageError("decode failed: picture too large to hold in memory");
    } catch (const std::length_error&) {
        throw TactileImageError("decode failed: picture too large to hold in memory");
    }
}

GrayImage decode_png(std::string_view bytes, const GraphicAssetLimits& limits) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
        throw TactileImageError(std::string("decode failed: ") + image.message);
    }
    struct Release {
        png_image* image;
        ~Release() { png_image_free(image); }
    } release{&image};
    limits.check_pixels(image.width, image.height);
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba;
    allocate(rgba, std::uint64_t{image.width} * image.height * 4U);
    if (png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) == 0) {
        throw TactileImageError(std::string("decode failed: ") + image.message);
    }
    GrayImage out{image.width, image.height, {}};
    allocate(out.pixels, std::uint64_t{image.width} * image.height);
    for (std::size_t i = 0; i < out.pixels.size(); ++i) {
        out.pixels[i] =
            gray_over_white(rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2], rgba[i * 4 + 3]);
    }
    return out;
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr info) {
    auto* err = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, err->message);
    std::longjmp(err->jump, 1);
}

void jpeg_quiet(j_common_ptr /*info*/, int /*level*/) {}

// The two phases of a JPEG decode run in functions whose locals have no
// destructors, since libjpeg leaves a failing call by longjmp.
bool jpeg_read_header_phase(jpeg_decompress_struct* info, JpegError* err, const std::uint8_t* data,
                            unsigned long size) {
    if (setjmp(err->jump) != 0) return false;
    jpeg_mem_src(info, data, size);
    jpeg_read_header(info, TRUE);
    return true;
}

bool jpeg_read_pixels_phase(jpeg_decompress_struct* info, JpegError* err, std::uint8_t* out,
                            std::size_t row_bytes) {
    if (setjmp(err->jump) != 0) return false;
    jpeg_start_decompress(info);
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = out + static_cast<std::size_t>(info->output_scanline) * row_bytes;
        jpeg_read_scanlines(info, &row, 1);
    }
    jpeg_finish_decompress(info);
    return true;
}

GrayImage decode_jpeg(std::string_view bytes, const GraphicAssetLimits& limits) {
    jpeg_decompress_struct info;
    JpegError err;
    std::memset(&err, 0, sizeof err);
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.emit_message = jpeg_quiet;
    jpeg_create_decompress(&info);
    struct Release {
        jpeg_decompress_struct* info;
        ~Release() { jpeg_destroy_decompress(info); }
    } release{&info};
    // Bounds libjpeg's own working memory for hostile progressive files.
    info.mem->max_memory_to_use = 256L * 1024 * 1024;
    if (!jpeg_read_header_phase(&info, &err, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                static_cast<unsigned long>(bytes.size()))) {
        throw TactileImageError(std::string("decode failed: ") + err.message);
    }
    limits.check_pixels(info.image_width, info.image_height);
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    const std::size_t channels = cmyk ? 4 : 3;
    const std::uint64_t pixels = std::uint64_t{info.image_width} * info.image_height;
    std::vector<std::uint8_t> raw;
    allocate(raw, pixels * channels);
    if (!jpeg_read_pixels_phase(&info, &err, raw.data(), info.image_width * channels)) {
        throw TactileImageError(std::string("decode failed: ") + err.message);
    }
    GrayImage out{info.image_width, info.image_height, {}};
    allocate(out.pixels, pixels);
    for (std::size_t i = 0; i < out.pixels.size(); ++i) {
        const std::uint8_t* p = raw.data() + i * channels;
        if (cmyk) {
            // Adobe's files store CMYK inverted: the value is already 255 - ink.
            const unsigned k = p[3];
            out.pixels[i] = gray_over_white(p[0] * k / 255, p[1] * k / 255, p[2] * k / 255, 255);
        } else {
            out.pixels[i] = gray_over_white(p[0], p[1], p[2], 255);
        }
    }
    return out;
}

std::uint32_t le32(std::string_view b, std::size_t at) noexcept {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t le16(std::string_view b, std::size_t at) noexcept {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

// Uncompressed Windows bitmaps of 1, 4, 8, 24 or 32 bits per pixel (what
// our own BMP encoder and common tools write); anything else is refused.
GrayImage decode_bmp(std::string_view b, const GraphicAssetLimits& limits) {
    auto fail = [](const std::string& why) { throw TactileImageError("decode failed: " + why); };
    if (b.size() < 54) fail("truncated BMP header");
    const std::uint32_t offset = le32(b, 10);
    const std::uint32_t header = le32(b, 14);
    if (header < 40 || 14 + std::uint64_t{header} > b.size()) fail("unsupported BMP header");
    const auto width = static_cast<std::int32_t>(le32(b, 18));
    const auto raw_height = static_cast<std::int32_t>(le32(b, 22));
    const std::uint16_t bits = le16(b, 28);
    const std::uint32_t compression = le32(b, 30);
    if (width <= 0 || raw_height == 0 || raw_height == INT32_MIN) fail("bad BMP size");
    const bool top_down = raw_height < 0;
    const std::int64_t height = top_down ? -std::int64_t{raw_height} : raw_height;
    limits.check_pixels(width, height);
    if (compression != 0 && !(compression == 3 && bits == 32)) fail("compressed BMP data");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) fail("unsupported depth");
    std::uint32_t colours = le32(b, 46);
    std::vector<std::uint8_t> palette;
    if (bits <= 8) {
        if (colours == 0 || colours > (1U << bits)) colours = 1U << bits;
        const std::uint64_t at = 14 + std::uint64_t{header};
        if (at + std::uint64_t{colours} * 4 > b.size()) fail("truncated BMP palette");
        palette.resize(colours);
        for (std::uint32_t i = 0; i < colours; ++i) {
            const std::size_t p = static_cast<std::size_t>(at + i * 4);
            palette[i] = gray_over_white(static_cast<unsigned char>(b[p + 2]),
                                         static_cast<unsigned char>(b[p + 1]),
                                         static_cast<unsigned char>(b[p]), 255);
        }
    }
    const std::uint64_t stride =
        (std::uint64_t{static_cast<std::uint32_t>(width)} * bits + 31) / 32 * 4;
    if (offset + stride * static_cast<std::uint64_t>(height) > b.size()) fail("truncated BMP data");
    GrayImage out{width, height, {}};
    allocate(out.pixels, static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height));
    for (std::int64_t y = 0; y < height; ++y) {
        const std::int64_t src_row = top_down ? y : height - 1 - y;
        const std::size_t row =
            static_cast<std::size_t>(offset + stride * static_cast<std::uint64_t>(src_row));
        for (std::int64_t x = 0; x < width; ++x) {
            std::uint8_t g = 255;
            const auto byte = [&](std::int64_t i) {
                return static_cast<unsigned char>(b[row + static_cast<std::size_t>(i)]);
            };
            if (bits == 24 || bits == 32) {
                const std::int64_t at = x * (bits / 8);
                g = gray_over_white(byte(at + 2), byte(at + 1), byte(at), 255);
            } else {
                const std::int64_t bit = x * bits;
                const unsigned v = (byte(bit / 8) >> (8 - bits - bit % 8)) & ((1U << bits) - 1U);
                g = v < palette.size() ? palette[v] : 0;
            }
            out.pixels[static_cast<std::size_t>(y * width + x)] = g;
        }
    }
    return out;
}

// --- SVG pictures -------------------------------------------------------------

// librsvg and cairo are loaded when an SVG picture is first met, so the
// engine runs without them; only the handful of calls used here are bound.
struct SvgRenderer {
    struct Dimensions {
        int width;
        int height;
        double em;
        double ex;
    };
    struct GError {
        std::uint32_t domain;
        int code;
        char* message;
    };
    void* (*new_from_data)(const std::uint8_t*, std::size_t, GError**) = nullptr;
    void (*get_dimensions)(void*, Dimensions*) = nullptr;
    int (*render_cairo)(void*, void*) = nullptr;
    void (*unref)(void*) = nullptr;
    void (*error_free)(GError*) = nullptr;
    void* (*surface_create)(int, int, int) = nullptr;
    void* (*cairo_create)(void*) = nullptr;
    void (*cairo_scale)(void*, double, double) = nullptr;
    void (*cairo_destroy)(void*) = nullptr;
    void (*surface_flush)(void*) = nullptr;
    unsigned char* (*surface_data)(void*) = nullptr;
    int (*surface_stride)(void*) = nullptr;
    int (*surface_status)(void*) = nullptr;
    void (*surface_destroy)(void*) = nullptr;
    bool ok = false;
};

template <class F>
void bind(void* lib, const char* name, F& slot, bool& ok) {
    slot = lib != nullptr ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
    if (slot == nullptr) ok = false;
}

const SvgRenderer& svg_renderer() {
    static SvgRenderer renderer;
    static std::once_flag once;
    std::call_once(once, [] {
        void* rsvg = dlopen("librsvg-2.so.2", RTLD_NOW | RTLD_LOCAL);
        void* cairo = dlopen("libcairo.so.2", RTLD_NOW | RTLD_LOCAL);
        void* gobject = dlopen("libgobject-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        void* glib = dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        bool ok = true;
        bind(rsvg, "rsvg_handle_new_from_data", renderer.new_from_data, ok);
        bind(rsvg, "rsvg_handle_get_dimensions", renderer.get_dimensions, ok);
        bind(rsvg, "rsvg_handle_render_cairo", renderer.render_cairo, ok);
        bind(gobject, "g_object_unref", renderer.unref, ok);
        bind(glib, "g_error_free", renderer.error_free, ok);
        bind(cairo, "cairo_image_surface_create", renderer.surface_create, ok);
        bind(cairo, "cairo_create", renderer.cairo_create, ok);
        bind(cairo, "cairo_scale", renderer.cairo_scale, ok);
        bind(cairo, "cairo_destroy", renderer.cairo_destroy, ok);
        bind(cairo, "cairo_surface_flush", renderer.surface_flush, ok);
        bind(cairo, "cairo_image_surface_get_data", renderer.surface_data, ok);
        bind(cairo, "cairo_image_surface_get_stride", renderer.surface_stride, ok);
        bind(cairo, "cairo_surface_status", renderer.surface_status, ok);
        bind(cairo, "cairo_surface_destroy", renderer.surface_destroy, ok);
        renderer.ok = ok;
    });
    return renderer;
}

// Renders the SVG `target_w` pixels wide (its own width when 0) straight to
// grey over white. The render size is checked against the pixel ceiling
// before the renderer allocates anything.
GrayImage render_svg(std::string_view svg_bytes, std::int64_t target_w,
                     const GraphicAssetLimits& limits) {
    const SvgRenderer& r = svg_renderer();
    if (!r.ok) {
        throw SvgRasterizerMissing(
            std::string("external SVG rendering needs the 'graphics-svg-raster' extra (") +
            kSvgPackage + ")");
    }
    if (has_external_image_ref(svg_bytes)) {
        throw TactileImageError(
            "external SVG carries an <image> reference to a file; inline it (a data: URI) or "
            "reference it with a direct <image> element");
    }
    SvgRenderer::GError* error = nullptr;
    void* handle = r.new_from_data(reinterpret_cast<const std::uint8_t*>(svg_bytes.data()),
                                   svg_bytes.size(), &error);
    if (handle == nullptr) {
        std::string why =
            error != nullptr && error->message != nullptr ? error->message : "unknown";
        if (error != nullptr) r.error_free(error);
        throw TactileImageError("SVG render failed: " + why);
    }
    struct Handle {
        const SvgRenderer& r;
        void* h;
        ~Handle() { r.unref(h); }
    } held{r, handle};
    SvgRenderer::Dimensions dim{};
    r.get_dimensions(handle, &dim);
    if (dim.width <= 0 || dim.height <= 0) {
        throw TactileImageError("SVG render failed: the SVG has no size");
    }
    std::int64_t w = dim.width;
    std::int64_t h = dim.height;
    if (target_w > 0) {
        w = target_w;
        h = std::max<std::int64_t>(
            1, std::llround(static_cast<double>(target_w) * dim.height / dim.width));
    }
    try {
        limits.check_pixels(w, h);
    } catch (const GraphicAssetTooLargeError& e) {
        core::throw_with_cause(TactileImageError(e.what()));
    }
    if (w > 32767 || h > 32767) throw TactileImageError("SVG render failed: render too large");
    void* surface = r.surface_create(0 /* ARGB32 */, static_cast<int>(w), static_cast<int>(h));
    struct Surface {
        const SvgRenderer& r;
        void* s;
        ~Surface() { r.surface_destroy(s); }
    } held_surface{r, surface};
    if (r.surface_status(surface) != 0) throw TactileImageError("SVG render failed: no surface");
    void* cr = r.cairo_create(surface);
    r.cairo_scale(cr, static_cast<double>(w) / dim.width, static_cast<double>(h) / dim.height);
    const int rendered = r.render_cairo(handle, cr);
    r.cairo_destroy(cr);
    if (rendered == 0) throw TactileImageError("SVG render failed: the renderer refused the SVG");
    r.surface_flush(surface);
    const unsigned char* data = r.surface_data(surface);
    const int stride = r.surface_stride(surface);
    GrayImage out{w, h, {}};
    allocate(out.pixels, static_cast<std::uint64_t>(w * h));
    for (std::int64_t y = 0; y < h; ++y) {
        const unsigned char* row = data + y * stride;
        for (std::int64_t x = 0; x < w; ++x) {
            // Premultiplied native-endian ARGB: over white is c + (255 - a).
            std::uint32_t px = 0;
            std::memcpy(&px, row + x * 4, 4);
            const unsigned a = px >> 24;
            const unsigned red = ((px >> 16) & 0xFF) + 255 - a;
            const unsigned green = ((px >> 8) & 0xFF) + 255 - a;
            const unsigned blue = (px & 0xFF) + 255 - a;
            out.pixels[static_cast<std::size_t>(y * w + x)] = gray_over_white(
                std::min(red, 255U), std::min(green, 255U), std::min(blue, 255U), 255);
        }
    }
    return out;
}

// --- resizing and modes ---------------------------------------------------------

double lanczos3(double x) noexcept {
    x = std::fabs(x);
    if (x < 1e-12) return 1.0;
    if (x >= 3.0) return 0.0;
    const double pi_x = M_PI * x;
    return 3.0 * std::sin(pi_x) * std::sin(pi_x / 3.0) / (pi_x * pi_x);
}

// One axis of an anti-aliased Lanczos reduction: for each output index, the
// source indices and normalized weights it reads.
struct Taps {
    std::vector<std::int64_t> first;
    std::vector<std::vector<double>> weights;
};

Taps taps_for(std::int64_t in, std::int64_t out) {
    Taps t;
    const double scale = static_cast<double>(in) / static_cast<double>(out);
    const double filter_scale = std::max(1.0, scale);
    const double support = 3.0 * filter_scale;
    for (std::int64_t i = 0; i < out; ++i) {
        const double centre = (static_cast<double>(i) + 0.5) * scale;
        const auto lo =
            std::max<std::int64_t>(0, static_cast<std::int64_t>(centre - support + 0.5));
        const auto hi =
            std::min<std::int64_t>(in, static_cast<std::int64_t>(centre + support + 0.5));
        std::vector<double> w;
        double sum = 0.0;
        for (std::int64_t j = lo; j < hi; ++j) {
            const double v = lanczos3((static_cast<double>(j) + 0.5 - centre) / filter_scale);
            w.push_back(v);
            sum += v;
        }
        if (sum != 0.0) {
            for (double& v : w) v /= sum;
        }
        t.first.push_back(lo);
        t.weights.push_back(std::move(w));
    }
    return t;
}

std::uint8_t clip_byte(double v) noexcept {
    const double r = std::round(v);
    return static_cast<std::uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
}

GrayImage resize(const GrayImage& src, std::int64_t tw, std::int64_t th) {
    // Horizontal pass, then vertical, each with its own taps.
    const Taps tx = taps_for(src.width, tw);
    std::vector<std::uint8_t> mid(static_cast<std::size_t>(tw * src.height));
    for (std::int64_t y = 0; y < src.height; ++y) {
        const std::uint8_t* row = src.pixels.data() + y * src.width;
        for (std::int64_t x = 0; x < tw; ++x) {
            double acc = 0.0;
            const auto& w = tx.weights[static_cast<std::size_t>(x)];
            const std::int64_t first = tx.first[static_cast<std::size_t>(x)];
            for (std::size_t k = 0; k < w.size(); ++k)
                acc += w[k] * row[first + static_cast<std::int64_t>(k)];
            mid[static_cast<std::size_t>(y * tw + x)] = clip_byte(acc);
        }
    }
    const Taps ty = taps_for(src.height, th);
    GrayImage out{tw, th, std::vector<std::uint8_t>(static_cast<std::size_t>(tw * th))};
    for (std::int64_t y = 0; y < th; ++y) {
        const auto& w = ty.weights[static_cast<std::size_t>(y)];
        const std::int64_t first = ty.first[static_cast<std::size_t>(y)];
        for (std::int64_t x = 0; x < tw; ++x) {
            double acc = 0.0;
            for (std::size_t k = 0; k < w.size(); ++k) {
                acc +=
                    w[k] *
                    mid[static_cast<std::size_t>((first + static_cast<std::int64_t>(k)) * tw + x)];
            }
            out.pixels[static_cast<std::size_t>(y * tw + x)] = clip_byte(acc);
        }
    }
    return out;
}

// The 3x3 edge kernel (8 in the centre, -1 around it), clipped to 0..255;
// the outermost pixels keep their value, as the kernel has no full
// neighbourhood there.
GrayImage find_edges(const GrayImage& g) {
    GrayImage out = g;
    if (g.width < 3 || g.height < 3) return out;
    for (std::int64_t y = 1; y + 1 < g.height; ++y) {
        for (std::int64_t x = 1; x + 1 < g.width; ++x) {
            int acc = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int v = g.pixels[static_cast<std::size_t>((y + dy) * g.width + x + dx)];
                    acc += (dx == 0 && dy == 0) ? 8 * v : -v;
                }
            }
            out.pixels[static_cast<std::size_t>(y * g.width + x)] =
                static_cast<std::uint8_t>(std::clamp(acc, 0, 255));
        }
    }
    return out;
}

bool ieq_at(std::string_view text, std::size_t at, std::string_view word) noexcept {
    if (at + word.size() > text.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (ascii_lower(text[at + i]) != word[i]) return false;
    }
    return true;
}

bool is_word_char(unsigned char c) noexcept {
    return std::isalnum(c) != 0 || c == '_' || c >= 0x80;
}

bool is_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

int ImageSampler::sample(double u, double v) const {
    auto index = [](double t, std::int64_t n) -> std::int64_t {
        const double scaled = std::trunc(t * static_cast<double>(n));
        if (!(scaled >= 0)) return 0;
        if (scaled >= static_cast<double>(n)) return n - 1;
        return static_cast<std::int64_t>(scaled);
    };
    const std::int64_t px = index(u, width);
    const std::int64_t py = index(v, height);
    return levels[static_cast<std::size_t>(py * width + px)];
}

std::string resolve_image_href(std::string_view href, const GraphicAssetLimits& limits) {
    if (href.substr(0, 5) == "data:") return resolve_data_uri(href, limits);
    const std::string path(href);
    if (!limits.allow_filesystem()) {
        throw TactileImageError("image href is a filesystem path (" + core::repr(path) +
                                "), but reading local files is disabled by the caller's graphic "
                                "asset limits");
    }
    try {
        return limits.read_bounded(path);
    } catch (const GraphicAssetTooLargeError& e) {
        core::throw_with_cause(TactileImageError(e.what()));
    } catch (const core::OSError& e) {
        core::throw_with_cause(
            TactileImageError("cannot read " + core::repr(path) + ": " + e.what()));
    }
}

bool looks_like_svg(std::string_view raw) noexcept {
    const std::string_view head = raw.substr(0, std::min(raw.size(), kSvgSniffBytes));
    for (std::size_t i = 0; i + 4 <= head.size(); ++i) {
        if (ieq_at(head, i, "<svg")) return true;
    }
    return false;
}

bool has_external_image_ref(std::string_view svg) {
    std::size_t pos = 0;
    while (true) {
        // "<image" followed by a word boundary, any letter case.
        std::size_t tag = std::string_view::npos;
        for (std::size_t i = pos; i + 6 <= svg.size(); ++i) {
            if (svg[i] == '<' && ieq_at(svg, i, "<image") &&
                (i + 6 == svg.size() || !is_word_char(static_cast<unsigned char>(svg[i + 6])))) {
                tag = i;
                break;
            }
        }
        if (tag == std::string_view::npos) return false;
        const std::size_t start = tag + 6;
        const std::size_t next = svg.find('<', start);
        const std::string_view region = svg.substr(
            start, next == std::string_view::npos ? std::string_view::npos : next - start);
        pos = start;
        bool quoted_seen = false;
        bool bare_seen = false;
        for (std::size_t i = 0; i + 4 <= region.size(); ++i) {
            if (!ieq_at(region, i, "href")) continue;
            std::size_t j = i + 4;
            while (j < region.size() && is_space(region[j])) ++j;
            if (j >= region.size() || region[j] != '=') continue;
            bare_seen = true;
            ++j;
            while (j < region.size() && is_space(region[j])) ++j;
            if (j >= region.size() || (region[j] != '"' && region[j] != '\'')) continue;
            const char quote = region[j];
            const std::size_t close = region.find(quote, j + 1);
            const std::size_t newline = region.find('\n', j + 1);
            if (close == std::string_view::npos ||
                (newline != std::string_view::npos && newline < close)) {
                continue;
            }
            quoted_seen = true;
            std::string_view value = region.substr(j + 1, close - j - 1);
            while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
            const std::string lowered = ascii_lowered(value);
            if (lowered.rfind("data:", 0) != 0 && lowered.rfind('#', 0) != 0) return true;
            i = close;
        }
        if (!quoted_seen && bare_seen) return true;
    }
}

std::array<std::uint8_t, 256> level_table(std::string_view mode, std::int64_t threshold,
                                          bool invert) {
    const std::int64_t t = std::clamp<std::int64_t>(threshold, 0, 255);
    std::array<std::uint8_t, 256> table{};
    for (int g = 0; g < 256; ++g) {
        std::uint8_t level = 0;
        if (mode == "grayscale") {
            level = static_cast<std::uint8_t>(invert ? g : 255 - g);
        } else if (mode == "edge") {
            level = ((g >= t) != invert) ? 255 : 0;
        } else {
            level = ((g >= t) == invert) ? 255 : 0;
        }
        table[static_cast<std::size_t>(g)] = level;
    }
    return table;
}

GrayImage decode_gray(std::string_view bytes, const GraphicAssetLimits& limits) {
    try {
        if (bytes.size() >= 8 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) {
            return decode_png(bytes, limits);
        }
        if (bytes.size() >= 3 && bytes.substr(0, 3) == std::string_view("\xFF\xD8\xFF", 3)) {
            return decode_jpeg(bytes, limits);
        }
        if (bytes.size() >= 2 && bytes.substr(0, 2) == "BM") return decode_bmp(bytes, limits);
    } catch (const GraphicAssetTooLargeError& e) {
        core::throw_with_cause(TactileImageError(e.what()));
    }
    throw TactileImageError("decode failed: cannot identify image file");
}

ImageSampler load_tactile_image(std::string_view href, const ImageOptions& options) {
    // libpng and libjpeg are linked into the engine, so the raster decoder
    // is always present; ImageDecoderMissing stays for builds without them.
    const std::string raw = resolve_image_href(href, options.limits);
    GrayImage gray = looks_like_svg(raw) ? render_svg(raw, options.target_w, options.limits)
                                         : decode_gray(raw, options.limits);
    const std::int64_t tw = std::max<std::int64_t>(
        1, options.target_w <= 0 ? gray.width : std::min(options.target_w, gray.width));
    const std::int64_t th = std::max<std::int64_t>(
        1, options.target_h <= 0 ? gray.height : std::min(options.target_h, gray.height));
    if (tw != gray.width || th != gray.height) gray = resize(gray, tw, th);
    const bool known =
        std::find(VALID_MODES.begin(), VALID_MODES.end(), options.mode) != VALID_MODES.end();
    const std::string_view mode = known ? std::string_view(options.mode) : VALID_MODES[0];
    if (mode == "edge") gray = find_edges(gray);
    const auto table = level_table(mode, options.threshold, options.invert);
    ImageSampler out{tw, th, std::move(gray.pixels)};
    for (auto& v : out.levels) v = table[v];
    if (mode == "edge" && tw > 2 && th > 2) {
        for (std::int64_t x = 0; x < tw; ++x) {
            out.levels[static_cast<std::size_t>(x)] = 0;
            out.levels[static_cast<std::size_t>((th - 1) * tw + x)] = 0;
        }
        for (std::int64_t y = 0; y < th; ++y) {
            out.levels[static_cast<std::size_t>(y * tw)] = 0;
            out.levels[static_cast<std::size_t>(y * tw + tw - 1)] = 0;
        }
    }
    return out;
}

}  // namespace kelvara::backend::tactile
