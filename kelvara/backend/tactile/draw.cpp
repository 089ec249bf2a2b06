#include "kelvara/backend/tactile/draw.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace kelvara::backend::tactile {

namespace {

__extension__ using Wide = __int128;

thread_local std::int64_t ellipse_samples = 0;

// Radii and semi-axes beyond this cover any raster many times over; keeping
// them below it keeps every sum and product of coordinates inside int64 and
// every double exactly convertible back.
constexpr std::int64_t kMaxExtent = std::int64_t{1} << 40;

std::int64_t clamp_extent(std::int64_t v) { return std::clamp(v, -kMaxExtent, kMaxExtent); }

// Nearest integer, halves to the even neighbour; the value is already bounded.
std::int64_t round_even(double v) {
    double r = std::nearbyint(v);
    constexpr double limit = 9.0e18;
    if (!(r < limit)) return static_cast<std::int64_t>(limit);
    if (!(r > -limit)) return -static_cast<std::int64_t>(limit);
    return static_cast<std::int64_t>(r);
}

template <typename Visit>
void walk_line(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, Visit&& visit) {
    const std::int64_t dx = x1 > x0 ? x1 - x0 : x0 - x1;
    const std::int64_t dy = -(y1 > y0 ? y1 - y0 : y0 - y1);
    const std::int64_t sx = x0 < x1 ? 1 : -1;
    const std::int64_t sy = y0 < y1 ? 1 : -1;
    std::int64_t err = dx + dy;
    while (true) {
        visit(x0, y0);
        if (x0 == x1 && y0 == y1) break;
        const std::int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void stamp_sample(ir::TactileRaster& raster, std::int64_t cx, std::int64_t cy, double rx, double ry,
                  double t, std::int64_t radius, std::int64_t level) {
    const double x = static_cast<double>(cx) + rx * std::cos(t);
    const double y = static_cast<double>(cy) + ry * std::sin(t);
    stamp_disk(raster, round_even(x), round_even(y), radius, level);
    ++ellipse_samples;
}

}  // namespace

void stamp_disk(ir::TactileRaster& raster, std::int64_t cx, std::int64_t cy, std::int64_t radius,
                std::int64_t level) {
    if (radius <= 0) {
        raster.set_raise(cx, cy, level);
        return;
    }
    const Wide r = radius;
    const Wide r2 = r * r;
    const Wide row_lo = std::max<Wide>(0, Wide{cy} - r);
    const Wide row_hi = std::min<Wide>(raster.height() - 1, Wide{cy} + r);
    const Wide col_lo = std::max<Wide>(0, Wide{cx} - r);
    const Wide col_hi = std::min<Wide>(raster.width() - 1, Wide{cx} + r);
    for (Wide y = row_lo; y <= row_hi; ++y) {
        const Wide dy = y - cy;
        for (Wide x = col_lo; x <= col_hi; ++x) {
            const Wide dx = x - cx;
            if (dx * dx + dy * dy <= r2) {
                raster.set_raise(static_cast<std::int64_t>(x), static_cast<std::int64_t>(y), level);
            }
        }
    }
}

void draw_line(ir::TactileRaster& raster, std::int64_t x0, std::int64_t y0, std::int64_t x1,
               std::int64_t y1, std::int64_t radius, std::int64_t level) {
    const double m = static_cast<double>(std::max<std::int64_t>(0, clamp_extent(radius)));
    const auto clipped = detail::clip_segment(static_cast<double>(x0), static_cast<double>(y0),
                                              static_cast<double>(x1), static_cast<double>(y1), -m,
                                              -m, static_cast<double>(raster.width() - 1) + m,
                                              static_cast<double>(raster.height() - 1) + m);
    if (!clipped) return;
    walk_line(round_even(clipped->x0), round_even(clipped->y0), round_even(clipped->x1),
              round_even(clipped->y1),
              [&](std::int64_t x, std::int64_t y) { stamp_disk(raster, x, y, radius, level); });
}

void draw_polyline(ir::TactileRaster& raster, const std::vector<Point>& points, std::int64_t radius,
                   std::int64_t level, bool closed) {
    if (points.empty()) return;
    if (points.size() == 1) {
        stamp_disk(raster, points[0].first, points[0].second, radius, level);
        return;
    }
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        draw_line(raster, points[i].first, points[i].second, points[i + 1].first,
                  points[i + 1].second, radius, level);
    }
    if (closed) {
        draw_line(raster, points.back().first, points.back().second, points.front().first,
                  points.front().second, radius, level);
    }
}

void draw_ellipse(ir::TactileRaster& raster, std::int64_t cx, std::int64_t cy, std::int64_t rx_in,
                  std::int64_t ry_in, std::int64_t radius, std::int64_t level) {
    ellipse_samples = 0;
    const std::int64_t rx = clamp_extent(rx_in) < 0 ? -clamp_extent(rx_in) : clamp_extent(rx_in);
    const std::int64_t ry = clamp_extent(ry_in) < 0 ? -clamp_extent(ry_in) : clamp_extent(ry_in);
    if (rx == 0 && ry == 0) {
        stamp_disk(raster, cx, cy, radius, level);
        ++ellipse_samples;
        return;
    }
    const std::int64_t m = std::max<std::int64_t>(0, clamp_extent(radius));
    const Wide lo_x = -m;
    const Wide hi_x = Wide{raster.width()} - 1 + m;
    const Wide lo_y = -m;
    const Wide hi_y = Wide{raster.height()} - 1 + m;
    const double pi = std::numbers::pi;
    const double two_pi = 2 * pi;
    const double drx = static_cast<double>(rx);
    const double dry = static_cast<double>(ry);
    const double big = static_cast<double>(std::max(rx, ry));
    if (Wide{cx} - rx >= lo_x && Wide{cx} + rx <= hi_x && Wide{cy} - ry >= lo_y &&
        Wide{cy} + ry <= hi_y) {
        const std::int64_t steps =
            std::max<std::int64_t>(16, static_cast<std::int64_t>(two_pi * big) + 1);
        for (std::int64_t i = 0; i < steps; ++i) {
            const double t = (two_pi * static_cast<double>(i)) / static_cast<double>(steps);
            stamp_sample(raster, cx, cy, drx, dry, t, radius, level);
        }
        return;
    }
    // Only the arcs on the grown page are sampled, so a huge outline costs
    // what its visible part costs.
    double cmin = -1.0, cmax = 1.0, smin = -1.0, smax = 1.0;
    if (rx == 0) {
        if (Wide{cx} < lo_x || Wide{cx} > hi_x) return;
    } else {
        cmin = std::max(-1.0, static_cast<double>(lo_x - cx) / drx);
        cmax = std::min(1.0, static_cast<double>(hi_x - cx) / drx);
        if (cmin > cmax) return;
    }
    if (ry == 0) {
        if (Wide{cy} < lo_y || Wide{cy} > hi_y) return;
    } else {
        smin = std::max(-1.0, static_cast<double>(lo_y - cy) / dry);
        smax = std::min(1.0, static_cast<double>(hi_y - cy) / dry);
        if (smin > smax) return;
    }
    auto reduce = [&](double a) {
        double r = std::fmod(a, two_pi);
        if (r < 0) r += two_pi;
        return r;
    };
    std::vector<double> breaks{0.0, two_pi};
    for (double c : {cmin, cmax}) {
        breaks.push_back(std::acos(c));
        breaks.push_back(two_pi - std::acos(c));
    }
    for (double s : {smin, smax}) {
        breaks.push_back(reduce(std::asin(s)));
        breaks.push_back(reduce(pi - std::asin(s)));
    }
    std::sort(breaks.begin(), breaks.end());
    breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
    for (std::size_t i = 0; i + 1 < breaks.size(); ++i) {
        const double a = breaks[i];
        const double b = breaks[i + 1];
        const double mid = 0.5 * (a + b);
        const double cm = std::cos(mid);
        const double sm = std::sin(mid);
        if (!(cmin <= cm && cm <= cmax && smin <= sm && sm <= smax)) continue;
        const std::int64_t n = static_cast<std::int64_t>((b - a) * big) + 1;
        for (std::int64_t k = 0; k <= n; ++k) {
            const double t = a + ((b - a) * static_cast<double>(k)) / static_cast<double>(n);
            stamp_sample(raster, cx, cy, drx, dry, t, radius, level);
        }
    }
}

void draw_circle(ir::TactileRaster& raster, std::int64_t cx, std::int64_t cy, std::int64_t r,
                 std::int64_t radius, std::int64_t level) {
    draw_ellipse(raster, cx, cy, r, r, radius, level);
}

namespace detail {

std::vector<Point> bresenham(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
    std::vector<Point> out;
    walk_line(x0, y0, x1, y1, [&](std::int64_t x, std::int64_t y) { out.emplace_back(x, y); });
    return out;
}

std::optional<Segment> clip_segment(double x0, double y0, double x1, double y1, double xmin,
                                    double ymin, double xmax, double ymax) {
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    double u0 = 0.0;
    double u1 = 1.0;
    const double pairs[4][2] = {
        {-dx, x0 - xmin}, {dx, xmax - x0}, {-dy, y0 - ymin}, {dy, ymax - y0}};
    for (const auto& pq : pairs) {
        const double p = pq[0];
        const double q = pq[1];
        if (p == 0) {
            if (q < 0) return std::nullopt;
            continue;
        }
        const double r = q / p;
        if (p < 0) {
            if (r > u1) return std::nullopt;
            if (r > u0) u0 = r;
        } else {
            if (r < u0) return std::nullopt;
            if (r < u1) u1 = r;
        }
    }
    return Segment{x0 + u0 * dx, y0 + u0 * dy, x0 + u1 * dx, y0 + u1 * dy};
}

std::int64_t last_ellipse_samples() { return ellipse_samples; }

}  // namespace detail

}  // namespace kelvara::backend::tactile
