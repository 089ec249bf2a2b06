#include "kelvara/backend/tactile/markers.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <string_view>

#include "kelvara/backend/tactile/path.hpp"
#include "kelvara/backend/tactile/walk.hpp"
#include "kelvara/core/ascii.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::backend::tactile {

namespace {

constexpr double kPi = std::numbers::pi;

// A marker attribute as written, or in lower case: an SVG written for a web
// page (sympy's, for notebooks) may spell refX as refx, which the HTML
// parser puts back in its SVG case, as browsers show it.
const std::string* marker_attribute(const core::Element& marker, std::string_view name) {
    if (const std::string* own = marker.get(name)) return own;
    std::string folded(name);
    for (char& c : folded) c = core::ascii_lower(c);
    return folded == name ? nullptr : marker.get(folded);
}

double marker_number(const core::Element& marker, std::string_view name, double fallback) {
    return parse_float(marker_attribute(marker, name), fallback);
}

// The direction from `from` to `to`; absent where they coincide.
std::optional<double> direction(const PointD& from, const PointD& to) {
    const double dx = to.first - from.first, dy = to.second - from.second;
    if (dx == 0.0 && dy == 0.0) return std::nullopt;
    if (!std::isfinite(dx) || !std::isfinite(dy)) return std::nullopt;
    return std::atan2(dy, dx);
}

// The direction arriving at point `i` of `pts` (from the nearest earlier
// point apart from it) and the one leaving it; a closed outline wraps.
std::optional<double> arriving(const std::vector<PointD>& pts, std::size_t i, bool closed) {
    for (std::size_t k = 1; k < pts.size(); ++k) {
        if (k > i && !closed) break;
        const std::size_t j = (i + pts.size() - k) % pts.size();
        if (auto dir = direction(pts[j], pts[i])) return dir;
    }
    return std::nullopt;
}

std::optional<double> leaving(const std::vector<PointD>& pts, std::size_t i, bool closed) {
    for (std::size_t k = 1; k < pts.size(); ++k) {
        if (i + k >= pts.size() && !closed) break;
        const std::size_t j = (i + k) % pts.size();
        if (auto dir = direction(pts[i], pts[j])) return dir;
    }
    return std::nullopt;
}

// The vertices of one outline: `ends` index its points; a closed outline
// adds its closing vertex, and its first vertex arrives along the closing
// segment, its closing one leaves along the first.
void add_vertices(std::vector<MarkerVertex>& out, const std::vector<PointD>& pts,
                  const std::vector<std::size_t>& ends, bool closed) {
    for (const std::size_t i : ends) {
        if (i >= pts.size()) continue;
        const bool first = i == 0;
        const bool last = i + 1 == pts.size();
        out.push_back({pts[i].first, pts[i].second,
                       first && !closed ? std::nullopt : arriving(pts, i, closed),
                       last && !closed ? std::nullopt : leaving(pts, i, closed)});
    }
    if (closed && !pts.empty()) {
        out.push_back({pts[0].first, pts[0].second, arriving(pts, 0, true), leaving(pts, 0, true)});
    }
}

// The angle an orient of a number and unit gives (degrees by default).
std::optional<double> orient_angle(std::string_view text) {
    static constexpr std::pair<std::string_view, double> kUnits[] = {
        {"deg", kPi / 180.0}, {"grad", kPi / 200.0}, {"rad", 1.0}, {"turn", 2.0 * kPi}};
    double factor = kPi / 180.0;
    for (const auto& [unit, f] : kUnits) {
        if (text.ends_with(unit)) {
            text.remove_suffix(unit.size());
            factor = f;
            break;
        }
    }
    const std::string number(core::strip_white_space(text));
    const double value = parse_float(&number, std::nan(""));
    if (!std::isfinite(value)) return std::nullopt;
    return value * factor;
}

// The viewBox-to-viewport mapping of a marker (preserveAspectRatio; its
// default xMidYMid meet); identity without a viewBox, absent where the
// viewBox has no extent.
std::optional<Affine> viewbox_mapping(const core::Element& marker, double width, double height) {
    const std::string* box = marker_attribute(marker, "viewBox");
    if (box == nullptr) return IDENTITY;
    std::string text = *box;
    for (char& c : text) {
        if (c == ',') c = ' ';
    }
    std::vector<double> v;
    for (const std::string& word : split_white_space(text)) {
        v.push_back(parse_float(&word, std::nan("")));
    }
    if (v.size() != 4 || !std::isfinite(v[0]) || !std::isfinite(v[1])) return IDENTITY;
    if (!(v[2] > 0.0) || !(v[3] > 0.0)) return std::nullopt;
    const std::string* ratio = marker_attribute(marker, "preserveAspectRatio");
    return aspect_ratio_mapping(
        ratio != nullptr ? std::optional<std::string_view>(*ratio) : std::nullopt, v[0], v[1], v[2],
        v[3], width, height);
}

}  // namespace

std::vector<MarkerVertex> marker_vertices(const core::Element& elem, double path_scale) {
    std::vector<MarkerVertex> out;
    const std::string& tag = elem.tag;
    if (tag == "line") {
        const PointD a{parse_float(elem.get("x1"), 0.0), parse_float(elem.get("y1"), 0.0)};
        const PointD b{parse_float(elem.get("x2"), 0.0), parse_float(elem.get("y2"), 0.0)};
        add_vertices(out, {a, b}, {0, 1}, false);
    } else if (tag == "polyline" || tag == "polygon") {
        const std::vector<PointD> pts = parse_points(elem.get("points"));
        std::vector<std::size_t> ends(pts.size());
        for (std::size_t i = 0; i < ends.size(); ++i) ends[i] = i;
        add_vertices(out, pts, ends, tag == "polygon");
    } else if (tag == "path") {
        const std::string* d = elem.get("d");
        if (d == nullptr) return out;
        std::vector<std::vector<std::size_t>> ends;
        const std::vector<Subpath> subs = parse_path_data(*d, path_scale, &ends);
        for (std::size_t s = 0; s < subs.size() && s < ends.size(); ++s) {
            add_vertices(out, subs[s].points, ends[s], subs[s].closed);
        }
    }
    return out;
}

double marker_angle(const core::Element& marker, const MarkerVertex& vertex, MarkerRole role) {
    const std::string* orient = marker_attribute(marker, "orient");
    const std::string key =
        orient != nullptr ? std::string(core::strip_white_space(*orient)) : std::string();
    if (key == "auto" || key == "auto-start-reverse") {
        double angle = 0.0;
        if (vertex.in && vertex.out) {
            // The bisector; a path that turns back on itself keeps the
            // direction it arrives with.
            const double x = std::cos(*vertex.in) + std::cos(*vertex.out);
            const double y = std::sin(*vertex.in) + std::sin(*vertex.out);
            angle = std::hypot(x, y) < 1e-9 ? *vertex.in : std::atan2(y, x);
        } else if (vertex.in) {
            angle = *vertex.in;
        } else if (vertex.out) {
            angle = *vertex.out;
        }
        if (key == "auto-start-reverse" && role == MarkerRole::start) angle += kPi;
        return angle;
    }
    return orient_angle(key).value_or(0.0);
}

namespace {

bool finite(const Affine& m) {
    return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
           std::isfinite(m.e) && std::isfinite(m.f);
}

// A placed marker: its viewport's size and the mappings from its viewport
// and from its content to the element's user space.
struct Placement {
    double width = 0.0;
    double height = 0.0;
    Affine viewport;
    Affine content;
};

std::optional<Placement> place(const core::Element& marker, const MarkerVertex& vertex,
                               MarkerRole role, double stroke_width) {
    const double width = marker_number(marker, "markerWidth", 3.0);
    const double height = marker_number(marker, "markerHeight", 3.0);
    if (!(width > 0.0) || !(height > 0.0)) return std::nullopt;
    const std::optional<Affine> view = viewbox_mapping(marker, width, height);
    if (!view) return std::nullopt;
    const std::string* units = marker_attribute(marker, "markerUnits");
    const bool user_space = units != nullptr && core::strip_white_space(*units) == "userSpaceOnUse";
    const double scale = user_space ? 1.0 : stroke_width;
    const double angle = marker_angle(marker, vertex, role);
    const double c = std::cos(angle), s = std::sin(angle);
    const auto [rx, ry] =
        view->apply(marker_number(marker, "refX", 0.0), marker_number(marker, "refY", 0.0));
    const Affine at{c * scale, s * scale, -s * scale, c * scale, vertex.x, vertex.y};
    const Affine to_ref{1.0, 0.0, 0.0, 1.0, -rx, -ry};
    const Affine viewport = at.then(to_ref);
    const Affine content = viewport.then(*view);
    if (!finite(viewport) || !finite(content)) return std::nullopt;
    return Placement{width, height, viewport, content};
}

}  // namespace

std::optional<Affine> marker_placement(const core::Element& marker, const MarkerVertex& vertex,
                                       MarkerRole role, double stroke_width) {
    const auto placed = place(marker, vertex, role, stroke_width);
    if (!placed) return std::nullopt;
    return placed->content;
}

std::optional<std::array<PointD, 4>> marker_viewport_corners(const core::Element& marker,
                                                             const MarkerVertex& vertex,
                                                             MarkerRole role, double stroke_width) {
    const auto placed = place(marker, vertex, role, stroke_width);
    if (!placed) return std::nullopt;
    const Affine& m = placed->viewport;
    const double w = placed->width, h = placed->height;
    return std::array<PointD, 4>{m.apply(0.0, 0.0), m.apply(w, 0.0), m.apply(w, h),
                                 m.apply(0.0, h)};
}

}  // namespace kelvara::backend::tactile
