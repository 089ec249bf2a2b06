#include "kelvara/frontend/graphics/generate.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <utility>

#include "kelvara/core/repr.hpp"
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
    shapes.insert(shapes.begin(), label(m, std::max(0.0, m - 8.0), text));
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

core::Json frame(const Canvas& c) {
    core::Json shapes = core::Json::array();
    shapes.push_back(line(c.m, c.h - c.m, c.w - c.m, c.h - c.m));
    shapes.push_back(line(c.m, c.m, c.m, c.h - c.m));
    return shapes;
}

core::Json gen_bar(const core::Json& figure) {
    const Canvas c = canvas(figure);
    const double pw = c.w - 2 * c.m;
    const double ph = c.h - 2 * c.m;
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
    core::Json shapes = frame(c);
    if (!entries.empty()) {
        double vmax = 0;
        for (const auto& entry : entries) vmax = std::max(vmax, entry.second);
        if (!(vmax > 0)) vmax = 1;
        const double slot = pw / static_cast<double>(entries.size());
        const double bw = 0.6 * slot;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const double cx = c.m + slot * (static_cast<double>(i) + 0.5);
            const double bh = entries[i].second / vmax * ph;
            shapes.push_back(rect(cx - bw / 2, c.h - c.m - bh, bw, bh));
            shapes.push_back(label(cx - bw / 2, c.h - c.m + 5, entries[i].first));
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
    core::Json shapes = frame(c);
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
        shapes.push_back(polyline(mapped));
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
    shapes.push_back(line(c.m, y, c.w - c.m, y));
    shapes.push_back(line(c.m, y, c.m + 3, y - 3));
    shapes.push_back(line(c.m, y, c.m + 3, y + 3));
    shapes.push_back(line(c.w - c.m, y, c.w - c.m - 3, y - 3));
    shapes.push_back(line(c.w - c.m, y, c.w - c.m - 3, y + 3));
    for (const double a : ticks(lo, hi, step)) {
        const double x = x_of(a);
        shapes.push_back(line(x, y - 2, x, y + 2));
        shapes.push_back(label(x, y + 5, fmt_number(a)));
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
    core::Json shapes = core::Json::array();
    if (truthy(member(figure, "grid"))) {
        for (const double xv : ticks(xmin, xmax, xstep)) {
            shapes.push_back(line(x_of(xv), c.m, x_of(xv), c.h - c.m));
        }
        for (const double yv : ticks(ymin, ymax, ystep)) {
            shapes.push_back(line(c.m, y_of(yv), c.w - c.m, y_of(yv)));
        }
    }
    const double axis_y = (ymin <= 0 && 0 <= ymax) ? y_of(0) : c.h - c.m;
    const double axis_x = (xmin <= 0 && 0 <= xmax) ? x_of(0) : c.m;
    shapes.push_back(line(c.m, axis_y, c.w - c.m, axis_y));
    shapes.push_back(line(axis_x, c.m, axis_x, c.h - c.m));
    const double origin_eps = 1e-9 * std::max({std::fabs(xmin), std::fabs(xmax), std::fabs(xstep),
                                               std::fabs(ymin), std::fabs(ymax), std::fabs(ystep)});
    for (const double xv : ticks(xmin, xmax, xstep)) {
        if (!(std::fabs(xv) > origin_eps)) continue;
        shapes.push_back(line(x_of(xv), axis_y - 2, x_of(xv), axis_y + 2));
        shapes.push_back(label(x_of(xv), axis_y + 5, fmt_number(xv)));
    }
    for (const double yv : ticks(ymin, ymax, ystep)) {
        if (!(std::fabs(yv) > origin_eps)) continue;
        shapes.push_back(line(axis_x - 2, y_of(yv), axis_x + 2, y_of(yv)));
        shapes.push_back(label(axis_x + 3, y_of(yv), fmt_number(yv)));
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
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t col = 0; col < rows[r].size(); ++col) {
            shapes.push_back(label(c.m + static_cast<double>(col) * cw + 1.5,
                                   c.m + static_cast<double>(r) * ch + 0.4 * ch, rows[r][col]));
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
