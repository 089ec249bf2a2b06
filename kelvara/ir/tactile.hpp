#pragma once
// TactileRaster: the device-independent dot grid of one tactile page or
// figure. The tactile backend rasterizes a figure into it; the encoders (BMP,
// PNG, PDF, braille-dot preview) and the studio only read it.
//
// Origin top left, x to the right, y downward; one raise level per pixel,
// 0 (flat) to 255 (fully raised), row-major: level(x, y) = data[y * width + x].
// The millimetre page size is the one source of physical size; dpi is the
// nominal resolution the raster was drawn at and nothing derives size from it.
//
// A raster is a boundary object read downstream without a second look, so
// construction checks every field and refuses a bad one at once (ValueError
// naming the field).
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/core/json_value.hpp"

namespace kelvara::ir {

// The highest raise level.
inline constexpr int MAX_LEVEL = 255;
// The encoding depths a raster may ask for (the BMP encoder checks its own
// override against the same set).
inline constexpr std::array<std::int64_t, 2> SUPPORTED_BIT_DEPTHS{1, 8};
// The most pixels one raster may hold (1 GiB of levels). Checked before the
// grid is allocated, so that a huge or wrapping width * height never turns
// into an undersized buffer that later writes run past.
inline constexpr std::int64_t MAX_RASTER_PIXELS = std::int64_t{1} << 30;

// The writable grid of raise levels.
using ByteGrid = std::vector<std::uint8_t>;

// What the constructor is given as grid:
// - nothing (or a null pointer): a flat grid is allocated;
// - a shared writable ByteGrid: it becomes the raster's grid itself, so the
//   caller sees every write (and must keep its length);
// - a read-only byte span: copied into a grid only the raster holds.
// An empty grid of either kind counts as omitted.
using GridSource =
    std::variant<std::monostate, std::shared_ptr<ByteGrid>, std::span<const std::uint8_t>>;

// Element id (the data-bk-gid of the normalised SVG) to the flat indices
// y * width + x of the pixels that writes attributed to it touched.
using Provenance = std::map<std::string, std::set<std::int64_t>, std::less<>>;

// The pixels a clip shape lets through: for each row from `y0` on, its runs
// (inclusive x ranges, ascending and apart); rows past the end hold none.
struct ClipRuns {
    std::int64_t y0 = 0;
    std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> rows;

    // The runs of row y; empty outside the shape.
    std::span<const std::pair<std::int64_t, std::int64_t>> row(std::int64_t y) const noexcept {
        if (y < y0 || y - y0 >= static_cast<std::int64_t>(rows.size())) return {};
        return rows[static_cast<std::size_t>(y - y0)];
    }
};

class KELVARA_API TactileRaster {
  public:
    // The measured fields arrive as values so that a boolean, a real or a text
    // where an integer belongs is refused with the field's message rather than
    // silently converted: width and height must be genuine integers >= 0;
    // dpi and the page sizes positive finite numbers (numeric text accepted
    // and stored converted); bit_depth an integer in SUPPORTED_BIT_DEPTHS.
    TactileRaster(const core::JsonValue& width, const core::JsonValue& height,
                  const core::JsonValue& dpi, const core::JsonValue& page_width_mm,
                  const core::JsonValue& page_height_mm, GridSource data = {},
                  const core::JsonValue& bit_depth = core::JsonValue::integer(8),
                  std::optional<Provenance> provenance = std::nullopt,
                  std::optional<std::string> owner = std::nullopt);

    // Each option a JSON value, checked as the constructor checks it.
    struct BlankOptions {
        core::JsonValue dpi{};
        core::JsonValue page_width_mm{};
        core::JsonValue page_height_mm{};
        core::JsonValue bit_depth = core::JsonValue::integer(8);
    };
    // An all-flat raster; the grid is allocated only after every check passed.
    static TactileRaster blank(const core::JsonValue& width, const core::JsonValue& height,
                               const BlankOptions& options);

    // Copies hold their own grid; a moved-from raster is empty (0x0).
    TactileRaster(const TactileRaster& other);
    TactileRaster& operator=(const TactileRaster& other);
    TactileRaster(TactileRaster&& other) noexcept;
    TactileRaster& operator=(TactileRaster&& other) noexcept;
    ~TactileRaster() = default;

    std::int64_t width() const noexcept { return width_; }
    std::int64_t height() const noexcept { return height_; }
    double dpi() const noexcept { return dpi_; }
    double page_width_mm() const noexcept { return page_width_mm_; }
    double page_height_mm() const noexcept { return page_height_mm_; }
    std::int64_t bit_depth() const noexcept { return bit_depth_; }
    const ByteGrid& data() const noexcept;
    // Absent while provenance recording is off.
    const std::optional<Provenance>& provenance() const noexcept { return provenance_; }
    // The element id subsequent writes are attributed to.
    const std::optional<std::string>& owner() const noexcept { return owner_; }

    // Encoders call this first: a raster with a zero width or height is a
    // valid value but no image format can hold it (ValueError).
    void require_renderable() const;

    bool in_bounds(std::int64_t x, std::int64_t y) const noexcept {
        return x >= 0 && x < width_ && y >= 0 && y < height_;
    }
    // The level at (x, y); 0 anywhere outside the grid.
    int get(std::int64_t x, std::int64_t y) const;
    // Raises (x, y) to at least `level` (clamped to 0..255); levels never go
    // down, so crossing strokes do not punch gaps. Writes outside the grid are
    // ignored. While recording, the pixel is attributed to the current owner.
    void set_raise(std::int64_t x, std::int64_t y, std::int64_t level);
    // set_raise on each pixel x0..x1 of row y, in one pass over the row.
    void raise_run(std::int64_t y, std::int64_t x0, std::int64_t x1, std::int64_t level);
    // raise_run on the runs of `length` pixels starting every `period` pixels
    // from `first` (period >= 1), each cut to x0..x1: a texture's row.
    void raise_runs(std::int64_t y, std::int64_t x0, std::int64_t x1, std::int64_t first,
                    std::int64_t period, std::int64_t length, std::int64_t level);
    // get and set_raise throw IndexError instead of reading or writing past
    // the end of a shared grid that its other holder has shortened.

    // Whether any pixel of the box x0..x1 by y0..y1 (inclusive, cut to the
    // grid) is raised.
    bool any_raised(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) const;
    // Flattens every pixel of the box (inclusive, cut to the grid) and drops
    // those pixels from every element's provenance. The one write that lowers:
    // the clear space a braille label keeps around its cells.
    void flatten_box(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1);

    // Limits the writes that follow to the box x0..x1 by y0..y1 (inclusive),
    // as a clip path limits what an element paints; clear_clip lifts it.
    // flatten_box is not limited. Not part of the raster's value.
    void clip_to(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1);
    // Limits the writes that follow further to the runs of a clip shape
    // (null: no shape); clear_clip lifts both.
    void clip_to_runs(std::shared_ptr<const ClipRuns> runs) noexcept {
        clip_runs_ = std::move(runs);
    }
    void clear_clip() noexcept {
        clipped_ = false;
        clip_runs_.reset();
    }

    // Switches provenance recording on for the rest of the raster's life.
    void enable_provenance();
    // Attributes subsequent writes to `gid` (none: to no element).
    void begin_element(std::optional<std::string> gid);

    // Pixels whose level is at least `threshold`.
    std::int64_t raised_count(std::int64_t threshold = 1) const noexcept;

    // Debug text; leaves out the provenance and the owner.
    std::string to_string() const;

    // Every field except provenance and owner; grids compare by content.
    friend KELVARA_API bool operator==(const TactileRaster& a, const TactileRaster& b);

  private:
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    double dpi_ = 0.0;
    double page_width_mm_ = 0.0;
    double page_height_mm_ = 0.0;
    std::shared_ptr<ByteGrid> data_;
    std::int64_t bit_depth_ = 8;
    std::optional<Provenance> provenance_;
    std::optional<std::string> owner_;
    bool clipped_ = false;
    std::int64_t clip_x0_ = 0;
    std::int64_t clip_y0_ = 0;
    std::int64_t clip_x1_ = 0;
    std::int64_t clip_y1_ = 0;
    std::shared_ptr<const ClipRuns> clip_runs_;

    // `raise(x0, x1)` on each stretch of the run x0..x1 of row y that the
    // clip, its runs and the grid leave.
    template <class Raise>
    void each_clipped_stretch(std::int64_t y, std::int64_t x0, std::int64_t x1, Raise&& raise);
    // The run x0..x1 of row y, already cut to the clip and the grid.
    void raise_cut_run(std::int64_t y, std::int64_t x0, std::int64_t x1, std::int64_t level);
    void raise_cut_runs(std::int64_t y, std::int64_t x0, std::int64_t x1, std::int64_t first,
                        std::int64_t period, std::int64_t length, std::int64_t level);
};

}  // namespace kelvara::ir
