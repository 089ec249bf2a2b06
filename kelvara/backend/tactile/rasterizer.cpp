#include "kelvara/backend/tactile/rasterizer.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/backend/tactile/grid_thinning.hpp"
#include "kelvara/backend/tactile/image_element.hpp"
#include "kelvara/backend/tactile/label_placement.hpp"
#include "kelvara/backend/tactile/raster_cap.hpp"
#include "kelvara/backend/tactile/shapes.hpp"
#include "kelvara/backend/tactile/spacing.hpp"
#include "kelvara/backend/tactile/stroke_widths.hpp"
#include "kelvara/backend/tactile/walk.hpp"
#include "kelvara/core/ascii.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/measure.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/style_sheet.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::backend::tactile {

static_assert(MAX_RASTER_PIXELS == MAX_RASTER_PIXELS_CAP,
              "the decoder's pixel ceiling and the raster cap are one number");

namespace {

const core::WarningDetails kDetails{.source = "backend.tactile"};

// How many skipped parts of a style sheet its warning names.
constexpr std::size_t MAX_SKIPPED_NAMED = 3;

// The cap scales a very elongated size down to a short side of 1 while the
// long side stays far above the cap (10^12 x 1 becomes 5477225575 x 1). Such
// a buffer is never allocated: the long side is cut until the area fits.
std::pair<std::int64_t, std::int64_t> fit_area(std::int64_t w, std::int64_t h) {
    if (w > MAX_RASTER_PIXELS / h) w = std::max<std::int64_t>(1, MAX_RASTER_PIXELS / h);
    if (h > MAX_RASTER_PIXELS / w) h = std::max<std::int64_t>(1, MAX_RASTER_PIXELS / w);
    return {w, h};
}

// A physical side of a few units in the 300th decimal place gives an
// effective resolution near the double range, and the profile's metrics in
// pixels with it. Such metrics are held to these bounds (a 1 mm line 256
// pixels wide is over 6000 dpi, beyond any embosser), so that strokes, dot
// probes and label positions stay finite, small and summable.
constexpr std::int64_t kMaxMetricPx = 256;
constexpr double kMaxSpacingPx = 4096.0;

std::int64_t metric_px(double v) { return std::min(round_finite(v), kMaxMetricPx); }
double spacing_px(double v) {
    return std::isfinite(v) ? std::min(v, kMaxSpacingPx) : kMaxSpacingPx;
}

// Whether a <text> element lies where the walk reaches it (through
// containers only), so that labels will be placed.
bool has_text_element(const core::Element& root) {
    bool found = false;
    for_each_element(root, 0, [&](const core::Element& child, int) -> std::optional<int> {
        if (child.tag == "text") found = true;
        if (found || !is_container(child.tag)) return std::nullopt;
        return 0;
    });
    return found;
}

std::int64_t pixel_side(double mm, double dpi) {
    return std::max<std::int64_t>(1, round_finite((mm * dpi) / MM_PER_INCH));
}

}  // namespace

double finite_positive(double value, double fallback) {
    return (std::isfinite(value) && value > 0.0) ? value : fallback;
}

std::optional<ViewBox> parse_view_box(const core::Element& root) {
    const std::string* text = root.get("viewBox");
    if (text == nullptr || text->empty()) return std::nullopt;
    std::string spaced = *text;
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    const std::vector<std::string> tokens = split_white_space(spaced);
    if (tokens.size() != 4) return std::nullopt;
    double v[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const auto number = core::parse_number_text(tokens[i]);
        if (!number || !std::isfinite(*number)) return std::nullopt;
        v[i] = *number;
    }
    if (v[2] <= 0.0 || v[3] <= 0.0) return std::nullopt;
    return ViewBox{v[0], v[1], v[2], v[3]};
}

std::optional<double> length_to_mm(const std::string* text) {
    if (text == nullptr) return std::nullopt;
    std::u32string cps = core::to_u32(core::strip_white_space(*text), core::OnInvalidUtf8::replace);
    for (char32_t& cp : cps) cp = static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
    if (cps.empty() || cps.back() == U'%') return std::nullopt;
    std::size_t split = cps.size();
    while (split > 0 && u_isalpha(static_cast<UChar32>(cps[split - 1]))) --split;
    if (split == cps.size()) return std::nullopt;
    const std::string unit = core::to_utf8(std::u32string_view(cps).substr(split));
    const double* factor = nullptr;
    for (const auto& [name, mm] : UNIT_MM) {
        if (name == unit) factor = &mm;
    }
    if (factor == nullptr) return std::nullopt;
    const auto head =
        core::parse_number_text(core::to_utf8(std::u32string_view(cps).substr(0, split)));
    if (!head) return std::nullopt;
    const double mm = *head * *factor;
    if (!std::isfinite(mm)) return std::nullopt;
    return mm;
}

namespace {

// A drawing more than MAX_RAISED_FRACTION raised reads as one block, as a
// picture does: a screen icon drawn at its screen size, an engraving whose
// lines run together. Said, not mended: only the author can enlarge the
// figure or leave detail out.
void warn_mostly_raised(const ir::TactileRaster& raster, core::WarningCollector* warnings) {
    const double area = static_cast<double>(raster.width()) * static_cast<double>(raster.height());
    if (warnings == nullptr || !(area > 0.0)) return;
    const double share = static_cast<double>(raster.raised_count()) / area;
    if (share <= MAX_RAISED_FRACTION) return;
    warnings->warn("GRAPHICS_MOSTLY_RAISED",
                   std::to_string(static_cast<int>(std::lround(share * 100.0))) +
                       "% of the figure is raised, more than half: it reads as one block; draw "
                       "it larger or with fewer fills and details",
                   kDetails);
}

// A figure larger than the page is reduced to fit it rather than cut off
// at the page's edge (BANA Guidelines and Standards for Tactile Graphics:
// reduce a graphic only so far as its features stay distinct, else divide
// it or leave detail out). The lines and braille keep their touch sizes,
// so the detail of a much reduced figure runs together: said, with the
// share, since only the author can divide the figure. A figure over the
// page by a rounding of its size (LibreOffice writes a PDF's A4 page as
// 210.05 mm) is reduced by less than the whole percent the warning gives:
// its detail cannot run together, and "reduced to 100%" would say nothing
// true, so it is not warned.
void warn_reduced(double scale, std::pair<double, double> fit, core::WarningCollector* warnings) {
    if (warnings == nullptr) return;
    const auto mm = [](double v) { return std::to_string(std::lround(v)); };
    const long percent = std::max(1L, std::lround(scale * 100.0));
    if (percent >= 100) return;
    warnings->warn("GRAPHICS_FIGURE_REDUCED",
                   "the figure is larger than the page's " + mm(fit.first) + " x " +
                       mm(fit.second) + " mm and was drawn at " + std::to_string(percent) +
                       "% of its size, lines and braille at their touch sizes; where its detail "
                       "runs together, divide the figure or leave detail out",
                   kDetails);
}

// A figure that sets a viewBox but no width or height of its own (pygal,
// Octave, gnuplot's svg terminal in some versions) has no size: SVG draws
// it at the size of the space it is given (width and height default to
// 100%). Fitted to the page, it was not "reduced from its size", so the
// warning says what was done instead: it was drawn as large as the page
// holds it.
void warn_fitted(std::pair<double, double> fit, core::WarningCollector* warnings) {
    if (warnings == nullptr) return;
    const auto mm = [](double v) { return std::to_string(std::lround(v)); };
    warnings->warn("GRAPHICS_FIGURE_FITTED_TO_PAGE",
                   "the figure sets no width or height, only a viewBox, so it has no size of its "
                   "own and was drawn as large as the page's " +
                       mm(fit.first) + " x " + mm(fit.second) +
                       " mm holds it, lines and braille at their touch sizes; where its detail "
                       "runs together, divide the figure or leave detail out",
                   kDetails);
}

// Without a viewBox the root's width and height give the figure's user
// space in their own unit (a width of 100mm is 100 units wide), as the
// drawings written for this engine rely on; SVG reads those units as px,
// and a drawing made in px that way (older Inkscape writes a width in mm
// and no viewBox) runs past the figure's edge. Nothing past the edge is drawn: said, not
// guessed at, since a drawing may also place things off its page.
// A length with an absolute unit that is not px: there the engine's user
// space and SVG's differ.
bool in_other_unit_than_px(const std::string* text) {
    if (!length_to_mm(text)) return false;
    const std::string_view trimmed = core::strip_white_space(*text);
    return !(trimmed.size() >= 2 &&
             core::ascii_equals_folded(trimmed.substr(trimmed.size() - 2), std::string_view("px")));
}

void warn_past_edge(std::int64_t outlines, bool units_from_size, core::WarningCollector* warnings) {
    if (warnings == nullptr || outlines <= 0 || !units_from_size) return;
    warnings->warn("GRAPHICS_DRAWN_PAST_EDGE",
                   std::to_string(outlines) +
                       " outline(s) run past the figure's edge and are cut off there; the "
                       "drawing has no viewBox, so its coordinates are read in the unit of its "
                       "width and height: if it was drawn in px, give it a viewBox",
                   kDetails);
}

// Strokes set apart in print that raise as one block are never fused
// silently: the reader would take a comb of impulses for one filled area.
void warn_run_together(std::int64_t strokes, double gap_mm, core::WarningCollector* warnings) {
    if (warnings == nullptr || strokes <= 0) return;
    warnings->warn("GRAPHICS_LINES_RUN_TOGETHER",
                   std::to_string(strokes) +
                       " parallel line(s) drawn side by side lie closer than the " +
                       core::format_float(gap_mm) +
                       " mm a finger needs between lines and are raised as one block; draw "
                       "fewer of them, spread them further apart or show them as an area",
                   kDetails);
}

std::optional<double> user_units_to_mm(const std::string* text) {
    if (text == nullptr) return std::nullopt;
    const auto number = core::parse_number_text(std::string(core::strip_white_space(*text)));
    if (!number) return std::nullopt;
    for (const auto& [name, mm] : UNIT_MM) {
        if (name == "px") {
            const double v = *number * mm;
            if (std::isfinite(v)) return v;
        }
    }
    return std::nullopt;
}

// Whether the root's size comes from its viewBox alone: neither its width
// nor its height gives a length (absent, or a percentage of the space it
// is given), so the viewBox's units stand for the size.
bool sized_by_view_box_alone(const core::Element& root) {
    if (!parse_view_box(root)) return false;
    const auto no_length = [](const std::string* text) {
        return !length_to_mm(text) && !user_units_to_mm(text);
    };
    return no_length(root.get("width")) && no_length(root.get("height"));
}

}  // namespace

Geometry resolve_geometry(const core::Element& root, const TactileProfile& profile,
                          core::WarningCollector* warnings) {
    const std::optional<ViewBox> vb = parse_view_box(root);
    std::optional<double> w_mm = length_to_mm(root.get("width"));
    std::optional<double> h_mm = length_to_mm(root.get("height"));
    if (vb) {
        // Beside a viewBox a bare number is a length in user units, which
        // are px (SVG 1.1 §7.10), not a size to be ignored.
        if (!w_mm) w_mm = user_units_to_mm(root.get("width"));
        if (!h_mm) h_mm = user_units_to_mm(root.get("height"));
    }
    Geometry g;
    if (vb) {
        g.minx = vb->minx;
        g.miny = vb->miny;
        g.logw = vb->width;
        g.logh = vb->height;
        if (w_mm && !h_mm) {
            h_mm = (*w_mm * g.logh) / g.logw;
        } else if (!w_mm && h_mm) {
            w_mm = (*h_mm * g.logw) / g.logh;
        }
    } else {
        const double wu = parse_float(root.get("width"), 0.0);
        const double hu = parse_float(root.get("height"), 0.0);
        if (wu > 0.0 && hu > 0.0) {
            g.logw = wu;
            g.logh = hu;
        } else {
            if (warnings != nullptr) {
                warnings->warn("GRAPHICS_NO_GEOMETRY",
                               "SVG has no viewBox or width/height; using profile page size",
                               kDetails);
            }
            g.logw = profile.page_width_mm();
            g.logh = profile.page_height_mm();
        }
        if (warnings != nullptr && w_mm.has_value() != h_mm.has_value()) {
            warnings->warn("GRAPHICS_PARTIAL_PHYSICAL_SIZE",
                           "only one of width/height carries a physical unit and there is no "
                           "viewBox to derive the other side; the missing side falls back to user "
                           "units as millimetres",
                           kDetails);
        }
    }
    g.phys_w_mm = w_mm.value_or(g.logw);
    g.phys_h_mm = h_mm.value_or(g.logh);
    g.logw = finite_positive(g.logw, finite_positive(g.phys_w_mm, 1.0));
    g.logh = finite_positive(g.logh, finite_positive(g.phys_h_mm, 1.0));
    g.phys_w_mm = finite_positive(g.phys_w_mm, g.logw);
    g.phys_h_mm = finite_positive(g.phys_h_mm, g.logh);
    return g;
}

namespace {

// What a <pattern> paints, its id and the drawing's element numbers left
// out: the tags, attributes and texts of it and everything inside it.
std::string pattern_content(const core::Element& pattern) {
    std::string out;
    // Each node, then a closing mark once its children are written.
    std::vector<std::pair<const core::Element*, bool>> stack{{&pattern, false}};
    while (!stack.empty()) {
        const auto [node, closing] = stack.back();
        stack.pop_back();
        if (closing) {
            out += ')';
            continue;
        }
        out += '(' + node->tag;
        for (const core::XmlAttribute& a : node->attributes) {
            if (a.name == "id" || a.name == "data-bk-gid") continue;
            out += ' ' + a.name + '=' + a.value;
        }
        if (node->text) out += '|' + *node->text;
        stack.emplace_back(node, true);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
            if (it->get() != nullptr) stack.emplace_back(it->get(), false);
        }
    }
    return out;
}

// A drawing whose <pattern>s repeat one another, or paint nothing, read
// through a copy in which every url(#id) of a fill names the first pattern
// of its content, or is none where the pattern is empty: gnuplot writes a
// pattern of its own for every polygon it fills, so each area of one
// series would take a texture of its own and the key's samples match none
// of them, and its empty pattern (the first of its fill patterns) leaves
// the area white in print. Null where no pattern repeats or is empty.
core::ElementPtr with_patterns_merged(const core::Element& root) {
    std::map<std::string, std::string> first_of;  // content -> id
    std::map<std::string, std::string> as;        // id -> fill it is read as
    std::vector<const core::Element*> stack{&root};
    while (!stack.empty()) {
        const core::Element* node = stack.back();
        stack.pop_back();
        if (!node->is_element()) continue;
        if (node->tag == "pattern") {
            const std::string* id = node->get("id");
            if (id == nullptr || id->empty()) continue;
            const bool empty = node->get("href") == nullptr &&
                               node->get("{http://www.w3.org/1999/xlink}href") == nullptr &&
                               std::none_of(node->children.begin(), node->children.end(),
                                            [](const core::ElementChild& c) {
                                                return c.get() != nullptr && c->is_element();
                                            });
            if (empty) {
                as[*id] = "none";
            } else {
                const auto [it, added] = first_of.emplace(pattern_content(*node), *id);
                if (!added) as[*id] = "url(#" + it->second + ")";
            }
            continue;
        }
        for (const auto& child : node->children) {
            if (child.get() != nullptr) stack.push_back(child.get());
        }
    }
    if (as.empty()) return nullptr;
    core::ElementPtr copy = core::deep_copy(root);
    std::vector<core::Element*> todo{copy.get()};
    while (!todo.empty()) {
        core::Element* node = todo.back();
        todo.pop_back();
        if (!node->is_element()) continue;
        for (core::XmlAttribute& a : node->attributes) {
            if (a.name != "fill" && a.name != "style") continue;
            // Each url(#id) in it looked up once, however many patterns.
            std::string out;
            std::size_t from = 0;
            for (std::size_t at = a.value.find("url(#"); at != std::string::npos;
                 at = a.value.find("url(#", from)) {
                const std::size_t close = a.value.find(')', at);
                if (close == std::string::npos) break;
                const auto it = as.find(a.value.substr(at + 5, close - at - 5));
                out.append(a.value, from, at - from);
                if (it != as.end()) {
                    out += it->second;
                } else {
                    out.append(a.value, at, close + 1 - at);
                }
                from = close + 1;
            }
            if (from > 0) a.value = out + a.value.substr(from);
        }
        for (auto& child : node->children) {
            if (child.get() != nullptr) todo.push_back(child.get());
        }
    }
    return copy;
}

}  // namespace

ir::TactileRaster rasterize(const core::Element& drawing, const TactileProfile& profile,
                            core::WarningCollector* warnings, const RasterizeOptions& options) {
    // A drawing styled by a <style> sheet is read through a copy with the
    // sheet cascaded into its style attributes (SVG 1.1 §6.4); any other
    // drawing is read as it is.
    const core::StyledTree styled = core::apply_style_sheets(drawing);
    const core::Element& sheet_root = styled.tree ? *styled.tree : drawing;
    const core::ElementPtr merged = core::tree_depth_exceeds(sheet_root, MAX_TREE_DEPTH)
                                        ? nullptr
                                        : with_patterns_merged(sheet_root);
    const core::Element& svg_root = merged ? *merged : sheet_root;
    if (!styled.skipped.empty() && warnings != nullptr) {
        // The first few by name: a chart library's sheet repeats its
        // chart's id in every selector.
        std::string what;
        const std::size_t named = std::min(styled.skipped.size(), MAX_SKIPPED_NAMED);
        for (std::size_t i = 0; i < named; ++i) {
            what += (i == 0 ? "" : ", ") + styled.skipped[i];
        }
        if (styled.skipped.size() > named) {
            what += " and " + std::to_string(styled.skipped.size() - named) + " more";
        }
        warnings->warn("GRAPHICS_UNSUPPORTED_ELEMENT", "style sheet: skipped " + what, kDetails);
    }
    if (const std::string* marker = svg_root.get("data-bk-error");
        marker != nullptr && warnings != nullptr) {
        warnings->error("GRAPHICS_SOFT_FAIL", "graphic could not be parsed: " + *marker, kDetails);
    }
    const bool too_deep = core::tree_depth_exceeds(svg_root, MAX_TREE_DEPTH);
    if (too_deep && warnings != nullptr) {
        warnings->error("GRAPHICS_SOFT_FAIL",
                        "drawing nested deeper than " + std::to_string(MAX_TREE_DEPTH) +
                            " levels; not rendered",
                        kDetails);
    }
    Geometry g = resolve_geometry(svg_root, profile, warnings);
    // The size of the page the figure is fitted to, if any: a key below the
    // figure, or a label past its edge, may grow its page only so far.
    std::optional<double> page_height_mm;
    std::optional<double> page_width_mm;
    if (options.fit_within_mm && options.fit_within_mm->first > 0.0 &&
        options.fit_within_mm->second > 0.0) {
        const auto scale_into = [&](std::pair<double, double> box) {
            return std::min({1.0, box.first / g.phys_w_mm, box.second / g.phys_h_mm});
        };
        std::pair<double, double> fit = *options.fit_within_mm;
        double s = scale_into(fit);
        if (const std::pair<double, double> turned{fit.second, fit.first};
            options.fit_turned && scale_into(turned) > s) {
            fit = turned;
            s = scale_into(turned);
        }
        page_height_mm = fit.second;
        page_width_mm = fit.first;
        if (std::isfinite(s) && s > 0.0 && s < 1.0) {
            g.phys_w_mm = finite_positive(g.phys_w_mm * s, g.phys_w_mm);
            g.phys_h_mm = finite_positive(g.phys_h_mm * s, g.phys_h_mm);
            if (sized_by_view_box_alone(svg_root)) {
                warn_fitted(fit, warnings);
            } else {
                warn_reduced(s, fit, warnings);
            }
        }
    }

    const ClampedSize capped = clamp_raster_pixels(pixel_side(g.phys_w_mm, profile.dpi()),
                                                   pixel_side(g.phys_h_mm, profile.dpi()), warnings,
                                                   {.max_pixels = MAX_RASTER_PIXELS});
    const auto [px_w, px_h] = fit_area(capped.width, capped.height);
    const double pw = static_cast<double>(px_w);
    const double ph = static_cast<double>(px_h);
    const double eff_dpi = finite_positive(
        ((pw * MM_PER_INCH) / g.phys_w_mm + (ph * MM_PER_INCH) / g.phys_h_mm) / 2.0, profile.dpi());

    ir::TactileRaster raster = ir::TactileRaster::blank(
        px_w, px_h, {.dpi = eff_dpi, .page_width_mm = g.phys_w_mm, .page_height_mm = g.phys_h_mm});
    if (options.record_provenance) raster.enable_provenance();

    const double ppm = eff_dpi / MM_PER_INCH;
    State st;
    st.minx = g.minx;
    st.miny = g.miny;
    st.sx = pw / g.logw;
    st.sy = ph / g.logh;
    st.min_line_px = (profile.min_line_width_mm() * eff_dpi) / MM_PER_INCH;
    st.min_radius = std::max<std::int64_t>(0, metric_px(st.min_line_px / 2.0));
    // The root's viewBox goes into the page by its preserveAspectRatio (SVG
    // 1.1 §7.8): one scale for both axes unless it says none, so that a
    // circle stays round where the box and the page differ in shape. Sides
    // already in the box's proportions keep the per-axis scale they have.
    if (const std::optional<ViewBox> vb = parse_view_box(svg_root); vb) {
        const double box_ratio = g.logw / g.logh;
        const double page_ratio = g.phys_w_mm / g.phys_h_mm;
        if (std::abs(box_ratio - page_ratio) > 1e-9 * std::max(box_ratio, page_ratio)) {
            const std::string* ratio = svg_root.get("preserveAspectRatio");
            const Affine view = aspect_ratio_mapping(
                ratio != nullptr ? std::optional<std::string_view>(*ratio) : std::nullopt, g.minx,
                g.miny, g.logw, g.logh, pw, ph);
            if (std::isfinite(view.a) && std::isfinite(view.d) && view.a > 0.0 && view.d > 0.0 &&
                std::isfinite(view.e) && std::isfinite(view.f)) {
                st.sx = view.a;
                st.sy = view.d;
                st.minx = -view.e / view.a;
                st.miny = -view.f / view.d;
            }
        }
    }
    st.scale = (st.sx + st.sy) / 2.0;
    st.level = 255;
    st.warnings = warnings;
    if (options.label_translator) {
        st.labeler = std::make_shared<const LabelStamper>(LabelStamper{
            .translate = options.label_translator,
            .translate_power = options.power_translator,
            .dot_radius =
                std::max<std::int64_t>(0, metric_px(profile.braille_dot_radius_mm() * ppm)),
            .dot_dx = spacing_px(profile.braille_dot_spacing_mm() * ppm),
            .dot_dy = spacing_px(profile.braille_dot_spacing_mm() * ppm),
            .cell_dx = spacing_px(profile.braille_cell_spacing_mm() * ppm),
        });
    }
    st.tex_thickness = std::max<std::int64_t>(1, metric_px(profile.min_line_width_mm() * ppm));
    st.tex_spacing = st.tex_thickness +
                     std::max<std::int64_t>(1, metric_px(profile.min_feature_spacing_mm() * ppm));
    st.solid_symbol_px = SOLID_SYMBOL_PERIODS * static_cast<double>(st.tex_spacing);
    st.asset_limits = options.limits;
    st.budget->remaining = options.record_provenance
                               ? std::min(options.draw_budget, DRAW_BUDGET_PIXELS_PROVENANCE)
                               : options.draw_budget;
    if (st.budget->remaining < options.draw_budget) st.budget->reads = options.draw_budget;
    const std::int64_t feature_px =
        std::max<std::int64_t>(1, metric_px(profile.min_feature_spacing_mm() * ppm));
    st.dash_min_px = spacing_px(DASH_MIN_MM * ppm);
    st.dash_gap_px = static_cast<double>(feature_px);
    st.has_text = has_text_element(svg_root);
    if ((options.label_translator && st.has_text) || has_covering_fill(svg_root)) {
        st.line_layer = std::make_shared<ir::TactileRaster>(ir::TactileRaster::blank(
            px_w, px_h,
            {.dpi = eff_dpi, .page_width_mm = g.phys_w_mm, .page_height_mm = g.phys_h_mm}));
    }
    if (!too_deep) {
        const double min_half =
            std::min(((profile.min_line_width_mm() * eff_dpi) / MM_PER_INCH) / 2.0,
                     static_cast<double>(kMaxMetricPx));
        st.use_targets = index_use_targets(svg_root);
        // Strokes that set no width are one user unit wide, as SVG has it,
        // and are classed with the others by that width: an outline left at
        // the default stays as thin beside a thick line as it is in print.
        auto area_fills = std::make_shared<std::set<std::string, std::less<>>>();
        std::vector<double> light;
        std::vector<std::pair<StraightLine, double>> light_lines;
        std::vector<double> halves = collect_half_widths(svg_root, st, UNSET_HALF_WIDTH,
                                                         area_fills.get(), &light, &light_lines);
        st.area_fills = std::move(area_fills);
        st.painted_shapes = halves.size() + light.size();
        st.widths = std::make_shared<const StrokeWidths>(std::move(halves), std::move(light),
                                                         min_half, st.min_radius, ppm);
        if (st.widths->has_light_class()) {
            // Grid lines are told apart when the paper between their raised
            // edges is the profile's least spacing.
            std::vector<StraightLine> grid;
            double least_gap = 0.0;
            for (const auto& [line, half] : light_lines) {
                if (!st.widths->in_light_class(half, true)) continue;
                grid.push_back(line);
                least_gap = std::max(least_gap, raised_px(st.widths->radius_for(half, true)) +
                                                    static_cast<double>(feature_px));
            }
            auto crowded = crowded_grid_lines(grid, least_gap);
            if (!crowded.empty()) {
                st.thinned_grid = std::make_shared<const std::set<GridLineKey>>(std::move(crowded));
            }
        }
        if (st.line_layer && st.widths->has_light_class()) {
            st.grid_layer = std::make_shared<ir::TactileRaster>(ir::TactileRaster::blank(
                px_w, px_h,
                {.dpi = eff_dpi, .page_width_mm = g.phys_w_mm, .page_height_mm = g.phys_h_mm}));
        }
        walk(svg_root, raster, st, UNSET_HALF_WIDTH, std::nullopt);
    }

    warn_past_edge(*st.past_edge,
                   !parse_view_box(svg_root) && in_other_unit_than_px(svg_root.get("width")) &&
                       in_other_unit_than_px(svg_root.get("height")),
                   warnings);
    warn_run_together(*st.run_together, profile.min_feature_spacing_mm(), warnings);
    if (warnings != nullptr && *st.grid_left_out > 0) {
        warnings->warn("GRAPHICS_GRID_LINES_THINNED",
                       std::to_string(*st.grid_left_out) +
                           " grid line(s) crowded between two others with less than " +
                           core::format_float(profile.min_feature_spacing_mm()) +
                           " mm of paper between them, as a logarithmic scale's minor lines "
                           "crowd toward the next decade, were left out, so that the grid lines "
                           "kept and the lines drawn over them can be told apart",
                       {.source = "backend.tactile"});
    }
    if (warnings != nullptr && *st.colour_meshes > 0) {
        warnings->warn("GRAPHICS_COLOUR_SCALE_AREA",
                       std::to_string(*st.colour_meshes) +
                           " area(s) drawn as many small cells shaded along a colour scale (a "
                           "colour map or a colour bar) are raised in one texture each, not as "
                           "one solid block: the shades and the values they stand for cannot be "
                           "felt, so give them as contour lines, a few textured bands with a key, "
                           "or numbers",
                       {.source = "backend.tactile"});
    }
    check_spacing(*st.boxes, static_cast<double>(feature_px), profile.min_feature_spacing_mm(), ppm,
                  warnings);
    // The drawing's own share, before labels clear their boxes.
    warn_mostly_raised(raster, warnings);
    const double clear_px =
        spacing_px(std::max(LABEL_CLEAR_SPACE_MM, profile.min_feature_spacing_mm()) * ppm);
    // The whole dots of a side of the fitted page, if any.
    const auto page_px = [&](std::optional<double> mm) -> std::optional<std::int64_t> {
        if (!mm) return std::nullopt;
        const double dots = std::floor(*mm * ppm);
        return std::isfinite(dots) ? std::max<std::int64_t>(0, round_finite(dots)) : 0;
    };
    const std::optional<std::int64_t> max_height_px = page_px(page_height_mm);
    const std::optional<std::int64_t> max_width_px = page_px(page_width_mm);
    place_labels(*st.labels, raster, static_cast<double>(feature_px), warnings, clear_px,
                 st.line_layer.get(), st.grid_layer.get(), max_height_px, options.key_heading,
                 max_width_px);
    return raster;
}

}  // namespace kelvara::backend::tactile
