#include "kelvara/backend/tactile/grid_thinning.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "kelvara/backend/tactile/path.hpp"
#include "kelvara/backend/tactile/walk.hpp"

namespace kelvara::backend::tactile {

GridLineKey grid_line_key(const StraightLine& line) {
    return {line.vertical, round_finite(line.at), line.lo, line.hi};
}

std::optional<StraightLine> straight_line(const core::Element& elem, std::string_view tag,
                                          const State& st) {
    std::vector<std::pair<double, double>> points;
    if (tag == "line") {
        points = {{parse_float(elem.get("x1"), 0.0), parse_float(elem.get("y1"), 0.0)},
                  {parse_float(elem.get("x2"), 0.0), parse_float(elem.get("y2"), 0.0)}};
    } else if (tag == "polyline") {
        points = parse_points(elem.get("points"));
    } else if (tag == "path") {
        const std::string* d = elem.get("d");
        if (d == nullptr) return std::nullopt;
        const std::vector<Subpath> subs = parse_path_data(*d, st.path_scale());
        if (subs.size() != 1 || subs.front().closed) return std::nullopt;
        for (const auto& p : subs.front().points) points.emplace_back(p.first, p.second);
    }
    if (points.size() != 2) return std::nullopt;
    const auto device = [&](const std::pair<double, double>& p) {
        const auto [u, v] = st.ctm.apply(p.first, p.second);
        return std::make_pair((u - st.minx) * st.sx, (v - st.miny) * st.sy);
    };
    const auto [x0, y0] = device(points[0]);
    const auto [x1, y1] = device(points[1]);
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
        return std::nullopt;
    }
    const bool level = std::abs(y1 - y0) <= 0.5;
    const bool upright = std::abs(x1 - x0) <= 0.5;
    if (level == upright) return std::nullopt;
    const double a = upright ? x0 : y0;
    const double from = upright ? y0 : x0;
    const double to = upright ? y1 : x1;
    return StraightLine{upright, a, round_finite(std::min(from, to)),
                        round_finite(std::max(from, to))};
}

std::set<GridLineKey> crowded_grid_lines(const std::vector<StraightLine>& lines,
                                         double least_gap_px) {
    // Parallel lines of one span are one axis's grid.
    std::map<std::tuple<bool, std::int64_t, std::int64_t>, std::vector<double>> axes;
    for (const auto& line : lines) axes[{line.vertical, line.lo, line.hi}].push_back(line.at);
    std::set<GridLineKey> out;
    for (auto& [axis, at] : axes) {
        std::sort(at.begin(), at.end());
        // A line drawn twice is one line.
        at.erase(std::unique(at.begin(), at.end(),
                             [](double a, double b) { return round_finite(a) == round_finite(b); }),
                 at.end());
        if (at.size() < 3) continue;
        std::vector<double> gap;
        for (std::size_t i = 1; i < at.size(); ++i) gap.push_back(at[i] - at[i - 1]);
        const auto widest_near = [&](std::size_t j) {
            return (j == 0 || gap[j] > gap[j - 1]) && (j + 1 == gap.size() || gap[j] > gap[j + 1]);
        };
        for (std::size_t i = 1; i + 1 < at.size(); ++i) {
            const double before = gap[i - 1];
            const double after = gap[i];
            const double wider = std::max(before, after);
            if (wider >= least_gap_px) continue;
            if (std::abs(before - after) <= EVEN_GAP_SHARE * wider) continue;
            if (widest_near(i - 1) || widest_near(i)) continue;
            const auto [vertical, lo, hi] = axis;
            out.insert({vertical, round_finite(at[i]), lo, hi});
        }
    }
    return out;
}

}  // namespace kelvara::backend::tactile
