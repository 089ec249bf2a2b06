#include "kelvara/backend/tactile/fill.hpp"

#include <algorithm>
#include <cmath>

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

enum class Texture { none, forward, back, horizontal, vertical, stipple, cross, solid };

Texture texture_kind(std::string_view texture) {
    if (texture == "hatch_forward") return Texture::forward;
    if (texture == "hatch_back") return Texture::back;
    if (texture == "hatch_horizontal") return Texture::horizontal;
    if (texture == "hatch_vertical") return Texture::vertical;
    if (texture == "stipple") return Texture::stipple;
    if (texture == "cross_hatch") return Texture::cross;
    if (texture == SOLID_FILL) return Texture::solid;
    return Texture::none;
}

bool kind_hit(Texture kind, std::int64_t x, std::int64_t y, std::int64_t spacing,
              std::int64_t thickness) {
    if (spacing <= 0) return false;
    const auto m = [&](Wide v) { return floor_mod(v, spacing); };
    const Wide t = thickness;
    switch (kind) {
        case Texture::forward:
            return m(Wide{x} + y) < t;
        case Texture::back:
            return m(Wide{x} - y) < t;
        case Texture::horizontal:
            return m(y) < t;
        case Texture::vertical:
            return m(x) < t;
        case Texture::stipple:
            return m(x) < t && m(y) < t;
        case Texture::cross:
            return m(Wide{x} + y) < t || m(Wide{x} - y) < t;
        case Texture::solid:
            return true;
        case Texture::none:
            break;
    }
    return false;
}

// The style's pattern over the pixels of a raster, its texture name looked
// up once per fill. Along a row every texture is a set of runs repeating
// with the spacing, so a span of a row is raised run by run. A pixel's
// coordinates are below the raster cap, so their sums and differences need
// no wide arithmetic.
class Pattern {
  public:
    explicit Pattern(const FillStyle& s)
        : kind_(texture_kind(s.texture)),
          spacing_(s.spacing),
          thickness_(std::min(s.thickness, s.spacing)),
          level_(s.level) {}

    // Raises the pixels x0..x1 of row y that lie on the pattern.
    void raise(ir::TactileRaster& raster, std::int64_t y, std::int64_t x0, std::int64_t x1) const {
        if (spacing_ <= 0 || thickness_ <= 0 || x0 > x1) return;
        switch (kind_) {
            case Texture::forward:
                runs(raster, y, x0, x1, y);
                break;
            case Texture::back:
                runs(raster, y, x0, x1, -y);
                break;
            case Texture::horizontal:
                if (mod(y) < thickness_) raster.raise_run(y, x0, x1, level_);
                break;
            case Texture::vertical:
                runs(raster, y, x0, x1, 0);
                break;
            case Texture::stipple:
                if (mod(y) < thickness_) runs(raster, y, x0, x1, 0);
                break;
            case Texture::cross:
                runs(raster, y, x0, x1, y);
                runs(raster, y, x0, x1, -y);
                break;
            case Texture::solid:
                raster.raise_run(y, x0, x1, level_);
                break;
            case Texture::none:
                break;
        }
    }

  private:
    std::int64_t mod(std::int64_t v) const {
        const std::int64_t r = v % spacing_;
        return r < 0 ? r + spacing_ : r;
    }

    // The pixels x of x0..x1 with (x + offset) mod spacing < thickness: a run
    // of `thickness` pixels from every x where (x + offset) mod spacing is 0.
    void runs(ir::TactileRaster& raster, std::int64_t y, std::int64_t x0, std::int64_t x1,
              std::int64_t offset) const {
        raster.raise_runs(y, x0, x1, x0 - mod(x0 + offset), spacing_, thickness_, level_);
    }

    Texture kind_;
    std::int64_t spacing_;
    std::int64_t thickness_;
    std::int64_t level_;
};

// Where the edge from pts[j] to pts[i] crosses row y, computed as
// point_in_polygon does, so that comparing x with it gives the same answer.
double crossing(const FillPoint& pi, const FillPoint& pj, std::int64_t y) {
    const auto [xi, yi] = pi;
    const auto [xj, yj] = pj;
    const Wide num = (Wide{xj} - xi) * (Wide{y} - yi);
    const Wide den = Wide{yj} - yi;
    constexpr Wide exact = Wide{1} << 53;
    double q;
    if (num < exact && num > -exact && den < exact && den > -exact) {
        q = static_cast<double>(num) / static_cast<double>(den);
    } else {
        q = static_cast<double>(static_cast<long double>(num) / static_cast<long double>(den));
    }
    return static_cast<double>(xi) + q;
}

// The crossings of row y with every ring, sorted. A pixel lies inside an odd
// number of rings exactly when an odd number of these lie right of it: the
// count of each ring's crossings right of x is that ring's own parity test.
void row_crossings(const std::vector<const std::vector<FillPoint>*>& rings, std::int64_t y,
                   std::vector<double>& out) {
    out.clear();
    for (const auto* ring : rings) {
        const auto& pts = *ring;
        std::size_t j = pts.size() - 1;
        for (std::size_t i = 0; i < pts.size(); ++i) {
            if ((pts[i].second > y) != (pts[j].second > y))
                out.push_back(crossing(pts[i], pts[j], y));
            j = i;
        }
    }
    std::sort(out.begin(), out.end());
}

// Fills the pixels of the box inside an odd number of rings. Between two
// neighbouring crossings the count of crossings right of x is constant, so
// each row is cut at the crossings into spans filled or left whole; x lies
// left of a crossing `at` exactly when x < ceil(at).
void fill_rings(ir::TactileRaster& raster, const std::vector<const std::vector<FillPoint>*>& rings,
                const FillStyle& style) {
    const Box box = ring_box(raster, rings);
    const Pattern pattern(style);
    const auto cut = [&](double at) {
        const double c = std::clamp(std::ceil(at), static_cast<double>(box.x0),
                                    static_cast<double>(box.x1) + 1.0);
        return static_cast<std::int64_t>(c);
    };
    std::vector<double> ats;
    for (std::int64_t y = box.y0; y <= box.y1; ++y) {
        row_crossings(rings, y, ats);
        std::int64_t lo = box.x0;
        for (std::size_t i = 0; i <= ats.size(); ++i) {
            // The span lo..end-1 has the crossings i.. right of it.
            const std::int64_t end = i < ats.size() ? cut(ats[i]) : box.x1 + 1;
            if ((ats.size() - i) % 2 == 1 && lo < end) pattern.raise(raster, y, lo, end - 1);
            lo = std::max(lo, end);
        }
    }
}

}  // namespace

TextureKind texture_kind_of(std::string_view texture) {
    switch (texture_kind(texture)) {
        case Texture::forward:
        case Texture::back:
        case Texture::horizontal:
        case Texture::vertical:
            return TextureKind::lines;
        case Texture::stipple:
            return TextureKind::dots;
        case Texture::cross:
            return TextureKind::grid;
        case Texture::solid:
            return TextureKind::solid;
        case Texture::none:
            break;
    }
    return TextureKind::none;
}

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
    return kind_hit(texture_kind(texture), x, y, spacing, thickness);
}

bool point_in_polygon(std::int64_t x, std::int64_t y, const std::vector<FillPoint>& pts) {
    bool inside = false;
    if (pts.empty()) return false;
    std::size_t j = pts.size() - 1;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const std::int64_t yi = pts[i].second;
        const std::int64_t yj = pts[j].second;
        if ((yi > y) != (yj > y)) {
            if (static_cast<double>(x) < crossing(pts[i], pts[j], y)) inside = !inside;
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
    const Pattern pattern(style);
    for (std::int64_t y = box.y0; y <= box.y1; ++y) {
        const Wide dy = Wide{y} - cy;
        const UWide dy2 = static_cast<UWide>(dy * dy);
        // With dx2 <= rx2 and dy2 <= ry2 (inside the box),
        // dx2*ry2 + dy2*rx2 <= rx2*ry2 is dy2*rx2 <= (rx2 - dx2)*ry2: true at
        // dx = 0 and ever harder as |dx| grows, so the row's span is found by
        // bisection for the largest |dx| that passes.
        const auto inside = [&](UWide dx) {
            return less_equal(mul(dy2, rx2), mul(rx2 - dx * dx, ry2));
        };
        UWide lo = 0, hi = static_cast<UWide>(rx);
        while (lo < hi) {
            const UWide mid = lo + (hi - lo + 1) / 2;
            if (inside(mid)) {
                lo = mid;
            } else {
                hi = mid - 1;
            }
        }
        const Wide half = static_cast<Wide>(lo);
        const Wide x0 = std::max<Wide>(box.x0, Wide{cx} - half);
        const Wide x1 = std::min<Wide>(box.x1, Wide{cx} + half);
        if (x0 <= x1) {
            pattern.raise(raster, y, static_cast<std::int64_t>(x0), static_cast<std::int64_t>(x1));
        }
    }
}

void fill_polygon(ir::TactileRaster& raster, const std::vector<FillPoint>& pts,
                  const FillStyle& style) {
    if (pts.size() < 3) return;
    fill_rings(raster, {&pts}, style);
}

void fill_polygons(ir::TactileRaster& raster, const std::vector<std::vector<FillPoint>>& rings,
                   const FillStyle& style) {
    std::vector<const std::vector<FillPoint>*> kept;
    for (const auto& ring : rings) {
        if (ring.size() >= 3) kept.push_back(&ring);
    }
    if (kept.empty()) return;
    fill_rings(raster, kept, style);
}

}  // namespace kelvara::backend::tactile
