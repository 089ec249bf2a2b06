#include "kelvara/backend/tactile/walk.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "kelvara/backend/tactile/image_element.hpp"
#include "kelvara/backend/tactile/markers.hpp"
#include "kelvara/backend/tactile/path.hpp"
#include "kelvara/backend/tactile/shapes.hpp"
#include "kelvara/backend/tactile/spacing.hpp"
#include "kelvara/core/ascii.hpp"
#include "kelvara/core/chars.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/measure.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::backend::tactile {

namespace {

constexpr std::string_view kSource = "backend.tactile";
constexpr double kDeviceLimit = 1152921504606846976.0;  // 2^60

constexpr std::array<std::string_view, 4> kContainers{"g", "a", "svg", "switch"};
// A <marker> draws only where a shape places it.
constexpr std::array<std::string_view, 6> kNonDrawing{"metadata", "defs",  "desc",
                                                      "style",    "title", "marker"};

struct DispatchEntry {
    std::string_view tag;
    Handler handler;
};
constexpr std::array<DispatchEntry, 8> kDispatch{{
    {"line", &h_line},
    {"rect", &h_rect},
    {"circle", &h_circle},
    {"ellipse", &h_ellipse},
    {"polyline", &h_polyline},
    {"polygon", &h_polygon},
    {"path", &h_path},
    {"image", &h_image},
}};

std::u32string code_points(std::string_view text) {
    return core::to_u32(text, core::OnInvalidUtf8::replace);
}

std::string lower(std::string_view text) {
    std::string out;
    for (const char32_t cp : code_points(text)) {
        core::append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))));
    }
    return out;
}

// The value of `name` in a style attribute's declarations ("a: b; c: d"),
// trimmed and lower-cased (unless `keep_case`: an id in it is not folded);
// absent when it declares none.
// Calls `each(name, value)` for a style attribute's declarations in order,
// the name trimmed and lower-cased, the value as written.
template <typename Each>
void for_each_style_declaration(const core::Element& elem, Each&& each) {
    const std::string* style = elem.get("style");
    if (style == nullptr) return;
    std::string_view rest(*style);
    while (!rest.empty()) {
        const std::size_t semi = rest.find(';');
        const std::string_view decl = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        const std::size_t colon = decl.find(':');
        if (colon == std::string_view::npos) continue;
        each(lower(core::strip_white_space(decl.substr(0, colon))), decl.substr(colon + 1));
    }
}

std::optional<std::string> style_declaration(const core::Element& elem, std::string_view name,
                                             bool keep_case = false) {
    std::optional<std::string> found;
    for_each_style_declaration(elem, [&](const std::string& declared, std::string_view raw) {
        if (declared != name) return;
        const std::string_view value = core::strip_white_space(raw);
        found = keep_case ? std::string(value) : lower(value);
    });
    return found;
}

using SharedText = std::shared_ptr<const std::string>;

// A stroke property as the element sets it: a declaration of its style
// attribute wins over the presentation attribute, as in CSS. Plotting tools
// (matplotlib) write every stroke property in the style attribute.
SharedText own_property(const core::Element& elem, std::string_view name) {
    if (auto declared = style_declaration(elem, name)) {
        return std::make_shared<const std::string>(std::move(*declared));
    }
    if (const std::string* own = elem.get(name)) {
        return std::make_shared<const std::string>(*own);
    }
    return nullptr;
}

// The id a url(#id) reference names (quotes allowed); absent for any other
// value ("none" among them).
std::optional<std::string> url_id(std::string_view value) {
    std::string_view text = core::strip_white_space(value);
    if (!text.starts_with("url(") || !text.ends_with(")")) return std::nullopt;
    text = core::strip_white_space(text.substr(4, text.size() - 5));
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
        text.back() == text.front()) {
        text = text.substr(1, text.size() - 2);
    }
    if (!text.starts_with("#") || text.size() < 2) return std::nullopt;
    return std::string(text.substr(1));
}

// How far a filter that paints only a blurred copy of its element spreads
// it (the largest standard deviation of its blurs, user units): a blur,
// offset or recolouring of the element with nothing that sets the element
// itself back on top (feBlend, feMerge, feComposite) prints a soft haze
// with no edge, as block diagram tools draw a box's shadow. Absent for any
// other filter, and for blurs measured in the element's own box.
std::optional<double> blur_only_spread(const core::Element& filter) {
    if (filter.tag != "filter") return std::nullopt;
    if (const std::string* units = filter.get("primitiveUnits");
        units != nullptr && core::strip_white_space(*units) == "objectBoundingBox") {
        return std::nullopt;
    }
    double spread = 0.0;
    for (const auto& node : filter.children) {
        if (!node->is_element()) continue;
        const core::Element& primitive = *node;
        if (primitive.tag == "feOffset" || primitive.tag == "feColorMatrix") continue;
        if (primitive.tag != "feGaussianBlur") return std::nullopt;
        const std::string* deviation = primitive.get("stdDeviation");
        if (deviation == nullptr) continue;
        std::string_view rest = *deviation;
        while (!rest.empty()) {
            const std::size_t cut = rest.find_first_of(" ,\t\n\r");
            const std::string_view token = core::strip_white_space(rest.substr(0, cut));
            rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
            if (token.empty()) continue;
            const auto number = core::parse_number_text(token);
            if (number && std::isfinite(*number)) spread = std::max(spread, *number);
        }
    }
    if (spread <= 0.0) return std::nullopt;
    return spread;
}

// Whether a shape is painted the way a shadow is: grey or black, fill and
// stroke alike. A coloured shape blurred (the tinted area a block diagram
// sets behind a group of boxes) is an area print shows, soft edges and all.
bool shadow_paint(std::string_view tag, const Paint& paint) {
    if (tag != "rect" && tag != "circle" && tag != "ellipse" && tag != "polygon" &&
        tag != "polyline" && tag != "path" && tag != "line") {
        return false;
    }
    const auto grey = [](const std::optional<std::string>& given) {
        if (!given) return true;
        const std::optional<Colour> colour = parse_colour(*given);
        return colour && std::max({colour->r, colour->g, colour->b}) -
                                 std::min({colour->r, colour->g, colour->b}) <=
                             PAPER_TOLERANCE;
    };
    return (paint.fill_none || grey(paint.fill)) && (strokes_nothing(paint) || grey(paint.stroke));
}

// The ids of the <marker>s an element places at its start, its middle
// vertices and its end (empty: none).
using MarkerIds = std::array<std::string, 3>;

// The markers in force at an element: marker-start, marker-mid and
// marker-end are inherited; the element's attributes, then its style's
// declarations in order (the marker shorthand sets all three) replace them.
std::shared_ptr<const MarkerIds> markers_of(const core::Element& elem,
                                            const std::shared_ptr<const MarkerIds>& inherited) {
    static constexpr std::array<std::string_view, 3> kNames{"marker-start", "marker-mid",
                                                            "marker-end"};
    std::optional<MarkerIds> own;
    const auto set = [&](std::size_t which, std::string_view value) {
        if (!own) own = inherited ? *inherited : MarkerIds{};
        (*own)[which] = url_id(value).value_or(std::string());
    };
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (const std::string* attr = elem.get(kNames[i])) set(i, *attr);
    }
    for_each_style_declaration(elem, [&](const std::string& name, std::string_view value) {
        if (name == "marker") {
            for (std::size_t i = 0; i < kNames.size(); ++i) set(i, value);
        }
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            if (name == kNames[i]) set(i, value);
        }
    });
    if (!own) return inherited;
    if ((*own)[0].empty() && (*own)[1].empty() && (*own)[2].empty()) return nullptr;
    return std::make_shared<const MarkerIds>(std::move(*own));
}

// What an element's children inherit from it.
struct Inherited {
    std::shared_ptr<const State> st;
    double half;
    // The inherited stroke-dasharray and stroke-dashoffset; null: none.
    SharedText dash;
    SharedText dash_offset;
    // The inherited text-anchor; null: start.
    SharedText anchor;
    // The inherited font size (user units; absent: none set) and baseline.
    std::optional<double> font_size;
    TextBaseline baseline = TextBaseline::alphabetic;
    Paint paint;
    // The uses being drawn (null: none), and the id the outermost one
    // records its pixels under.
    std::shared_ptr<const UseTrail> trail;
    const std::string* instance_gid = nullptr;
    // The markers in force; null: none.
    std::shared_ptr<const MarkerIds> markers;
};

// The text-anchor keyword (own_property has folded it); anything else is
// start, its initial value.
TextAnchor text_anchor(const SharedText& value) {
    if (value == nullptr) return TextAnchor::start;
    const std::string_view key = core::strip_white_space(*value);
    if (key == "middle") return TextAnchor::middle;
    if (key == "end") return TextAnchor::end;
    return TextAnchor::start;
}

// A font size as CSS writes it, in user units (px); em and % are of
// `parent`. Keywords (medium, small, ...) and unreadable values: absent.
std::optional<double> font_length(std::string_view text, std::optional<double> parent) {
    const std::string_view value = core::strip_white_space(text);
    std::size_t end = 0;
    while (end < value.size() &&
           (core::is_ascii_digit(value[end]) || value[end] == '.' || value[end] == '-' ||
            value[end] == '+' || value[end] == 'e' || value[end] == 'E')) {
        ++end;
    }
    // An exponent letter only where digits follow it ("1e2"), not "1em".
    while (end > 0 && (value[end - 1] == 'e' || value[end - 1] == 'E')) --end;
    if (end == 0) return std::nullopt;
    const auto number = core::parse_number_text(value.substr(0, end));
    if (!number || !std::isfinite(*number) || *number <= 0.0) return std::nullopt;
    const std::string unit = lower(core::strip_white_space(value.substr(end)));
    static constexpr std::pair<std::string_view, double> kUnits[] = {
        {"", 1.0},    {"px", 1.0},         {"pt", 96.0 / 72.0}, {"pc", 16.0},
        {"in", 96.0}, {"cm", 96.0 / 2.54}, {"mm", 96.0 / 25.4}, {"q", 96.0 / 101.6}};
    for (const auto& [name, factor] : kUnits) {
        if (unit == name) return *number * factor;
    }
    if (!parent) return std::nullopt;
    if (unit == "em") return *number * *parent;
    if (unit == "%") return *number / 100.0 * *parent;
    return std::nullopt;
}

// The size in a font shorthand ("italic bold 10px/1.2 'DejaVu Sans'"): the
// first word that starts with a digit or a point, before any line height.
std::optional<double> shorthand_size(std::string_view text, std::optional<double> parent) {
    for (const std::string& word : split_white_space(text)) {
        if (word.empty() || !(core::is_ascii_digit(word[0]) || word[0] == '.')) continue;
        return font_length(std::string_view(word).substr(0, word.find('/')), parent);
    }
    return std::nullopt;
}

// "none", "transparent" or empty: keywords, folded as CSS folds them (ASCII).
bool is_none_paint(std::string_view value) {
    const std::string_view key = core::strip_white_space(value);
    return key.empty() || core::ascii_equals_folded(key, std::string_view("none")) ||
           core::ascii_equals_folded(key, std::string_view("transparent"));
}

}  // namespace

double em_top_above(TextBaseline baseline) noexcept {
    switch (baseline) {
        case TextBaseline::alphabetic:
            return 0.8;
        case TextBaseline::middle:
            return 0.55;
        case TextBaseline::central:
            return 0.5;
        case TextBaseline::mathematical:
            return 0.4;
        case TextBaseline::top:
            return 0.0;
        case TextBaseline::bottom:
            return 1.0;
    }
    return 0.8;
}

std::optional<double> font_size_of(const core::Element& elem, std::optional<double> inherited) {
    // In a style attribute the later of font-size and font wins, as in CSS;
    // either wins over the presentation attribute.
    std::optional<double> declared;
    bool set = false;
    for_each_style_declaration(elem, [&](const std::string& name, std::string_view value) {
        if (name == "font-size") {
            declared = font_length(value, inherited);
            set = true;
        } else if (name == "font") {
            declared = shorthand_size(value, inherited);
            set = true;
        }
    });
    if (set && declared) return declared;
    if (const std::string* own = elem.get("font-size")) {
        if (auto size = font_length(*own, inherited)) return size;
    }
    return inherited;
}

std::optional<double> baseline_shift_of(const core::Element& elem,
                                        std::optional<double> font_size) {
    std::optional<std::string> value = style_declaration(elem, "baseline-shift");
    if (!value) {
        if (const std::string* own = elem.get("baseline-shift")) {
            value = lower(core::strip_white_space(*own));
        }
    }
    if (!value || value->empty()) return std::nullopt;
    if (*value == "baseline") return 0.0;
    // A browser lifts "super" by about a third of the font's size.
    if (*value == "super") {
        if (!font_size) return std::nullopt;
        return *font_size / 3.0;
    }
    // A length or a share of the font; a lowering one is not read.
    return font_length(*value, font_size);
}

std::optional<TextBaseline> baseline_of(const core::Element& elem) {
    static constexpr std::pair<std::string_view, TextBaseline> kNames[] = {
        {"auto", TextBaseline::alphabetic},
        {"alphabetic", TextBaseline::alphabetic},
        {"baseline", TextBaseline::alphabetic},
        {"middle", TextBaseline::middle},
        {"central", TextBaseline::central},
        {"mathematical", TextBaseline::mathematical},
        {"hanging", TextBaseline::top},
        {"text-before-edge", TextBaseline::top},
        {"before-edge", TextBaseline::top},
        {"text-top", TextBaseline::top},
        {"text-after-edge", TextBaseline::bottom},
        {"after-edge", TextBaseline::bottom},
        {"text-bottom", TextBaseline::bottom},
        {"ideographic", TextBaseline::bottom}};
    for (const std::string_view property : {"dominant-baseline", "alignment-baseline"}) {
        const SharedText value = own_property(elem, property);
        if (value == nullptr) continue;
        const std::string key = lower(core::strip_white_space(*value));
        for (const auto& [name, baseline] : kNames) {
            if (key == name) return baseline;
        }
    }
    return std::nullopt;
}

bool paint_is_none(const core::Element& elem, std::string_view name, bool inherited) {
    if (const auto declared = style_declaration(elem, name)) return is_none_paint(*declared);
    if (const std::string* own = elem.get(name)) return is_none_paint(*own);
    return inherited;
}

// No stroke and no fill, or a line with no stroke: raising its outline would
// add a line no sighted reader sees.
bool paints_nothing(std::string_view tag, bool stroke_none, bool fill_none) {
    if (!stroke_none || tag == "image") return false;
    return tag == "line" || fill_none;
}

namespace {

// An opacity as written: a number, or a percentage; clamped to 0..1.
// Unreadable text leaves `inherited`.
double read_opacity(const core::Element& elem, std::string_view name, double inherited) {
    const SharedText own = own_property(elem, name);
    if (own == nullptr) return inherited;
    std::string text(core::strip_white_space(*own));
    double scale = 1.0;
    if (!text.empty() && text.back() == '%') {
        text.pop_back();
        scale = 0.01;
    }
    const double v = parse_float(&text, std::numeric_limits<double>::quiet_NaN());
    if (std::isnan(v)) return inherited;
    return std::clamp(v * scale, 0.0, 1.0);
}

}  // namespace

Paint inherit_paint(const core::Element& elem, const Paint& inherited) {
    Paint out = inherited;
    out.fill = resolve_fill(elem, inherited.fill);
    out.stroke_none = paint_is_none(elem, "stroke", inherited.stroke_none);
    out.fill_none = paint_is_none(elem, "fill", inherited.fill_none);
    if (const SharedText stroke = own_property(elem, "stroke")) {
        if (is_none_paint(*stroke)) {
            out.stroke.reset();
        } else {
            out.stroke = lower(core::strip_white_space(*stroke));
        }
    }
    if (const SharedText color = own_property(elem, "color")) {
        std::string key = lower(core::strip_white_space(*color));
        if (key != "inherit" && key != "currentcolor" && !key.empty()) out.color = std::move(key);
    }
    out.fill_opacity = read_opacity(elem, "fill-opacity", inherited.fill_opacity);
    out.stroke_opacity = read_opacity(elem, "stroke-opacity", inherited.stroke_opacity);
    // Opacity is not inherited but fades the group as a whole: what a child
    // shows is its own times its groups'.
    out.opacity = inherited.opacity * read_opacity(elem, "opacity", 1.0);
    return out;
}

bool strokes_nothing(const Paint& paint) {
    return paint.stroke_none || !paint.stroke || paint.stroke_opacity * paint.opacity <= 0.0;
}

namespace {

// Whether a colour, shown at `opacity`, prints as the paper it lies on.
bool is_paper(const Colour& colour, double opacity, const std::optional<Colour>& page) {
    const Colour shown = over_white(colour, opacity);
    return prints_alike(shown, WHITE) || (page && prints_alike(shown, *page));
}

// Shapes that enclose an area: a fill of paper makes them paper.
bool encloses(std::string_view tag) {
    return tag == "rect" || tag == "circle" || tag == "ellipse" || tag == "polygon" ||
           tag == "path";
}

}  // namespace

Printed printed_paint(std::string_view tag, const Paint& given, const std::optional<Colour>& page) {
    // gnuplot paints its point symbols with currentColor and gives each use
    // its colour.
    const Paint* resolved = &given;
    Paint current;
    const auto is_current = [](const std::optional<std::string>& p) {
        return p && *p == "currentcolor";
    };
    if (is_current(given.fill) || is_current(given.stroke)) {
        current = given;
        const std::string color = given.color.value_or("black");
        if (is_current(current.fill)) current.fill = color;
        if (is_current(current.stroke)) current.stroke = color;
        resolved = &current;
    }
    // SVG's initial fill is black: a shape that encloses an area, is
    // stroked and is given no fill anywhere prints filled (matplotlib's
    // annotation arrows). A bare shape, with neither set, stays an outline:
    // primitives and plain line drawings are written so.
    Paint initial;
    if (!resolved->fill && !resolved->fill_none && encloses(tag) && !strokes_nothing(*resolved)) {
        initial = *resolved;
        initial.fill = "black";
        resolved = &initial;
    }
    const Paint& paint = *resolved;
    Printed out;
    if (tag == "image") {
        out.drawn = paint.opacity > 0.0;
        return out;
    }
    const bool stroke_hidden = paint.stroke_none || paint.stroke_opacity * paint.opacity <= 0.0;
    bool fill_none = paint.fill_none;
    bool paper = false;
    if (paint.fill) {
        const double opacity = paint.fill_opacity * paint.opacity;
        const std::optional<Colour> colour = parse_colour(*paint.fill);
        const double alpha = colour ? colour->a * opacity : opacity;
        if (alpha <= 0.0) {
            fill_none = true;
        } else if (colour && alpha < 1.0) {
            out.given_fill = hex_text(over_white(*colour, opacity));
        } else {
            out.given_fill = paint.fill;
        }
        if (out.given_fill && colour && is_paper(*colour, opacity, page)) paper = true;
        if (!paper) out.fill = out.given_fill;
    }
    if (paper && encloses(tag)) {
        out.covers = !fill_none && paint.fill_opacity * paint.opacity >= 1.0 &&
                     parse_colour(*paint.fill).value_or(Colour{}).a >= 1.0;
        // Paper on paper: only a stroke the print shows is left of it.
        const std::optional<Colour> stroke =
            paint.stroke ? parse_colour(*paint.stroke) : std::nullopt;
        const bool stroke_shows =
            !stroke_hidden && paint.stroke &&
            !(stroke && is_paper(*stroke, paint.stroke_opacity * paint.opacity, page));
        out.drawn = stroke_shows;
        return out;
    }
    // SVG's initial stroke is none, so a shape whose fill is none and whose
    // stroke is set nowhere above it prints nothing (gnuplot's canvas,
    // matplotlib's patches saved transparent). A line keeps its outline:
    // primitives and generated figures draw their lines with no stroke.
    const bool unstroked = !paint.stroke && paint.fill_none && tag != "line";
    out.drawn =
        paint.opacity > 0.0 && !paints_nothing(tag, stroke_hidden || unstroked, fill_none || paper);
    return out;
}

bool draws_light_line(const core::Element& elem, std::string_view tag, const Paint& paint) {
    if (paint.stroke_none || !paint.stroke) return false;
    if (tag == "path") {
        const std::string* d = elem.get("d");
        if (d == nullptr || d->find_first_of("zZ") != std::string::npos) return false;
    } else if (tag != "line" && tag != "polyline") {
        return false;
    }
    const std::string& given =
        *paint.stroke == "currentcolor" ? paint.color.value_or("black") : *paint.stroke;
    const std::optional<Colour> colour = parse_colour(given);
    const double opacity = paint.stroke_opacity * paint.opacity;
    if (!colour || opacity <= 0.0) return false;
    return is_light_line(over_white(*colour, opacity)) || named_grid_line(elem);
}

bool named_grid_line(const core::Element& elem) {
    const std::string* names = elem.get("class");
    if (names == nullptr) return false;
    for (const std::string& name : split_white_space(*names)) {
        if (std::find(GRID_LINE_CLASSES.begin(), GRID_LINE_CLASSES.end(), lower(name)) !=
            GRID_LINE_CLASSES.end()) {
            return true;
        }
    }
    return false;
}

// The inherited value of a stroke property whose "none" (or an empty value)
// turns it off again.
SharedText inherit_property(const core::Element& elem, std::string_view name,
                            const SharedText& inherited) {
    SharedText own = own_property(elem, name);
    if (own == nullptr) return inherited;
    const std::string key = lower(core::strip_white_space(*own));
    return (key.empty() || key == "none") ? nullptr : own;
}

// --- State -------------------------------------------------------------------

std::pair<std::int64_t, std::int64_t> State::dev(double x, double y) const {
    const auto [u, v] = ctm.apply(x, y);
    return {round_finite((u - minx) * sx), round_finite((v - miny) * sy)};
}

double State::len_scale() const { return ctm.scale_factor(); }

double State::path_scale() const { return std::max(sx, sy) * ctm.scale_factor(); }

std::int64_t State::lx(double v) const { return round_finite(v * sx); }

std::int64_t State::ly(double v) const { return round_finite(v * sy); }

std::string State::texture_for(const std::string& fill) const {
    if (auto named = normalize_texture(fill)) {
        textures_used->insert(*named);
        return *named;
    }
    if (const auto it = fill_map->find(fill); it != fill_map->end()) return it->second;
    std::set<TextureKind> kinds;
    for (const std::string& used : *textures_used) kinds.insert(texture_kind_of(used));
    std::optional<std::string_view> chosen;
    for (const std::string_view t : FILL_CYCLE) {
        if (!kinds.contains(texture_kind_of(t))) {
            chosen = t;
            break;
        }
    }
    if (!chosen) {
        warn_once("texture:repeat", "GRAPHICS_TEXTURES_REPEAT",
                  "more area fills than kinds of texture (" +
                      std::to_string(DISTINCT_TEXTURE_KINDS) +
                      ": lines, dots, grid): some areas repeat a kind in another direction; "
                      "give the areas a key");
        for (const std::string_view t : FILL_CYCLE) {
            if (!textures_used->contains(t)) {
                chosen = t;
                break;
            }
        }
    }
    const std::string texture(chosen.value_or(FILL_CYCLE[fill_map->size() % FILL_CYCLE.size()]));
    textures_used->insert(texture);
    fill_map->emplace(fill, texture);
    return texture;
}

FillStyle State::fill_style(const std::string& fill) const {
    return FillStyle{texture_for(fill), tex_spacing, tex_thickness, level};
}

void State::warn_once(const std::string& key, const std::string& code,
                      const std::string& message) const {
    if (warnings == nullptr || warned->contains(key)) return;
    warned->insert(key);
    warnings->warn(code, message, {.source = std::string(kSource)});
}

bool State::spend(double cost) const {
    if (budget->exhausted) return false;
    if (!(cost <= static_cast<double>(budget->remaining))) {
        budget->exhausted = true;
        if (warnings != nullptr) {
            warnings->error("GRAPHICS_SOFT_FAIL",
                            "drawing needs more than " + std::to_string(budget->remaining) +
                                " further pixel writes; the remaining elements are not rendered",
                            {.source = std::string(kSource)});
        }
        return false;
    }
    budget->remaining -= static_cast<std::int64_t>(cost);
    return true;
}

bool State::spend_reading(double cost) const {
    if (!budget->reads) return spend(cost);
    if (budget->exhausted) return false;
    if (!(cost <= static_cast<double>(*budget->reads))) {
        budget->exhausted = true;
        if (warnings != nullptr) {
            warnings->error("GRAPHICS_SOFT_FAIL",
                            "drawing needs more than " + std::to_string(*budget->reads) +
                                " further pixel reads; the remaining elements are not rendered",
                            {.source = std::string(kSource)});
        }
        return false;
    }
    *budget->reads -= static_cast<std::int64_t>(cost);
    return true;
}

std::int64_t State::touch_radius(double half_width, bool light) const {
    if (widths) return widths->radius_for(half_width, light);
    return std::max(min_radius, round_finite(half_width));
}

// --- Tables ------------------------------------------------------------------

bool is_container(std::string_view tag) {
    return std::find(kContainers.begin(), kContainers.end(), tag) != kContainers.end();
}

bool is_non_drawing(std::string_view tag) {
    return std::find(kNonDrawing.begin(), kNonDrawing.end(), tag) != kNonDrawing.end();
}

std::string_view deferred_reason(std::string_view /*tag*/) { return {}; }

Handler dispatch_handler(std::string_view tag) {
    for (const auto& entry : kDispatch) {
        if (entry.tag == tag) return entry.handler;
    }
    return nullptr;
}

// --- Page background -----------------------------------------------------------

namespace {

// The device points of a shape that can be a page-sized sheet: a rectangle's
// corners, a polygon's points, a path's points. Empty for anything else.
std::vector<std::pair<std::int64_t, std::int64_t>> sheet_points(const core::Element& elem,
                                                                std::string_view tag,
                                                                const State& st) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    if (tag == "rect") {
        const double x = parse_float(elem.get("x"), 0.0), y = parse_float(elem.get("y"), 0.0);
        const double w = parse_float(elem.get("width"), 0.0);
        const double h = parse_float(elem.get("height"), 0.0);
        if (w <= 0.0 || h <= 0.0) return out;
        out = {st.dev(x, y), st.dev(x + w, y), st.dev(x + w, y + h), st.dev(x, y + h)};
    } else if (tag == "polygon") {
        for (const auto& [x, y] : parse_points(elem.get("points"))) out.push_back(st.dev(x, y));
    } else if (tag == "path") {
        const std::string* d = elem.get("d");
        if (d == nullptr || d->size() > MAX_SHEET_PATH_TEXT) return out;
        const std::vector<Subpath> subs = parse_path_data(*d, st.path_scale());
        if (subs.size() != 1) return out;
        for (const auto& [x, y] : subs[0].points) out.push_back(st.dev(x, y));
    }
    return out;
}

}  // namespace

bool is_page_background(const core::Element& elem, std::string_view tag, const State& st,
                        const std::optional<std::string>& fill, const ir::TactileRaster& raster) {
    if (tag != "rect" && tag != "polygon" && tag != "path") return false;
    if (!fill) return false;
    const std::optional<Colour> colour = parse_colour(*fill);
    if (!colour) return false;
    // Paper white anywhere in the drawing; any other colour only as the
    // first of several shapes, under the others.
    const bool white = prints_alike(*colour, WHITE);
    if (!white && !(st.boxes->empty() && !*st.page_colour && st.painted_shapes > 1)) return false;
    const auto pts = sheet_points(elem, tag, st);
    if (pts.size() < 3) return false;
    std::int64_t lo_x = pts[0].first, hi_x = lo_x, lo_y = pts[0].second, hi_y = lo_y;
    for (const auto& [x, y] : pts) {
        lo_x = std::min(lo_x, x);
        hi_x = std::max(hi_x, x);
        lo_y = std::min(lo_y, y);
        hi_y = std::max(hi_y, y);
    }
    const std::int64_t w = raster.width(), h = raster.height();
    const std::int64_t tol_x = std::max<std::int64_t>(1, w / 50);
    const std::int64_t tol_y = std::max<std::int64_t>(1, h / 50);
    if (lo_x > tol_x || lo_y > tol_y || hi_x < w - 1 - tol_x || hi_y < h - 1 - tol_y) return false;
    // A sheet is a rectangle: every point lies on an edge of its box.
    for (const auto& [x, y] : pts) {
        const bool on_side = std::abs(x - lo_x) <= tol_x || std::abs(x - hi_x) <= tol_x;
        const bool on_top = std::abs(y - lo_y) <= tol_y || std::abs(y - hi_y) <= tol_y;
        if (!on_side && !on_top) return false;
    }
    if (!*st.page_colour && st.boxes->empty()) *st.page_colour = *colour;
    return true;
}

// --- <use> ----------------------------------------------------------------------

namespace {

constexpr std::string_view kXlinkHref = "{http://www.w3.org/1999/xlink}href";

// The id a use names ("#id"); empty when it names none in this drawing.
std::string_view use_reference(const core::Element& use) {
    const std::string* href = use.get("href");
    if (href == nullptr || href->empty()) href = use.get(kXlinkHref);
    if (href == nullptr || href->empty()) href = use.get("xlink:href");
    if (href == nullptr) return {};
    const std::string_view ref = core::strip_white_space(*href);
    if (ref.size() < 2 || ref.front() != '#') return {};
    return ref.substr(1);
}

const core::Element* named_element(const UseTargets& targets, std::string_view id) {
    if (id.empty()) return nullptr;
    const auto it = targets.by_id.find(std::string(id));
    return it == targets.by_id.end() ? nullptr : it->second;
}

}  // namespace

std::shared_ptr<const UseTargets> index_use_targets(const core::Element& root) {
    auto out = std::make_shared<UseTargets>();
    bool any_use = false;
    for_each_element(root, 0, [&](const core::Element& e, int) -> std::optional<int> {
        if (const std::string* id = e.get("id"); id != nullptr && !id->empty()) {
            out->by_id.emplace(*id, &e);
        }
        any_use = any_use || e.tag == "use";
        return 0;
    });
    if (!any_use) return out;
    // The elements open above each use, to find one inside what it names.
    struct Frame {
        const core::Element* elem;
        std::size_t next = 0;
    };
    std::vector<Frame> stack{{&root}};
    std::unordered_set<const core::Element*> open{&root};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.elem->children.size()) {
            open.erase(top.elem);
            stack.pop_back();
            continue;
        }
        const core::Element* child = top.elem->children[top.next++].get();
        if (child == nullptr || !child->is_element()) continue;
        if (child->tag == "use") {
            const core::Element* target = named_element(*out, use_reference(*child));
            if (target != nullptr && (target == child || open.contains(target))) {
                out->inside_own_target.insert(child);
            }
        }
        open.insert(child);
        stack.push_back({child});
    }
    return out;
}

std::optional<UseInstance> use_instance(const core::Element& use, const State& st,
                                        const std::shared_ptr<const UseTrail>& trail, bool warn) {
    const std::string_view id = use_reference(use);
    const core::Element* target = st.use_targets ? named_element(*st.use_targets, id) : nullptr;
    const auto skip = [&](const std::string& key, const std::string& why) {
        if (warn) st.warn_once("use:" + key, "GRAPHICS_USE_SKIPPED", "<use> " + why + "; skipped");
        return std::nullopt;
    };
    if (target == nullptr) {
        return id.empty() ? skip("nohref", "names no element of this drawing")
                          : skip("missing:" + std::string(id),
                                 "names #" + std::string(id) + ", which this drawing lacks");
    }
    bool loops = st.use_targets->inside_own_target.contains(&use);
    for (const UseTrail* t = trail.get(); t != nullptr && !loops; t = t->outer.get()) {
        loops = t->target == target;
    }
    if (loops)
        return skip("loop:" + std::string(id), "draws #" + std::string(id) + " inside itself");
    const std::size_t depth = trail ? trail->depth + 1 : 1;
    if (depth > MAX_USE_DEPTH) {
        return skip("deep", "nested more than " + std::to_string(MAX_USE_DEPTH) + " uses deep");
    }
    Affine offset = IDENTITY;
    offset.e = parse_float(use.get("x"), 0.0);
    offset.f = parse_float(use.get("y"), 0.0);
    return UseInstance{target, st.ctm.then(offset),
                       std::make_shared<const UseTrail>(UseTrail{target, trail, depth})};
}

namespace {

// The element's own extent in its user space (stroke left out), for clip
// paths in bounding-box units; absent for a group, an element without
// geometry and one with no width or no height, for which such units mean
// nothing.
std::optional<std::array<double, 4>> user_extent(const core::Element& elem, const State& st) {
    std::vector<std::pair<double, double>> pts;
    const std::string& tag = elem.tag;
    const auto num = [&](const char* name) { return parse_float(elem.get(name), 0.0); };
    if (tag == "rect" || tag == "image") {
        pts = {{num("x"), num("y")}, {num("x") + num("width"), num("y") + num("height")}};
    } else if (tag == "circle") {
        pts = {{num("cx") - num("r"), num("cy") - num("r")},
               {num("cx") + num("r"), num("cy") + num("r")}};
    } else if (tag == "ellipse") {
        pts = {{num("cx") - num("rx"), num("cy") - num("ry")},
               {num("cx") + num("rx"), num("cy") + num("ry")}};
    } else if (tag == "line") {
        pts = {{num("x1"), num("y1")}, {num("x2"), num("y2")}};
    } else if (tag == "polyline" || tag == "polygon") {
        pts = parse_points(elem.get("points"));
    } else if (tag == "path") {
        const std::string* d = elem.get("d");
        for (const Subpath& sub : parse_path_data(
                 d != nullptr ? std::string_view(*d) : std::string_view(), st.path_scale())) {
            pts.insert(pts.end(), sub.points.begin(), sub.points.end());
        }
    }
    if (pts.empty()) return std::nullopt;
    std::array<double, 4> box{pts[0].first, pts[0].second, pts[0].first, pts[0].second};
    for (const auto& [x, y] : pts) {
        box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
    }
    if (!(box[2] > box[0]) || !(box[3] > box[1])) return std::nullopt;
    return box;
}

}  // namespace

std::optional<ClipFound> resolve_clip(const core::Element& elem, const State& st) {
    if (!st.use_targets) return std::nullopt;
    std::optional<std::string> ref = style_declaration(elem, "clip-path", true);
    if (!ref) {
        const std::string* own = elem.get("clip-path");
        if (own == nullptr) return std::nullopt;
        ref = *own;
    }
    std::string_view text = core::strip_white_space(*ref);
    if (!text.starts_with("url(") || !text.ends_with(")")) return std::nullopt;
    text = core::strip_white_space(text.substr(4, text.size() - 5));
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
        text.back() == text.front()) {
        text = text.substr(1, text.size() - 2);
    }
    if (!text.starts_with("#")) return std::nullopt;
    const std::string id(text.substr(1));
    // Whatever cannot be read is drawn unclipped, as before, and said once.
    const auto ignored = [&](const std::string& why) -> std::optional<ClipFound> {
        st.warn_once("clip:" + id, "GRAPHICS_UNSUPPORTED_ELEMENT",
                     "clip path #" + id + " " + why +
                         " is not supported and is ignored; the element is drawn unclipped");
        return std::nullopt;
    };
    const core::Element* path = named_element(*st.use_targets, id);
    if (path == nullptr || path->tag != "clipPath") {
        return ignored(path == nullptr ? "(not in the drawing)" : "(not a <clipPath>)");
    }
    State at = st;
    if (const std::string* units = path->get("clipPathUnits");
        units != nullptr && core::strip_white_space(*units) == "objectBoundingBox") {
        const auto extent = user_extent(elem, st);
        if (!extent) return ignored("(bounding-box units on an element without an area)");
        at.ctm = at.ctm.then(Affine{.a = (*extent)[2] - (*extent)[0],
                                    .b = 0.0,
                                    .c = 0.0,
                                    .d = (*extent)[3] - (*extent)[1],
                                    .e = (*extent)[0],
                                    .f = (*extent)[1]});
    }
    const core::Element* shape = nullptr;
    for (const auto& child : path->children) {
        if (child == nullptr || !child->is_element()) continue;
        if (shape != nullptr) return ignored("(more than one shape)");
        shape = child.get();
    }
    if (shape == nullptr) return std::nullopt;
    if (shape->tag != "rect" && shape->tag != "polygon" && shape->tag != "path") {
        return ignored("(a <" + shape->tag + ">)");
    }
    for (const core::Element* e : {path, shape}) {
        if (const std::string* t = e->get("transform"); t != nullptr && !t->empty()) {
            at.ctm = at.ctm.then(parse_transform(std::string_view(*t)));
        }
    }
    const bool upright = std::abs(at.ctm.b) <= 1e-12 && std::abs(at.ctm.c) <= 1e-12;
    ClipShape outline;
    const std::optional<std::string> rule = style_declaration(*shape, "clip-rule", true);
    const std::string* rule_attr = shape->get("clip-rule");
    const std::string_view rule_text =
        rule ? std::string_view(*rule)
             : (rule_attr != nullptr ? std::string_view(*rule_attr) : std::string_view());
    outline.even_odd = core::strip_white_space(rule_text) == "evenodd";
    const auto device = [&at](double x, double y) {
        const auto [dx, dy] = at.dev(x, y);
        return std::pair<double, double>{static_cast<double>(dx), static_cast<double>(dy)};
    };
    if (shape->tag == "rect") {
        const double x = parse_float(shape->get("x"), 0.0), y = parse_float(shape->get("y"), 0.0);
        const double w = parse_float(shape->get("width"), 0.0);
        const double h = parse_float(shape->get("height"), 0.0);
        if (!(w > 0.0) || !(h > 0.0)) return std::nullopt;
        if (upright) {
            const auto [ax, ay] = at.dev(x, y);
            const auto [bx, by] = at.dev(x + w, y + h);
            return ClipFound{.box = BBox{std::min(ax, bx), std::min(ay, by), std::max(ax, bx),
                                         std::max(ay, by)}};
        }
        outline.rings.push_back(
            {device(x, y), device(x + w, y), device(x + w, y + h), device(x, y + h)});
    } else if (shape->tag == "polygon") {
        std::vector<std::pair<double, double>> ring;
        for (const auto& [x, y] : parse_points(shape->get("points"))) ring.push_back(device(x, y));
        if (ring.size() >= 2) outline.rings.push_back(std::move(ring));
    } else {
        const std::string* d = shape->get("d");
        for (const Subpath& sub : parse_path_data(
                 d != nullptr ? std::string_view(*d) : std::string_view(), at.path_scale())) {
            std::vector<std::pair<double, double>> ring;
            for (const auto& [x, y] : sub.points) ring.push_back(device(x, y));
            if (ring.size() >= 2) outline.rings.push_back(std::move(ring));
        }
    }
    if (outline.rings.empty()) return ignored("(a <" + shape->tag + "> without an outline)");
    std::size_t points = 0;
    for (const auto& ring : outline.rings) points += ring.size();
    if (points > MAX_CLIP_POINTS) {
        return ignored("(more than " + std::to_string(MAX_CLIP_POINTS) + " points)");
    }
    return ClipFound{.shape = std::move(outline),
                     .path = path,
                     .mapping = {at.ctm.a, at.ctm.b, at.ctm.c, at.ctm.d, at.ctm.e, at.ctm.f}};
}

namespace {

// cairo names the symbol of each glyph "glyph<subset>-<glyph>" (1.16), or
// the group of each "glyph-<subset>-<glyph>" (1.17 on), both numbers
// decimal.
bool is_cairo_glyph_id(std::string_view id) {
    constexpr std::string_view kPrefix = "glyph";
    if (!id.starts_with(kPrefix)) return false;
    id.remove_prefix(kPrefix.size());
    if (id.starts_with('-')) id.remove_prefix(1);
    const auto number = [&id] {
        std::size_t n = 0;
        while (n < id.size() && core::is_ascii_digit(id[n])) ++n;
        id.remove_prefix(n);
        return n > 0;
    };
    if (!number() || !id.starts_with('-')) return false;
    id.remove_prefix(1);
    return number() && id.empty();
}

// dvisvgm names the outline of each character "g<font>-<code>", both
// numbers decimal, and gives the path nothing but its id and outline (the
// normalizer's own marks aside): the use that places it carries the paint.
bool is_dvisvgm_glyph(const core::Element& path) {
    const std::string* id = path.get("id");
    if (id == nullptr || !id->starts_with('g')) return false;
    std::string_view rest = std::string_view(*id).substr(1);
    const auto number = [&rest] {
        std::size_t n = 0;
        while (n < rest.size() && core::is_ascii_digit(rest[n])) ++n;
        rest.remove_prefix(n);
        return n > 0;
    };
    if (!number() || !rest.starts_with('-')) return false;
    rest.remove_prefix(1);
    if (!number() || !rest.empty()) return false;
    return std::all_of(path.attributes.begin(), path.attributes.end(),
                       [](const core::XmlAttribute& a) {
                           return a.name == "id" || a.name == "d" || a.name.starts_with("data-bk-");
                       });
}

}  // namespace

std::optional<GlyphWriter> glyph_outline_writer(const UseInstance& instance) {
    const core::Element& target = *instance.target;
    if (target.tag == "symbol" || target.tag == "g") {
        const std::string* id = target.get("id");
        if (id != nullptr && is_cairo_glyph_id(*id)) return GlyphWriter::cairo;
        return std::nullopt;
    }
    if (target.tag != "path") return std::nullopt;
    const std::string* id = target.get("id");
    if (id == nullptr) return std::nullopt;
    const std::size_t dash = id->rfind('-');
    if (dash == std::string::npos || dash == 0 || !core::is_ascii_letter((*id)[0])) {
        return std::nullopt;
    }
    const std::string_view code = std::string_view(*id).substr(dash + 1);
    if (code.empty() || code.size() > 6) return std::nullopt;
    for (const char c : code) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    Affine ctm = instance.ctm;
    if (const std::string* t = target.get("transform"); t != nullptr && !t->empty()) {
        ctm = ctm.then(parse_transform(std::string_view(*t)));
    }
    if (ctm.a * ctm.d - ctm.b * ctm.c < 0.0) return GlyphWriter::matplotlib;
    // dvisvgm's outlines are already in the page's downward y, not mirrored.
    if (is_dvisvgm_glyph(target)) return GlyphWriter::dvisvgm;
    return std::nullopt;
}

bool is_glyph_outline(const UseInstance& instance) {
    return glyph_outline_writer(instance).has_value();
}

bool count_use_element(std::size_t& drawn, const State& st, bool warn) {
    if (drawn >= MAX_USE_ELEMENTS) {
        if (warn) {
            st.warn_once("use:many", "GRAPHICS_USE_SKIPPED",
                         "more than " + std::to_string(MAX_USE_ELEMENTS) +
                             " elements drawn through <use>; the rest are skipped");
        }
        return false;
    }
    ++drawn;
    return true;
}

double default_half_width(const State& st) {
    const double half = st.scale * st.ctm.scale_factor() / 2.0;
    return std::isfinite(half) ? half : 0.0;
}

bool has_covering_fill(const core::Element& root) {
    bool found = false;
    for_each_element(root, Paint{}, [&](const core::Element& child, const Paint& inherited) {
        const Paint paint = inherit_paint(child, inherited);
        if (printed_paint(child.tag, paint, std::nullopt).covers) found = true;
        if (found || !is_container(child.tag)) return std::optional<Paint>();
        return std::optional<Paint>(paint);
    });
    return found;
}

// --- The walk ----------------------------------------------------------------

namespace {

void walk_from(const core::Element& elem, ir::TactileRaster& raster, Inherited at_root,
               std::size_t& use_drawn);

// Only these take markers (SVG 1.1 §11.6.1).
bool takes_markers(std::string_view tag) {
    return tag == "path" || tag == "line" || tag == "polyline" || tag == "polygon";
}

// An area of opaque paper painted over the figure covers what lies under it
// (SVG 1.1 §3.3, the painters model): the texture it covers is cleared, so
// that the white shapes of a logo on a coloured disc read as smooth places
// in its texture instead of being lost in it. Lines, solid symbols, pictures
// and grid lines stay: a line is never erased. The element's clips limit it.
void clear_covered_texture(const core::Element& elem, Handler handler, ir::TactileRaster& raster,
                           const State& st) {
    if (!st.line_layer) return;
    // Only where the area lies, and only where something is raised there.
    const std::optional<BBox> bounds = device_bbox(elem, elem.tag, st, 1);
    if (!bounds) return;
    const std::int64_t x0 = std::max<std::int64_t>(bounds->lo_x, 0);
    const std::int64_t y0 = std::max<std::int64_t>(bounds->lo_y, 0);
    const std::int64_t x1 = std::min(bounds->hi_x, raster.width() - 1);
    const std::int64_t y1 = std::min(bounds->hi_y, raster.height() - 1);
    if (x0 > x1 || y0 > y1 || !(st.sx > 0.0) || !(st.sy > 0.0)) return;
    const double box_area = static_cast<double>(x1 - x0 + 1) * static_cast<double>(y1 - y0 + 1);
    if (!st.spend(box_area) || !raster.any_raised(x0, y0, x1, y1)) return;
    if (!st.spend(2.0 * box_area)) return;
    // The area's pixels, raised solid on a raster of its box (device
    // pixels moved by the box's corner): no key, no texture, no layers.
    ir::TactileRaster area = ir::TactileRaster::blank(x1 - x0 + 1, y1 - y0 + 1,
                                                      {.dpi = raster.dpi(),
                                                       .page_width_mm = raster.page_width_mm(),
                                                       .page_height_mm = raster.page_height_mm()});
    auto solid = std::make_shared<State>(st);
    solid->minx = st.minx + static_cast<double>(x0) / st.sx;
    solid->miny = st.miny + static_cast<double>(y0) / st.sy;
    solid->line_layer.reset();
    solid->grid_layer.reset();
    solid->dash.reset();
    solid->clip.reset();
    solid->clip_shapes.reset();
    solid->in_use = true;
    solid->solid_symbol_px = std::numeric_limits<double>::infinity();
    if (st.clip) {
        const BBox& c = *st.clip;
        area.clip_to(c.lo_x - x0, c.lo_y - y0, c.hi_x - x0, c.hi_y - y0);
    }
    if (st.clip_shapes) {
        const auto runs = clip_runs(*st.clip_shapes, 0, raster.width(), raster.height());
        auto moved = std::make_shared<ir::ClipRuns>();
        moved->y0 = y0;
        for (std::int64_t y = y0; y <= y1; ++y) {
            auto& row = moved->rows.emplace_back();
            for (const auto& [a, b] : runs->row(y)) row.emplace_back(a - x0, b - x0);
        }
        moved->y0 = 0;
        area.clip_to_runs(std::move(moved));
    }
    handler(elem, area, *solid, 0, std::string(SOLID_FILL));
    const ir::TactileRaster& lines = *st.line_layer;
    const ir::TactileRaster* grid = st.grid_layer.get();
    const auto kept = [&](std::int64_t x, std::int64_t y) {
        return area.get(x - x0, y - y0) == 0 || raster.get(x, y) == 0 || lines.get(x, y) > 0 ||
               (grid != nullptr && grid->get(x, y) > 0);
    };
    for (std::int64_t y = y0; y <= y1; ++y) {
        std::int64_t x = x0;
        while (x <= x1) {
            if (kept(x, y)) {
                ++x;
                continue;
            }
            std::int64_t end = x;
            while (end + 1 <= x1 && !kept(end + 1, y)) ++end;
            raster.flatten_box(x, y, end, y);
            x = end + 1;
        }
    }
}

// Whether a marker's content is clipped at its viewport: overflow hidden or
// scroll (hidden is the marker's default); visible and auto draw it whole.
bool clips_marker_content(const core::Element& marker) {
    const SharedText overflow = own_property(marker, "overflow");
    if (overflow == nullptr) return true;
    const std::string value = lower(core::strip_white_space(*overflow));
    return value != "visible" && value != "auto";
}

// Limits `placed` to a marker's viewport, whose corners `st` maps from the
// element's user space to the page: an upright box where the marker stands
// square to the page, else a turned rectangle, inside the clips in force.
void clip_to_viewport(State& placed, const State& st, const std::array<PointD, 4>& corners) {
    std::vector<std::pair<double, double>> ring;
    for (const auto& [x, y] : corners) {
        const auto [dx, dy] = st.dev(x, y);
        ring.emplace_back(static_cast<double>(dx), static_cast<double>(dy));
    }
    const auto square = [&](bool across) {
        for (std::size_t i = 0; i < 4; ++i) {
            const auto& a = ring[i];
            const auto& b = ring[(i + 1) % 4];
            const bool flat = (i % 2 == 0) == across;
            if (flat ? a.second != b.second : a.first != b.first) return false;
        }
        return true;
    };
    if (square(true) || square(false)) {
        const auto [lo_x, hi_x] = std::minmax({ring[0].first, ring[1].first, ring[2].first});
        const auto [lo_y, hi_y] = std::minmax({ring[0].second, ring[1].second, ring[2].second});
        BBox box{round_finite(lo_x), round_finite(lo_y), round_finite(hi_x), round_finite(hi_y)};
        if (placed.clip) {
            box =
                BBox{std::max(box.lo_x, placed.clip->lo_x), std::max(box.lo_y, placed.clip->lo_y),
                     std::min(box.hi_x, placed.clip->hi_x), std::min(box.hi_y, placed.clip->hi_y)};
        }
        placed.clip = box;
        return;
    }
    auto shapes = std::make_shared<ClipShapes>();
    if (placed.clip_shapes) shapes->shapes = placed.clip_shapes->shapes;
    shapes->shapes.push_back(ClipShape{.rings = {std::move(ring)}});
    placed.clip_shapes = std::move(shapes);
}

// Draws the markers `ids` names on `elem` (drawn with `st`, its stroke
// `half` device pixels wide as asked, negative: unset): each marker's content
// is walked as any other content, under the transform that places it, with
// the properties of the marker itself (not of the element: SVG inherits them
// from the marker's own ancestors). What it raises is recorded under `gid`.
void draw_markers(const core::Element& elem, const MarkerIds& ids, ir::TactileRaster& raster,
                  const State& st, double half, const std::string* gid, std::size_t& use_drawn) {
    static constexpr std::array<std::string_view, 3> kNames{"marker-start", "marker-mid",
                                                            "marker-end"};
    std::array<const core::Element*, 3> markers{};
    bool any = false;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i].empty()) continue;
        const core::Element* named = named_element(*st.use_targets, ids[i]);
        if (named == nullptr || named->tag != "marker") {
            st.warn_once("marker:" + ids[i], "GRAPHICS_UNSUPPORTED_ELEMENT",
                         std::string(kNames[i]) + " names #" + ids[i] +
                             ", which is not a <marker> of this drawing; nothing is drawn there");
            continue;
        }
        markers[i] = named;
        any = true;
    }
    if (!any) return;
    if (st.in_marker) {
        st.warn_once("marker:nested", "GRAPHICS_UNSUPPORTED_ELEMENT",
                     "markers placed by a shape inside a <marker> are not drawn");
        return;
    }
    const std::vector<MarkerVertex> vertices = marker_vertices(elem, st.path_scale());
    if (vertices.empty()) return;
    // The stroke width in the element's user units (1, the SVG default,
    // where none is set).
    const double to_user = st.scale * st.ctm.scale_factor();
    const double stroke_width = half < 0.0 || !(to_user > 0.0) ? 1.0 : 2.0 * half / to_user;
    const auto place = [&](const core::Element* marker, const MarkerVertex& vertex,
                           MarkerRole role) {
        if (marker == nullptr) return;
        const std::optional<Affine> mapping = marker_placement(*marker, vertex, role, stroke_width);
        if (!mapping) return;
        auto placed = std::make_shared<State>(st);
        placed->ctm = st.ctm.then(*mapping);
        placed->in_marker = true;
        placed->in_use = true;
        if (clips_marker_content(*marker)) {
            if (const auto corners = marker_viewport_corners(*marker, vertex, role, stroke_width)) {
                clip_to_viewport(*placed, st, *corners);
            }
        }
        SharedText anchor = own_property(*marker, "text-anchor");
        walk_from(*marker, raster,
                  Inherited{.st = placed,
                            .half = raw_half_width(*marker, *placed, UNSET_HALF_WIDTH),
                            .dash = inherit_property(*marker, "stroke-dasharray", nullptr),
                            .dash_offset = own_property(*marker, "stroke-dashoffset"),
                            .anchor = std::move(anchor),
                            .font_size = font_size_of(*marker, std::nullopt),
                            .baseline = baseline_of(*marker).value_or(TextBaseline::alphabetic),
                            .paint = inherit_paint(*marker, Paint{}),
                            .trail = nullptr,
                            .instance_gid = gid,
                            .markers = nullptr},
                  use_drawn);
    };
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        if (i == 0) place(markers[0], vertices[i], MarkerRole::start);
        if (i > 0 && i + 1 < vertices.size()) place(markers[1], vertices[i], MarkerRole::mid);
        if (i + 1 == vertices.size()) place(markers[2], vertices[i], MarkerRole::end);
    }
}

}  // namespace

void walk(const core::Element& elem, ir::TactileRaster& raster, const State& st,
          double inherited_half_width, const std::optional<std::string>& inherited_fill) {
    Paint at_root;
    at_root.fill = inherited_fill;
    std::size_t use_drawn = 0;
    auto at_top = std::make_shared<State>(st);
    if (!at_top->use_targets) at_top->use_targets = index_use_targets(elem);
    walk_from(elem, raster,
              Inherited{.st = std::move(at_top),
                        .half = inherited_half_width,
                        .dash = nullptr,
                        .dash_offset = nullptr,
                        .anchor = nullptr,
                        // The root's own font (libwacom sets it in the <svg>'s
                        // style) holds for all it draws.
                        .font_size = font_size_of(elem, std::nullopt),
                        .baseline = baseline_of(elem).value_or(TextBaseline::alphabetic),
                        .paint = at_root,
                        .trail = nullptr,
                        .instance_gid = nullptr,
                        .markers = nullptr},
              use_drawn);
}

namespace {

void walk_from(const core::Element& elem, ir::TactileRaster& raster, Inherited at_root,
               std::size_t& use_drawn) {
    for_each_drawn_element(
        elem, std::move(at_root),
        [&](const core::Element& element,
            const Inherited& top) -> std::optional<Descend<Inherited>> {
            const core::Element* child = &element;
            // Another namespace's element (an editor's settings) draws nothing.
            if (child->get("data-bk-foreign") != nullptr) return std::nullopt;
            if (top.trail && !count_use_element(use_drawn, *top.st, true)) return std::nullopt;
            std::shared_ptr<const State> eff = top.st;
            if (const std::string* t = child->get("transform"); t != nullptr && !t->empty()) {
                auto copy = std::make_shared<State>(*top.st);
                copy->ctm = top.st->ctm.then(parse_transform(std::string_view(*t)));
                eff = std::move(copy);
            }
            if (!eff->under_filter) {
                if (const SharedText filter = own_property(*child, "filter");
                    filter != nullptr &&
                    !core::ascii_equals_folded(core::strip_white_space(*filter),
                                               std::string_view("none")) &&
                    !core::strip_white_space(*filter).empty()) {
                    if (const std::optional<std::string> id = url_id(*filter);
                        id && eff->use_targets) {
                        const core::Element* named = named_element(*eff->use_targets, *id);
                        // A grey shadow blurred wider than a raised line:
                        // its raised edge would be a shape print never
                        // shows, beside the box it shadows a second outline
                        // offset from the first.
                        if (const std::optional<double> spread =
                                named != nullptr ? blur_only_spread(*named) : std::nullopt;
                            spread &&
                            *spread * eff->path_scale() >= std::max(1.0, eff->min_line_px) &&
                            shadow_paint(child->tag, inherit_paint(*child, top.paint))) {
                            eff->warn_once("filter:blur", "GRAPHICS_UNSUPPORTED_ELEMENT",
                                           "grey shapes drawn only through a blur (filter #" + *id +
                                               ": soft shadows) print with no edge to feel and "
                                               "are left out");
                            return std::nullopt;
                        }
                    }
                    auto copy = std::make_shared<State>(*eff);
                    copy->under_filter = true;
                    eff = std::move(copy);
                }
            }
            if (auto found = resolve_clip(*child, *eff)) {
                auto copy = std::make_shared<State>(*eff);
                if (auto clip = found->box) {
                    if (eff->clip) {
                        clip = BBox{std::max(clip->lo_x, eff->clip->lo_x),
                                    std::max(clip->lo_y, eff->clip->lo_y),
                                    std::min(clip->hi_x, eff->clip->hi_x),
                                    std::min(clip->hi_y, eff->clip->hi_y)};
                    }
                    copy->clip = clip;
                }
                if (found->shape) {
                    // A group's shapes hold inside too: every one limits.
                    ClipCacheEntry& entry =
                        (*eff->clip_cache)[{found->path, found->mapping, eff->clip_shapes.get()}];
                    if (!entry.shapes) {
                        auto shapes = std::make_shared<ClipShapes>();
                        if (eff->clip_shapes) shapes->shapes = eff->clip_shapes->shapes;
                        shapes->shapes.push_back(std::move(*found->shape));
                        entry =
                            ClipCacheEntry{.outer = eff->clip_shapes, .shapes = std::move(shapes)};
                    }
                    copy->clip_shapes = entry.shapes;
                }
                eff = std::move(copy);
            }
            const double half = raw_half_width(*child, *eff, top.half);
            Paint paint = inherit_paint(*child, top.paint);
            SharedText dash = inherit_property(*child, "stroke-dasharray", top.dash);
            SharedText dash_offset = own_property(*child, "stroke-dashoffset");
            if (dash_offset == nullptr) dash_offset = top.dash_offset;
            SharedText anchor = own_property(*child, "text-anchor");
            if (anchor == nullptr || core::strip_white_space(*anchor) == "inherit") {
                anchor = top.anchor;
            }
            const std::optional<double> font_size = font_size_of(*child, top.font_size);
            const TextBaseline baseline = baseline_of(*child).value_or(top.baseline);
            std::shared_ptr<const MarkerIds> markers = markers_of(*child, top.markers);
            const std::string& tag = child->tag;
            const auto inner = [&](std::shared_ptr<const State> state,
                                   std::shared_ptr<const UseTrail> trail,
                                   const std::string* instance_gid) {
                return Inherited{.st = std::move(state),
                                 .half = half,
                                 .dash = dash,
                                 .dash_offset = dash_offset,
                                 .anchor = anchor,
                                 .font_size = font_size,
                                 .baseline = baseline,
                                 .paint = std::move(paint),
                                 .trail = std::move(trail),
                                 .instance_gid = instance_gid,
                                 .markers = markers};
            };

            if (tag == "use") {
                auto instance = use_instance(*child, *eff, top.trail, true);
                if (!instance) return std::nullopt;
                if (const auto writer = glyph_outline_writer(*instance)) {
                    // The remedy is the writer's: cairo's SVG surface has no
                    // setting that keeps text, so it is another writer of the
                    // same program; Asymptote always asks dvisvgm for
                    // outlines, so its kept DVI is converted again.
                    const char* remedy =
                        *writer == GlyphWriter::cairo
                            ? "R: the svglite device instead of svg(); Graphviz: -Tsvg, not "
                              "-Tsvg:cairo"
                        : *writer == GlyphWriter::dvisvgm
                            ? "dvisvgm: without --no-fonts; Asymptote: asy -keep, then dvisvgm "
                              "on the kept DVI"
                            : "matplotlib: svg.fonttype 'none'";
                    eff->warn_once("use:glyphs", "GRAPHICS_TEXT_AS_PATHS",
                                   std::string("text drawn as letter outlines is not raised (no "
                                               "finger reads print letters); save the figure "
                                               "with its text as text (") +
                                       remedy + ") to have it in braille");
                    return std::nullopt;
                }
                auto placed = std::make_shared<State>(*eff);
                placed->ctm = instance->ctm;
                placed->in_use = true;
                placed->colour_mesh = false;
                // What an instance raises belongs to the outermost use: that is
                // the element the drawing shows there.
                const std::string* gid =
                    top.instance_gid != nullptr ? top.instance_gid : child->get("data-bk-gid");
                return Descend<Inherited>{inner(std::move(placed), instance->trail, gid),
                                          instance->target};
            }
            // A symbol draws only where a use names it, as a group.
            if (tag == "symbol" && !top.trail) return std::nullopt;
            if (is_container(tag) || tag == "symbol") {
                if (tag == "svg") {
                    eff->warn_once(
                        "tag:svg", "GRAPHICS_UNSUPPORTED_ELEMENT",
                        "<svg> nested inside the drawing: its x/y/viewBox viewport is not "
                        "supported and is ignored; children are drawn in the parent "
                        "coordinate space");
                }
                // A mesh's cells are its own children (is_colour_mesh).
                const bool mesh = !eff->in_use && is_colour_mesh(*child, *eff, paint);
                if (mesh != eff->colour_mesh) {
                    auto copy = std::make_shared<State>(*eff);
                    copy->colour_mesh = mesh;
                    eff = std::move(copy);
                }
                if (mesh) ++*eff->colour_meshes;
                return Descend<Inherited>{inner(std::move(eff), top.trail, top.instance_gid)};
            }
            if (tag == "text") {
                // The kept state shares everything but the label list itself: a
                // state inside the list it points to would never be freed.
                auto kept = std::make_shared<State>(*eff);
                kept->labels.reset();
                eff->labels->push_back(
                    {child, std::move(kept), text_anchor(anchor), font_size, baseline});
                return std::nullopt;
            }
            if (const Handler handler = dispatch_handler(tag)) {
                // Paper is the page's background: a sheet of it drawn under
                // the figure is not an area to texture or outline.
                const Printed printed = printed_paint(tag, paint, *eff->page_colour);
                if (is_page_background(*child, tag, *eff, printed.given_fill, raster)) {
                    return std::nullopt;
                }
                const std::string* gid =
                    top.instance_gid != nullptr ? top.instance_gid : child->get("data-bk-gid");
                if (printed.covers) clear_covered_texture(*child, handler, raster, *eff);
                if (!printed.drawn) {
                    // A line the print does not show still places its markers
                    // (point symbols on an unstroked polyline).
                    if (markers && takes_markers(tag)) {
                        draw_markers(*child, *markers, raster, *eff, half, gid, use_drawn);
                    }
                    return std::nullopt;
                }
                const double asked = half < 0.0 ? default_half_width(*eff) : half;
                const bool light = draws_light_line(*child, tag, paint);
                // A crowded grid line (grid_thinning.hpp) is not raised:
                // beside its neighbours it reads as one with them.
                if (light && eff->thinned_grid && eff->widths &&
                    eff->widths->in_light_class(asked, light)) {
                    if (const auto line = straight_line(*child, tag, *eff);
                        line && eff->thinned_grid->contains(grid_line_key(*line))) {
                        ++*eff->grid_left_out;
                        return std::nullopt;
                    }
                }
                const std::int64_t radius = eff->touch_radius(asked, light);
                // A grid line is the least of the figure's lines: where a
                // label stands on it, it gives way (is cleared around the
                // braille like texture) instead of the label leaving what
                // it names, so it stays off the line layer.
                const bool yields =
                    eff->line_layer && eff->widths && eff->widths->in_light_class(asked, light);
                // Only the drawing sees the dashes and a grid line's place off
                // the line layer; the element's box is that of its whole
                // outline.
                std::shared_ptr<State> drawing;
                if (dash != nullptr) {
                    if (auto pattern =
                            touch_dashes(*dash, dash_offset.get(), *eff, radius, 2.0 * asked)) {
                        drawing = std::make_shared<State>(*eff);
                        drawing->dash = std::make_shared<const DashPattern>(std::move(*pattern));
                    }
                }
                // A clip keeps a stroke along its edge whole: the touch line
                // is wider than the printed one it stands for.
                const auto clip_to = [&](ir::TactileRaster* target) {
                    if (target == nullptr) return;
                    if (eff->clip) {
                        const BBox& c = *eff->clip;
                        target->clip_to(c.lo_x - radius, c.lo_y - radius, c.hi_x + radius,
                                        c.hi_y + radius);
                    }
                    if (eff->clip_shapes) {
                        target->clip_to_runs(clip_runs(*eff->clip_shapes, radius, target->width(),
                                                       target->height()));
                    }
                };
                // A plot's series told apart in print only by their colours
                // are told apart by touch by their line styles. A figure
                // with no text has no key that names its colours: its
                // lines are a picture's, kept as drawn.
                if (dash == nullptr && eff->has_text && !yields && !printed.fill && !eff->in_use &&
                    !eff->in_marker && !eff->colour_mesh && paint.stroke &&
                    (tag == "path" || tag == "polyline" || tag == "line" || tag == "polygon")) {
                    const std::string& stroke = *paint.stroke == "currentcolor"
                                                    ? paint.color.value_or("black")
                                                    : *paint.stroke;
                    if (auto pattern = colour_line_style(
                            stroke, paint.stroke_opacity * paint.opacity, *eff, radius)) {
                        drawing = std::make_shared<State>(drawing ? *drawing : *eff);
                        drawing->dash = std::make_shared<const DashPattern>(std::move(*pattern));
                    }
                }
                // A small swatch of a line's colour is that line's key (a
                // chart keys a line by a square of its colour): too small
                // for a texture, it is drawn as a sample of the line's style.
                if (tag == "rect" && printed.fill && paint.fill && eff->has_text && !eff->in_use &&
                    !eff->colour_mesh) {
                    if (auto pattern = colour_key_line_style(
                            *paint.fill, paint.fill_opacity * paint.opacity, *eff)) {
                        drawing = std::make_shared<State>(drawing ? *drawing : *eff);
                        drawing->key_line =
                            std::make_shared<const DashPattern>(std::move(*pattern));
                    }
                }
                if (yields) {
                    drawing = std::make_shared<State>(drawing ? *drawing : *eff);
                    drawing->line_layer = eff->grid_layer;
                }
                if (eff->colour_mesh && strokes_nothing(paint)) {
                    drawing = std::make_shared<State>(drawing ? *drawing : *eff);
                    drawing->outline_hidden = true;
                }
                if (tag == "path" && printed.fill && strokes_nothing(paint)) {
                    drawing = std::make_shared<State>(drawing ? *drawing : *eff);
                    drawing->fills_open = true;
                }
                clip_to(&raster);
                clip_to(eff->line_layer.get());
                if (yields) clip_to(eff->grid_layer.get());
                raster.begin_element(gid != nullptr ? std::optional<std::string>(*gid)
                                                    : std::nullopt);
                handler(*child, raster, drawing ? *drawing : *eff, radius, printed.fill);
                raster.begin_element(std::nullopt);
                // Markers are drawn over the element, as the print paints
                // them; their own shapes set their clips.
                if (markers && takes_markers(tag)) {
                    raster.clear_clip();
                    if (eff->line_layer) eff->line_layer->clear_clip();
                    if (yields && eff->grid_layer) eff->grid_layer->clear_clip();
                    draw_markers(*child, *markers, raster, *eff, half, gid, use_drawn);
                }
                raster.clear_clip();
                if (eff->line_layer) eff->line_layer->clear_clip();
                if (yields && eff->grid_layer) eff->grid_layer->clear_clip();
                if (auto box = device_bbox(*child, tag, *eff, radius)) {
                    eff->boxes->emplace_back(tag, *box);
                }
                return std::nullopt;
            }
            if (is_non_drawing(tag)) return std::nullopt;
            const std::string_view reason = deferred_reason(tag);
            eff->warn_once("tag:" + tag, "GRAPHICS_UNSUPPORTED_ELEMENT",
                           reason.empty() ? "<" + tag + "> not supported; skipped"
                                          : "<" + tag + "> not yet supported (" +
                                                std::string(reason) + "); skipped");
            return std::nullopt;
        });
}

}  // namespace

double raw_half_width(const core::Element& elem, const State& st, double inherited) {
    const std::optional<std::string> declared = style_declaration(elem, "stroke-width");
    const std::string* text = declared ? &*declared : elem.get("stroke-width");
    if (text == nullptr) return inherited;
    const double value = parse_float(text, -1.0);
    if (value <= 0.0) return inherited;
    const double scaled = value * st.scale * st.ctm.scale_factor() / 2.0;
    if (!std::isfinite(scaled)) return inherited;
    return scaled;
}

std::int64_t resolve_radius(const core::Element& elem, const State& st, std::int64_t inherited) {
    if (own_property(elem, "stroke-width") == nullptr) return inherited;
    const double half = raw_half_width(elem, st, -1.0);
    if (half < 0.0) return inherited;
    return std::max(st.min_radius, round_finite(half));
}

std::optional<DashPattern> touch_dashes(const std::string& dasharray, const std::string* offset,
                                        const State& st, std::int64_t radius,
                                        std::optional<double> printed_width_px) {
    // A pattern of more parts than a finger can follow is no pattern; the
    // bound also keeps a huge inherited list from costing its length again
    // at every element.
    if (dasharray.size() > MAX_DASH_TEXT) {
        st.warn_once("dash:long", "GRAPHICS_UNSUPPORTED_ELEMENT",
                     "stroke-dasharray longer than " + std::to_string(MAX_DASH_TEXT) +
                         " characters; the stroke is drawn solid");
        return std::nullopt;
    }
    std::string text = dasharray;
    std::replace(text.begin(), text.end(), ',', ' ');
    std::vector<double> author;
    for (const std::string& token : split_white_space(text)) {
        const double v = parse_float(&token, -1.0);
        if (v < 0.0) return std::nullopt;
        author.push_back(v);
    }
    if (author.empty()) return std::nullopt;
    if (author.size() > MAX_DASH_ENTRIES) {
        st.warn_once("dash:long", "GRAPHICS_UNSUPPORTED_ELEMENT",
                     "stroke-dasharray of more than " + std::to_string(MAX_DASH_ENTRIES) +
                         " lengths; the stroke is drawn solid");
        return std::nullopt;
    }
    // An odd list is repeated to an even one, as SVG reads it.
    if (author.size() % 2 != 0) {
        const std::size_t n = author.size();
        for (std::size_t i = 0; i < n; ++i) author.push_back(author[i]);
    }
    const double to_px = st.scale * st.ctm.scale_factor();
    double author_period = 0.0;
    for (double& v : author) {
        v *= to_px;
        author_period += v;
    }
    if (!(author_period > 0.0) || !std::isfinite(author_period)) return std::nullopt;
    // The raised ends of a stroke reach `radius` past its centre line, so a
    // gap must leave dash_gap_px of flat paper between two of those ends. A
    // dash no longer than the line is wide reads as a dot: as wide as it is
    // printed or as the profile's least line, whichever is wider, since a
    // line raised heavier than both (a wider width class) shows its dashes
    // as dashes in the print. The least line counts at its own width, not
    // the whole pixels that raise it, so that a dash and a dot part at the
    // same printed length whatever the raster's resolution.
    const double diameter = 2.0 * static_cast<double>(std::max<std::int64_t>(0, radius)) + 1.0;
    const double least =
        st.min_line_px > 0.0 && std::isfinite(st.min_line_px)
            ? st.min_line_px
            : 2.0 * static_cast<double>(std::max<std::int64_t>(0, st.min_radius)) + 1.0;
    const double dot_within =
        printed_width_px && std::isfinite(*printed_width_px) && *printed_width_px >= 0.0
            ? std::min(diameter, std::max(*printed_width_px, least))
            : diameter;
    DashPattern out;
    double period = 0.0;
    bool lengthened = false;
    for (std::size_t i = 0; i < author.size(); ++i) {
        double v = author[i];
        if (i % 2 == 0) {
            v = v <= dot_within ? 0.0 : std::max(v, st.dash_min_px);
        } else {
            v = std::max(v, st.dash_gap_px + diameter);
        }
        lengthened = lengthened || v > author[i];
        out.lengths.push_back(v);
        period += v;
    }
    if (!(period > 0.0) || !std::isfinite(period)) return std::nullopt;
    if (lengthened) {
        st.warn_once(
            "dash:lengthened", "GRAPHICS_DASHES_LENGTHENED",
            "dashes or gaps of a stroke-dasharray too short to feel were lengthened "
            "(dashes to at least " +
                std::to_string(static_cast<int>(DASH_MIN_MM)) +
                " mm, gaps to the profile's feature spacing); the pattern is longer "
                "than printed, so make its dashes and gaps longer in the source to keep it");
    }
    // The offset keeps its place within the pattern, whose parts have grown.
    const double author_offset = parse_float(offset, 0.0) * to_px;
    out.offset = std::isfinite(author_offset) ? author_offset * (period / author_period) : 0.0;
    if (!std::isfinite(out.offset)) out.offset = 0.0;
    return out;
}

namespace {

// The line style a colour's place among the figure's line colours gives
// (colour_line_style); absent for the first colour, which stays solid.
std::optional<DashPattern> line_style_of(std::size_t index, const State& st, std::int64_t radius) {
    if (index == 0) return std::nullopt;
    const double diameter = 2.0 * static_cast<double>(std::max<std::int64_t>(0, radius)) + 1.0;
    const double gap = st.dash_gap_px + diameter;
    // The shortest dash, so that a key's sample, a few millimetres long, is
    // a short bar beside a solid line's long one.
    const double dash = std::max(st.dash_min_px, diameter + 1.0);
    if (!(gap > 0.0) || !std::isfinite(gap) || !std::isfinite(dash)) return std::nullopt;
    switch ((index - 1) % 3) {
        case 0:
            return DashPattern{{dash, gap}, 0.0};
        case 1:
            return DashPattern{{0.0, gap}, 0.0};
        default:
            return DashPattern{{dash, gap, 0.0, gap}, 0.0};
    }
}

// The key line colours are known by: the colour itself, whatever opacity
// it is shown at (a chart draws a series' line and its key's swatch at
// opacities of their own); absent for a grey, black or unreadable one.
std::optional<std::string> line_colour_key(const std::string& given, double opacity) {
    const std::optional<Colour> colour = parse_colour(given);
    if (!colour || !(opacity > 0.0)) return std::nullopt;
    const Colour shown = over_white(*colour, opacity * colour->a);
    if (std::max({shown.r, shown.g, shown.b}) - std::min({shown.r, shown.g, shown.b}) <
        CHROMATIC_LINE_SPREAD) {
        return std::nullopt;
    }
    return hex_text(Colour{colour->r, colour->g, colour->b, 1.0});
}

}  // namespace

std::optional<DashPattern> colour_line_style(const std::string& stroke, double opacity,
                                             const State& st, std::int64_t radius) {
    if (st.line_colours == nullptr) return std::nullopt;
    const std::optional<std::string> key = line_colour_key(stroke, opacity);
    if (!key) return std::nullopt;
    const auto [it, added] = st.line_colours->emplace(*key, st.line_colours->size());
    return line_style_of(it->second, st, radius);
}

std::optional<DashPattern> colour_key_line_style(const std::string& fill, double opacity,
                                                 const State& st) {
    if (st.line_colours == nullptr) return std::nullopt;
    const std::optional<std::string> key = line_colour_key(fill, opacity);
    if (!key) return std::nullopt;
    const auto it = st.line_colours->find(*key);
    if (it == st.line_colours->end()) return std::nullopt;
    return line_style_of(it->second, st, st.min_radius);
}

std::optional<std::string> resolve_fill(const core::Element& elem,
                                        const std::optional<std::string>& inherited) {
    const SharedText text = own_property(elem, "fill");
    if (text == nullptr) return inherited;
    std::string key = lower(core::strip_white_space(*text));
    if (key == "none" || key == "transparent" || key.empty()) return std::nullopt;
    return key;
}

// --- Number helpers -----------------------------------------------------------

std::int64_t round_finite(double v) {
    if (!std::isfinite(v)) return 0;
    const double r = std::clamp(std::nearbyint(v), -kDeviceLimit, kDeviceLimit);
    return static_cast<std::int64_t>(r);
}

namespace {

using core::is_ascii_letter;
using core::is_ascii_space;

// The common case, a plain ASCII numeral with or without a unit, read without
// building code-point strings; absent sends the text to the general reader.
std::optional<double> plain_ascii_number(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && is_ascii_space(text[b])) ++b;
    while (e > b && is_ascii_space(text[e - 1])) --e;
    while (e > b && is_ascii_letter(text[e - 1])) --e;
    if (b < e && text[b] == '+') {
        ++b;
        if (b < e && (text[b] == '+' || text[b] == '-')) return std::nullopt;
    }
    if (b == e) return std::nullopt;
    for (std::size_t i = b; i < e; ++i) {
        const char ch = text[i];
        const bool numeral = (ch >= '0' && ch <= '9') || ch == '.' || ch == '-' || ch == '+' ||
                             ch == 'e' || ch == 'E';
        if (!numeral) return std::nullopt;
    }
    double out = 0.0;
    const auto [ptr, ec] = std::from_chars(text.data() + b, text.data() + e, out);
    if (ec != std::errc() || ptr != text.data() + e) return std::nullopt;
    return out;
}

}  // namespace

double parse_float(const std::string* value, double fallback) {
    if (value == nullptr) return fallback;
    if (const auto quick = plain_ascii_number(*value))
        return std::isfinite(*quick) ? *quick : fallback;
    std::u32string cps = code_points(core::strip_white_space(*value));
    if (cps.empty()) return fallback;
    while (!cps.empty() && u_isalpha(static_cast<UChar32>(cps.back()))) cps.pop_back();
    if (cps.empty()) return fallback;
    const auto number = core::parse_number_text(core::to_utf8(cps));
    if (!number || !std::isfinite(*number)) return fallback;
    return *number;
}

std::vector<std::string> split_white_space(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    for (const char32_t cp : code_points(text)) {
        if (core::is_white_space(cp)) {
            if (!current.empty()) out.push_back(std::move(current));
            current.clear();
        } else {
            core::append_utf8(current, cp);
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

std::vector<std::pair<double, double>> parse_points(const std::string* value) {
    std::vector<std::pair<double, double>> out;
    if (value == nullptr || value->empty()) return out;
    std::string text = *value;
    std::replace(text.begin(), text.end(), ',', ' ');
    // The x waiting for its y; a flag and a plain value, which GCC 12 at -O3
    // does not take for unset as it does an optional's payload (GCC bug 80635).
    bool pending = false;
    double x = 0;
    for (const std::string& token : split_white_space(text)) {
        const auto number = core::parse_number_text(token);
        if (!number || !std::isfinite(*number)) continue;
        if (pending) {
            out.emplace_back(x, *number);
        } else {
            x = *number;
        }
        pending = !pending;
    }
    return out;
}

bool is_colour_mesh(const core::Element& group, const State& st, const Paint& paint) {
    if (group.children.size() < MESH_LEAST_CELLS || !(st.solid_symbol_px > 0.0)) return false;
    std::set<std::string> colours;
    std::vector<std::vector<Point>> thin;
    std::size_t cells = 0;
    for (const auto& slot : group.children) {
        const core::Element* child = slot.get();
        if (child == nullptr || child->get("transform") != nullptr) continue;
        const std::string& tag = child->tag;
        if (tag != "polygon" && tag != "path" && tag != "rect") continue;
        const std::optional<std::string> fill = resolve_fill(*child, std::nullopt);
        if (!fill || !parse_colour(*fill)) continue;
        const bool fills_open = strokes_nothing(inherit_paint(*child, paint));
        const std::vector<std::vector<Point>> rings = fill_rings(*child, tag, st, fills_open);
        const double thickness = rings.empty() ? 0.0 : rings_thickness(rings);
        if (!(thickness > 0.0)) continue;
        ++cells;
        colours.insert(*fill);
        if (thickness >= st.solid_symbol_px) continue;
        std::vector<Point> corners;
        for (const std::vector<Point>& ring : rings)
            corners.insert(corners.end(), ring.begin(), ring.end());
        std::sort(corners.begin(), corners.end());
        corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
        thin.push_back(std::move(corners));
    }
    if (cells < MESH_LEAST_CELLS || colours.size() < MESH_LEAST_COLOURS ||
        2 * thin.size() <= cells) {
        return false;
    }
    // Corners met so far, each with the first cell that has it.
    std::map<Point, std::size_t> owner;
    std::vector<bool> shares(thin.size(), false);
    for (std::size_t i = 0; i < thin.size(); ++i) {
        for (const Point& p : thin[i]) {
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                for (std::int64_t dx = -1; dx <= 1; ++dx) {
                    const auto it = owner.find({p.first + dx, p.second + dy});
                    if (it != owner.end() && it->second != i) {
                        shares[i] = true;
                        shares[it->second] = true;
                    }
                }
            }
        }
        for (const Point& p : thin[i]) owner.emplace(p, i);
    }
    const auto sharing = static_cast<std::size_t>(std::count(shares.begin(), shares.end(), true));
    return 2 * sharing > thin.size();
}

}  // namespace kelvara::backend::tactile
