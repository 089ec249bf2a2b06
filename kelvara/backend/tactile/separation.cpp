#include "kelvara/backend/tactile/separation.hpp"

#include <algorithm>
#include <cmath>

namespace kelvara::backend::tactile {

namespace {

// Box coordinates may sit far off the page (saturated device values), so the
// differences are taken in double rather than risking a wrapping subtraction.
double axis_gap(std::int64_t a_lo, std::int64_t a_hi, std::int64_t b_lo, std::int64_t b_hi) {
    return std::max({0.0, static_cast<double>(a_lo) - static_cast<double>(b_hi),
                     static_cast<double>(b_lo) - static_cast<double>(a_hi)});
}

}  // namespace

BBox points_box(const std::vector<std::pair<std::int64_t, std::int64_t>>& points) {
    BBox box{points[0].first, points[0].second, points[0].first, points[0].second};
    for (const auto& [x, y] : points) {
        box.lo_x = std::min(box.lo_x, x);
        box.lo_y = std::min(box.lo_y, y);
        box.hi_x = std::max(box.hi_x, x);
        box.hi_y = std::max(box.hi_y, y);
    }
    return box;
}

double bbox_gap(const BBox& a, const BBox& b) {
    const double dx = axis_gap(a.lo_x, a.hi_x, b.lo_x, b.hi_x);
    const double dy = axis_gap(a.lo_y, a.hi_y, b.lo_y, b.hi_y);
    return std::pow(dx * dx + dy * dy, 0.5);
}

std::vector<ClosePair> find_too_close(const std::vector<NamedBox>& boxes, double min_gap,
                                      bool allow_touch) {
    std::vector<ClosePair> out;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            const double gap = bbox_gap(boxes[i].second, boxes[j].second);
            if (gap < min_gap && (gap > 0.0 || !allow_touch)) {
                out.push_back({boxes[i].first, boxes[j].first, gap});
            }
        }
    }
    return out;
}

std::size_t count_run_together(
    const std::vector<std::pair<std::vector<std::pair<std::int64_t, std::int64_t>>, bool>>& lines,
    std::int64_t radius, double min_gap) {
    struct Segment {
        double ax, ay, ux, uy, length;
    };
    std::vector<Segment> segments;
    for (const auto& [points, closed] : lines) {
        if (closed || points.size() != 2) continue;
        const double ax = static_cast<double>(points[0].first);
        const double ay = static_cast<double>(points[0].second);
        const double dx = static_cast<double>(points[1].first) - ax;
        const double dy = static_cast<double>(points[1].second) - ay;
        const double length = std::hypot(dx, dy);
        if (!(length >= 1.0) || !std::isfinite(length)) continue;
        segments.push_back({ax, ay, dx / length, dy / length, length});
        if (segments.size() == MAX_RUN_TOGETHER_LINES) break;
    }
    // Parallel within about half a degree: the rounding of a long stroke's
    // ends to whole pixels tilts it less than that.
    constexpr double PARALLEL_SINE = 0.01;
    const double raised = 2.0 * static_cast<double>(std::max<std::int64_t>(0, radius)) + 1.0;
    std::vector<bool> counted(segments.size(), false);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& a = segments[i];
        for (std::size_t j = i + 1; j < segments.size(); ++j) {
            const Segment& b = segments[j];
            if (std::abs(a.ux * b.uy - a.uy * b.ux) > PARALLEL_SINE) continue;
            // b's ends measured along and across a's line.
            const double bx = b.ax - a.ax, by = b.ay - a.ay;
            const double ex = bx + b.ux * b.length, ey = by + b.uy * b.length;
            const double across = std::abs((bx * a.uy - by * a.ux + ex * a.uy - ey * a.ux) / 2.0);
            if (across < 1.0) continue;
            const double along_lo = std::min(bx * a.ux + by * a.uy, ex * a.ux + ey * a.uy);
            const double along_hi = std::max(bx * a.ux + by * a.uy, ex * a.ux + ey * a.uy);
            if (std::min(along_hi, a.length) - std::max(along_lo, 0.0) <= 0.0) continue;
            if (across - raised >= min_gap) continue;
            counted[i] = true;
            counted[j] = true;
        }
    }
    return static_cast<std::size_t>(std::count(counted.begin(), counted.end(), true));
}

}  // namespace kelvara::backend::tactile
