#pragma once
// How far apart two raised features are, measured on their device-pixel
// boxes, and which pairs of a set come closer than a finger can resolve. The
// element spacing check and the label collision check share it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelvara::backend::tactile {

// Device pixels, bounds inclusive: smaller coordinates first.
struct BBox {
    std::int64_t lo_x = 0;
    std::int64_t lo_y = 0;
    std::int64_t hi_x = 0;
    std::int64_t hi_y = 0;

    friend bool operator==(const BBox&, const BBox&) = default;
};

using NamedBox = std::pair<std::string, BBox>;

// The smallest box holding every point; `points` must not be empty.
BBox points_box(const std::vector<std::pair<std::int64_t, std::int64_t>>& points);

struct ClosePair {
    std::string first;
    std::string second;
    double gap = 0.0;

    friend bool operator==(const ClosePair&, const ClosePair&) = default;
};

// Euclidean distance between the boxes' nearest edges; 0.0 when they meet
// or overlap on both axes. Symmetric.
double bbox_gap(const BBox& a, const BBox& b);

// Every pair (i < j) whose gap is below min_gap, in the order found. With
// allow_touch, boxes that touch or overlap (gap 0) are not reported. All
// pairs are measured: the caller bounds the number of boxes.
std::vector<ClosePair> find_too_close(const std::vector<NamedBox>& boxes, double min_gap,
                                      bool allow_touch);

// A plot draws its impulses or a comb of bars as straight strokes of one
// outline, and a touch line is wider than the printed one: strokes set apart
// in print may raise as one block. Among the straight, open subpaths of
// `lines` (two device points each), counts those with a parallel one beside
// them, overlapping along their length, that leaves less than `min_gap`
// pixels of flat paper between their raised edges (half-width `radius`).
// Strokes on one centre line (less than a pixel apart) are one line and not
// counted. Only the first MAX_RUN_TOGETHER_LINES straight strokes are
// measured, pairwise.
inline constexpr std::size_t MAX_RUN_TOGETHER_LINES = 2048;
std::size_t count_run_together(
    const std::vector<std::pair<std::vector<std::pair<std::int64_t, std::int64_t>>, bool>>& lines,
    std::int64_t radius, double min_gap);

}  // namespace kelvara::backend::tactile
