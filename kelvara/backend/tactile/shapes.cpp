#include "kelvara/backend/tactile/shapes.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kelvara/backend/tactile/fill.hpp"
#include "kelvara/backend/tactile/path.hpp"
#include "kelvara/backend/tactile/separation.hpp"
#include "kelvara/backend/tactile/stroke_widths.hpp"

namespace kelvara::backend::tactile {

namespace {

// A ring whose even-odd cover exceeds its signed area by this much crosses
// itself; a simple ring's two measures differ only by the rows' sampling.
constexpr double CROSSED_RING_RATIO = 1.5;
// The most edge-and-row steps one ring's cover is scanned in, so that a
// huge outline costs no more than its drawing.
constexpr double MAX_SCAN_STEPS = 4.0e6;

double attr(const core::Element& elem, std::string_view name) {
    return parse_float(elem.get(name), 0.0);
}

// Fill work in pixel writes (the unit of the drawing budget): a pixel of the
// box costs kFillPixelWork, and its texture is raised in runs, at most two
// (crossed hatches) per texture spacing, each costing about kRunWork; each
// row finds its crossing with an edge and sorts it at about kEdgeWork per
// edge, and an ellipse row bisects for its span at about kEllipseRowWork.
constexpr double kFillPixelWork = 2.0;
constexpr double kRunWork = 8.0;
constexpr double kEdgeWork = 16.0;
constexpr double kEllipseRowWork = 2048.0;

double fill_pixel_work(const State& st) {
    return kFillPixelWork +
           2.0 * kRunWork / static_cast<double>(std::max<std::int64_t>(1, st.tex_spacing));
}

std::vector<Point> device_points(const State& st,
                                 const std::vector<std::pair<double, double>>& in) {
    std::vector<Point> out;
    out.reserve(in.size());
    for (const auto& [x, y] : in) out.push_back(st.dev(x, y));
    return out;
}

double ellipse_fill_cost(const ir::TactileRaster& raster, const State& st, std::int64_t rx,
                         std::int64_t ry) {
    const double w = std::min(2.0 * std::abs(static_cast<double>(rx)) + 1.0,
                              static_cast<double>(raster.width()));
    const double h = std::min(2.0 * std::abs(static_cast<double>(ry)) + 1.0,
                              static_cast<double>(raster.height()));
    return std::max(0.0, w) * std::max(0.0, h) * fill_pixel_work(st) +
           std::max(0.0, h) * kEllipseRowWork;
}

// The budget left for a stroke once `spent` is set aside for its fill; below
// zero once the budget is spent, so that nothing is counted for an element
// that is refused anyway.
double left_after(const State& st, double spent) {
    if (st.budget->exhausted) return -1.0;
    return static_cast<double>(st.budget->remaining) - spent;
}

// Counts an outline that reaches past the raster's edge by more than its
// half-width and a millimetre, unless the drawing clips it there itself.
void note_past_edge(const ir::TactileRaster& raster, const State& st, std::int64_t lo_x,
                    std::int64_t lo_y, std::int64_t hi_x, std::int64_t hi_y, std::int64_t radius) {
    if (st.clip || st.clip_shapes) return;
    const std::int64_t slack =
        radius + std::max<std::int64_t>(1, std::llround(raster.dpi() / 25.4));
    if (lo_x < -slack || lo_y < -slack || hi_x >= raster.width() + slack ||
        hi_y >= raster.height() + slack) {
        ++*st.past_edge;
    }
}

// The outline strokes, dashed when the element's stroke is; on the line
// layer too when one is kept.
void stroke(ir::TactileRaster& raster, const State& st, const std::vector<Polyline>& lines,
            std::int64_t radius) {
    if (st.outline_hidden) return;
    bool any = false;
    std::int64_t lo_x = 0, lo_y = 0, hi_x = 0, hi_y = 0;
    for (const auto& [points, closed] : lines) {
        for (const auto& [x, y] : points) {
            lo_x = any ? std::min(lo_x, x) : x;
            hi_x = any ? std::max(hi_x, x) : x;
            lo_y = any ? std::min(lo_y, y) : y;
            hi_y = any ? std::max(hi_y, y) : y;
            any = true;
        }
    }
    if (any) note_past_edge(raster, st, lo_x, lo_y, hi_x, hi_y, radius);
    for (ir::TactileRaster* target : {&raster, st.line_layer.get()}) {
        if (target == nullptr) continue;
        if (st.dash) {
            draw_dashed_polylines(*target, lines, radius, st.level, *st.dash);
        } else {
            draw_polylines(*target, lines, radius, st.level);
        }
    }
}

void stroke_ellipse(ir::TactileRaster& raster, const State& st, std::int64_t cx, std::int64_t cy,
                    std::int64_t rx, std::int64_t ry, std::int64_t radius) {
    if (st.outline_hidden) return;
    note_past_edge(raster, st, cx - std::abs(rx), cy - std::abs(ry), cx + std::abs(rx),
                   cy + std::abs(ry), radius);
    for (ir::TactileRaster* target : {&raster, st.line_layer.get()}) {
        if (target == nullptr) continue;
        if (st.dash) {
            draw_dashed_ellipse(*target, cx, cy, rx, ry, radius, st.level, *st.dash);
        } else {
            draw_ellipse(*target, cx, cy, rx, ry, radius, st.level);
        }
    }
}

// A fill; a solid one (a point symbol) goes on the line layer too.
template <typename Fill>
void fill_area(ir::TactileRaster& raster, const State& st, const FillStyle& style, Fill&& fill) {
    fill(raster, style);
    if (st.line_layer && style.texture == SOLID_FILL) fill(*st.line_layer, style);
}

// The texture of the area a small shape of `fill` keys, if it is a key: a
// rectangle of the colour of a textured area of the figure, not drawn
// through a use (plotting tools draw their markers so, and a square marker
// stays a point symbol).
std::optional<std::string> keyed_texture(const State& st, const std::string& fill,
                                         const std::vector<Point>* rectangle) {
    if (rectangle == nullptr || st.in_use) return std::nullopt;
    if (const auto it = st.fill_map->find(fill); it != st.fill_map->end()) return it->second;
    // An area drawn after its key (gnuplot draws the key first) gets its
    // texture here, and keeps it when drawn.
    if (st.area_fills && st.area_fills->contains(fill)) return st.texture_for(fill);
    return std::nullopt;
}

// Whether a shape of `fill`, `thickness` pixels thick, is raised in a
// texture (area_style below), not solid or as a key's line symbol.
bool takes_texture(const State& st, const std::string& fill, double thickness,
                   const std::vector<Point>* rectangle) {
    if (st.colour_mesh || normalize_texture(fill) || thickness >= st.solid_symbol_px) return true;
    if (thickness < KEY_TEXTURE_PERIODS * static_cast<double>(st.tex_spacing)) return false;
    return rectangle != nullptr && !st.in_use &&
           (st.fill_map->contains(fill) || (st.area_fills && st.area_fills->contains(fill)));
}

// The fill style of a shape `thickness` pixels thick (see shapes.hpp); a
// key that holds its area's texture takes it.
FillStyle area_style(const State& st, const std::string& fill, double thickness,
                     const std::vector<Point>* rectangle = nullptr) {
    if (st.colour_mesh) return st.fill_style(std::string(MESH_TEXTURE_KEY));
    if (!normalize_texture(fill) && thickness < st.solid_symbol_px) {
        if (thickness >= KEY_TEXTURE_PERIODS * static_cast<double>(st.tex_spacing) &&
            keyed_texture(st, fill, rectangle)) {
            return st.fill_style(fill);
        }
        return FillStyle{std::string(SOLID_FILL), st.tex_spacing, st.tex_thickness, st.level};
    }
    return st.fill_style(fill);
}

// The four corners of an axis-aligned rectangle, or null: `pts` (a closing
// point repeating the first allowed).
const std::vector<Point>* as_rectangle(const std::vector<Point>& pts) {
    std::size_t n = pts.size();
    if (n == 5 && pts[4] == pts[0]) n = 4;
    if (n != 4) return nullptr;
    for (std::size_t i = 0; i < 4; ++i) {
        const Point& a = pts[i];
        const Point& b = pts[(i + 1) % 4];
        if (a.first != b.first && a.second != b.second) return nullptr;
    }
    return &pts;
}

// A key too small for its area's texture, drawn as a line symbol that
// differs by touch from the other keys: lines (the first kind handed out)
// keep the solid bar, dots a dotted line, a grid a dashed line, each along
// the key's long side at the profile's line width. A swatch of a line's
// colour (State::key_line) is drawn so too, as a sample of that line's
// style. False: not such a key, or a solid bar; the caller draws it as any
// shape.
bool draw_key_symbol(ir::TactileRaster& raster, const State& st, const std::string& fill,
                     const std::vector<Point>* rectangle, double thickness) {
    if (st.colour_mesh || normalize_texture(fill) || thickness >= st.solid_symbol_px ||
        thickness >= KEY_TEXTURE_PERIODS * static_cast<double>(st.tex_spacing)) {
        return false;
    }
    const std::optional<std::string> texture = keyed_texture(st, fill, rectangle);
    const TextureKind kind = texture ? texture_kind_of(*texture) : TextureKind::lines;
    if (texture && kind != TextureKind::dots && kind != TextureKind::grid) return false;
    // A swatch of a line's colour is a sample of that line's style.
    if (!texture && (st.key_line == nullptr || rectangle == nullptr)) return false;
    std::int64_t lo_x = (*rectangle)[0].first, hi_x = lo_x;
    std::int64_t lo_y = (*rectangle)[0].second, hi_y = lo_y;
    for (const auto& [x, y] : *rectangle) {
        lo_x = std::min(lo_x, x);
        hi_x = std::max(hi_x, x);
        lo_y = std::min(lo_y, y);
        hi_y = std::max(hi_y, y);
    }
    const std::int64_t r = st.min_radius;
    Polyline line;
    if (hi_x - lo_x >= hi_y - lo_y) {
        const std::int64_t y = lo_y + (hi_y - lo_y) / 2;
        line = {{{lo_x + r, y}, {std::max(lo_x + r, hi_x - r), y}}, false};
    } else {
        const std::int64_t x = lo_x + (hi_x - lo_x) / 2;
        line = {{{x, lo_y + r}, {x, std::max(lo_y + r, hi_y - r)}}, false};
    }
    // Dashes and gaps as touch_dashes makes them: a gap leaves the feature
    // spacing of flat paper between the raised ends.
    const double diameter = raised_px(r);
    const double gap = st.dash_gap_px + diameter;
    State dashed = st;
    dashed.dash =
        !texture ? st.key_line
                 : std::make_shared<const DashPattern>(DashPattern{
                       kind == TextureKind::dots
                           ? std::vector<double>{0.0, gap}
                           : std::vector<double>{std::max(st.dash_min_px, diameter + 1.0), gap},
                       0.0});
    stroke(raster, dashed, {line}, r);
    return true;
}

// The area a ring covers by the even-odd rule, read along the middle of
// each pixel row it spans; 0 for a ring too large to scan cheaply.
double covered_area(const std::vector<Point>& ring) {
    std::int64_t lo = ring.front().second, hi = lo;
    for (const Point& p : ring) {
        lo = std::min(lo, p.second);
        hi = std::max(hi, p.second);
    }
    if (static_cast<double>(hi - lo) * static_cast<double>(ring.size()) > MAX_SCAN_STEPS) {
        return 0.0;
    }
    double area = 0.0;
    std::vector<double> xs;
    for (std::int64_t row = lo; row < hi; ++row) {
        const double y = static_cast<double>(row) + 0.5;
        xs.clear();
        for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
            const double yi = static_cast<double>(ring[i].second);
            const double yj = static_cast<double>(ring[j].second);
            if ((yi > y) == (yj > y)) continue;
            const double xi = static_cast<double>(ring[i].first);
            const double xj = static_cast<double>(ring[j].first);
            xs.push_back(xi + (y - yi) * (xj - xi) / (yj - yi));
        }
        std::sort(xs.begin(), xs.end());
        for (std::size_t k = 0; k + 1 < xs.size(); k += 2) area += xs[k + 1] - xs[k];
    }
    return area;
}

}  // namespace

double rings_thickness(const std::vector<std::vector<Point>>& rings) {
    double area = 0.0;
    double perimeter = 0.0;
    for (const auto& ring : rings) {
        if (ring.empty()) continue;
        double twice = 0.0;
        for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
            const double xi = static_cast<double>(ring[i].first);
            const double yi = static_cast<double>(ring[i].second);
            const double xj = static_cast<double>(ring[j].first);
            const double yj = static_cast<double>(ring[j].second);
            twice += xj * yi - xi * yj;
            perimeter += std::hypot(xi - xj, yi - yj);
        }
        // A ring that crosses itself (matplotlib's fill between a curve and
        // a line it crosses) has lobes wound both ways, whose signed areas
        // cancel: the shape would be measured a sliver and raised solid,
        // so that two such areas feel alike. Such a ring is measured by
        // what it covers.
        double ring_area = std::abs(twice) / 2.0;
        if (ring.size() > 3) {
            const double covered = covered_area(ring);
            if (covered > CROSSED_RING_RATIO * ring_area) ring_area = covered;
        }
        area += ring_area;
    }
    if (!(perimeter > 0.0) || !std::isfinite(area) || !std::isfinite(perimeter)) return 0.0;
    return 4.0 * area / perimeter;
}

double ellipse_thickness(double rx, double ry) {
    const double a = std::abs(rx), b = std::abs(ry);
    // Ramanujan's perimeter of an ellipse.
    const double perimeter =
        std::numbers::pi * (3.0 * (a + b) - std::sqrt((3.0 * a + b) * (a + 3.0 * b)));
    if (!(perimeter > 0.0) || !std::isfinite(perimeter)) return 0.0;
    return 4.0 * std::numbers::pi * a * b / perimeter;
}

std::vector<std::vector<Point>> fill_rings(const core::Element& elem, std::string_view tag,
                                           const State& st, bool fills_open) {
    std::vector<std::vector<Point>> rings;
    if (tag == "rect") {
        const double x = attr(elem, "x"), y = attr(elem, "y");
        const double w = attr(elem, "width"), h = attr(elem, "height");
        if (w > 0.0 && h > 0.0)
            rings.push_back(
                {st.dev(x, y), st.dev(x + w, y), st.dev(x + w, y + h), st.dev(x, y + h)});
    } else if (tag == "polygon") {
        std::vector<Point> pts = device_points(st, parse_points(elem.get("points")));
        if (pts.size() >= 3) rings.push_back(std::move(pts));
    } else if (const std::string* d = tag == "path" ? elem.get("d") : nullptr) {
        for (const Subpath& sub : parse_path_data(*d, st.path_scale())) {
            std::vector<Point> pts = device_points(st, sub.points);
            if ((sub.closed || fills_open) && pts.size() >= 3) rings.push_back(std::move(pts));
        }
    }
    return rings;
}

double fill_thickness(const core::Element& elem, std::string_view tag, const State& st,
                      bool fills_open) {
    if (tag == "rect" || tag == "polygon" || tag == "path") {
        const std::vector<std::vector<Point>> rings = fill_rings(elem, tag, st, fills_open);
        return rings.empty() ? 0.0 : rings_thickness(rings);
    }
    if (tag == "circle") {
        const double r = attr(elem, "r");
        if (r <= 0.0) return 0.0;
        const double d = static_cast<double>(st.lx(r * st.len_scale()));
        return ellipse_thickness(d, d);
    }
    if (tag == "ellipse") {
        const double rx = attr(elem, "rx"), ry = attr(elem, "ry");
        if (rx <= 0.0 || ry <= 0.0) return 0.0;
        return ellipse_thickness(static_cast<double>(st.lx(rx * st.len_scale())),
                                 static_cast<double>(st.ly(ry * st.len_scale())));
    }
    return 0.0;
}

double polygon_fill_cost(const ir::TactileRaster& raster, const State& st,
                         const std::vector<Point>& points, std::size_t edges) {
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
    return (w + 1.0) * (h + 1.0) * fill_pixel_work(st) +
           (h + 1.0) * static_cast<double>(edges) * kEdgeWork;
}

void h_line(const core::Element& elem, ir::TactileRaster& raster, const State& st,
            std::int64_t radius, const std::optional<std::string>& /*fill*/) {
    const auto a = st.dev(attr(elem, "x1"), attr(elem, "y1"));
    const auto b = st.dev(attr(elem, "x2"), attr(elem, "y2"));
    if (!st.spend(polylines_work(raster, {{{a, b}, false}}, radius, left_after(st, 0.0)))) return;
    if (st.dash) {
        stroke(raster, st, {{{a, b}, false}}, radius);
        return;
    }
    for (ir::TactileRaster* target : {&raster, st.line_layer.get()}) {
        if (target != nullptr)
            draw_line(*target, a.first, a.second, b.first, b.second, radius, st.level);
    }
}

// A closed outline: its fill first where `fill` is given (or the key symbol
// standing for that fill), then its stroke; nothing when the work is over
// budget.
void draw_closed(ir::TactileRaster& raster, const State& st, const std::vector<Point>& pts,
                 std::int64_t radius, const std::string* fill) {
    const double fill_cost = fill ? polygon_fill_cost(raster, st, pts, pts.size()) : 0.0;
    if (!st.spend(fill_cost +
                  polylines_work(raster, {{pts, true}}, radius, left_after(st, fill_cost)))) {
        return;
    }
    if (fill) {
        const double thick = rings_thickness({pts});
        const std::vector<Point>* rectangle = as_rectangle(pts);
        if (draw_key_symbol(raster, st, *fill, rectangle, thick)) return;
        fill_area(raster, st, area_style(st, *fill, thick, rectangle),
                  [&](ir::TactileRaster& r, const FillStyle& s) { fill_polygon(r, pts, s); });
    }
    stroke(raster, st, {{pts, true}}, radius);
}

// An ellipse of device radii `drx` and `dry` about (dcx, dcy), filled where
// `fill` is given, then stroked; nothing when the work is over budget.
void draw_ellipse(ir::TactileRaster& raster, const State& st, std::int64_t dcx, std::int64_t dcy,
                  std::int64_t drx, std::int64_t dry, std::int64_t radius,
                  const std::optional<std::string>& fill) {
    const double fill_cost = fill ? ellipse_fill_cost(raster, st, drx, dry) : 0.0;
    if (!st.spend(fill_cost +
                  ellipse_work(raster, dcx, dcy, drx, dry, radius, left_after(st, fill_cost)))) {
        return;
    }
    if (fill) {
        const double thick = ellipse_thickness(static_cast<double>(drx), static_cast<double>(dry));
        fill_area(raster, st, area_style(st, *fill, thick),
                  [&](ir::TactileRaster& r, const FillStyle& s) {
                      fill_ellipse(r, dcx, dcy, drx, dry, s);
                  });
    }
    stroke_ellipse(raster, st, dcx, dcy, drx, dry, radius);
}

void h_rect(const core::Element& elem, ir::TactileRaster& raster, const State& st,
            std::int64_t radius, const std::optional<std::string>& fill) {
    const double x = attr(elem, "x"), y = attr(elem, "y");
    const double w = attr(elem, "width"), h = attr(elem, "height");
    if (w <= 0.0 || h <= 0.0) return;
    const std::vector<Point> pts{st.dev(x, y), st.dev(x + w, y), st.dev(x + w, y + h),
                                 st.dev(x, y + h)};
    draw_closed(raster, st, pts, radius, fill ? &*fill : nullptr);
}

void h_circle(const core::Element& elem, ir::TactileRaster& raster, const State& st,
              std::int64_t radius, const std::optional<std::string>& fill) {
    const double r = attr(elem, "r");
    if (r <= 0.0) return;
    const auto [dcx, dcy] = st.dev(attr(elem, "cx"), attr(elem, "cy"));
    const std::int64_t dr = st.lx(r * st.len_scale());
    draw_ellipse(raster, st, dcx, dcy, dr, dr, radius, fill);
}

void h_ellipse(const core::Element& elem, ir::TactileRaster& raster, const State& st,
               std::int64_t radius, const std::optional<std::string>& fill) {
    const double rx = attr(elem, "rx"), ry = attr(elem, "ry");
    if (rx <= 0.0 || ry <= 0.0) return;
    const auto [dcx, dcy] = st.dev(attr(elem, "cx"), attr(elem, "cy"));
    draw_ellipse(raster, st, dcx, dcy, st.lx(rx * st.len_scale()), st.ly(ry * st.len_scale()),
                 radius, fill);
}

void h_polyline(const core::Element& elem, ir::TactileRaster& raster, const State& st,
                std::int64_t radius, const std::optional<std::string>& /*fill*/) {
    const std::vector<Point> pts = device_points(st, parse_points(elem.get("points")));
    if (!st.spend(polylines_work(raster, {{pts, false}}, radius, left_after(st, 0.0)))) return;
    stroke(raster, st, {{pts, false}}, radius);
}

void h_polygon(const core::Element& elem, ir::TactileRaster& raster, const State& st,
               std::int64_t radius, const std::optional<std::string>& fill) {
    const std::vector<Point> pts = device_points(st, parse_points(elem.get("points")));
    draw_closed(raster, st, pts, radius, fill && pts.size() >= 3 ? &*fill : nullptr);
}

void h_path(const core::Element& elem, ir::TactileRaster& raster, const State& st,
            std::int64_t radius, const std::optional<std::string>& fill) {
    const std::string* d = elem.get("d");
    const std::vector<Subpath> subs =
        parse_path_data(d != nullptr ? std::string_view(*d) : std::string_view(), st.path_scale());
    std::vector<Polyline> dev_subs;
    for (const Subpath& sub : subs) {
        std::vector<Point> pts = device_points(st, sub.points);
        if (!pts.empty()) dev_subs.emplace_back(std::move(pts), sub.closed);
    }
    std::vector<std::vector<Point>> rings;
    double cost = 0.0;
    std::size_t ring_points = 0;
    std::vector<Point> all_ring_points;
    if (fill) {
        // SVG fills an open subpath as if closed (SVG 1.1 §11.3). Where print
        // strokes no outline the fill is all it shows: matplotlib's contour
        // bands and mesh cells, sympy's arrowheads in markers. Where it
        // strokes one, the outline is the figure (PlantUML's database icon
        // is an open outline with a pale fill) and stays a line, as does a
        // path with no fill written.
        std::vector<std::vector<Point>> with_open;
        for (const auto& [pts, closed] : dev_subs) {
            if (pts.size() < 3) continue;
            if (closed || st.in_marker) rings.push_back(pts);
            if (closed || st.in_marker || st.fills_open) with_open.push_back(pts);
        }
        // Outside a marker an open outline is filled only where the fill
        // takes a texture: raised solid it would read as a point symbol, and
        // the thin cells of a colour bar, edge to edge, as one solid bar.
        if (with_open.size() > rings.size()) {
            const std::vector<Point>* rectangle = with_open.size() == 1 && dev_subs.size() == 1
                                                      ? as_rectangle(with_open[0])
                                                      : nullptr;
            if (takes_texture(st, *fill, rings_thickness(with_open), rectangle)) {
                rings = std::move(with_open);
            }
        }
        for (const std::vector<Point>& pts : rings) {
            ring_points += pts.size();
            all_ring_points.insert(all_ring_points.end(), pts.begin(), pts.end());
        }
        cost += polygon_fill_cost(raster, st, all_ring_points, ring_points);
    }
    cost += polylines_work(raster, dev_subs, radius, left_after(st, cost));
    if (!st.spend(cost)) return;
    if (!rings.empty()) {
        const double thick = rings_thickness(rings);
        const std::vector<Point>* rectangle =
            rings.size() == 1 && dev_subs.size() == 1 ? as_rectangle(rings[0]) : nullptr;
        if (draw_key_symbol(raster, st, *fill, rectangle, thick)) return;
        fill_area(raster, st, area_style(st, *fill, thick, rectangle),
                  [&](ir::TactileRaster& r, const FillStyle& s) { fill_polygons(r, rings, s); });
    }
    stroke(raster, st, dev_subs, radius);
    // A point symbol repeated along a line is its own, small shape.
    if (!st.in_use && !st.in_marker) {
        *st.run_together +=
            static_cast<std::int64_t>(count_run_together(dev_subs, radius, st.dash_gap_px));
    }
}

}  // namespace kelvara::backend::tactile
