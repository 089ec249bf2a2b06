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

double raised_fraction(std::span<const std::uint8_t> levels) {
    if (levels.empty()) return 0.0;
    const auto raised =
        std::count_if(levels.begin(), levels.end(), [](std::uint8_t v) { return v > 0; });
    return static_cast<double>(raised) / static_cast<double>(levels.size());
}

std::vector<std::uint8_t> outline_band(const std::vector<std::uint8_t>& levels, std::int64_t w,
                                       std::int64_t h, std::int64_t band) {
    std::vector<std::uint8_t> out(levels.size(), 0);
    if (w <= 0 || h <= 0 || static_cast<std::int64_t>(levels.size()) < w * h) return out;
    const auto at = [w](std::int64_t x, std::int64_t y) {
        return static_cast<std::size_t>(y * w + x);
    };
    // Paper (flat pixels, and all round the picture) grown by `band` along
    // each axis in turn: a raised pixel within `band` of paper is outline.
    std::vector<std::uint8_t> near(levels.size(), 0);
    for (std::int64_t y = 0; y < h; ++y) {
        std::int64_t last_paper = -band - 1;
        for (std::int64_t x = 0; x < w; ++x) {
            if (levels[at(x, y)] == 0) last_paper = x;
            if (x - last_paper <= band || x < band) near[at(x, y)] = 1;
        }
        std::int64_t next_paper = w + band + 1;
        for (std::int64_t x = w - 1; x >= 0; --x) {
            if (levels[at(x, y)] == 0) next_paper = x;
            if (next_paper - x <= band || w - 1 - x < band) near[at(x, y)] = 1;
        }
    }
    std::vector<std::uint8_t> grown = near;
    for (std::int64_t x = 0; x < w; ++x) {
        std::int64_t last = -band - 1;
        for (std::int64_t y = 0; y < h; ++y) {
            if (near[at(x, y)] != 0) last = y;
            if (y - last <= band || y < band) grown[at(x, y)] = 1;
        }
        std::int64_t next = h + band + 1;
        for (std::int64_t y = h - 1; y >= 0; --y) {
            if (near[at(x, y)] != 0) next = y;
            if (next - y <= band || h - 1 - y < band) grown[at(x, y)] = 1;
        }
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (levels[i] > 0 && grown[i] != 0) out[i] = levels[i];
    }
    return out;
}

TwoLevel cut_two_level(std::span<const std::uint8_t> darkness, std::int64_t threshold,
                       bool invert) {
    const std::int64_t t = std::clamp<std::int64_t>(threshold, 0, 255);
    std::array<bool, 256> seen{};
    std::size_t mid = 0;
    TwoLevel out;
    out.levels.reserve(darkness.size());
    for (const std::uint8_t dark : darkness) {
        const std::int64_t gray = 255 - static_cast<std::int64_t>(dark);
        seen[static_cast<std::size_t>(gray)] = true;
        if (gray >= MID_TONE_LOW && gray <= MID_TONE_HIGH) ++mid;
        out.levels.push_back(((gray >= t) == invert) ? 255 : 0);
    }
    const auto tones = std::count(seen.begin(), seen.end(), true);
    out.continuous_tone =
        tones >= PHOTO_MIN_TONES && !darkness.empty() &&
        static_cast<double>(mid) >= PHOTO_MIN_MID_TONE_SHARE * static_cast<double>(darkness.size());
    out.raised_fraction = raised_fraction(out.levels);
    out.drawn_but_flat =
        !invert && out.raised_fraction == 0.0 &&
        std::any_of(seen.begin(), seen.begin() + MID_TONE_HIGH + 1, [](bool tone) { return tone; });
    return out;
}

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

namespace {

// Each device pixel of `box` whose centre maps back into the unit square,
// with the level of its nearest source pixel, handed to `put` (levels of 0
// are not).
template <typename Put>
void sample_into(const DeviceBox& box, const Affine& inv, std::int64_t sw, std::int64_t sh,
                 std::span<const std::uint8_t> levels, Put&& put) {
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
                if (level > 0) put(px, py, level);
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
            if (level > 0) put(px, py, level);
        }
    }
}

}  // namespace

void sample_image(ir::TactileRaster& raster, const DeviceBox& box, const Affine& inv,
                  std::int64_t sw, std::int64_t sh, std::span<const std::uint8_t> levels) {
    sample_into(box, inv, sw, sh, levels, [&](std::int64_t x, std::int64_t y, std::uint8_t level) {
        raster.set_raise(x, y, level);
    });
}

std::optional<std::vector<std::uint8_t>> sampled_outline(const DeviceBox& box, const Affine& inv,
                                                         std::int64_t sw, std::int64_t sh,
                                                         std::span<const std::uint8_t> levels,
                                                         std::int64_t band) {
    const std::int64_t bw = box.hi_x - box.lo_x + 1, bh = box.hi_y - box.lo_y + 1;
    std::vector<std::uint8_t> local(static_cast<std::size_t>(bw * bh), 0);
    sample_into(box, inv, sw, sh, levels, [&](std::int64_t x, std::int64_t y, std::uint8_t level) {
        local[static_cast<std::size_t>((y - box.lo_y) * bw + (x - box.lo_x))] = level;
    });
    std::vector<std::uint8_t> outline = outline_band(local, bw, bh, band);
    if (raised_fraction(outline) > MAX_RAISED_FRACTION) return std::nullopt;
    return outline;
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
    const bool two_level =
        std::find(VALID_MODES.begin(), VALID_MODES.end(), mode) == VALID_MODES.end() ||
        mode == "threshold";
    ImageSampler sampler;
    // Set when only the picture's outline, already on the page's pixels, is drawn.
    std::optional<std::vector<std::uint8_t>> outline;
    const auto load = [&](std::string_view as_mode, bool as_invert) {
        sampler = load_tactile_image(*href, {.mode = std::string(as_mode),
                                             .threshold = threshold,
                                             .invert = as_invert,
                                             .target_w = target_w,
                                             .target_h = target_h,
                                             .limits = st.asset_limits});
    };
    try {
        if (!two_level) {
            load(mode, invert);
        } else {
            // The two-level cut is made here from the picture's tones, so that
            // a photograph can be told from a line drawing first.
            load("grayscale", false);
            const TwoLevel cut = cut_two_level(sampler.levels, threshold, invert);
            if (cut.continuous_tone || cut.raised_fraction > MAX_RAISED_FRACTION) {
                // A photograph cut at one grey level is a raised block with
                // holes, not a picture a finger can read: the outlines of its
                // dark parts are raised instead, a touchable line wide, and
                // if even they cover most of it, nothing.
                // The band is measured on the page, in device pixels, however
                // small the picture's own pixels are.
                const std::int64_t band = 2 * std::max<std::int64_t>(1, st.min_radius) + 1;
                outline =
                    sampled_outline(*dbox, *inv, sampler.width, sampler.height, cut.levels, band);
                const bool drawn = outline.has_value();
                st.warn_once("image-photo", "GRAPHICS_IMAGE_PHOTO",
                             drawn ? "<image> holds a photograph or a shaded picture, which cut "
                                     "at one grey level would be a solid raised block; only its "
                                     "outlines are raised: redraw it as a tactile graphic"
                                   : "<image> holds a photograph or a shaded picture whose "
                                     "outlines would still raise most of it; skipped: redraw "
                                     "it as a tactile graphic");
                if (!drawn) return;
            } else {
                if (cut.drawn_but_flat) {
                    st.warn_once("image-too-light", "GRAPHICS_IMAGE_TOO_LIGHT",
                                 "<image> is drawn lighter than its threshold (grey " +
                                     std::to_string(std::clamp<std::int64_t>(threshold, 0, 255)) +
                                     ") everywhere, so nothing of it is raised: give it a higher "
                                     "threshold or draw it darker");
                }
                sampler.levels = cut.levels;
            }
        }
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
    for (ir::TactileRaster* target : {&raster, st.line_layer.get()}) {
        if (target == nullptr) continue;
        if (!outline) {
            sample_image(*target, *dbox, *inv, sampler.width, sampler.height, sampler.levels);
            continue;
        }
        const std::int64_t bw = dbox->hi_x - dbox->lo_x + 1;
        for (std::size_t i = 0; i < outline->size(); ++i) {
            const std::uint8_t level = (*outline)[i];
            if (level == 0) continue;
            const auto at = static_cast<std::int64_t>(i);
            target->set_raise(dbox->lo_x + at % bw, dbox->lo_y + at / bw, level);
        }
    }
}

}  // namespace kelvara::backend::tactile
