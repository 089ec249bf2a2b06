#pragma once
// The braille-dot preview of a tactile raster: the raster downsampled into
// eight-dot cells (two dot columns by four dot rows each) and written as
// Unicode braille, one text line per row of cells.
//
// Grid, for a raster of w x h pixels and a width of n cells: the dot columns
// are max(2, 2n); the dot rows are max(4, round(h * columns / w)) (an exact
// half goes to the even neighbour), raised to the next multiple of four.
// Pixel (x, y) falls on dot column floor(x * columns / w) and dot row
// floor(y * rows / h); a dot is raised when any pixel that falls on it is at
// or above the threshold. Mapping runs from pixels to dots only, so on a
// grid finer than the raster some dots get no pixel and stay flat.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "kelvara/api/export.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/ir/tactile.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::renderer {

// The most cells a preview draws. A sane figure needs a few thousand; the
// cap keeps a degenerate raster (one pixel wide, a million tall) or a huge
// width from asking for gigabytes of text or overflowing the grid arithmetic.
inline constexpr std::int64_t MAX_PREVIEW_CELLS = std::int64_t{1} << 26;

// The size of the preview grid in cells.
struct KELVARA_API PreviewGrid {
    std::int64_t dot_cols = 0;
    std::int64_t dot_rows = 0;
    std::int64_t cells_x = 0;
    std::int64_t cells_y = 0;
};

// The grid for a w x h raster at `width_cells` cells (w, h and width_cells
// all positive). ValueError "tactile preview of W x H cells is too large; at
// most 67108864 cells are drawn" beyond MAX_PREVIEW_CELLS.
KELVARA_API PreviewGrid preview_grid(std::int64_t width, std::int64_t height,
                                     std::int64_t width_cells);

struct KELVARA_API RasterToBrailleOptions {
    std::int64_t width_cells = 40;
    int threshold = 1;
};

// The preview text: cells_y lines of cells_x characters joined by "\n", no
// line feed at the end; "" when the raster has no pixels or width_cells is
// below 1. Never throws for a zero-area raster; refuses a grid beyond
// MAX_PREVIEW_CELLS as preview_grid does.
KELVARA_API std::string raster_to_braille(const ir::TactileRaster& raster,
                                          const RasterToBrailleOptions& options = {});

// The cells (row, column) of the preview at `width_cells` in which the
// pixels recorded for element `gid` fall, whatever the preview's threshold;
// empty without provenance, without the element or without a grid.
KELVARA_API std::set<std::pair<std::int64_t, std::int64_t>> provenance_cells(
    const ir::TactileRaster& raster, const std::optional<std::string>& gid,
    std::int64_t width_cells = 40);

// Registered as "tactile_preview"; another width or threshold is another
// renderer record.
class KELVARA_API TactilePreviewRenderer final : public core::Renderer {
  public:
    std::string name_field = "tactile_preview";
    std::string consumes_field = "tactile_raster";
    std::int64_t width_cells = 40;
    int threshold = 1;

    std::string name() const override { return name_field; }
    std::string consumes() const override { return consumes_field; }
    core::RenderOutput render(const Input& ir) const override;
};

KELVARA_API std::shared_ptr<core::Renderer> load_tactile_preview();

}  // namespace kelvara::renderer
