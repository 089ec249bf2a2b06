#include "kelvara/renderer/tactile_preview.hpp"

#include <cmath>
#include <vector>

#include "kelvara/renderer/unicode_braille.hpp"

namespace kelvara::renderer {
namespace {

// The bit of the dot at (column within the cell, row within the cell): the
// left column holds dots 1, 2, 3, 7 from the top, the right 4, 5, 6, 8.
constexpr std::uint8_t DOT_BIT[2][4] = {{0x01, 0x02, 0x04, 0x40}, {0x08, 0x10, 0x20, 0x80}};

}  // namespace

PreviewGrid preview_grid(std::int64_t width, std::int64_t height, std::int64_t width_cells) {
    PreviewGrid grid;
    grid.dot_cols = std::max<std::int64_t>(2, 2 * width_cells);
    // Round half to even, as the grid is defined; the quotient is formed in
    // double, which holds these sizes exactly enough for the rounding.
    const double rows =
        std::nearbyint(static_cast<double>(height) * static_cast<double>(grid.dot_cols) /
                       static_cast<double>(width));
    grid.dot_rows = std::max<std::int64_t>(4, static_cast<std::int64_t>(rows));
    if (grid.dot_rows % 4 != 0) grid.dot_rows += 4 - grid.dot_rows % 4;
    grid.cells_x = grid.dot_cols / 2;
    grid.cells_y = grid.dot_rows / 4;
    return grid;
}

std::string raster_to_braille(const ir::TactileRaster& raster,
                              const RasterToBrailleOptions& options) {
    const std::int64_t w = raster.width();
    const std::int64_t h = raster.height();
    if (w <= 0 || h <= 0 || options.width_cells <= 0) return {};
    const PreviewGrid grid = preview_grid(w, h, options.width_cells);
    std::vector<std::uint8_t> masks(static_cast<std::size_t>(grid.cells_x * grid.cells_y), 0);
    const ir::ByteGrid& data = raster.data();
    for (std::int64_t y = 0; y < h; ++y) {
        const std::int64_t dy = y * grid.dot_rows / h;
        for (std::int64_t x = 0; x < w; ++x) {
            const std::size_t at = static_cast<std::size_t>(y * w + x);
            if (at >= data.size() || data[at] < options.threshold) continue;
            const std::int64_t dx = x * grid.dot_cols / w;
            masks[static_cast<std::size_t>((dy / 4) * grid.cells_x + dx / 2)] |=
                DOT_BIT[dx % 2][dy % 4];
        }
    }
    std::string out;
    out.reserve(masks.size() * 3 + static_cast<std::size_t>(grid.cells_y));
    for (std::int64_t row = 0; row < grid.cells_y; ++row) {
        if (row > 0) out += '\n';
        for (std::int64_t col = 0; col < grid.cells_x; ++col) {
            out += mask_to_char(masks[static_cast<std::size_t>(row * grid.cells_x + col)]);
        }
    }
    return out;
}

}  // namespace kelvara::renderer
