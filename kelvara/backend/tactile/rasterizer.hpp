#pragma once
// The tactile backend's entry: one normalized SVG tree (the graphics
// frontend's IR) painted into a TactileRaster of the figure's physical size
// at the profile's resolution. Bad geometry, malformed attributes,
// unsupported elements and over-deep trees never abort the call: each is a
// warning (source "backend.tactile") and the drawing degrades, at worst to a
// blank page of the right size. Only the collector's own policy (strict mode)
// throws. Keeps nothing between calls; calls on different threads with their
// own arguments are independent.
//
// Touch comes first where print and touch differ: the figure's line widths
// are mapped to classes a finger tells apart (stroke_widths.hpp), dash
// patterns are stretched to lengths a finger feels (walk.hpp), and every
// braille label keeps clear paper around it (label_placement.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kelvara/backend/tactile/asset_limits.hpp"
#include "kelvara/backend/tactile/labels.hpp"
#include "kelvara/backend/tactile/profile.hpp"
#include "kelvara/backend/tactile/raster_cap.hpp"
#include "kelvara/backend/tactile/walk.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/tactile.hpp"

namespace kelvara::backend::tactile {

// Millimetres per unit of a root width / height (the CSS absolute units).
inline constexpr std::pair<std::string_view, double> UNIT_MM[] = {
    {"mm", 1.0},
    {"cm", 10.0},
    {"in", 25.4},
    {"pt", 0.35277777777777775},
    {"pc", 4.233333333333333},
    {"px", 0.26458333333333334},
    {"q", 0.25},
};
inline constexpr double MM_PER_INCH = 25.4;
// The deepest nesting that is drawn; the root is level 1.
inline constexpr std::int64_t MAX_TREE_DEPTH = 200;

struct RasterizeOptions {
    // Absent: <text> labels are skipped with one warning.
    LabelTranslator label_translator = nullptr;
    // A label printed as a number with a smaller raised number after it;
    // absent: see LabelStamper::translate_power.
    PowerTranslator power_translator = nullptr;
    bool record_provenance = false;
    GraphicAssetLimits limits = DEFAULT_GRAPHIC_ASSET_LIMITS;
    // Pixel writes the figure may cost before the remaining elements are
    // skipped with a GRAPHICS_SOFT_FAIL error (see DrawBudget); while
    // provenance is recorded the smaller provenance budget applies as well.
    std::int64_t draw_budget = DRAW_BUDGET_PIXELS;
    // The largest physical size (width, height in mm) the figure is drawn
    // at: a larger figure is drawn smaller, its aspect kept, with the
    // profile's touch widths at that size. A figure drawn large and shrunk
    // onto a page afterwards would have its lines and dots thinned below
    // the profile's minimum. Absent: its own size.
    std::optional<std::pair<double, double>> fit_within_mm = std::nullopt;
    // Whether the box may be turned a quarter (a page embossed in landscape)
    // when that reduces the figure less.
    bool fit_turned = false;
    // The word that heads the key of labels sent below the figure, in the
    // braille profile's language (its "graphics.key_heading"); empty: the
    // key has no heading.
    std::string key_heading{};
};

ir::TactileRaster rasterize(const core::Element& svg_root, const TactileProfile& profile,
                            core::WarningCollector* warnings = nullptr,
                            const RasterizeOptions& options = {});

// The figure's logical space (root user units) and physical size (mm); the
// four sizes are finite and > 0, the origin finite.
struct Geometry {
    double minx = 0.0;
    double miny = 0.0;
    double logw = 0.0;
    double logh = 0.0;
    double phys_w_mm = 0.0;
    double phys_h_mm = 0.0;
    friend bool operator==(const Geometry&, const Geometry&) = default;
};

struct ViewBox {
    double minx = 0.0;
    double miny = 0.0;
    double width = 0.0;
    double height = 0.0;
    friend bool operator==(const ViewBox&, const ViewBox&) = default;
};

Geometry resolve_geometry(const core::Element& root, const TactileProfile& profile,
                          core::WarningCollector* warnings);
// Four finite numbers with a positive width and height, or absent.
std::optional<ViewBox> parse_view_box(const core::Element& root);
// A length with an absolute unit in millimetres; absent for a bare number,
// a percentage, an unknown unit or a non-finite result.
std::optional<double> length_to_mm(const std::string* text);
double finite_positive(double value, double fallback);

}  // namespace kelvara::backend::tactile
