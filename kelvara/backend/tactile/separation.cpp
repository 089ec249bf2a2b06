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

}  // namespace kelvara::backend::tactile
