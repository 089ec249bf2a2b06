#pragma once
// The basic SVG shapes as raised strokes and touch-textured fills. A filled
// shape is always outlined too, fill first; only closed shapes fill; circles
// and ellipses stay axis-aligned in device space (only their centre follows
// the full transform); rectangles have square corners. Nothing here warns:
// malformed numbers read as 0 and the shape degrades.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/backend/tactile/draw.hpp"
#include "kelvara/backend/tactile/walk.hpp"

namespace kelvara::backend::tactile {

inline constexpr double SOLID_SYMBOL_PERIODS = 3.0;

// A legend's key for an area (a small rectangle of the colour an area drawn
// before it was textured with) would be raised solid like any point symbol,
// and every key would feel alike. A key at least this many texture periods
// thick takes its area's texture instead, so that it matches the area by
// touch; a thinner one becomes a line symbol by the texture's kind (solid,
// dotted, dashed), so that the keys at least differ. (Tactile graphics
// guidance, BANA 2010, keys an area by a sample of its texture that a
// finger can move across, and keeps the symbols of a key distinct.)
inline constexpr double KEY_TEXTURE_PERIODS = 2.0;

// The thickness (as below) a filled `tag` element's fill has in device
// pixels with `st` in force, as its handler measures it; 0 for a shape that
// fills nothing. `fills_open`: a path's open subpaths are filled too
// (State::fills_open).
double fill_thickness(const core::Element& elem, std::string_view tag, const State& st,
                      bool fills_open);
// The rings of device points a filled rect, polygon or path covers with `st`
// in force (a path's open subpaths too where `fills_open`), those of fewer
// than three points left out; none for another tag or an empty shape.
std::vector<std::vector<Point>> fill_rings(const core::Element& elem, std::string_view tag,
                                           const State& st, bool fills_open);

// 4 x area / perimeter of even-odd rings of device points: their thickness.
double rings_thickness(const std::vector<std::vector<Point>>& rings);
double ellipse_thickness(double rx, double ry);

void h_line(const core::Element& elem, ir::TactileRaster& raster, const State& st,
            std::int64_t radius, const std::optional<std::string>& fill);
void h_rect(const core::Element& elem, ir::TactileRaster& raster, const State& st,
            std::int64_t radius, const std::optional<std::string>& fill);
void h_circle(const core::Element& elem, ir::TactileRaster& raster, const State& st,
              std::int64_t radius, const std::optional<std::string>& fill);
void h_ellipse(const core::Element& elem, ir::TactileRaster& raster, const State& st,
               std::int64_t radius, const std::optional<std::string>& fill);
void h_polyline(const core::Element& elem, ir::TactileRaster& raster, const State& st,
                std::int64_t radius, const std::optional<std::string>& fill);
void h_polygon(const core::Element& elem, ir::TactileRaster& raster, const State& st,
               std::int64_t radius, const std::optional<std::string>& fill);
void h_path(const core::Element& elem, ir::TactileRaster& raster, const State& st,
            std::int64_t radius, const std::optional<std::string>& fill);

// The work of filling rings of `edges` edges in all whose points are
// `points` with `st`'s textures, for State::spend: the pixels of their
// bounding box on the page and, per row of it, the crossings with every edge (strokes count theirs
// with polylines_work and ellipse_work).
double polygon_fill_cost(const ir::TactileRaster& raster, const State& st,
                         const std::vector<Point>& points, std::size_t edges);

}  // namespace kelvara::backend::tactile
