#include "kelvara/backend/tactile/labels.hpp"

#include <array>
#include <cmath>

#include "kelvara/backend/tactile/draw.hpp"

namespace kelvara::backend::tactile {

namespace {

// Dot number (1..8) to its (column, row) in the eight-dot cell.
constexpr std::array<std::pair<int, int>, 9> kDotPlace{{
    {-1, -1},
    {0, 0},
    {0, 1},
    {0, 2},
    {1, 0},
    {1, 1},
    {1, 2},
    {0, 3},
    {1, 3},
}};

// Halves go to the even integer (the default floating-point rounding).
std::int64_t round_even(double v) noexcept { return static_cast<std::int64_t>(std::nearbyint(v)); }

}  // namespace

bool is_layout_marker(const ir::BrailleCell& cell) noexcept {
    const auto& role = cell.role();
    return role && (*role == "hang_open" || *role == "hang_close" || *role == "line_break");
}

void LabelStamper::for_each_dot(
    const std::vector<ir::BrailleCell>& cells, std::int64_t x_px, std::int64_t y_px,
    const std::function<void(std::int64_t, std::int64_t)>& visit) const {
    std::int64_t k = 0;
    for (const auto& cell : cells) {
        if (is_layout_marker(cell)) continue;
        // The origin stays unrounded; each dot coordinate is rounded once.
        const double ox = static_cast<double>(x_px) + static_cast<double>(k) * cell_dx;
        ++k;
        const std::uint8_t mask = cell.dot_mask();
        for (int dot = 1; dot <= 8; ++dot) {
            if ((mask & (1U << (dot - 1))) == 0) continue;
            const auto [column, row] = kDotPlace[static_cast<std::size_t>(dot)];
            visit(round_even(ox + column * dot_dx),
                  round_even(static_cast<double>(y_px) + row * dot_dy));
        }
    }
}

std::int64_t LabelStamper::stamp_cells(ir::TactileRaster& raster,
                                       const std::vector<ir::BrailleCell>& cells, std::int64_t x_px,
                                       std::int64_t y_px) const {
    for_each_dot(cells, x_px, y_px, [&](std::int64_t x, std::int64_t y) {
        stamp_disk(raster, x, y, dot_radius, level);
    });
    std::int64_t advanced = 0;
    for (const auto& cell : cells) {
        if (!is_layout_marker(cell)) ++advanced;
    }
    return advanced;
}

std::vector<DotCenter> LabelStamper::dot_centers_from_cells(
    const std::vector<ir::BrailleCell>& cells, std::int64_t x_px, std::int64_t y_px) const {
    std::vector<DotCenter> out;
    for_each_dot(cells, x_px, y_px,
                 [&](std::int64_t x, std::int64_t y) { out.emplace_back(x, y); });
    return out;
}

bool LabelStamper::figure_under_dots(const ir::TactileRaster& raster,
                                     const std::vector<DotCenter>& centers) const {
    const std::int64_t r = dot_radius;
    for (const auto& [cx, cy] : centers) {
        for (std::int64_t dy = -r; dy <= r; ++dy) {
            for (std::int64_t dx = -r; dx <= r; ++dx) {
                if (dx * dx + dy * dy > r * r) continue;
                if (raster.get(cx + dx, cy + dy) > 0) return true;
            }
        }
    }
    return false;
}

}  // namespace kelvara::backend::tactile
