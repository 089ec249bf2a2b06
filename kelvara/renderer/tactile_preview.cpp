#include "kelvara/renderer/tactile_preview.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/renderer/bmp.hpp"
#include "kelvara/renderer/unicode_braille.hpp"

namespace kelvara::renderer {
namespace {

// The bit of the dot at (column within the cell, row within the cell): the
// left column holds dots 1, 2, 3, 7 from the top, the right 4, 5, 6, 8.
constexpr std::uint8_t DOT_BIT[2][4] = {{0x01, 0x02, 0x04, 0x40}, {0x08, 0x10, 0x20, 0x80}};

[[noreturn]] void refuse_size(double across, double down) {
    auto whole = [](double v) { return std::to_string(static_cast<long long>(std::min(v, 9e18))); };
    throw core::ValueError("tactile preview of " + whole(across) + " x " + whole(down) +
                           " cells is too large; at most " + std::to_string(MAX_PREVIEW_CELLS) +
                           " cells are drawn");
}

}  // namespace

PreviewGrid preview_grid(std::int64_t width, std::int64_t height, std::int64_t width_cells) {
    // Sizes are checked in double first, so that nothing overflows before
    // the cap is applied.
    const double cols = std::max(2.0, 2.0 * static_cast<double>(width_cells));
    // Round half to even, as the grid is defined.
    double rows = std::max(
        4.0, std::nearbyint(static_cast<double>(height) * cols / static_cast<double>(width)));
    rows = std::ceil(rows / 4.0) * 4.0;
    if ((cols / 2.0) * (rows / 4.0) > static_cast<double>(MAX_PREVIEW_CELLS)) {
        refuse_size(cols / 2.0, rows / 4.0);
    }
    PreviewGrid grid;
    grid.dot_cols = static_cast<std::int64_t>(cols);
    grid.dot_rows = static_cast<std::int64_t>(rows);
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
    // Pixel and dot counts are both below 2^30 here (the raster's own cap and
    // MAX_PREVIEW_CELLS), so the products below stay far inside 64 bits.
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

std::set<std::pair<std::int64_t, std::int64_t>> provenance_cells(
    const ir::TactileRaster& raster, const std::optional<std::string>& gid,
    std::int64_t width_cells) {
    std::set<std::pair<std::int64_t, std::int64_t>> cells;
    const std::int64_t w = raster.width();
    const std::int64_t h = raster.height();
    const auto& provenance = raster.provenance();
    if (!provenance || provenance->empty() || !gid || w <= 0 || h <= 0 || width_cells <= 0) {
        return cells;
    }
    const auto entry = provenance->find(*gid);
    if (entry == provenance->end() || entry->second.empty()) return cells;
    const PreviewGrid grid = preview_grid(w, h, width_cells);
    for (const std::int64_t index : entry->second) {
        // The raster records only its own pixels; anything else is skipped
        // rather than mapped outside the grid.
        if (index < 0 || index >= w * h) continue;
        const std::int64_t x = index % w;
        const std::int64_t y = index / w;
        cells.emplace((y * grid.dot_rows / h) / 4, (x * grid.dot_cols / w) / 2);
    }
    return cells;
}

core::RenderOutput TactilePreviewRenderer::render(const Input& ir) const {
    RasterToBrailleOptions options;
    options.width_cells = width_cells;
    options.threshold = threshold;
    return core::RenderedText{raster_to_braille(detail::raster_input(ir, name()), options)};
}

std::shared_ptr<core::Renderer> load_tactile_preview() {
    return std::make_shared<TactilePreviewRenderer>();
}

}  // namespace kelvara::renderer
