#include "kelvara/backend/tactile/shapes.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kelvara/backend/tactile/fill.hpp"
#include "kelvara/backend/tactile/path.hpp"

namespace kelvara::backend::tactile {

namespace {

double attr(const core::Element& elem, std::string_view name) {
    return parse_float(elem.get(name), 0.0);
}

double page_area(const ir::TactileRaster& raster) {
    return static_cast<double>(raster.width()) * static_cast<double>(raster.height());
}

// One disk, clipped to the page at most.
double disk_cost(const ir::TactileRaster& raster, std::int64_t radius) {
    const double side = 2.0 * static_cast<double>(std::max<std::int64_t>(0, radius)) + 1.0;
    return std::min(side * side, std::max(1.0, page_area(raster)));
}

// Disks stamped along one segment: its Chebyshev length, which clipping to
// the page widened by the radius keeps below the page's sides plus margins.
double segment_disks(const ir::TactileRaster& raster, const Point& a, const Point& b,
                     std::int64_t radius) {
    const double dx = std::abs(static_cast<double>(a.first) - static_cast<double>(b.first));
    const double dy = std::abs(static_cast<double>(a.second) - static_cast<double>(b.second));
    const double r = static_cast<double>(std::max<std::int64_t>(0, radius));
    const double limit = static_cast<double>(raster.width() + raster.height()) + 4.0 * r + 2.0;
    return std::min(std::max(dx, dy), limit) + 1.0;
}

// A filled pixel tests every edge of its rings; an edge test costs a fraction
// of a pixel write, so the count is weighted down to keep the estimate near
// the real time.
double edge_weight(double edges) { return 1.0 + edges / 4.0; }
double edge_weight(std::size_t edges) { return edge_weight(static_cast<double>(edges)); }

std::vector<Point> device_points(const State& st,
                                 const std::vector<std::pair<double, double>>& in) {
    std::vector<Point> out;
    out.reserve(in.size());
    for (const auto& [x, y] : in) out.push_back(st.dev(x, y));
    return out;
}

double ellipse_outline_cost(const ir::TactileRaster& raster, std::int64_t rx, std::int64_t ry,
                            std::int64_t radius) {
    const double r = std::max(std::abs(static_cast<double>(rx)), std::abs(static_cast<double>(ry)));
    const double limit = 8.0 * static_cast<double>(raster.width() + raster.height()) + 8.0;
    const double samples = std::min(2.0 * std::numbers::pi * r, limit) + 8.0;
    return samples * disk_cost(raster, radius);
}

double ellipse_fill_cost(const ir::TactileRaster& raster, std::int64_t rx, std::int64_t ry) {
    const double w = std::min(2.0 * std::abs(static_cast<double>(rx)) + 1.0,
                              static_cast<double>(raster.width()));
    const double h = std::min(2.0 * std::abs(static_cast<double>(ry)) + 1.0,
                              static_cast<double>(raster.height()));
    return std::max(0.0, w) * std::max(0.0, h);
}

}  // namespace

double stroke_cost(const ir::TactileRaster& raster, const std::vector<Point>& points, bool closed,
                   std::int64_t radius) {
    if (points.empty()) return 0.0;
    double disks = 1.0;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        disks += segment_disks(raster, points[i], points[i + 1], radius);
    }
    if (closed && points.size() > 1) {
        disks += segment_disks(raster, points.back(), points.front(), radius);
    }
    return disks * disk_cost(raster, radius);
}

double area_cost(const ir::TactileRaster& raster, const std::vector<Point>& points) {
    if (points.empty()) return 0.0;
    double lo_x = static_cast<double>(points[0].first), hi_x = lo_x;
    double lo_y = static_cast<double>(points[0].second), hi_y = lo_y;
    for (const auto& [x, y] : points) {
        lo_x = std::min(lo_x, static_cast<double>(x));
        hi_x = std::max(hi_x, static_cast<double>(x));
        lo_y = std::min(lo_y, static_cast<double>(y));
        hi_y = std::max(hi_y, static_cast<double>(y));
    }
    const double w = std::min(hi_x, static_cast<double>(raster.width() - 1)) - std::max(lo_x, 0.0);
    const double h = std::min(hi_y, static_cast<double>(raster.height() - 1)) - std::max(lo_y, 0.0);
    if (w < 0.0 || h < 0.0) return 0.0;
    return (w + 1.0) * (h + 1.0);
}

void h_line(const core::Element& elem, ir::TactileRaster& raster, const State& st,
            std::int64_t radius, const std::optional<std::string>& /*fill*/) {
    const auto a = st.dev(attr(elem, "x1"), attr(elem, "y1"));
    const auto b = st.dev(attr(elem, "x2"), attr(elem, "y2"));
    if (!st.spend(stroke_cost(raster, {a, b}, false, radius))) return;
    draw_line(raster, a.first, a.second, b.first, b.second, radius, st.level);
}

void h_rect(const core::Element& elem, ir::TactileRaster& raster, const State& st,
            std::int64_t radius, const std::optional<std::string>& fill) {
    const double x = attr(elem, "x"), y = attr(elem, "y");
    const double w = attr(elem, "width"), h = attr(elem, "height");
    if (w <= 0.0 || h <= 0.0) return;
    const std::vector<Point> pts{st.dev(x, y), st.dev(x + w, y), st.dev(x + w, y + h),
                                 st.dev(x, y + h)};
    const double fill_cost = fill ? area_cost(raster, pts) : 0.0;
    if (!st.spend(fill_cost + stroke_cost(raster, pts, true, radius))) return;
    if (fill) fill_polygon(raster, pts, st.fill_style(*fill));
    draw_polyline(raster, pts, radius, st.level, true);
}

void h_circle(const core::Element& elem, ir::TactileRaster& raster, const State& st,
              std::int64_t radius, const std::optional<std::string>& fill) {
    const double r = attr(elem, "r");
    if (r <= 0.0) return;
    const auto [dcx, dcy] = st.dev(attr(elem, "cx"), attr(elem, "cy"));
    const std::int64_t dr = st.lx(r * st.len_scale());
    const double fill_cost = fill ? ellipse_fill_cost(raster, dr, dr) : 0.0;
    if (!st.spend(fill_cost + ellipse_outline_cost(raster, dr, dr, radius))) return;
    if (fill) fill_ellipse(raster, dcx, dcy, dr, dr, st.fill_style(*fill));
    draw_circle(raster, dcx, dcy, dr, radius, st.level);
}

void h_ellipse(const core::Element& elem, ir::TactileRaster& raster, const State& st,
               std::int64_t radius, const std::optional<std::string>& fill) {
    const double rx = attr(elem, "rx"), ry = attr(elem, "ry");
    if (rx <= 0.0 || ry <= 0.0) return;
    const auto [dcx, dcy] = st.dev(attr(elem, "cx"), attr(elem, "cy"));
    const std::int64_t drx = st.lx(rx * st.len_scale());
    const std::int64_t dry = st.ly(ry * st.len_scale());
    const double fill_cost = fill ? ellipse_fill_cost(raster, drx, dry) : 0.0;
    if (!st.spend(fill_cost + ellipse_outline_cost(raster, drx, dry, radius))) return;
    if (fill) fill_ellipse(raster, dcx, dcy, drx, dry, st.fill_style(*fill));
    draw_ellipse(raster, dcx, dcy, drx, dry, radius, st.level);
}

void h_polyline(const core::Element& elem, ir::TactileRaster& raster, const State& st,
                std::int64_t radius, const std::optional<std::string>& /*fill*/) {
    const std::vector<Point> pts = device_points(st, parse_points(elem.get("points")));
    if (!st.spend(stroke_cost(raster, pts, false, radius))) return;
    draw_polyline(raster, pts, radius, st.level, false);
}

void h_polygon(const core::Element& elem, ir::TactileRaster& raster, const State& st,
               std::int64_t radius, const std::optional<std::string>& fill) {
    const std::vector<Point> pts = device_points(st, parse_points(elem.get("points")));
    const bool filled = fill && pts.size() >= 3;
    const double fill_cost = filled ? area_cost(raster, pts) * edge_weight(pts.size()) : 0.0;
    if (!st.spend(fill_cost + stroke_cost(raster, pts, true, radius))) return;
    if (filled) fill_polygon(raster, pts, st.fill_style(*fill));
    draw_polyline(raster, pts, radius, st.level, true);
}

void h_path(const core::Element& elem, ir::TactileRaster& raster, const State& st,
            std::int64_t radius, const std::optional<std::string>& fill) {
    const std::string* d = elem.get("d");
    const std::vector<Subpath> subs =
        parse_path_data(d != nullptr ? std::string_view(*d) : std::string_view(), st.path_scale());
    std::vector<std::pair<std::vector<Point>, bool>> dev_subs;
    for (const Subpath& sub : subs) {
        std::vector<Point> pts = device_points(st, sub.points);
        if (!pts.empty()) dev_subs.emplace_back(std::move(pts), sub.closed);
    }
    std::vector<std::vector<Point>> rings;
    double cost = 0.0;
    std::size_t ring_points = 0;
    std::vector<Point> all_ring_points;
    if (fill) {
        for (const auto& [pts, closed] : dev_subs) {
            if (closed && pts.size() >= 3) {
                rings.push_back(pts);
                ring_points += pts.size();
                all_ring_points.insert(all_ring_points.end(), pts.begin(), pts.end());
            }
        }
        cost += area_cost(raster, all_ring_points) * edge_weight(ring_points);
    }
    for (const auto& [pts, closed] : dev_subs) cost += stroke_cost(raster, pts, closed, radius);
    if (!st.spend(cost)) return;
    if (!rings.empty()) fill_polygons(raster, rings, st.fill_style(*fill));
    for (const auto& [pts, closed] : dev_subs) draw_polyline(raster, pts, radius, st.level, closed);
}

}  // namespace kelvara::backend::tactile
