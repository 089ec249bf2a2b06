#include "kelvara/backend/tactile/stroke_widths.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>

#include "kelvara/backend/tactile/grid_thinning.hpp"
#include "kelvara/backend/tactile/shapes.hpp"
#include "kelvara/backend/tactile/walk.hpp"

namespace kelvara::backend::tactile {

namespace {

// Far beyond any page; keeps the ratios and sums below finite.
constexpr double kMaxHalf = 1e15;

std::int64_t rounded(double half) { return round_finite(std::min(half, kMaxHalf)); }

}  // namespace

double raised_px(std::int64_t radius) {
    return 2.0 * static_cast<double>(std::max<std::int64_t>(0, radius)) + 1.0;
}

std::int64_t radius_raising(double width_px) {
    if (!std::isfinite(width_px) || width_px <= 1.0) return 0;
    return round_finite(std::ceil((std::min(width_px, 2.0 * kMaxHalf) - 1.0) / 2.0 - 1e-9));
}

bool is_light_line(const Colour& shown) {
    const double hi = std::max({shown.r, shown.g, shown.b});
    const double lo = std::min({shown.r, shown.g, shown.b});
    return hi - lo <= LIGHT_LINE_CHROMA && (hi + lo) / 2.0 >= LIGHT_LINE_LIGHTNESS * 255.0;
}

StrokeWidths::StrokeWidths(std::vector<double> half_widths, double min_half,
                           std::int64_t min_radius, double ppm)
    : StrokeWidths(std::move(half_widths), {}, min_half, min_radius, ppm) {}

StrokeWidths::StrokeWidths(std::vector<double> half_widths, std::vector<double> light_half_widths,
                           double min_half, std::int64_t min_radius, double ppm)
    : floor_radius_(std::max<std::int64_t>(0, min_radius)) {
    const auto unusable = [](double h) { return !std::isfinite(h) || h < 0.0; };
    std::erase_if(half_widths, unusable);
    std::erase_if(light_half_widths, unusable);
    std::sort(half_widths.begin(), half_widths.end());
    // Light lines are lower than the others only beside them, and only
    // where they are no wider than the widest of them: a grey line that
    // stands out by its width is drawn by its width.
    std::vector<double> lightest;
    if (!half_widths.empty()) {
        const double limit = half_widths.back();
        for (const double h : light_half_widths) {
            (h <= limit ? lightest : half_widths).push_back(h);
        }
    } else {
        half_widths = std::move(light_half_widths);
    }
    std::sort(half_widths.begin(), half_widths.end());
    // Widths are compared as raised: a stroke of half-width r raises 2 r + 1
    // pixels across, and the steps hold between those, not between the
    // rounded half-widths (whose ratio the added pixel shrinks).
    const double step = std::isfinite(ppm) && ppm > 0.0 ? WIDTH_STEP_MM * ppm : 0.0;
    const double min_line = std::isfinite(min_half) ? 2.0 * std::min(min_half, kMaxHalf) : 0.0;
    floor_radius_ = std::max(floor_radius_, radius_raising(min_line));
    std::int64_t radius = 0;
    std::size_t below = 0;
    if (!lightest.empty()) {
        light_limit_ = *std::max_element(lightest.begin(), lightest.end());
        radius = light_radius_ = std::max(floor_radius_, rounded(*light_limit_));
        below = 1;
    }
    std::size_t i = 0;
    while (i < half_widths.size()) {
        const double thinnest = half_widths[i];
        double widest = thinnest;
        while (i < half_widths.size() && half_widths[i] <= thinnest * CLASS_SPREAD) {
            widest = half_widths[i];
            ++i;
        }
        const std::size_t k = classes_.size() + below;
        const std::int64_t own = rounded(widest);
        if (k == 0) {
            radius = std::max(floor_radius_, own);
        } else if (k < MAX_DISTINCT_CLASSES) {
            const double raised = raised_px(radius);
            radius = std::max({own, radius_raising(raised * WIDTH_STEP_RATIO),
                               radius_raising(raised + step), radius + 1});
        } else {
            radius = std::max(own, radius);
        }
        classes_.emplace_back(widest, radius);
    }
}

bool StrokeWidths::in_light_class(double half_width, bool light) const {
    return light && light_limit_ && half_width <= *light_limit_;
}

std::int64_t StrokeWidths::radius_for(double half_width, bool light) const {
    if (in_light_class(half_width, light)) return light_radius_;
    return radius_for(half_width);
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
                                        double root_half,
                                        std::set<std::string, std::less<>>* area_fills,
                                        std::vector<double>* light_half_widths,
                                        std::vector<std::pair<StraightLine, double>>* light_lines) {
    struct Inherited {
        Affine ctm;
        double half;
        Paint paint;
        std::shared_ptr<const UseTrail> trail;
    };
    std::vector<double> out;
    State probe = st;
    if (!probe.use_targets) probe.use_targets = index_use_targets(root);
    std::size_t use_drawn = 0;
    for_each_drawn_element(
        root, Inherited{st.ctm, root_half, Paint(), nullptr},
        [&](const core::Element& child, const Inherited& top) -> std::optional<Descend<Inherited>> {
            if (top.trail && !count_use_element(use_drawn, probe, false)) return std::nullopt;
            Affine ctm = top.ctm;
            if (const std::string* t = child.get("transform"); t != nullptr && !t->empty()) {
                ctm = top.ctm.then(parse_transform(std::string_view(*t)));
            }
            probe.ctm = ctm;
            const double half = raw_half_width(child, probe, top.half);
            Paint paint = inherit_paint(child, top.paint);
            const std::string& tag = child.tag;
            if (tag == "use") {
                auto instance = use_instance(child, probe, top.trail, false);
                if (!instance || is_glyph_outline(*instance)) return std::nullopt;
                return Descend<Inherited>{
                    Inherited{instance->ctm, half, std::move(paint), instance->trail},
                    instance->target};
            }
            if (tag == "symbol" && !top.trail) return std::nullopt;
            if (is_container(tag) || tag == "symbol") {
                return Descend<Inherited>{Inherited{ctm, half, std::move(paint), top.trail}};
            }
            // Pictures take no stroke; text, skipped, unknown and unpainted
            // elements draw none, nor does paper on white paper (the page's
            // own colour is known only once the walk meets its sheet).
            if (tag == "image" || dispatch_handler(tag) == nullptr) return std::nullopt;
            const Printed printed = printed_paint(tag, paint, std::nullopt);
            if (!printed.drawn) return std::nullopt;
            const double asked = half < 0.0 ? default_half_width(probe) : half;
            if (light_half_widths != nullptr && draws_light_line(child, tag, paint)) {
                light_half_widths->push_back(asked);
                if (light_lines != nullptr) {
                    if (auto line = straight_line(child, tag, probe)) {
                        light_lines->emplace_back(*line, asked);
                    }
                }
            } else {
                out.push_back(asked);
            }
            if (area_fills != nullptr && printed.fill && !area_fills->contains(*printed.fill) &&
                fill_thickness(child, tag, probe, tag == "path" && strokes_nothing(paint)) >=
                    probe.solid_symbol_px) {
                area_fills->insert(*printed.fill);
            }
            return std::nullopt;
        });
    return out;
}

}  // namespace kelvara::backend::tactile
