#pragma once
// Tactile pages of a document that mixes braille text and figures: text
// runs already translated and wrapped to line_width_cells are stamped as
// braille dots at the profile's physical geometry, figures are copied into
// the flow at their size on paper (shrunk to the usable box when larger,
// never enlarged, never split), and a new page starts whenever content does
// not fit below what is already on the page. Each page is one TactileRaster;
// pages that carry no ink are left out. Nothing is shared between calls.
#include <cstdint>
#include <variant>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/backend/tactile/profile.hpp"
#include "kelvara/core/json_value.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/ir/tactile.hpp"

namespace kelvara::backend::tactile {

// One run of braille text: the display lines the layout renderer returned
// (indent blanks, continuation hyphens and blank separator lines included).
struct KELVARA_API PageText {
    std::vector<std::vector<ir::BrailleCell>> lines;
};

// One figure; its page_width_mm x page_height_mm is its size on paper.
struct KELVARA_API PageFigure {
    ir::TactileRaster raster;
};

using PageItem = std::variant<PageText, PageFigure>;

// The most pixels one call keeps in memory across its pages (2 GiB of
// levels, some 2200 A4 pages at 100 dpi). A longer document stops at the
// last page that fits, with a GRAPHICS_PAGES_TRUNCATED warning, instead of
// exhausting memory.
inline constexpr std::int64_t MAX_PAGE_SET_PIXELS = std::int64_t{1} << 31;

struct KELVARA_API ComposeOptions {
    // Null for the profile's default; otherwise a number or numeric text,
    // checked (ValueError naming "margin_mm" / "item_gap_mm").
    core::JsonValue margin_mm{};
    core::JsonValue item_gap_mm{};
    // Receives the pixel cap's and the page budget's warnings, when given.
    core::WarningCollector* warnings = nullptr;
    std::int64_t max_total_pixels = MAX_PAGE_SET_PIXELS;
};

// The pages in order, one per page that carries ink. ValueError for a bad
// margin or gap, before any page exists; content never raises.
KELVARA_API std::vector<ir::TactileRaster> compose_pages(const std::vector<PageItem>& items,
                                                         const TactileProfile& profile,
                                                         const ComposeOptions& options = {});

// The braille cells that fit across one usable page line (at least 1), with
// the same margin rule as compose_pages.
KELVARA_API std::int64_t line_width_cells(const TactileProfile& profile,
                                          const core::JsonValue& margin_mm = core::JsonValue());

// Absent: one cell advance. Otherwise 0 <= margin < half the smaller page side.
KELVARA_API double resolve_margin_mm(const TactileProfile& profile,
                                     const core::JsonValue& margin_mm);
// Absent: one interline pitch. Otherwise 0 <= gap < the page height.
KELVARA_API double resolve_item_gap_mm(const TactileProfile& profile,
                                       const core::JsonValue& item_gap_mm);

// Copies `src` into the dst_w x dst_h box of `dst` at (dst_x, dst_y) by area
// maximum, so a one-pixel line survives reduction; only raises pixels.
KELVARA_API void blit_max(ir::TactileRaster& dst, const ir::TactileRaster& src, std::int64_t dst_x,
                          std::int64_t dst_y, std::int64_t dst_w, std::int64_t dst_h);

}  // namespace kelvara::backend::tactile
