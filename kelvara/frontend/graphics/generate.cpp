#include "kelvara/frontend/graphics/generate.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <utility>

#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/graphics/numbers.hpp"

namespace kelvara::frontend::graphics {

namespace figure_helpers {

double num(const core::Json& value, double fallback) { return as_finite(value, fallback); }

Canvas canvas(const core::Json& figure) {
    const auto read = [&](std::string_view key, double fallback) {
        const double value = num(member(figure, key), fallback);
        return value == 0 ? fallback : value;
    };
    return {read("width", DEFAULT_WIDTH), read("height", DEFAULT_HEIGHT),
            read("margin", DEFAULT_MARGIN)};
}

std::vector<double> ticks(double lo, double hi, double step) {
    if (!std::isfinite(lo) || !std::isfinite(hi) || !std::isfinite(step)) return {};
    if (step <= 0 || hi <= lo) return {};
    const double n = (hi - lo) / step;
    if (!std::isfinite(n) || n > static_cast<double>(MAX_TICKS - 1)) {
        throw InvalidFigureError("an axis from " + general_format(lo) + " to " +
                                 general_format(hi) + " by " + general_format(step) +
                                 " would need more than " + std::to_string(MAX_TICKS) +
                                 " tick marks \u2014 widen the step or narrow the range");
    }
    const double limit = hi + TICK_EPS * std::max({std::fabs(lo), std::fabs(hi), std::fabs(step)});
    const auto count = static_cast<std::int64_t>(std::floor(n * (1 + TICK_EPS)));
    std::vector<double> values;
    values.reserve(static_cast<std::size_t>(count) + 1);
    for (std::int64_t i = 0; i <= count; ++i) {
        const double value = lo + static_cast<double>(i) * step;
        if (value <= limit) values.push_back(value);
    }
    return values;
}

namespace {

void check_items(std::size_t count, std::string_view what) {
    if (count > MAX_FIGURE_ITEMS) {
        throw InvalidFigureError(std::string(what) + " of " + std::to_string(count) +
                                 " items is more than " + std::to_string(MAX_FIGURE_ITEMS) +
                                 " \u2014 split the data into several figures");
    }
}

}  // namespace

std::vector<core::Json> walk(const core::Json& value) {
    if (!truthy(value)) return {};
    if (value.is_array() || value.is_object()) check_items(value.size(), "a list");
    if (value.is_string()) {
        check_items(
            core::cp_length(value.get_ref<const std::string&>(), core::OnInvalidUtf8::replace),
            "a list");
    }
    if (value.is_array()) return std::vector<core::Json>(value.begin(), value.end());
    std::vector<core::Json> items;
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) items.emplace_back(it.key());
        return items;
    }
    if (value.is_string()) {
        for (const char32_t cp :
             core::to_u32(value.get_ref<const std::string&>(), core::OnInvalidUtf8::replace)) {
            items.emplace_back(core::to_utf8(cp));
        }
        return items;
    }
    throw core::TypeError("'" + core::kind_name(value) + "' object is not iterable");
}

namespace {

core::Json with_extras(core::Json shape, const core::Json& extras) {
    if (extras.is_object()) {
        for (auto it = extras.begin(); it != extras.end(); ++it) shape[it.key()] = it.value();
    }
    return shape;
}

}  // namespace

core::Json rect(double x, double y, double w, double h) { return rect(x, y, w, h, core::Json()); }

core::Json circle(double cx, double cy, double r) { return circle(cx, cy, r, core::Json()); }

core::Json line(double x1, double y1, double x2, double y2) {
    core::Json shape = core::Json::object();
    shape["type"] = "line";
    shape["x1"] = x1;
    shape["y1"] = y1;
    shape["x2"] = x2;
    shape["y2"] = y2;
    return shape;
}

core::Json rect(double x, double y, double w, double h, const core::Json& extras) {
    core::Json shape = core::Json::object();
    shape["type"] = "rect";
    shape["x"] = x;
    shape["y"] = y;
    shape["width"] = w;
    shape["height"] = h;
    return with_extras(std::move(shape), extras);
}

core::Json circle(double cx, double cy, double r, const core::Json& extras) {
    core::Json shape = core::Json::object();
    shape["type"] = "circle";
    shape["cx"] = cx;
    shape["cy"] = cy;
    shape["r"] = r;
    return with_extras(std::move(shape), extras);
}

core::Json polyline(core::Json points) {
    core::Json shape = core::Json::object();
    shape["type"] = "polyline";
    shape["points"] = std::move(points);
    return shape;
}

core::Json label(double x, double y, const core::Json& text) {
    core::Json shape = core::Json::object();
    shape["type"] = "label";
    shape["x"] = x;
    shape["y"] = y;
    shape["text"] = text.is_string() ? text.get<std::string>() : core::repr(text);
    return shape;
}

void title(core::Json& shapes, const core::Json& figure, double m) {
    const core::Json& text = member(figure, "title");
    if (!truthy(text)) return;
    // Its dots end the clear space above the plot's top edge, where the
    // figure's frame begins; never above the canvas.
    const double y = std::max(LABEL_DOT_RADIUS_MM,
                              m - LABEL_CLEARANCE_MM - LABEL_HEIGHT_MM + LABEL_DOT_RADIUS_MM);
    shapes.insert(shapes.begin(), label(m, y, text));
}

std::size_t label_cells(std::string_view text) {
    std::size_t cells = 0;
    bool in_number = false;
    for (const char32_t cp : core::to_u32(text, core::OnInvalidUtf8::replace)) {
        const bool digit = cp >= U'0' && cp <= U'9';
        if (digit && !in_number) ++cells;  // the number sign
        in_number = digit || (in_number && (cp == U'.' || cp == U','));
        if (cp >= U'A' && cp <= U'Z') ++cells;       // a capital sign
        if (cp == U'-' || cp == U'\u2212') ++cells;  // a minus may take two cells
        // A syllable of Chinese braille takes up to four cells (initial,
        // final, tone, a separating mark); kana and other wide characters
        // are counted the same, which is never too few.
        cells += cp >= 0x2E80 ? 4 : 1;
    }
    return cells;
}

LabelBox label_box(double x, double y, std::size_t cells) {
    const double reach = static_cast<double>(std::max<std::size_t>(cells, 1) - 1) * LABEL_CELL_MM +
                         LABEL_DOT_SPACING_MM;
    return {x - LABEL_DOT_RADIUS_MM, y - LABEL_DOT_RADIUS_MM, x + reach + LABEL_DOT_RADIUS_MM,
            y + 2 * LABEL_DOT_SPACING_MM + LABEL_DOT_RADIUS_MM};
}

bool segment_meets_box(const LabelSegment& s, const LabelBox& b) {
    // The segment clipped to the box (Liang-Barsky): it meets the box when
    // a stretch of it is left.
    const double dx = s.x2 - s.x1, dy = s.y2 - s.y1;
    double t0 = 0.0, t1 = 1.0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {s.x1 - b.x0, b.x1 - s.x1, s.y1 - b.y0, b.y1 - s.y1};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0) return false;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0.0) {
            if (r > t1) return false;
            t0 = std::max(t0, r);
        } else {
            if (r < t0) return false;
            t1 = std::min(t1, r);
        }
    }
    // Touching the box in a single point (a tick ending on its edge) is not
    // meeting it.
    return t0 < t1;
}

LabelBox grown(const LabelBox& b, double by) {
    return {b.x0 - by, b.y0 - by, b.x1 + by, b.y1 + by};
}

LabelLayout::LabelLayout(double width, double height) : width_(width), height_(height) {}

void LabelLayout::keep_clear(double x1, double y1, double x2, double y2) {
    lines_.push_back({x1, y1, x2, y2});
}

bool LabelLayout::fits(const LabelBox& box) const {
    if (box.x0 < LABEL_EDGE_MM || box.y0 < LABEL_EDGE_MM || box.x1 > width_ - LABEL_EDGE_MM ||
        box.y1 > height_ - LABEL_EDGE_MM) {
        return false;
    }
    // Labels first: there are few of them, and most candidates of a crowded
    // axis fail there before any line is measured.
    for (const LabelBox& other : placed_) {
        const double gap_x = std::max(other.x0 - box.x1, box.x0 - other.x1);
        const double gap_y = std::max(other.y0 - box.y1, box.y0 - other.y1);
        if (gap_x < LABEL_SEPARATION_MM && gap_y < LABEL_ROW_SEPARATION_MM) return false;
    }
    // The rasterizer keeps a rectangle clear around a label: so does the
    // layout, corners included.
    const LabelBox zone = grown(box, LABEL_CLEARANCE_MM);
    for (const LabelSegment& line : lines_) {
        if (segment_meets_box(line, zone)) return false;
    }
    return true;
}

std::optional<std::pair<double, double>> LabelLayout::place(
    std::string_view text, const std::vector<std::pair<double, double>>& anchors) {
    const std::size_t cells = label_cells(text);
    for (const auto& [x, y] : anchors) {
        const LabelBox box = label_box(x, y, cells);
        if (!fits(box)) continue;
        placed_.push_back(box);
        return std::pair{x, y};
    }
    return std::nullopt;
}

double label_reach(std::string_view text) {
    return static_cast<double>(std::max<std::size_t>(label_cells(text), 1) - 1) * LABEL_CELL_MM +
           LABEL_DOT_SPACING_MM;
}

}  // namespace figure_helpers

namespace {

using namespace figure_helpers;

core::Json drawing(const Canvas& c, core::Json shapes) {
    core::Json out = core::Json::object();
    out["width"] = c.w;
    out["height"] = c.h;
    out["shapes"] = std::move(shapes);
    return out;
}

core::Json thick(core::Json shape) {
    shape["stroke_width"] = THICK_LINE_MM;
    return shape;
}

core::Json frame(const Canvas& c) {
    core::Json shapes = core::Json::array();
    shapes.push_back(thick(line(c.m, c.h - c.m, c.w - c.m, c.h - c.m)));
    shapes.push_back(thick(line(c.m, c.m, c.m, c.h - c.m)));
    return shapes;
}

void keep_clear(LabelLayout& layout, const core::Json& shapes) {
    for (const auto& shape : shapes) {
        if (shape["type"] == "line") {
            layout.keep_clear(shape["x1"].get<double>(), shape["y1"].get<double>(),
                              shape["x2"].get<double>(), shape["y2"].get<double>());
        }
    }
}

// The anchor that centres a label's dots on x.
double centred(std::string_view text, double x) { return x - label_reach(text) / 2; }

// Labelling order along an axis: both ends first, so that a crowded axis
// still names its range, then the values between, from the low end.
std::vector<std::size_t> ends_first(std::size_t n) {
    std::vector<std::size_t> order;
    if (n == 0) return order;
    order.push_back(0);
    if (n > 1) order.push_back(n - 1);
    for (std::size_t i = 1; i + 1 < n; ++i) order.push_back(i);
    return order;
}

core::Json gen_bar(const core::Json& figure) {
    const Canvas c = canvas(figure);
    const double pw = c.w - 2 * c.m;
    std::vector<std::pair<core::Json, double>> entries;
    for (const auto& entry : walk(member(figure, "data"))) {
        if (!entry.is_object()) continue;
        const core::Json text = entry.contains("label") ? entry["label"] : core::Json("");
        entries.emplace_back(text, num(member(entry, "value"), 0.0));
    }
    std::vector<double> negative;
    for (const auto& entry : entries) {
        if (entry.second < 0) negative.push_back(entry.second);
    }
    if (!negative.empty()) {
        std::string listed;
        for (std::size_t i = 0; i < negative.size() && i < 3; ++i) {
            listed += (i == 0 ? "" : ", ") + fmt_number(negative[i]);
        }
        if (negative.size() > 3) {
            listed += ", ... (" + std::to_string(negative.size()) + " negative values in total)";
        }
        throw InvalidFigureError("a bar chart needs values >= 0, got " + listed +
                                 " \u2014 use a line chart for signed data");
    }
    core::Json shapes = core::Json::array();
    if (entries.empty()) {
        shapes = frame(c);
    } else {
        double vmax = 0;
        for (const auto& entry : entries) vmax = std::max(vmax, entry.second);
        if (!(vmax > 0)) vmax = 1;
        const double slot = pw / static_cast<double>(entries.size());
        const double bw = 0.6 * slot;
        // Each bar's name is centred under it, in the first row where it
        // keeps a cell's width from the row's last name; the plot's baseline
        // rises when the rows need more room than the margin has, so that
        // every name stays on the canvas.
        std::vector<std::string> texts;
        std::vector<std::size_t> row_of;
        std::vector<double> row_end;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            texts.push_back(label(0, 0, entries[i].first)["text"].get<std::string>());
            const double x = centred(texts[i], c.m + slot * (static_cast<double>(i) + 0.5));
            const LabelBox box = label_box(x, 0, label_cells(texts[i]));
            std::size_t r = 0;
            while (r < row_end.size() && row_end[r] + LABEL_SEPARATION_MM > box.x0) ++r;
            if (r == row_end.size()) row_end.push_back(box.x1);
            row_end[r] = box.x1;
            row_of.push_back(r);
        }
        const auto rows = static_cast<double>(row_end.size());
        const double depth =
            LABEL_CLEARANCE_MM + rows * LABEL_HEIGHT_MM + (rows - 1) * LABEL_ROW_SEPARATION_MM;
        const double base = std::min(c.h - c.m, c.h - LABEL_EDGE_MM - depth);
        const double plot = base - c.m;
        shapes.push_back(thick(line(c.m, base, c.w - c.m, base)));
        shapes.push_back(thick(line(c.m, c.m, c.m, base)));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const double cx = c.m + slot * (static_cast<double>(i) + 0.5);
            const double bh = entries[i].second / vmax * plot;
            shapes.push_back(rect(cx - bw / 2, base - bh, bw, bh));
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const double x = centred(texts[i], c.m + slot * (static_cast<double>(i) + 0.5));
            const double y =
                base + LABEL_CLEARANCE_MM + LABEL_DOT_RADIUS_MM +
                static_cast<double>(row_of[i]) * (LABEL_HEIGHT_MM + LABEL_ROW_SEPARATION_MM);
            shapes.push_back(label(x, y, entries[i].first));
        }
    }
    title(shapes, figure, c.m);
    return drawing(c, std::move(shapes));
}

core::Json gen_line(const core::Json& figure) {
    const Canvas c = canvas(figure);
    const double pw = c.w - 2 * c.m;
    const double ph = c.h - 2 * c.m;
    std::vector<core::Json> raw = walk(member(figure, "points"));
    if (raw.empty()) {
        const auto values = walk(member(figure, "values"));
        for (std::size_t i = 0; i < values.size(); ++i) {
            raw.push_back(core::Json::array({static_cast<std::int64_t>(i), values[i]}));
        }
    }
    std::vector<std::pair<double, double>> points;
    for (const auto& item : raw) {
        if (!item.is_array() || item.size() < 2) continue;
        points.emplace_back(num(item[0], 0.0), num(item[1], 0.0));
    }
    // The data line is the figure's main line; the frame only frames it.
    core::Json shapes = core::Json::array();
    shapes.push_back(line(c.m, c.h - c.m, c.w - c.m, c.h - c.m));
    shapes.push_back(line(c.m, c.m, c.m, c.h - c.m));
    if (!points.empty()) {
        double xmin = points[0].first, xmax = xmin, ymin = points[0].second, ymax = ymin;
        for (const auto& [x, y] : points) {
            xmin = std::min(xmin, x);
            xmax = std::max(xmax, x);
            ymin = std::min(ymin, y);
            ymax = std::max(ymax, y);
        }
        double xspan = xmax - xmin;
        double yspan = ymax - ymin;
        if (xspan == 0) xspan = 1;
        if (yspan == 0) yspan = 1;
        core::Json mapped = core::Json::array();
        for (const auto& [x, y] : points) {
            mapped.push_back(core::Json::array(
                {c.m + (x - xmin) / xspan * pw, (c.h - c.m) - (y - ymin) / yspan * ph}));
        }
        shapes.push_back(thick(polyline(mapped)));
        for (const auto& point : mapped) {
            shapes.push_back(circle(point[0].get<double>(), point[1].get<double>(), 1.5));
        }
    }
    title(shapes, figure, c.m);
    return drawing(c, std::move(shapes));
}

core::Json gen_number_line(const core::Json& figure) {
    const Canvas c = canvas(figure);
    const double lo = num(member(figure, "min"), 0.0);
    double hi = num(member(figure, "max"), 10.0);
    if (hi <= lo) hi = lo + 1;
    double step = num(member(figure, "step"), 1.0);
    if (step == 0) step = 1;
    const double y = c.h / 2;
    const double span = hi - lo;
    const auto x_of = [&](double v) { return c.m + (v - lo) / span * (c.w - 2 * c.m); };
    core::Json shapes = core::Json::array();
    shapes.push_back(thick(line(c.m, y, c.w - c.m, y)));
    shapes.push_back(thick(line(c.m, y, c.m + 3, y - 3)));
    shapes.push_back(thick(line(c.m, y, c.m + 3, y + 3)));
    shapes.push_back(thick(line(c.w - c.m, y, c.w - c.m - 3, y - 3)));
    shapes.push_back(thick(line(c.w - c.m, y, c.w - c.m - 3, y + 3)));
    const std::vector<double> values = ticks(lo, hi, step);
    for (const double a : values) {
        const double x = x_of(a);
        shapes.push_back(line(x, y - 2, x, y + 2));
    }
    // Tick labels below the line, or above it where a neighbour leaves no
    // room below; a value that fits in neither keeps its tick unlabelled.
    LabelLayout layout(c.w, c.h);
    keep_clear(layout, shapes);
    const double below = y + 2 + LABEL_CLEARANCE_MM + LABEL_DOT_RADIUS_MM;
    const double lower = y + 3 + LABEL_CLEARANCE_MM + LABEL_DOT_RADIUS_MM;
    const double above = y - 2 - LABEL_CLEARANCE_MM - LABEL_HEIGHT_MM + LABEL_DOT_RADIUS_MM;
    const double higher = y - 3 - LABEL_CLEARANCE_MM - LABEL_HEIGHT_MM + LABEL_DOT_RADIUS_MM;
    std::vector<std::optional<std::pair<double, double>>> at(values.size());
    for (const std::size_t i : ends_first(values.size())) {
        const std::string text = fmt_number(values[i]);
        const double x = centred(text, x_of(values[i]));
        at[i] = layout.place(text, {{x, below}, {x, above}, {x, lower}, {x, higher}});
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (at[i]) shapes.push_back(label(at[i]->first, at[i]->second, fmt_number(values[i])));
    }
    // Over a range of zero length (possible only where lo + 1 == lo) a mark
    // maps to a non-finite x; the primitives writer then skips it with its
    // warning instead of drawing it anywhere.
    const core::Json dots = {{"fill", "dots"}};
    for (const auto& point : walk(member(figure, "points"))) {
        shapes.push_back(circle(x_of(num(point, 0.0)), y, 2, dots));
    }
    title(shapes, figure, c.m);
    return drawing(c, std::move(shapes));
}

// The grid lines at `xs` (vertical) and `ys` (horizontal) across the plot
// area, thin and dashed, giving way to the labels: each line is cut at its
// crossings with the lines across it (and at the plot's edges), and a stretch
// between two crossings that comes within the label clearance of a label is
// left out. Cutting only at crossings leaves every stretch ending on a line,
// never just short of one.
core::Json grid_lines(const Canvas& c, const std::vector<double>& xs, const std::vector<double>& ys,
                      const std::vector<LabelBox>& labels) {
    core::Json out = core::Json::array();
    const auto stops = [](std::vector<double> at, double lo, double hi) {
        at.push_back(lo);
        at.push_back(hi);
        std::erase_if(at, [&](double v) { return !(v >= lo && v <= hi); });
        std::sort(at.begin(), at.end());
        at.erase(std::unique(at.begin(), at.end()), at.end());
        return at;
    };
    const auto clear = [&](const LabelSegment& stretch) {
        for (const LabelBox& b : labels) {
            if (segment_meets_box(stretch, grown(b, LABEL_CLEARANCE_MM))) return false;
        }
        return true;
    };
    const auto emit = [&](double x1, double y1, double x2, double y2) {
        core::Json stretch = line(x1, y1, x2, y2);
        stretch["stroke_width"] = GRID_LINE_MM;
        stretch["stroke_dasharray"] = core::Json::array({GRID_DASH_MM, GRID_DASH_MM});
        out.push_back(std::move(stretch));
    };
    const auto run = [&](bool vertical, double at, const std::vector<double>& cuts) {
        // The clear stretch under way, from `first` to `last`; a flag and
        // plain values, which GCC 12 at -O3 does not take for unset as it
        // does an optional's payload (GCC bug 80635).
        bool open = false;
        double first = 0;
        double last = 0;
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            const LabelSegment stretch = vertical ? LabelSegment{at, cuts[i], at, cuts[i + 1]}
                                                  : LabelSegment{cuts[i], at, cuts[i + 1], at};
            if (clear(stretch)) {
                if (!open) first = cuts[i];
                open = true;
                last = cuts[i + 1];
                continue;
            }
            if (open) {
                vertical ? emit(at, first, at, last) : emit(first, at, last, at);
                open = false;
            }
        }
        if (open) vertical ? emit(at, first, at, last) : emit(first, at, last, at);
    };
    const std::vector<double> rows = stops(ys, c.m, c.h - c.m);
    const std::vector<double> columns = stops(xs, c.m, c.w - c.m);
    for (const double x : xs) run(true, x, rows);
    for (const double y : ys) run(false, y, columns);
    return out;
}

core::Json gen_axes(const core::Json& figure) {
    const Canvas c = canvas(figure);
    const double xmin = num(member(figure, "xmin"), -5.0);
    double xmax = num(member(figure, "xmax"), 5.0);
    if (xmax <= xmin) xmax = xmin + 1;
    const double ymin = num(member(figure, "ymin"), -5.0);
    double ymax = num(member(figure, "ymax"), 5.0);
    if (ymax <= ymin) ymax = ymin + 1;
    double xstep = num(member(figure, "xstep"), 1.0);
    if (xstep == 0) xstep = 1;
    double ystep = num(member(figure, "ystep"), 1.0);
    if (ystep == 0) ystep = 1;
    const auto x_of = [&](double u) { return c.m + (u - xmin) / (xmax - xmin) * (c.w - 2 * c.m); };
    const auto y_of = [&](double v) {
        return (c.h - c.m) - (v - ymin) / (ymax - ymin) * (c.h - 2 * c.m);
    };
    const bool grid = truthy(member(figure, "grid"));
    // Both tick lists are made (and a refusal raised, x first) before
    // anything is drawn.
    const std::vector<double> xticks = ticks(xmin, xmax, xstep);
    const std::vector<double> yticks = ticks(ymin, ymax, ystep);
    core::Json shapes = core::Json::array();
    const double axis_y = (ymin <= 0 && 0 <= ymax) ? y_of(0) : c.h - c.m;
    const double axis_x = (xmin <= 0 && 0 <= xmax) ? x_of(0) : c.m;
    shapes.push_back(thick(line(c.m, axis_y, c.w - c.m, axis_y)));
    shapes.push_back(thick(line(axis_x, c.m, axis_x, c.h - c.m)));
    const double origin_eps = 1e-9 * std::max({std::fabs(xmin), std::fabs(xmax), std::fabs(xstep),
                                               std::fabs(ymin), std::fabs(ymax), std::fabs(ystep)});
    std::vector<double> xs, ys;
    for (const double xv : xticks) {
        if (!(std::fabs(xv) > origin_eps)) continue;
        xs.push_back(xv);
        shapes.push_back(line(x_of(xv), axis_y - 2, x_of(xv), axis_y + 2));
    }
    for (const double yv : yticks) {
        if (!(std::fabs(yv) > origin_eps)) continue;
        ys.push_back(yv);
        shapes.push_back(line(axis_x - 2, y_of(yv), axis_x + 2, y_of(yv)));
    }
    // Tick labels next to their ticks: x values below the horizontal axis
    // (else above it), y values right of the vertical axis (else left of
    // it), vertically centred on their tick. Values that fit nowhere keep
    // their ticks unlabelled.
    LabelLayout layout(c.w, c.h);
    keep_clear(layout, shapes);
    const double x_below = axis_y + 2 + LABEL_CLEARANCE_MM + LABEL_DOT_RADIUS_MM;
    const double x_above = axis_y - 2 - LABEL_CLEARANCE_MM - LABEL_HEIGHT_MM + LABEL_DOT_RADIUS_MM;
    std::vector<std::optional<std::pair<double, double>>> xat(xs.size()), yat(ys.size());
    for (const std::size_t i : ends_first(xs.size())) {
        const std::string text = fmt_number(xs[i]);
        const double x = centred(text, x_of(xs[i]));
        xat[i] = layout.place(text, {{x, x_below}, {x, x_above}});
    }
    for (const std::size_t i : ends_first(ys.size())) {
        const std::string text = fmt_number(ys[i]);
        const double y = y_of(ys[i]) - LABEL_DOT_SPACING_MM;
        const double right = axis_x + 2 + LABEL_CLEARANCE_MM + LABEL_DOT_RADIUS_MM;
        const double left =
            axis_x - 2 - LABEL_CLEARANCE_MM - LABEL_DOT_RADIUS_MM - label_reach(text);
        yat[i] = layout.place(text, {{right, y}, {left, y}});
    }
    for (std::size_t i = 0; i < xs.size(); ++i) {
        if (xat[i]) shapes.push_back(label(xat[i]->first, xat[i]->second, fmt_number(xs[i])));
    }
    for (std::size_t i = 0; i < ys.size(); ++i) {
        if (yat[i]) shapes.push_back(label(yat[i]->first, yat[i]->second, fmt_number(ys[i])));
    }
    if (grid) {
        // Under everything else.
        // A grid line beside an axis, within reach of its ticks, would run
        // too close to them to tell apart: it is left out.
        const auto beside = [](double at, double axis) {
            const double d = std::fabs(at - axis);
            return d > TICK_EPS && d < AXIS_GRID_GAP_MM;
        };
        std::vector<double> gx, gy;
        for (const double xv : xticks) {
            if (!beside(x_of(xv), axis_x)) gx.push_back(x_of(xv));
        }
        for (const double yv : yticks) {
            if (!beside(y_of(yv), axis_y)) gy.push_back(y_of(yv));
        }
        const core::Json lines = grid_lines(c, gx, gy, layout.placed());
        shapes.insert(shapes.begin(), lines.begin(), lines.end());
    }
    title(shapes, figure, c.m);
    return drawing(c, std::move(shapes));
}

core::Json gen_table(const core::Json& figure) {
    const Canvas c = canvas(figure);
    std::vector<core::Json> rows;
    for (auto& row : walk(member(figure, "rows"))) {
        if (row.is_array()) rows.push_back(std::move(row));
    }
    std::size_t ncols = 0;
    for (const auto& row : rows) ncols = std::max(ncols, row.size());
    if (rows.empty() || ncols == 0) return drawing(c, core::Json::array());
    std::size_t cells = 0;
    for (const auto& row : rows) cells += row.size();
    check_items(std::max(cells, ncols), "a table");
    const double cw = (c.w - 2 * c.m) / static_cast<double>(ncols);
    const double ch = (c.h - 2 * c.m) / static_cast<double>(rows.size());
    core::Json shapes = core::Json::array();
    for (std::size_t col = 0; col <= ncols; ++col) {
        const double x = c.m + static_cast<double>(col) * cw;
        shapes.push_back(line(x, c.m, x, c.h - c.m));
    }
    for (std::size_t r = 0; r <= rows.size(); ++r) {
        const double y = c.m + static_cast<double>(r) * ch;
        shapes.push_back(line(c.m, y, c.w - c.m, y));
    }
    // Each text starts in its cell's top-left corner, the label clearance
    // inside the rules.
    const double inset = LABEL_CLEARANCE_MM + LABEL_DOT_RADIUS_MM;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t col = 0; col < rows[r].size(); ++col) {
            shapes.push_back(label(c.m + static_cast<double>(col) * cw + inset,
                                   c.m + static_cast<double>(r) * ch + inset, rows[r][col]));
        }
    }
    title(shapes, figure, c.m);
    return drawing(c, std::move(shapes));
}

struct GeneratorTable {
    std::shared_mutex lock;
    std::map<std::string, FigureGenerator> by_kind;
};

GeneratorTable& table() {
    static GeneratorTable instance;
    static const bool filled = [] {
        instance.by_kind = {{"bar", gen_bar},
                            {"line", gen_line},
                            {"number_line", gen_number_line},
                            {"axes", gen_axes},
                            {"table", gen_table}};
        return true;
    }();
    (void)filled;
    return instance;
}

}  // namespace

void register_generator(std::string kind, FigureGenerator fn) {
    auto& t = table();
    std::unique_lock guard(t.lock);
    t.by_kind[std::move(kind)] = std::move(fn);
}

FigureGenerator get_generator(std::string_view kind) {
    auto& t = table();
    std::shared_lock guard(t.lock);
    const auto it = t.by_kind.find(std::string(kind));
    return it == t.by_kind.end() ? nullptr : it->second;
}

std::vector<std::string> generator_kinds() {
    auto& t = table();
    std::shared_lock guard(t.lock);
    std::vector<std::string> kinds;
    for (const auto& [kind, fn] : t.by_kind) kinds.push_back(kind);
    return kinds;
}

}  // namespace kelvara::frontend::graphics
