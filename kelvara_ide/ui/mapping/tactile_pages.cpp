#include "kelvara_ide/ui/mapping/tactile_pages.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>

#include "kelvara/core/json.hpp"
#include "kelvara_ide/ui/mapping/compact_braille.hpp"

namespace kelvara_ide::ui::mapping {

namespace {

using kelvara::backend::tactile::TactileProfile;
using kelvara::core::Json;
using kelvara::ir::ByteGrid;
using kelvara::ir::TactileRaster;

constexpr std::uint8_t RAISED = 255;
constexpr double MM_PER_INCH = 25.4;

// Column and row of dot d (1..8) inside its cell.
constexpr int DOT_COLUMN[8] = {0, 0, 0, 1, 1, 1, 0, 1};
constexpr int DOT_ROW[8] = {0, 1, 2, 0, 1, 2, 3, 3};

struct Geometry {
    double px_per_mm = 0.0;
    std::int64_t width_px = 0;
    std::int64_t height_px = 0;
    double margin_mm = 0.0;
    std::size_t cells_per_line = 1;
    std::size_t lines_per_page = 1;
};

Geometry geometry_of(const TactileProfile& profile) {
    Geometry g;
    g.px_per_mm = profile.dpi() / MM_PER_INCH;
    g.width_px = std::max<std::int64_t>(1, std::llround(profile.page_width_mm() * g.px_per_mm));
    g.height_px = std::max<std::int64_t>(1, std::llround(profile.page_height_mm() * g.px_per_mm));
    g.margin_mm = profile.braille_cell_spacing_mm();
    const double usable_w = profile.page_width_mm() - 2 * g.margin_mm;
    const double usable_h = profile.page_height_mm() - 2 * g.margin_mm;
    g.cells_per_line = static_cast<std::size_t>(
        std::max(1.0, std::floor(usable_w / profile.braille_cell_spacing_mm())));
    g.lines_per_page = static_cast<std::size_t>(
        std::max(1.0, std::floor(usable_h / profile.braille_line_spacing_mm())));
    return g;
}

// One braille line of a page: cells, or a figure spanning `lines` lines.
struct Line {
    std::vector<std::uint8_t> dots;
    const TactileRaster* figure = nullptr;
    std::size_t lines = 1;
};

// The block's cells broken into lines of at most `width` cells, after the
// last blank cell of a line when there is one.
void wrap_cells(const std::vector<std::uint8_t>& dots, std::size_t width, std::vector<Line>& out) {
    std::size_t start = 0;
    while (start < dots.size()) {
        std::size_t end = std::min(dots.size(), start + width);
        if (end < dots.size()) {
            for (std::size_t i = end; i > start + 1; --i) {
                if (dots[i - 1] == 0) {
                    end = i;
                    break;
                }
            }
        }
        out.push_back({.dots = {dots.begin() + static_cast<std::ptrdiff_t>(start),
                                dots.begin() + static_cast<std::ptrdiff_t>(end)}});
        start = end;
    }
}

void raise_disc(ByteGrid& grid, const Geometry& g, double cx_mm, double cy_mm, double r_mm) {
    const double cx = cx_mm * g.px_per_mm;
    const double cy = cy_mm * g.px_per_mm;
    const double r = std::max(0.5, r_mm * g.px_per_mm);
    const auto x0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(cx - r)));
    const auto x1 =
        std::min<std::int64_t>(g.width_px - 1, static_cast<std::int64_t>(std::ceil(cx + r)));
    const auto y0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(cy - r)));
    const auto y1 =
        std::min<std::int64_t>(g.height_px - 1, static_cast<std::int64_t>(std::ceil(cy + r)));
    for (std::int64_t y = y0; y <= y1; ++y) {
        for (std::int64_t x = x0; x <= x1; ++x) {
            const double dx = static_cast<double>(x) + 0.5 - cx;
            const double dy = static_cast<double>(y) + 0.5 - cy;
            if (dx * dx + dy * dy <= r * r)
                grid[static_cast<std::size_t>(y * g.width_px + x)] = RAISED;
        }
    }
}

// The figure's size on the page in millimetres, scaled down to `max_w_mm`.
std::pair<double, double> figure_size_mm(const TactileRaster& figure, double max_w_mm) {
    const double w = figure.page_width_mm();
    const double h = figure.page_height_mm();
    const double scale = w > max_w_mm ? max_w_mm / w : 1.0;
    return {w * scale, h * scale};
}

void draw_figure(ByteGrid& grid, const Geometry& g, const TactileRaster& figure, double left_mm,
                 double top_mm, double w_mm, double h_mm) {
    const auto w_px = static_cast<std::int64_t>(std::llround(w_mm * g.px_per_mm));
    const auto h_px = static_cast<std::int64_t>(std::llround(h_mm * g.px_per_mm));
    if (w_px <= 0 || h_px <= 0 || figure.width() <= 0 || figure.height() <= 0) return;
    const auto left = static_cast<std::int64_t>(std::llround(left_mm * g.px_per_mm));
    const auto top = static_cast<std::int64_t>(std::llround(top_mm * g.px_per_mm));
    const ByteGrid& source = figure.data();
    for (std::int64_t y = 0; y < h_px && top + y < g.height_px; ++y) {
        const std::int64_t sy = y * figure.height() / h_px;
        for (std::int64_t x = 0; x < w_px && left + x < g.width_px; ++x) {
            const std::int64_t sx = x * figure.width() / w_px;
            const std::uint8_t level = source[static_cast<std::size_t>(sy * figure.width() + sx)];
            auto& target = grid[static_cast<std::size_t>((top + y) * g.width_px + left + x)];
            target = std::max(target, level);
        }
    }
}

}  // namespace

std::vector<TactileRaster> compose_tactile_pages(const CompactBrailleLayout& layout,
                                                 const std::string& profile_id) {
    return compose_tactile_pages(layout,
                                 kelvara::backend::tactile::load_tactile_profile(profile_id));
}

std::vector<TactileRaster> compose_tactile_pages(const CompactBrailleLayout& layout,
                                                 const TactileProfile& profile) {
    const Geometry g = geometry_of(profile);
    const double usable_w_mm = profile.page_width_mm() - 2 * g.margin_mm;
    std::vector<Line> lines;
    bool inked = false;
    for (const CompactBlockPtr& block : layout.blocks) {
        if (!block) continue;
        if (block->raster) {
            inked = true;
            const auto [w_mm, h_mm] = figure_size_mm(*block->raster, usable_w_mm);
            (void)w_mm;
            const auto span = static_cast<std::size_t>(
                std::max(1.0, std::ceil(h_mm / profile.braille_line_spacing_mm())));
            lines.push_back({.dots = {},
                             .figure = block->raster.get(),
                             .lines = std::min(span, g.lines_per_page)});
            continue;
        }
        inked = inked || std::any_of(block->dots.begin(), block->dots.end(),
                                     [](std::uint8_t mask) { return mask != 0; });
        wrap_cells(block->dots, g.cells_per_line, lines);
    }
    if (!inked) return {};

    // Lines to pages: a figure that does not fit the rest of a page starts
    // the next one.
    std::vector<std::vector<const Line*>> pages(1);
    std::size_t used = 0;
    for (const Line& line : lines) {
        if (used + line.lines > g.lines_per_page && used > 0) {
            pages.emplace_back();
            used = 0;
        }
        pages.back().push_back(&line);
        used += line.lines;
    }

    std::vector<TactileRaster> out;
    out.reserve(pages.size());
    const double r = profile.braille_dot_radius_mm();
    for (const auto& page : pages) {
        auto grid =
            std::make_shared<ByteGrid>(static_cast<std::size_t>(g.width_px * g.height_px), 0);
        double top = g.margin_mm;
        for (const Line* line : page) {
            if (line->figure != nullptr) {
                const auto [w_mm, h_mm] = figure_size_mm(*line->figure, usable_w_mm);
                const double room =
                    static_cast<double>(line->lines) * profile.braille_line_spacing_mm();
                draw_figure(*grid, g, *line->figure, g.margin_mm, top, w_mm, std::min(h_mm, room));
            } else {
                for (std::size_t c = 0; c < line->dots.size(); ++c) {
                    const double left =
                        g.margin_mm + static_cast<double>(c) * profile.braille_cell_spacing_mm();
                    for (int d = 0; d < 8; ++d) {
                        if ((line->dots[c] & (1U << d)) == 0) continue;
                        raise_disc(*grid, g,
                                   left + r + DOT_COLUMN[d] * profile.braille_dot_spacing_mm(),
                                   top + r + DOT_ROW[d] * profile.braille_dot_spacing_mm(), r);
                    }
                }
            }
            top += static_cast<double>(line->lines) * profile.braille_line_spacing_mm();
        }
        out.emplace_back(Json(g.width_px), Json(g.height_px), Json(profile.dpi()),
                         Json(profile.page_width_mm()), Json(profile.page_height_mm()), grid);
    }
    return out;
}

}  // namespace kelvara_ide::ui::mapping
