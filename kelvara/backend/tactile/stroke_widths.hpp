#pragma once
// Line widths a finger can tell apart. A print figure distinguishes its
// lines by width (a 0.3 mm grid under a 1.2 mm axis), but an embosser cannot
// raise anything thinner than the profile's minimum line, so flooring each
// width on its own makes every thin and medium line the same touchable line.
//
// Instead the widths one figure asks for are put in order and grouped into
// classes (widths within CLASS_SPREAD of the thinnest of their class are one
// class); the thinnest class gets at least the profile's minimum, and each
// further class, up to MAX_DISTINCT_CLASSES, is raised at least
// WIDTH_STEP_RATIO times as wide as the one below it and at least
// WIDTH_STEP_MM wider, and at least one pixel of half-width more: order and
// steps survive. Widths are compared as raised across (2 r + 1 pixels for a
// half-width r), so that the rounding to whole pixels never eats the step. A class is
// never drawn thinner than the author asked. Classes past the last distinct
// one keep their own width (never less than the class below), since a page
// of more line widths than a reader can tell apart needs a key, not wider
// lines.
//
// Guidance on tactile graphics keeps lines of different meaning clearly
// different in width (tactile drawing pens come as ~1 mm and ~3 mm lines);
// the 1.5 ratio keeps three classes within that range on the usual 1 mm
// minimum.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/backend/tactile/colour.hpp"
#include "kelvara/core/xml.hpp"

namespace kelvara::backend::tactile {

struct State;

inline constexpr double CLASS_SPREAD = 1.25;
inline constexpr double WIDTH_STEP_RATIO = 1.5;
inline constexpr double WIDTH_STEP_MM = 0.5;
inline constexpr std::size_t MAX_DISTINCT_CLASSES = 4;

// Light lines: a neutral grey (channels within LIGHT_LINE_CHROMA of each
// other, of 255) at least LIGHT_LINE_LIGHTNESS light as printed on white.
// Plotting tools draw their grids so (gnuplot's grey dotted grid,
// matplotlib's #b0b0b0 grid), often as wide as the axes beside them.
inline constexpr double LIGHT_LINE_CHROMA = 25.0;
inline constexpr double LIGHT_LINE_LIGHTNESS = 0.45;
bool is_light_line(const Colour& shown);

// The width a stroke of half-width `radius` raises across, in pixels.
double raised_px(std::int64_t radius);
// The least half-width that raises at least `width_px` pixels across.
std::int64_t radius_raising(double width_px);

class StrokeWidths {
  public:
    // `half_widths`: the unfloored stroke half-widths (device pixels) the
    // figure's strokes ask for, in any order, repeats allowed. `min_half`: half
    // the profile's minimum line width in pixels, unrounded, and `min_radius`
    // its rounded floor; `ppm`: pixels per millimetre.
    StrokeWidths(std::vector<double> half_widths, double min_half, std::int64_t min_radius,
                 double ppm);
    // The same, with the half-widths of light lines apart. BANA Guidelines
    // and Standards for Tactile Graphics (2010) keep a graph's grid lines
    // lower than its axes and data lines: light lines no wider than the
    // widest of the other lines are their own class, the lightest, and
    // every other class stands at least a step above it. Without other
    // lines, or wider than all of them, light lines are classed as any other.
    StrokeWidths(std::vector<double> half_widths, std::vector<double> light_half_widths,
                 double min_half, std::int64_t min_radius, double ppm);

    // The touch half-width of a stroke that asked for `half_width`: the radius
    // of its class. A width that was not collected gets the class it would
    // have joined (the next wider class's lower bound, else the widest).
    std::int64_t radius_for(double half_width) const;
    // A light line's: the lightest class where it joined it.
    std::int64_t radius_for(double half_width, bool light) const;
    // Whether such a stroke is in the lightest class, and whether there is one.
    bool in_light_class(double half_width, bool light) const;
    bool has_light_class() const { return light_limit_.has_value(); }

    // Classes as (widest asked half-width, touch radius), thinnest first.
    const std::vector<std::pair<double, std::int64_t>>& classes() const { return classes_; }

  private:
    std::vector<std::pair<double, std::int64_t>> classes_;
    std::int64_t floor_radius_ = 0;
    // The widest half-width of the light class; absent: none.
    std::optional<double> light_limit_;
    std::int64_t light_radius_ = 0;
};

// The unfloored half-widths the strokes under `root` ask for, walked as the
// element walk walks them (same transforms, same inheritance, the same tags
// drawn, uses instanced), starting from `root_half` for strokes that set no
// width (UNSET_HALF_WIDTH: one user unit at each element).
// With `area_fills`, the fills of the shapes drawn as textured areas (thick
// enough: see shapes.hpp) are added to it, so that a legend's key drawn
// before its area is known for one.
// With `light_half_widths`, the half-widths of light lines go there instead,
// and with `light_lines` too, each light line that is one level or upright
// segment, with its half-width (grid lines, see grid_thinning.hpp).
struct StraightLine;
std::vector<double> collect_half_widths(
    const core::Element& root, const State& st, double root_half,
    std::set<std::string, std::less<>>* area_fills = nullptr,
    std::vector<double>* light_half_widths = nullptr,
    std::vector<std::pair<StraightLine, double>>* light_lines = nullptr);

}  // namespace kelvara::backend::tactile
