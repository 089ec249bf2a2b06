#include "kelvara/ir/tactile.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json_integer.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/measure.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"

namespace kelvara::ir {

namespace {

using core::Json;
using core::repr;
using core::ValueError;

// A width or height: a genuine integer >= 0. A boolean would pass as 0 or 1
// and a real or numeric text is no count of array elements, so all are refused.
std::uint64_t pixel_count(const Json& value, std::string_view field_name) {
    if (value.is_boolean() || !value.is_number_integer()) {
        throw ValueError("raster " + std::string(field_name) + " must be an int, got " +
                         core::kind_name(value) + " (" + repr(value) + ")");
    }
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    const auto signed_value = value.get<std::int64_t>();
    if (signed_value < 0) {
        throw ValueError("raster " + std::string(field_name) + " must be >= 0, got " + repr(value));
    }
    return static_cast<std::uint64_t>(signed_value);
}

std::int64_t checked_bit_depth(const Json& value) {
    if (value.is_boolean() || !value.is_number_integer()) {
        throw ValueError("bit_depth must be an int, got " + core::kind_name(value) + " (" +
                         repr(value) + ")");
    }
    const auto is_supported = [](std::int64_t depth) {
        return std::find(SUPPORTED_BIT_DEPTHS.begin(), SUPPORTED_BIT_DEPTHS.end(), depth) !=
               SUPPORTED_BIT_DEPTHS.end();
    };
    const auto depth = core::json_int64(value);
    if (!depth || !is_supported(*depth)) {
        std::vector<std::string> depths;
        for (const std::int64_t depth : SUPPORTED_BIT_DEPTHS) depths.push_back(repr(depth));
        throw ValueError("bit_depth must be one of " + core::join_list(depths) + ", got " +
                         repr(value));
    }
    return *depth;
}

// Checked before anything is allocated: the product must neither wrap nor
// exceed what one raster may hold.
std::int64_t checked_area(std::uint64_t width, std::uint64_t height) {
    const auto limit = static_cast<std::uint64_t>(MAX_RASTER_PIXELS);
    if (width > limit || height > limit || (width != 0 && height > limit / width)) {
        throw ValueError("raster size " + std::to_string(width) + "x" + std::to_string(height) +
                         " exceeds the limit of " + std::to_string(limit) + " pixels");
    }
    return static_cast<std::int64_t>(width * height);
}

const ByteGrid& empty_grid() {
    static const ByteGrid empty;
    return empty;
}

}  // namespace

TactileRaster::TactileRaster(const core::JsonValue& width, const core::JsonValue& height,
                             const core::JsonValue& dpi, const core::JsonValue& page_width_mm,
                             const core::JsonValue& page_height_mm, GridSource data,
                             const core::JsonValue& bit_depth, std::optional<Provenance> provenance,
                             std::optional<std::string> owner)
    : provenance_(std::move(provenance)), owner_(std::move(owner)) {
    const std::uint64_t w = pixel_count(width.get(), "width");
    const std::uint64_t h = pixel_count(height.get(), "height");
    dpi_ = core::as_positive_finite(dpi.get(), "dpi");
    page_width_mm_ = core::as_positive_finite(page_width_mm.get(), "page_width_mm");
    page_height_mm_ = core::as_positive_finite(page_height_mm.get(), "page_height_mm");
    bit_depth_ = checked_bit_depth(bit_depth.get());

    const std::int64_t expected = checked_area(w, h);
    width_ = static_cast<std::int64_t>(w);
    height_ = static_cast<std::int64_t>(h);

    std::shared_ptr<ByteGrid> grid;
    if (auto* shared = std::get_if<std::shared_ptr<ByteGrid>>(&data)) {
        grid = std::move(*shared);
    } else if (auto* bytes = std::get_if<std::span<const std::uint8_t>>(&data)) {
        if (!bytes->empty()) grid = std::make_shared<ByteGrid>(bytes->begin(), bytes->end());
    }
    if (!grid || grid->empty()) {
        grid = std::make_shared<ByteGrid>(static_cast<std::size_t>(expected), std::uint8_t{0});
    } else if (grid->size() != static_cast<std::size_t>(expected)) {
        throw ValueError("data length " + std::to_string(grid->size()) + " does not match " +
                         std::to_string(width_) + "x" + std::to_string(height_) + " = " +
                         std::to_string(expected));
    }
    data_ = std::move(grid);
}

TactileRaster TactileRaster::blank(const core::JsonValue& width, const core::JsonValue& height,
                                   const BlankOptions& options) {
    return TactileRaster(width, height, options.dpi, options.page_width_mm, options.page_height_mm,
                         GridSource{}, options.bit_depth);
}

TactileRaster::TactileRaster(const TactileRaster& other)
    : width_(other.width_),
      height_(other.height_),
      dpi_(other.dpi_),
      page_width_mm_(other.page_width_mm_),
      page_height_mm_(other.page_height_mm_),
      data_(std::make_shared<ByteGrid>(other.data())),
      bit_depth_(other.bit_depth_),
      provenance_(other.provenance_),
      owner_(other.owner_),
      clipped_(other.clipped_),
      clip_x0_(other.clip_x0_),
      clip_y0_(other.clip_y0_),
      clip_x1_(other.clip_x1_),
      clip_y1_(other.clip_y1_),
      clip_runs_(other.clip_runs_) {}

TactileRaster& TactileRaster::operator=(const TactileRaster& other) {
    if (this != &other) {
        TactileRaster copy(other);
        *this = std::move(copy);
    }
    return *this;
}

TactileRaster::TactileRaster(TactileRaster&& other) noexcept
    : width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      dpi_(other.dpi_),
      page_width_mm_(other.page_width_mm_),
      page_height_mm_(other.page_height_mm_),
      data_(std::move(other.data_)),
      bit_depth_(other.bit_depth_),
      provenance_(std::move(other.provenance_)),
      owner_(std::move(other.owner_)),
      clipped_(other.clipped_),
      clip_x0_(other.clip_x0_),
      clip_y0_(other.clip_y0_),
      clip_x1_(other.clip_x1_),
      clip_y1_(other.clip_y1_),
      clip_runs_(other.clip_runs_) {}

TactileRaster& TactileRaster::operator=(TactileRaster&& other) noexcept {
    if (this != &other) {
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        dpi_ = other.dpi_;
        page_width_mm_ = other.page_width_mm_;
        page_height_mm_ = other.page_height_mm_;
        data_ = std::move(other.data_);
        bit_depth_ = other.bit_depth_;
        provenance_ = std::move(other.provenance_);
        owner_ = std::move(other.owner_);
        clipped_ = other.clipped_;
        clip_x0_ = other.clip_x0_;
        clip_y0_ = other.clip_y0_;
        clip_x1_ = other.clip_x1_;
        clip_y1_ = other.clip_y1_;
        clip_runs_ = other.clip_runs_;
    }
    return *this;
}

const ByteGrid& TactileRaster::data() const noexcept { return data_ ? *data_ : empty_grid(); }

void TactileRaster::require_renderable() const {
    if (width_ == 0 || height_ == 0) {
        throw ValueError("cannot render a zero-area raster (" + std::to_string(width_) + "x" +
                         std::to_string(height_) + "): image formats require positive dimensions");
    }
}

namespace {

// A shared grid is the caller's vector too; one shortened behind the
// raster's back must not turn a pixel access into a read or write past its end.
std::size_t grid_index(const ByteGrid& grid, std::int64_t index, std::int64_t width,
                       std::int64_t height) {
    const auto i = static_cast<std::size_t>(index);
    if (i >= grid.size()) {
        throw core::IndexError("data length " + std::to_string(grid.size()) +
                               " no longer matches " + std::to_string(width) + "x" +
                               std::to_string(height) + " = " + std::to_string(width * height) +
                               "; a shared grid must keep its length");
    }
    return i;
}

}  // namespace

int TactileRaster::get(std::int64_t x, std::int64_t y) const {
    if (!in_bounds(x, y)) return 0;
    return (*data_)[grid_index(*data_, y * width_ + x, width_, height_)];
}

void TactileRaster::clip_to(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
    clipped_ = true;
    clip_x0_ = x0;
    clip_y0_ = y0;
    clip_x1_ = x1;
    clip_y1_ = y1;
}

void TactileRaster::set_raise(std::int64_t x, std::int64_t y, std::int64_t level) {
    if (!in_bounds(x, y)) return;
    if (clipped_ && (x < clip_x0_ || x > clip_x1_ || y < clip_y0_ || y > clip_y1_)) return;
    if (clip_runs_) {
        const auto runs = clip_runs_->row(y);
        // The first run ending at or after x holds x when it starts at or before it.
        const auto it =
            std::lower_bound(runs.begin(), runs.end(), x,
                             [](const auto& run, std::int64_t v) { return run.second < v; });
        if (it == runs.end() || it->first > x) return;
    }
    const auto clamped = static_cast<std::uint8_t>(std::clamp<std::int64_t>(level, 0, MAX_LEVEL));
    const std::int64_t index = y * width_ + x;
    std::uint8_t& pixel = (*data_)[grid_index(*data_, index, width_, height_)];
    if (clamped > pixel) pixel = clamped;
    // Recorded also when the pixel was already higher: the element still
    // covers it.
    if (provenance_ && owner_) (*provenance_)[*owner_].insert(index);
}

template <class Raise>
void TactileRaster::each_clipped_stretch(std::int64_t y, std::int64_t x0, std::int64_t x1,
                                         Raise&& raise) {
    if (y < 0 || y >= height_) return;
    if (clipped_) {
        if (y < clip_y0_ || y > clip_y1_) return;
        x0 = std::max(x0, clip_x0_);
        x1 = std::min(x1, clip_x1_);
    }
    x0 = std::max<std::int64_t>(x0, 0);
    x1 = std::min<std::int64_t>(x1, width_ - 1);
    if (x0 > x1) return;
    if (!clip_runs_) {
        raise(x0, x1);
        return;
    }
    for (const auto& [from, to] : clip_runs_->row(y)) {
        if (to < x0 || from > x1) continue;
        raise(std::max(from, x0), std::min(to, x1));
    }
}

void TactileRaster::raise_run(std::int64_t y, std::int64_t x0, std::int64_t x1,
                              std::int64_t level) {
    each_clipped_stretch(
        y, x0, x1, [&](std::int64_t from, std::int64_t to) { raise_cut_run(y, from, to, level); });
}

void TactileRaster::raise_cut_run(std::int64_t y, std::int64_t x0, std::int64_t x1,
                                  std::int64_t level) {
    const auto clamped = static_cast<std::uint8_t>(std::clamp<std::int64_t>(level, 0, MAX_LEVEL));
    const std::int64_t first = y * width_ + x0;
    const std::int64_t last = y * width_ + x1;
    // Checking the last index checks the whole run; the call only reports.
    if (static_cast<std::size_t>(last) >= data_->size()) grid_index(*data_, last, width_, height_);
    std::uint8_t* row = data_->data();
    for (std::int64_t i = first; i <= last; ++i) row[i] = std::max(row[i], clamped);
    if (provenance_ && owner_) {
        auto& owned = (*provenance_)[*owner_];
        for (std::int64_t i = first; i <= last; ++i) owned.insert(owned.end(), i);
    }
}

void TactileRaster::raise_runs(std::int64_t y, std::int64_t x0, std::int64_t x1, std::int64_t first,
                               std::int64_t period, std::int64_t length, std::int64_t level) {
    if (period < 1 || length < 1) return;
    each_clipped_stretch(y, x0, x1, [&](std::int64_t from, std::int64_t to) {
        raise_cut_runs(y, from, to, first, period, length, level);
    });
}

void TactileRaster::raise_cut_runs(std::int64_t y, std::int64_t x0, std::int64_t x1,
                                   std::int64_t first, std::int64_t period, std::int64_t length,
                                   std::int64_t level) {
    if (length >= period) {
        raise_run(y, x0, x1, level);
        return;
    }
    // Runs start at first + k * period; the last start at or before x0 is the
    // first run that can reach x0 (an earlier one ends before it, as
    // length < period).
    __extension__ using Wide = __int128;
    Wide phase = (Wide{x0} - first) % period;
    if (phase < 0) phase += period;
    std::int64_t start = x0 - static_cast<std::int64_t>(phase);
    if (provenance_ && owner_) {
        for (; start <= x1; start += period) {
            raise_run(y, std::max(start, x0), std::min(start + length - 1, x1), level);
        }
        return;
    }
    const std::int64_t last = y * width_ + x1;
    if (static_cast<std::size_t>(last) >= data_->size()) grid_index(*data_, last, width_, height_);
    const auto clamped = static_cast<std::uint8_t>(std::clamp<std::int64_t>(level, 0, MAX_LEVEL));
    std::uint8_t* row = data_->data() + y * width_;
    for (; start <= x1; start += period) {
        const std::int64_t lo = std::max(start, x0);
        const std::int64_t hi = std::min(start + length - 1, x1);
        for (std::int64_t x = lo; x <= hi; ++x) row[x] = std::max(row[x], clamped);
    }
}

bool TactileRaster::any_raised(std::int64_t x0, std::int64_t y0, std::int64_t x1,
                               std::int64_t y1) const {
    x0 = std::max<std::int64_t>(x0, 0);
    y0 = std::max<std::int64_t>(y0, 0);
    x1 = std::min<std::int64_t>(x1, width_ - 1);
    y1 = std::min<std::int64_t>(y1, height_ - 1);
    if (x0 > x1 || y0 > y1) return false;
    const std::int64_t last = y1 * width_ + x1;
    if (static_cast<std::size_t>(last) >= data_->size()) grid_index(*data_, last, width_, height_);
    const std::uint8_t* grid = data_->data();
    for (std::int64_t y = y0; y <= y1; ++y) {
        const std::uint8_t* row = grid + y * width_;
        for (std::int64_t x = x0; x <= x1; ++x) {
            if (row[x] != 0) return true;
        }
    }
    return false;
}

void TactileRaster::flatten_box(std::int64_t x0, std::int64_t y0, std::int64_t x1,
                                std::int64_t y1) {
    x0 = std::max<std::int64_t>(x0, 0);
    y0 = std::max<std::int64_t>(y0, 0);
    x1 = std::min<std::int64_t>(x1, width_ - 1);
    y1 = std::min<std::int64_t>(y1, height_ - 1);
    if (x0 > x1 || y0 > y1) return;
    const std::int64_t last = y1 * width_ + x1;
    if (static_cast<std::size_t>(last) >= data_->size()) grid_index(*data_, last, width_, height_);
    std::uint8_t* grid = data_->data();
    for (std::int64_t y = y0; y <= y1; ++y) {
        std::fill(grid + y * width_ + x0, grid + y * width_ + x1 + 1, std::uint8_t{0});
    }
    if (!provenance_) return;
    for (auto& [gid, owned] : *provenance_) {
        for (std::int64_t y = y0; y <= y1 && !owned.empty(); ++y) {
            owned.erase(owned.lower_bound(y * width_ + x0), owned.upper_bound(y * width_ + x1));
        }
    }
}

void TactileRaster::enable_provenance() {
    if (!provenance_) provenance_.emplace();
}

void TactileRaster::begin_element(std::optional<std::string> gid) { owner_ = std::move(gid); }

std::int64_t TactileRaster::raised_count(std::int64_t threshold) const noexcept {
    const ByteGrid& grid = data();
    if (threshold <= 0) return static_cast<std::int64_t>(grid.size());
    if (threshold > MAX_LEVEL) return 0;
    const auto floor = static_cast<std::uint8_t>(threshold);
    return static_cast<std::int64_t>(
        std::count_if(grid.begin(), grid.end(), [floor](std::uint8_t v) { return v >= floor; }));
}

std::string TactileRaster::to_string() const {
    return "TactileRaster(width=" + std::to_string(width_) + ", height=" + std::to_string(height_) +
           ", dpi=" + core::format_float(dpi_) +
           ", page_width_mm=" + core::format_float(page_width_mm_) +
           ", page_height_mm=" + core::format_float(page_height_mm_) + ", data=<" +
           std::to_string(data().size()) + " bytes>, bit_depth=" + std::to_string(bit_depth_) + ")";
}

bool operator==(const TactileRaster& a, const TactileRaster& b) {
    return a.width_ == b.width_ && a.height_ == b.height_ && a.dpi_ == b.dpi_ &&
           a.page_width_mm_ == b.page_width_mm_ && a.page_height_mm_ == b.page_height_mm_ &&
           a.bit_depth_ == b.bit_depth_ && a.data() == b.data();
}

}  // namespace kelvara::ir
