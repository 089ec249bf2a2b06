#pragma once
// Clip shapes beyond one upright rectangle: a rotated rectangle, a polygon
// or a path, in device pixels, turned into the pixel runs a raster writes
// through. A stroke along the shape's edge keeps its touch width: the shape
// is grown by the stroke's radius, as the rectangle clip is.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "kelvara/ir/tactile.hpp"

namespace kelvara::backend::tactile {

// The most points a clip shape is read with: each row of the page it covers
// is crossed with every edge, once per stroke radius. A longer outline is
// warned about and ignored.
inline constexpr std::size_t MAX_CLIP_POINTS = 4096;

// One clip outline: closed rings of device points and the rule that says
// which points they enclose.
struct ClipShape {
    std::vector<std::vector<std::pair<double, double>>> rings;
    bool even_odd = false;
};

// The shapes that all limit an element (a group's and the element's own),
// with the runs already worked out for each stroke radius. Shared by the
// walk states of one rasterization, which is one thread.
struct ClipShapes {
    std::vector<ClipShape> shapes;
    mutable std::map<std::array<std::int64_t, 3>, std::shared_ptr<const ir::ClipRuns>> cached;
};

// The pixels (x, y) of rows 0..height-1 and columns 0..width-1 that lie
// inside the shape or within `radius` of its outline.
ir::ClipRuns shape_runs(const ClipShape& shape, std::int64_t radius, std::int64_t width,
                        std::int64_t height);

// The pixels every shape lets through; cached per radius and raster size.
std::shared_ptr<const ir::ClipRuns> clip_runs(const ClipShapes& clips, std::int64_t radius,
                                              std::int64_t width, std::int64_t height);

}  // namespace kelvara::backend::tactile
