#include "kelvara/backend/tactile/clip.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace kelvara::backend::tactile {

namespace {

using Run = std::pair<std::int64_t, std::int64_t>;
using Interval = std::pair<double, double>;

// Sorted runs with touching or overlapping ones joined.
std::vector<Run> merged(std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end());
    std::vector<Run> out;
    for (const Run& r : runs) {
        if (!out.empty() && r.first <= out.back().second + 1) {
            out.back().second = std::max(out.back().second, r.second);
        } else {
            out.push_back(r);
        }
    }
    return out;
}

// The whole pixels of [lo, hi] cut to the row.
void add_pixels(std::vector<Run>& runs, double lo, double hi, std::int64_t width) {
    const double first = std::max(std::ceil(lo - 1e-9), 0.0);
    const double last = std::min(std::floor(hi + 1e-9), static_cast<double>(width - 1));
    if (first > last) return;
    runs.emplace_back(static_cast<std::int64_t>(first), static_cast<std::int64_t>(last));
}

// Where row y meets the segment a-b grown by r (a capsule, convex): the
// widest of its end disks' and its band's crossings.
std::optional<Interval> capsule_on_row(std::pair<double, double> a, std::pair<double, double> b,
                                       double r, double y) {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (const auto& [cx, cy] : {a, b}) {
        const double dy = y - cy;
        if (std::abs(dy) > r) continue;
        const double half = std::sqrt(r * r - dy * dy);
        lo = std::min(lo, cx - half);
        hi = std::max(hi, cx + half);
    }
    const double dx = b.first - a.first, dy = b.second - a.second;
    const double length = std::hypot(dx, dy);
    if (length > 0.0) {
        // The band's four corners, in order around it.
        const double nx = -dy / length * r, ny = dx / length * r;
        const std::pair<double, double> quad[4] = {{a.first + nx, a.second + ny},
                                                   {b.first + nx, b.second + ny},
                                                   {b.first - nx, b.second - ny},
                                                   {a.first - nx, a.second - ny}};
        for (int i = 0; i < 4; ++i) {
            const auto [x0, y0] = quad[i];
            const auto [x1, y1] = quad[(i + 1) % 4];
            if (y < std::min(y0, y1) || y > std::max(y0, y1)) continue;
            if (y0 == y1) {
                lo = std::min({lo, x0, x1});
                hi = std::max({hi, x0, x1});
                continue;
            }
            const double x = x0 + (y - y0) / (y1 - y0) * (x1 - x0);
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
    }
    if (lo > hi) return std::nullopt;
    return Interval{lo, hi};
}

}  // namespace

ir::ClipRuns shape_runs(const ClipShape& shape, std::int64_t radius, std::int64_t width,
                        std::int64_t height) {
    ir::ClipRuns out;
    double top = std::numeric_limits<double>::infinity();
    double bottom = -top;
    for (const auto& ring : shape.rings) {
        for (const auto& [x, y] : ring) {
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (width <= 0 || height <= 0 || top > bottom) return out;
    const double r = static_cast<double>(std::max<std::int64_t>(radius, 0));
    const std::int64_t y0 = static_cast<std::int64_t>(std::max(std::floor(top - r), 0.0));
    const std::int64_t y1 =
        static_cast<std::int64_t>(std::min(std::ceil(bottom + r), static_cast<double>(height - 1)));
    if (y0 > y1) return out;
    out.y0 = y0;
    out.rows.resize(static_cast<std::size_t>(y1 - y0 + 1));
    std::vector<std::pair<double, int>> crossings;
    for (std::int64_t y = y0; y <= y1; ++y) {
        const double yc = static_cast<double>(y);
        std::vector<Run> runs;
        crossings.clear();
        for (const auto& ring : shape.rings) {
            const std::size_t n = ring.size();
            for (std::size_t i = 0; i < n; ++i) {
                const auto a = ring[i];
                const auto b = ring[(i + 1) % n];
                if (auto grown = capsule_on_row(a, b, r, yc)) {
                    add_pixels(runs, grown->first, grown->second, width);
                }
                // Half-open in y, so a vertex on the row counts once.
                const bool up = a.second <= yc && b.second > yc;
                const bool down = b.second <= yc && a.second > yc;
                if (!up && !down) continue;
                const double x =
                    a.first + (yc - a.second) / (b.second - a.second) * (b.first - a.first);
                crossings.emplace_back(x, up ? 1 : -1);
            }
        }
        std::sort(crossings.begin(), crossings.end());
        int winding = 0;
        for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
            winding = shape.even_odd ? (winding ^ 1) : winding + crossings[i].second;
            if (winding != 0) add_pixels(runs, crossings[i].first, crossings[i + 1].first, width);
        }
        out.rows[static_cast<std::size_t>(y - y0)] = merged(std::move(runs));
    }
    return out;
}

std::shared_ptr<const ir::ClipRuns> clip_runs(const ClipShapes& clips, std::int64_t radius,
                                              std::int64_t width, std::int64_t height) {
    const std::array<std::int64_t, 3> key{radius, width, height};
    if (const auto found = clips.cached.find(key); found != clips.cached.end()) {
        return found->second;
    }
    std::optional<ir::ClipRuns> met;
    for (const ClipShape& shape : clips.shapes) {
        ir::ClipRuns next = shape_runs(shape, radius, width, height);
        if (!met) {
            met = std::move(next);
            continue;
        }
        // Only the rows and pixels both let through.
        ir::ClipRuns both;
        both.y0 = std::max(met->y0, next.y0);
        const std::int64_t end = std::min(met->y0 + static_cast<std::int64_t>(met->rows.size()),
                                          next.y0 + static_cast<std::int64_t>(next.rows.size()));
        for (std::int64_t y = both.y0; y < end; ++y) {
            std::vector<Run> row;
            for (const Run& a : met->row(y)) {
                for (const Run& b : next.row(y)) {
                    const std::int64_t lo = std::max(a.first, b.first);
                    const std::int64_t hi = std::min(a.second, b.second);
                    if (lo <= hi) row.emplace_back(lo, hi);
                }
            }
            both.rows.push_back(merged(std::move(row)));
        }
        met = std::move(both);
    }
    auto runs = std::make_shared<const ir::ClipRuns>(met ? std::move(*met) : ir::ClipRuns{});
    clips.cached.emplace(key, runs);
    return runs;
}

}  // namespace kelvara::backend::tactile
