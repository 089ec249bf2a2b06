#pragma once
// The raised-ink box of each drawn element and the one warning about
// elements closer together than a finger can tell apart. Detection only:
// geometry is never moved, since only the author knows which features are
// meant to meet.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kelvara/backend/tactile/separation.hpp"
#include "kelvara/backend/tactile/walk.hpp"
#include "kelvara/core/warning.hpp"

namespace kelvara::backend::tactile {

// The most boxes a pairwise check examines; above it the check is skipped.
inline constexpr std::size_t SEP_CAP = 2000;

// The element's box in device pixels, widened by the stroke half-width;
// absent for a degenerate element or a tag without an extent rule. Reads the
// attributes as the handlers do, not the pixels they painted.
std::optional<BBox> device_bbox(const core::Element& elem, std::string_view tag, const State& st,
                                std::int64_t radius);

// At most one GRAPHICS_FEATURES_TOO_CLOSE warning for the close pairs among
// `boxes`; nothing without a collector or above SEP_CAP boxes.
void check_spacing(const std::vector<NamedBox>& boxes, double min_gap_px, double min_gap_mm,
                   double ppm, core::WarningCollector* warnings);

}  // namespace kelvara::backend::tactile
