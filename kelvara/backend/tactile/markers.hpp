#pragma once
// Where the <marker>s a path, line, polyline or polygon names are drawn
// (SVG 1.1 §11.6): at its vertices, turned to its direction there, and
// scaled from the marker's own units to the element's user space.
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "kelvara/backend/tactile/path.hpp"
#include "kelvara/backend/tactile/transform.hpp"
#include "kelvara/core/xml.hpp"

namespace kelvara::backend::tactile {

// A vertex of an element's outline, in its user space, with the directions
// (radians, atan2 of the user-space y and x) of the segment that arrives
// there and of the one that leaves; absent where there is none.
struct MarkerVertex {
    double x = 0.0;
    double y = 0.0;
    std::optional<double> in;
    std::optional<double> out;
};

// The vertices markers stand at, first to last: a line's two ends, each
// point of a polyline or polygon (a polygon also its closing vertex, back at
// its first point), each end of a path command (a closed subpath also its
// closing vertex). Empty for anything else. `path_scale` as
// parse_path_data takes it.
std::vector<MarkerVertex> marker_vertices(const core::Element& elem, double path_scale);

enum class MarkerRole { start, mid, end };

// The transform from `marker`'s content to the element's user space for a
// marker standing at `vertex` as `role`, on a stroke `stroke_width` user
// units wide: translate to the vertex, turn by orient (auto: the bisector of
// the directions in and out; auto-start-reverse: its opposite at the start),
// scale by the stroke width (markerUnits strokeWidth, the default), map the
// viewBox onto markerWidth x markerHeight (preserveAspectRatio), and bring
// refX, refY to the vertex. Absent where the marker draws nothing (a
// width, height or viewBox extent of zero or less).
std::optional<Affine> marker_placement(const core::Element& marker, const MarkerVertex& vertex,
                                       MarkerRole role, double stroke_width);

// The corners of the viewport (markerWidth x markerHeight) of a marker so
// placed, in the element's user space, from the viewport's origin round;
// absent where marker_placement is. Its content is clipped there unless
// its overflow is visible or auto (SVG 1.1 §11.6.2: the user agent's style
// sheet sets overflow hidden on every marker).
std::optional<std::array<PointD, 4>> marker_viewport_corners(const core::Element& marker,
                                                             const MarkerVertex& vertex,
                                                             MarkerRole role, double stroke_width);

// The orient angle (radians) of a marker at `vertex` as `role`.
double marker_angle(const core::Element& marker, const MarkerVertex& vertex, MarkerRole role);

}  // namespace kelvara::backend::tactile
