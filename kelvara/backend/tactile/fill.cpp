#include "kelvara/backend/tactile/fill.hpp"

#include <algorithm>

#include "kelvara/core/text.hpp"

namespace kelvara::backend::tactile {

namespace {

__extension__ using Wide = __int128;
__extension__ using UWide = unsigned __int128;

bool strip_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// Floor modulo: the result is in 0..m-1 for negative v too.
Wide floor_mod(Wide v, Wide m) {
    const Wide r = v % m;
    return r < 0 ? r + m : r;
}

// a * b as a 256-bit value (hi, lo), for exact comparisons of products of
// squared coordinates however far they lie from the page.
struct U256 {
    UWide hi, lo;
};
U256 mul(UWide a, UWide b) {
    const UWide mask = ~std::uint64_t{0};
    const UWide a0 = a & mask, a1 = a >> 64, b0 = b & mask, b1 = b >> 64;
    const UWide p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const UWide mid = (p00 >> 64) + (p01 & mask) + (p10 & mask);
    const UWide lo = (p00 & mask) | (mid << 64);
    const UWide hi = p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
    return {hi, lo};
}
bool less_equal(const U256& x, const U256& y) {
    return x.hi < y.hi || (x.hi == y.hi && x.lo <= y.lo);
}

struct Box {
    std::int64_t x0, x1, y0, y1;
};

Box clip_box(const ir::TactileRaster& raster, Wide xmin, Wide xmax, Wide ymin, Wide ymax) {
    const Wide x0 = std::max<Wide>(0, xmin), x1 = std::min<Wide>(raster.width() - 1, xmax);
    const Wide y0 = std::max<Wide>(0, ymin), y1 = std::min<Wide>(raster.height() - 1, ymax);
    return {static_cast<std::int64_t>(x0), static_cast<std::int64_t>(x1),
            static_cast<std::int64_t>(y0), static_cast<std::int64_t>(y1)};
}

Box ring_box(const ir::TactileRaster& raster,
             const std::vector<const std::vector<FillPoint>*>& rings) {
    Wide xmin = rings[0]->front().first, xmax = xmin;
    Wide ymin = rings[0]->front().second, ymax = ymin;
    for (const auto* ring : rings) {
        for (const auto& [x, y] : *ring) {
            xmin = std::min<Wide>(xmin, x);
            xmax = std::max<Wide>(xmax, x);
            ymin = std::min<Wide>(ymin, y);
            ymax = std::max<Wide>(ymax, y);
        }
    }
    return clip_box(raster, xmin, xmax, ymin, ymax);
}

bool on_pattern(const FillStyle& s, std::int64_t x, std::int64_t y) {
    return detail::texture_hit(s.texture, x, y, s.spacing, s.thickness);
}

}  // namespace

std::optional<std::string> normalize_texture(std::string_view fill) {
    const std::u32string text = core::to_u32(fill, core::OnInvalidUtf8::replace);
    std::size_t start = 0, end = text.size();
    while (start < end && strip_space(text[start])) ++start;
    while (end > start && strip_space(text[end - 1])) --end;
    std::string key;
    for (std::size_t i = start; i < end; ++i) {
        char32_t c = text[i];
        if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
        if (c == 0x212A) c = 'k';  // KELVIN SIGN lower-cases to k
        if (c >= 0x80) return std::nullopt;
        key.push_back(static_cast<char>(c));
    }
    for (std::string_view name : TEXTURES) {
        if (key == name) return key;
    }
    if (key == "hatch") return std::string("hatch_forward");
    if (key == "lines") return std::string("hatch_horizontal");
    if (key == "dots") return std::string("stipple");
    if (key == "cross") return std::string("cross_hatch");
    return std::nullopt;
}

namespace detail {

bool texture_hit(std::string_view texture, std::int64_t x, std::int64_t y, std::int64_t spacing,
                 std::int64_t thickness) {
    if (spacing <= 0) return false;
    const auto m = [&](Wide v) { return floor_mod(v, spacing); };
    const Wide t = thickness;
    if (texture == "hatch_forward") return m(Wide{x} + y) < t;
    if (texture == "hatch_back") return m(Wide{x} - y) < t;
    if (texture == "hatch_horizontal") return m(y) < t;
    if (texture == "hatch_vertical") return m(x) < t;
    if (texture == "stipple") return m(x) < t && m(y) < t;
    if (texture == "cross_hatch") return m(Wide{x} + y) < t || m(Wide{x} - y) < t;
    return false;
}

bool point_in_polygon(std::int64_t x, std::int64_t y, const std::vector<FillPoint>& pts) {
    bool inside = false;
    if (pts.empty()) return false;
    std::size_t j = pts.size() - 1;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const auto [xi, yi] = pts[i];
        const auto [xj, yj] = pts[j];
        if ((yi > y) != (yj > y)) {
            const Wide num = (Wide{xj} - xi) * (Wide{y} - yi);
            const Wide den = Wide{yj} - yi;
            constexpr Wide exact = Wide{1} << 53;
            double q;
            if (num < exact && num > -exact && den < exact && den > -exact) {
                q = static_cast<double>(num) / static_cast<double>(den);
            } else {
                q = static_cast<double>(static_cast<long double>(num) /
                                        static_cast<long double>(den));
            }
            const double at = static_cast<double>(xi) + q;
            if (static_cast<double>(x) < at) inside = !inside;
        }
        j = i;
    }
    return inside;
}

}  // namespace detail

void fill_ellipse(ir::TactileRaster& raster, std::int64_t cx, std::int64_t cy, std::int64_t rx,
                  std::int64_t ry, const FillStyle& style) {
    if (rx <= 0 || ry <= 0) return;
    const Box box = clip_box(raster, Wide{cx} - rx, Wide{cx} + rx, Wide{cy} - ry, Wide{cy} + ry);
    const UWide rx2 = static_cast<UWide>(rx) * static_cast<UWide>(rx);
    const UWide ry2 = static_cast<UWide>(ry) * static_cast<UWide>(ry);
    for (std::int64_t y = box.y0; y <= box.y1; ++y) {
        const Wide dy = Wide{y} - cy;
        const UWide dy2 = static_cast<UWide>(dy * dy);
        for (std::int64_t x = box.x0; x <= box.x1; ++x) {
            const Wide dx = Wide{x} - cx;
            const UWide dx2 = static_cast<UWide>(dx * dx);
            // Within the box dx2 <= rx2 and dy2 <= ry2, so
            // dx2*ry2 + dy2*rx2 <= rx2*ry2 is dy2*rx2 <= (rx2 - dx2)*ry2.
            if (less_equal(mul(dy2, rx2), mul(rx2 - dx2, ry2)) && on_pattern(style, x, y)) {
                raster.set_raise(x, y, style.level);
            }
        }
    }
}

void fill_polygon(ir::TactileRaster& raster, const std::vector<FillPoint>& pts,
                  const FillStyle& style) {
    if (pts.size() < 3) return;
    const Box box = ring_box(raster, {&pts});
    for (std::int64_t y = box.y0; y <= box.y1; ++y) {
        for (std::int64_t x = box.x0; x <= box.x1; ++x) {
            if (detail::point_in_polygon(x, y, pts) && on_pattern(style, x, y)) {
                raster.set_raise(x, y, style.level);
            }
        }
    }
}

void fill_polygons(ir::TactileRaster& raster, const std::vector<std::vector<FillPoint>>& rings,
                   const FillStyle& style) {
    std::vector<const std::vector<FillPoint>*> kept;
    for (const auto& ring : rings) {
        if (ring.size() >= 3) kept.push_back(&ring);
    }
    if (kept.empty()) return;
    const Box box = ring_box(raster, kept);
    for (std::int64_t y = box.y0; y <= box.y1; ++y) {
        for (std::int64_t x = box.x0; x <= box.x1; ++x) {
            std::size_t count = 0;
            for (const auto* ring : kept) count += detail::point_in_polygon(x, y, *ring) ? 1 : 0;
            if (count % 2 == 1 && on_pattern(style, x, y)) raster.set_raise(x, y, style.level);
        }
    }
}

}  // namespace kelvara::backend::tactile
