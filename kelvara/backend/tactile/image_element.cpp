#include "kelvara/backend/tactile/image_element.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "kelvara/backend/tactile/image.hpp"
#include "kelvara/core/ascii.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::backend::tactile {

namespace {

using core::ascii_lowered;

constexpr std::string_view kXlinkHref = "{http://www.w3.org/1999/xlink}href";

std::int64_t source_index(double t, std::int64_t size) {
    const auto i = static_cast<std::int64_t>(t * static_cast<double>(size));
    return std::min(i, size - 1);
}

}  // namespace

std::optional<DeviceBox> image_device_box(const Affine& full, std::int64_t raster_w,
                                          std::int64_t raster_h) {
    std::array<double, 4> xs{}, ys{};
    const std::array<std::pair<double, double>, 4> corners{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const auto [x, y] = full.apply(corners[i].first, corners[i].second);
        // An overflowing placement has no integer box: end the element quietly.
        if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
        xs[i] = x;
        ys[i] = y;
    }
    const double lo_x = std::max(0.0, std::floor(*std::min_element(xs.begin(), xs.end())));
    const double hi_x = std::min(static_cast<double>(raster_w - 1),
                                 std::ceil(*std::max_element(xs.begin(), xs.end())));
    const double lo_y = std::max(0.0, std::floor(*std::min_element(ys.begin(), ys.end())));
    const double hi_y = std::min(static_cast<double>(raster_h - 1),
                                 std::ceil(*std::max_element(ys.begin(), ys.end())));
    if (lo_x > hi_x || lo_y > hi_y) return std::nullopt;
    return DeviceBox{static_cast<std::int64_t>(lo_x), static_cast<std::int64_t>(lo_y),
                     static_cast<std::int64_t>(hi_x), static_cast<std::int64_t>(hi_y)};
}

void sample_image(ir::TactileRaster& raster, const DeviceBox& box, const Affine& inv,
                  std::int64_t sw, std::int64_t sh, std::span<const std::uint8_t> levels) {
    if (sw <= 0 || sh <= 0 || static_cast<std::int64_t>(levels.size()) < sw * sh) return;
    const auto [a, b, c, d, e, f] = std::array<double, 6>{inv.a, inv.b, inv.c, inv.d, inv.e, inv.f};
    if (b == 0.0 && c == 0.0) {
        // No rotation or skew: u depends on the column only and v on the row
        // only, so each column's source index is found once.
        std::vector<std::pair<std::int64_t, std::int64_t>> columns;
        for (std::int64_t px = box.lo_x; px <= box.hi_x; ++px) {
            const double u = a * (static_cast<double>(px) + 0.5) + c * 0.0 + e;
            if (0.0 <= u && u < 1.0) columns.emplace_back(px, source_index(u, sw));
        }
        for (std::int64_t py = box.lo_y; py <= box.hi_y; ++py) {
            const double v = b * 0.0 + d * (static_cast<double>(py) + 0.5) + f;
            if (!(0.0 <= v && v < 1.0)) continue;
            const std::int64_t row_base = source_index(v, sh) * sw;
            for (const auto& [px, col] : columns) {
                const std::uint8_t level = levels[static_cast<std::size_t>(row_base + col)];
                if (level > 0) raster.set_raise(px, py, level);
            }
        }
        return;
    }
    for (std::int64_t py = box.lo_y; py <= box.hi_y; ++py) {
        const double cu = c * (static_cast<double>(py) + 0.5);
        const double dv = d * (static_cast<double>(py) + 0.5);
        for (std::int64_t px = box.lo_x; px <= box.hi_x; ++px) {
            const double u = a * (static_cast<double>(px) + 0.5) + cu + e;
            const double v = b * (static_cast<double>(px) + 0.5) + dv + f;
            if (!(0.0 <= u && u < 1.0 && 0.0 <= v && v < 1.0)) continue;
            const std::int64_t index = source_index(v, sh) * sw + source_index(u, sw);
            const std::uint8_t level = levels[static_cast<std::size_t>(index)];
            if (level > 0) raster.set_raise(px, py, level);
        }
    }
}

void h_image(const core::Element& elem, ir::TactileRaster& raster, const State& st,
             std::int64_t /*radius*/, const std::optional<std::string>& /*fill*/) {
    const std::string* href = elem.get("href");
    if (href == nullptr || href->empty()) href = elem.get(kXlinkHref);
    if (href == nullptr || href->empty()) {
        st.warn_once("image-nohref", "GRAPHICS_IMAGE_LOAD_FAILED", "<image> has no href; skipped");
        return;
    }
    const double x = parse_float(elem.get("x"), 0.0);
    const double y = parse_float(elem.get("y"), 0.0);
    const double w = parse_float(elem.get("width"), 0.0);
    const double h = parse_float(elem.get("height"), 0.0);
    if (w <= 0.0 || h <= 0.0) {
        st.warn_once("image-nobox", "GRAPHICS_IMAGE_LOAD_FAILED",
                     "<image> has no positive width/height; skipped");
        return;
    }
    if (!href->starts_with("data:") && !st.asset_limits.allow_filesystem()) {
        st.warn_once("image-fs-blocked", "GRAPHICS_IMAGE_PATH_BLOCKED",
                     "the image references a file path, but reading local files is disabled for "
                     "this compile; skipped");
        return;
    }
    const Affine box{w, 0.0, 0.0, h, x, y};
    const Affine viewbox{st.sx, 0.0, 0.0, st.sy, -st.minx * st.sx, -st.miny * st.sy};
    const Affine full = viewbox.then(st.ctm).then(box);
    const std::optional<Affine> inv = full.inverse();
    if (!inv) return;
    const std::optional<DeviceBox> dbox = image_device_box(full, raster.width(), raster.height());
    if (!dbox) return;

    const std::string* mode_attr = elem.get("data-bk-mode");
    const std::string mode = (mode_attr == nullptr || mode_attr->empty())
                                 ? std::string("threshold")
                                 : ascii_lowered(core::strip_white_space(*mode_attr));
    const std::int64_t threshold = round_finite(parse_float(elem.get("data-bk-threshold"), 128.0));
    const std::string* invert_attr = elem.get("data-bk-invert");
    const std::string invert_key =
        ascii_lowered(core::strip_white_space(invert_attr != nullptr ? *invert_attr : ""));
    const bool invert = invert_key == "1" || invert_key == "true" || invert_key == "yes";
    const std::int64_t target_w = dbox->hi_x - dbox->lo_x + 1;
    const std::int64_t target_h = dbox->hi_y - dbox->lo_y + 1;
    // The sampling loop visits every pixel of the box once.
    if (!st.spend(static_cast<double>(target_w) * static_cast<double>(target_h))) return;
    ImageSampler sampler;
    try {
        sampler = load_tactile_image(*href, {.mode = mode,
                                             .threshold = threshold,
                                             .invert = invert,
                                             .target_w = target_w,
                                             .target_h = target_h,
                                             .limits = st.asset_limits});
    } catch (const SvgRasterizerMissing& error) {
        st.warn_once("image-svg-rasterizer", "GRAPHICS_SVG_NO_RASTERIZER",
                     std::string(error.what()) + "; <image> skipped");
        return;
    } catch (const ImageDecoderMissing&) {
        st.warn_once("image-decoder", "GRAPHICS_IMAGE_NO_DECODER",
                     "raster image import needs the 'graphics' extra (Pillow); <image> skipped");
        return;
    } catch (const TactileImageError&) {
        st.warn_once("image:" + *href, "GRAPHICS_IMAGE_LOAD_FAILED",
                     "the referenced image could not be read or decoded; skipped");
        return;
    }
    sample_image(raster, *dbox, *inv, sampler.width, sampler.height, sampler.levels);
}

}  // namespace kelvara::backend::tactile
