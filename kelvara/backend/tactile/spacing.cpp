#include "kelvara/backend/tactile/spacing.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "kelvara/backend/tactile/path.hpp"
#include "kelvara/core/repr.hpp"

namespace kelvara::backend::tactile {

namespace {

__extension__ using Wide = __int128;

double attr(const core::Element& elem, std::string_view name) {
    return parse_float(elem.get(name), 0.0);
}

// Adds without wrapping; device values are within 2^60, radii may be too.
std::int64_t widen(std::int64_t v, std::int64_t by) {
    const Wide sum = static_cast<Wide>(v) + by;
    constexpr std::int64_t limit = std::int64_t{1} << 62;
    return static_cast<std::int64_t>(std::clamp<Wide>(sum, -limit, limit));
}

}  // namespace

std::optional<BBox> device_bbox(const core::Element& elem, std::string_view tag, const State& st,
                                std::int64_t radius) {
    std::optional<BBox> box;
    std::vector<std::pair<std::int64_t, std::int64_t>> pts;
    if (tag == "line") {
        pts.push_back(st.dev(attr(elem, "x1"), attr(elem, "y1")));
        pts.push_back(st.dev(attr(elem, "x2"), attr(elem, "y2")));
    } else if (tag == "rect" || tag == "image") {
        const double x = attr(elem, "x"), y = attr(elem, "y");
        const double w = attr(elem, "width"), h = attr(elem, "height");
        if (w <= 0.0 || h <= 0.0) return std::nullopt;
        pts = {st.dev(x, y), st.dev(x + w, y), st.dev(x + w, y + h), st.dev(x, y + h)};
    } else if (tag == "circle") {
        const double r = attr(elem, "r");
        if (r <= 0.0) return std::nullopt;
        const auto [cx, cy] = st.dev(attr(elem, "cx"), attr(elem, "cy"));
        const std::int64_t dr = st.lx(r * st.len_scale());
        box = BBox{widen(cx, -dr), widen(cy, -dr), widen(cx, dr), widen(cy, dr)};
    } else if (tag == "ellipse") {
        const double rx = attr(elem, "rx"), ry = attr(elem, "ry");
        if (rx <= 0.0 || ry <= 0.0) return std::nullopt;
        const auto [cx, cy] = st.dev(attr(elem, "cx"), attr(elem, "cy"));
        const std::int64_t drx = st.lx(rx * st.len_scale());
        const std::int64_t dry = st.ly(ry * st.len_scale());
        box = BBox{widen(cx, -drx), widen(cy, -dry), widen(cx, drx), widen(cy, dry)};
    } else if (tag == "polyline" || tag == "polygon") {
        for (const auto& [x, y] : parse_points(elem.get("points"))) pts.push_back(st.dev(x, y));
    } else if (tag == "path") {
        const std::string* d = elem.get("d");
        for (const Subpath& sub : parse_path_data(
                 d != nullptr ? std::string_view(*d) : std::string_view(), st.path_scale())) {
            for (const auto& [x, y] : sub.points) pts.push_back(st.dev(x, y));
        }
    }
    if (!box) {
        if (pts.empty()) return std::nullopt;
        box = points_box(pts);
    }
    return BBox{widen(box->lo_x, -radius), widen(box->lo_y, -radius), widen(box->hi_x, radius),
                widen(box->hi_y, radius)};
}

void check_spacing(const std::vector<NamedBox>& boxes, double min_gap_px, double min_gap_mm,
                   double ppm, core::WarningCollector* warnings) {
    if (warnings == nullptr || boxes.size() > SEP_CAP) return;
    const std::vector<ClosePair> close = find_too_close(boxes, min_gap_px, true);
    if (close.empty()) return;
    double smallest = close.front().gap;
    for (const ClosePair& pair : close) smallest = std::min(smallest, pair.gap);
    const double found_mm = ppm == 0.0 ? 0.0 : smallest / ppm;
    char found[64];
    std::snprintf(found, sizeof found, "%.2f", found_mm);
    warnings->warn("GRAPHICS_FEATURES_TOO_CLOSE",
                   std::to_string(close.size()) + " element pair(s) are closer than " +
                       core::format_float(min_gap_mm) + " mm (min " + found +
                       " mm); features may not be distinguishable by touch",
                   {.source = "backend.tactile"});
}

}  // namespace kelvara::backend::tactile
