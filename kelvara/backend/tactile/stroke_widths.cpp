#include "kelvara/backend/tactile/stroke_widths.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "kelvara/backend/tactile/walk.hpp"

namespace kelvara::backend::tactile {

namespace {

// Far beyond any page; keeps the ratios and sums below finite.
constexpr double kMaxHalf = 1e15;

std::int64_t rounded(double half) { return round_finite(std::min(half, kMaxHalf)); }

}  // namespace

StrokeWidths::StrokeWidths(std::vector<double> half_widths, double min_half,
                           std::int64_t min_radius, double ppm)
    : floor_radius_(std::max<std::int64_t>(0, min_radius)) {
    std::erase_if(half_widths, [](double h) { return !std::isfinite(h) || h < 0.0; });
    std::sort(half_widths.begin(), half_widths.end());
    const double step = std::isfinite(ppm) && ppm > 0.0 ? WIDTH_STEP_MM * ppm / 2.0 : 0.0;
    double touch = 0.0;
    std::int64_t radius = 0;
    std::size_t i = 0;
    while (i < half_widths.size()) {
        const double thinnest = half_widths[i];
        double widest = thinnest;
        while (i < half_widths.size() && half_widths[i] <= thinnest * CLASS_SPREAD) {
            widest = half_widths[i];
            ++i;
        }
        const std::size_t k = classes_.size();
        if (k == 0) {
            touch = std::max(widest, std::isfinite(min_half) ? min_half : 0.0);
            radius = std::max(floor_radius_, rounded(touch));
        } else if (k < MAX_DISTINCT_CLASSES) {
            touch = std::max({widest, touch * WIDTH_STEP_RATIO, touch + step});
            radius = std::max(rounded(touch), radius + 1);
        } else {
            touch = std::max(widest, touch);
            radius = std::max(rounded(touch), radius);
        }
        classes_.emplace_back(widest, radius);
    }
}

std::int64_t StrokeWidths::radius_for(double half_width) const {
    if (classes_.empty() || !std::isfinite(half_width)) {
        return std::max(floor_radius_, rounded(std::isfinite(half_width) ? half_width : 0.0));
    }
    const auto it = std::lower_bound(
        classes_.begin(), classes_.end(), half_width,
        [](const std::pair<double, std::int64_t>& c, double h) { return c.first < h; });
    if (it == classes_.end()) return std::max(classes_.back().second, rounded(half_width));
    return it->second;
}

std::vector<double> collect_half_widths(const core::Element& root, const State& st,
                                        double root_half) {
    struct Inherited {
        Affine ctm;
        double half;
    };
    std::vector<double> out;
    State probe = st;
    for_each_element(
        root, Inherited{st.ctm, root_half},
        [&](const core::Element& child, const Inherited& top) -> std::optional<Inherited> {
            Affine ctm = top.ctm;
            if (const std::string* t = child.get("transform"); t != nullptr && !t->empty()) {
                ctm = top.ctm.then(parse_transform(std::string_view(*t)));
            }
            probe.ctm = ctm;
            const double half = raw_half_width(child, probe, top.half);
            const std::string& tag = child.tag;
            if (is_container(tag)) return Inherited{ctm, half};
            // Pictures take no stroke; text, skipped and unknown elements draw none.
            if (tag != "image" && dispatch_handler(tag) != nullptr) out.push_back(half);
            return std::nullopt;
        });
    return out;
}

}  // namespace kelvara::backend::tactile
