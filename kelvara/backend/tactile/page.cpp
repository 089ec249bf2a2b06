#include "kelvara/backend/tactile/page.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kelvara/backend/tactile/labels.hpp"
#include "kelvara/backend/tactile/raster_cap.hpp"
#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/measure.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"

namespace kelvara::backend::tactile {

namespace {

constexpr double kMmPerInch = 25.4;
// Sides beyond this are far past any cap; it keeps the rounding defined.
constexpr double kLargestSide = 4.0e18;

std::int64_t round_even(double v) noexcept {
    return static_cast<std::int64_t>(std::nearbyint(std::clamp(v, -kLargestSide, kLargestSide)));
}

std::int64_t floor_int(double v) noexcept {
    return static_cast<std::int64_t>(std::floor(std::clamp(v, -kLargestSide, kLargestSide)));
}

double as_page_measure(const core::Json& value, const char* what, double upper) {
    const std::string not_a_number =
        std::string(what) + " must be a number, got " + core::repr(value);
    std::optional<double> num;
    if (value.is_boolean()) throw core::ValueError(not_a_number);
    if (value.is_number()) {
        num = value.get<double>();
    } else if (value.is_string()) {
        num = core::parse_number_text(value.get_ref<const std::string&>());
    }
    if (!num) throw core::ValueError(not_a_number);
    if (!std::isfinite(*num)) {
        throw core::ValueError(std::string(what) + " must be a finite number, got " +
                               core::format_float(*num));
    }
    if (!(*num >= 0.0 && *num < upper)) {
        throw core::ValueError(std::string(what) + " must be >= 0 and < " +
                               core::format_float(upper) +
                               " (half the page for a margin, the page height for a gap), got " +
                               core::format_float(*num));
    }
    return *num;
}

bool line_is_blank(const std::vector<ir::BrailleCell>& line) noexcept {
    return std::all_of(line.begin(), line.end(),
                       [](const ir::BrailleCell& c) { return c.is_blank(); });
}

// The compositor's stamper is handed cells only; reaching its translator is a defect.
std::vector<ir::BrailleCell> unused_translate(const std::string& /*text*/) {
    throw core::RuntimeError(
        "compose_pages stamps already-translated cells; the LabelStamper's text translator must "
        "never be called");
}

bool has_ink(const ir::TactileRaster& page) {
    const auto& data = page.data();
    return std::any_of(data.begin(), data.end(), [](std::uint8_t v) { return v > 0; });
}

}  // namespace

double resolve_margin_mm(const TactileProfile& profile, const core::JsonValue& margin_mm) {
    if (margin_mm->is_null()) return profile.braille_cell_spacing_mm();
    return as_page_measure(*margin_mm, "margin_mm",
                           std::min(profile.page_width_mm(), profile.page_height_mm()) / 2);
}

double resolve_item_gap_mm(const TactileProfile& profile, const core::JsonValue& item_gap_mm) {
    if (item_gap_mm->is_null()) return profile.braille_line_spacing_mm();
    return as_page_measure(*item_gap_mm, "item_gap_mm", profile.page_height_mm());
}

std::int64_t line_width_cells(const TactileProfile& profile, const core::JsonValue& margin_mm) {
    const double margin = resolve_margin_mm(profile, margin_mm);
    return std::max<std::int64_t>(
        1, floor_int((profile.page_width_mm() - 2 * margin) / profile.braille_cell_spacing_mm()));
}

void blit_max(ir::TactileRaster& dst, const ir::TactileRaster& src, std::int64_t dst_x,
              std::int64_t dst_y, std::int64_t dst_w, std::int64_t dst_h) {
    const std::int64_t sw = src.width();
    const std::int64_t sh = src.height();
    if (sw <= 0 || sh <= 0 || dst_w <= 0 || dst_h <= 0) return;
    const auto& levels = src.data();
    // A flat figure writes nothing; skipping it saves a pass over the box.
    if (std::none_of(levels.begin(), levels.end(), [](std::uint8_t v) { return v > 0; })) return;
    // Integer bounds of the source region for box index t of n (a raster
    // side is at most 2^30, so the products stay inside 64 bits).
    const auto span = [](std::int64_t t, std::int64_t source, std::int64_t n) {
        const std::int64_t lo = t * source / n;
        const std::int64_t hi = std::max(lo + 1, (t + 1) * source / n);
        return std::pair{lo, hi};
    };
    for (std::int64_t ty = 0; ty < dst_h; ++ty) {
        const std::int64_t py = dst_y + ty;
        if (py < 0 || py >= dst.height()) continue;
        const auto [sy0, sy1] = span(ty, sh, dst_h);
        for (std::int64_t tx = 0; tx < dst_w; ++tx) {
            const std::int64_t px = dst_x + tx;
            if (px < 0 || px >= dst.width()) continue;
            const auto [sx0, sx1] = span(tx, sw, dst_w);
            int level = 0;
            for (std::int64_t sy = sy0; sy < sy1 && level < 255; ++sy) {
                for (std::int64_t sx = sx0; sx < sx1; ++sx) {
                    level = std::max<int>(level, levels[static_cast<std::size_t>(sy * sw + sx)]);
                }
            }
            if (level > 0) dst.set_raise(px, py, level);
        }
    }
}

std::vector<ir::TactileRaster> compose_pages(const std::vector<PageItem>& items,
                                             const TactileProfile& profile,
                                             const ComposeOptions& options) {
    double ppm = profile.dpi() / kMmPerInch;
    std::int64_t page_w = std::max<std::int64_t>(1, round_even(profile.page_width_mm() * ppm));
    std::int64_t page_h = std::max<std::int64_t>(1, round_even(profile.page_height_mm() * ppm));
    const ClampedSize size =
        clamp_raster_pixels(page_w, page_h, options.warnings, {.max_pixels = MAX_RASTER_PIXELS});
    page_w = size.width;
    page_h = size.height;
    double eff_dpi = profile.dpi();
    if (size.clamped) {
        ppm = static_cast<double>(page_w) / profile.page_width_mm();
        eff_dpi = ppm * kMmPerInch;
    }
    const std::int64_t margin_px = round_even(resolve_margin_mm(profile, options.margin_mm) * ppm);
    const double gap_px = resolve_item_gap_mm(profile, options.item_gap_mm) * ppm;
    const std::int64_t left = margin_px;
    const std::int64_t top = margin_px;
    const std::int64_t usable_w = std::max<std::int64_t>(1, page_w - 2 * margin_px);
    const std::int64_t usable_bottom = page_h - margin_px;
    const std::int64_t usable_h = std::max<std::int64_t>(1, usable_bottom - top);
    const double line_pitch = std::max(1.0, profile.braille_line_spacing_mm() * ppm);
    const double line_ink_h = 3 * profile.braille_dot_spacing_mm() * ppm;
    const LabelStamper labeler{
        .translate = unused_translate,
        .dot_radius = std::max<std::int64_t>(0, round_even(profile.braille_dot_radius_mm() * ppm)),
        .dot_dx = profile.braille_dot_spacing_mm() * ppm,
        .dot_dy = profile.braille_dot_spacing_mm() * ppm,
        .cell_dx = profile.braille_cell_spacing_mm() * ppm,
    };

    std::vector<ir::TactileRaster> pages;
    ir::TactileRaster* cur = nullptr;
    double y = static_cast<double>(top);
    bool page_has_content = false;
    bool prev_was_figure = false;

    bool truncated = false;
    const std::int64_t page_pixels = page_w * page_h;
    // False, once, when another page would pass the page set's budget; the
    // rest of the document is then left out.
    const auto start_page = [&]() -> bool {
        if (truncated) return false;
        if (!pages.empty() &&
            static_cast<std::int64_t>(pages.size() + 1) > options.max_total_pixels / page_pixels) {
            truncated = true;
            if (options.warnings != nullptr) {
                options.warnings->warn(
                    "GRAPHICS_PAGES_TRUNCATED",
                    "tactile pages stop after " + std::to_string(pages.size()) +
                        " page(s): more would hold over " +
                        std::to_string(options.max_total_pixels) +
                        " pixels at once; split the document and compose it in parts",
                    {.source = std::string("backend.tactile")});
            }
            return false;
        }
        pages.push_back(ir::TactileRaster::blank(page_w, page_h,
                                                 {.dpi = eff_dpi,
                                                  .page_width_mm = profile.page_width_mm(),
                                                  .page_height_mm = profile.page_height_mm()}));
        cur = &pages.back();
        y = static_cast<double>(top);
        page_has_content = false;
        return true;
    };
    const auto place_text = [&](const PageText& text) {
        for (const auto& line : text.lines) {
            if (line_is_blank(line)) {
                // A blank line never opens a page nor starts one.
                if (!page_has_content || y + line_pitch > static_cast<double>(usable_bottom))
                    continue;
                y += line_pitch;
                continue;
            }
            if (page_has_content && y + line_ink_h > static_cast<double>(usable_bottom) &&
                !start_page()) {
                return;
            }
            labeler.stamp_cells(*cur, line, left, round_even(y));
            y += line_pitch;
            page_has_content = true;
        }
    };
    const auto place_figure = [&](const ir::TactileRaster& src) {
        if (src.width() <= 0 || src.height() <= 0) return;
        std::int64_t tgt_w = std::max<std::int64_t>(1, round_even(src.page_width_mm() * ppm));
        std::int64_t tgt_h = std::max<std::int64_t>(1, round_even(src.page_height_mm() * ppm));
        if (tgt_w > usable_w) {
            const double scale = static_cast<double>(usable_w) / static_cast<double>(tgt_w);
            tgt_w = usable_w;
            tgt_h = std::max<std::int64_t>(1, round_even(static_cast<double>(tgt_h) * scale));
        }
        if (tgt_h > usable_h) {
            const double scale = static_cast<double>(usable_h) / static_cast<double>(tgt_h);
            tgt_h = usable_h;
            tgt_w = std::max<std::int64_t>(1, round_even(static_cast<double>(tgt_w) * scale));
        }
        if (page_has_content &&
            y + static_cast<double>(tgt_h) > static_cast<double>(usable_bottom) && !start_page()) {
            return;
        }
        const std::int64_t x0 =
            left + std::max<std::int64_t>(0, floor_int(static_cast<double>(usable_w - tgt_w) / 2));
        blit_max(*cur, src, x0, round_even(y), tgt_w, tgt_h);
        y += static_cast<double>(tgt_h);
        page_has_content = true;
    };

    // `cur` points into `pages`; start_page refreshes it after each push_back.
    for (const auto& item : items) {
        if (truncated) break;
        const bool is_figure = std::holds_alternative<PageFigure>(item);
        if (cur == nullptr) {
            start_page();
        } else if (page_has_content && (is_figure || prev_was_figure)) {
            y += gap_px;
        }
        if (is_figure) {
            place_figure(std::get<PageFigure>(item).raster);
        } else {
            place_text(std::get<PageText>(item));
        }
        prev_was_figure = is_figure;
    }
    std::vector<ir::TactileRaster> inked;
    for (auto& page : pages) {
        if (has_ink(page)) inked.push_back(std::move(page));
    }
    return inked;
}

}  // namespace kelvara::backend::tactile
