#pragma once
// The one pixel cap every tactile raster passes before its buffer exists.
// The resolution is a user setting, so a large page at an unusual resolution
// could ask for gigabytes; a size above the cap is scaled down uniformly and
// reported, never cut silently. Depends on nothing else of the tactile
// backend, so the rasterizer and the page compositor can both use it.
#include <cstdint>
#include <string>

#include "kelvara/core/warning.hpp"

namespace kelvara::backend::tactile {

// The largest width x height of one raster (about 5477 x 5477 square).
inline constexpr std::int64_t MAX_RASTER_PIXELS = 30000000;

struct ClampedSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool clamped = false;

    friend bool operator==(const ClampedSize&, const ClampedSize&) = default;
};

struct ClampOptions {
    std::int64_t max_pixels = MAX_RASTER_PIXELS;
    std::string source = "backend.tactile";
};

// The size unchanged when width x height (compared exactly, no wrap-around)
// is within max_pixels; otherwise both sides times sqrt(max_pixels / area),
// truncated, each at least 1, with a GRAPHICS_RASTER_CLAMPED warning when a
// collector is given. A side raised to 1 leaves the other at its scaled
// length, so a very elongated result can still exceed the cap: callers that
// allocate must guard that case themselves.
ClampedSize clamp_raster_pixels(std::int64_t px_w, std::int64_t px_h,
                                core::WarningCollector* warnings = nullptr,
                                const ClampOptions& options = {});

}  // namespace kelvara::backend::tactile
