#pragma once
// The figure generators: a figure description (decoded JSON whose "kind"
// names the generator) expands into a drawing of primitives (an object with
// "width", "height" and "shapes", see adapters/primitives.hpp). Built in:
// "axes", "bar", "line", "number_line", "table". Coordinates are millimetres,
// origin top left, y growing downwards.
//
// The generator table is filled with the built-ins on first use and may be
// extended at any time; a shared lock guards it, so registering on one thread
// while another compiles is safe. Generators keep no state.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json.hpp"

namespace kelvara::frontend::graphics {

// A description that draws no figure (negative bars, too many ticks). The
// figure adapter turns exactly this kind into an invalid-description
// warning; it is an invalid value, not an engine error.
class InvalidFigureError : public virtual core::ValueError {
  public:
    explicit InvalidFigureError(std::string message) : Error(std::move(message)) {}
};

using FigureGenerator = std::function<core::Json(const core::Json& figure)>;

// Stores `fn` under `kind`, replacing any earlier one (built-ins included).
void register_generator(std::string kind, FigureGenerator fn);
// The generator of exactly `kind` (case matters), or null.
FigureGenerator get_generator(std::string_view kind);
// Every registered kind, sorted by code point.
std::vector<std::string> generator_kinds();

// Shared drawing helpers, exposed for the generators' tests.
namespace figure_helpers {

inline constexpr double DEFAULT_WIDTH = 120.0;
inline constexpr double DEFAULT_HEIGHT = 90.0;
inline constexpr double DEFAULT_MARGIN = 18.0;
inline constexpr std::size_t MAX_TICKS = 10000;
inline constexpr double TICK_EPS = 1e-09;
// Most items one list of a description may hold, and most cells of a table:
// a figure grows a few shapes per item, so this bounds the drawing a
// hostile description can ask for.
inline constexpr std::size_t MAX_FIGURE_ITEMS = 100000;

struct Canvas {
    double w;
    double h;
    double m;
};

// A readable finite number, else `fallback`.
double num(const core::Json& value, double fallback = 0.0);
// Width, height and margin; 0, absent or unreadable give the defaults.
Canvas canvas(const core::Json& figure);
// The tick values from lo to hi by step; InvalidFigureError past MAX_TICKS.
std::vector<double> ticks(double lo, double hi, double step);
// A value walked as a sequence: falsy values are empty, arrays give their
// items, objects their keys, texts their characters; anything else is not
// iterable (TypeError). More than MAX_FIGURE_ITEMS items: InvalidFigureError.
std::vector<core::Json> walk(const core::Json& value);

core::Json line(double x1, double y1, double x2, double y2);
core::Json rect(double x, double y, double w, double h);
// The same with `extras` (an object) appended after the fixed keys; an extra
// named like a fixed key replaces its value in place.
core::Json rect(double x, double y, double w, double h, const core::Json& extras);
core::Json circle(double cx, double cy, double r);
core::Json circle(double cx, double cy, double r, const core::Json& extras);
core::Json polyline(core::Json points);
core::Json label(double x, double y, const core::Json& text);
// Puts the title label first when the description has a truthy "title",
// above the plot area by the label clearance.
void title(core::Json& shapes, const core::Json& figure, double m);

// Room for braille labels. A label's anchor is the centre of dot 1 of its
// first cell; its dots take the shipped tactile profile's braille (cells
// 6 mm apart, dots 2.5 mm apart and 0.75 mm in radius). Generators keep
// LABEL_CLEARANCE_MM from a line's centre to a label's dots (the 3 mm clear
// space the rasterizer keeps around braille, half the widest line the
// generators draw, and a pixel of rounding), and one cell's width between
// two labels side by side (so that they never read as one word), 3.5 mm
// between labels one above the other (the gap between braille lines).
inline constexpr double LABEL_CELL_MM = 6.0;
inline constexpr double LABEL_DOT_SPACING_MM = 2.5;
inline constexpr double LABEL_DOT_RADIUS_MM = 0.75;
inline constexpr double LABEL_HEIGHT_MM = 2 * LABEL_DOT_SPACING_MM + 2 * LABEL_DOT_RADIUS_MM;
inline constexpr double LABEL_CLEARANCE_MM = 4.5;
inline constexpr double LABEL_SEPARATION_MM = 6.0;
inline constexpr double LABEL_ROW_SEPARATION_MM = 3.5;
// Labels end this far inside the canvas: the rasterizer rounds a dot to
// whole pixels, and a dot on the page's last pixel row is cut.
inline constexpr double LABEL_EDGE_MM = 1.5;
// The figures' line widths: main lines (axes, frames, data) thick, grids
// thin and dashed, everything else at the profile's minimum.
inline constexpr double THICK_LINE_MM = 2.0;
inline constexpr double GRID_LINE_MM = 0.5;
inline constexpr double GRID_DASH_MM = 3.0;
// Ticks reach 2 mm from their axis; a grid line parallel to an axis nearer
// than this runs beside the ticks with less than the least touch gap between
// their raised edges (the axis and ticks are drawn 1.5 and 2.25 times as
// wide as the grid), so it is left out.
inline constexpr double AXIS_GRID_GAP_MM = 6.0;

// How many cells a label's text may take in braille: a number sign before
// each run of digits, a capital sign before each capital, two cells for a
// minus, four for a Chinese syllable or any other wide character. Never
// fewer than the shipped braille profiles write for the generators' labels.
std::size_t label_cells(std::string_view text);
// From the anchor to the centre of the last dot column: the width the
// label's dots span, without their radius.
double label_reach(std::string_view text);

struct LabelBox {
    double x0, y0, x1, y1;
};
struct LabelSegment {
    double x1, y1, x2, y2;
};
// The extent of the raised dots of a label of `cells` cells anchored at
// (x, y), whichever dots its cells raise: the full three rows.
LabelBox label_box(double x, double y, std::size_t cells);
// Whether a stretch of the segment lies in the box (edges included; a
// single point of contact does not count).
bool segment_meets_box(const LabelSegment& s, const LabelBox& b);
// The box grown by `by` on every side.
LabelBox grown(const LabelBox& b, double by);

// Places labels on a canvas one at a time: a label goes to the first of its
// candidate anchors where it stays on the canvas, no line kept clear enters
// the box LABEL_CLEARANCE_MM around it, and it stays apart from every label
// placed before it.
class LabelLayout {
  public:
    LabelLayout(double width, double height);
    void keep_clear(double x1, double y1, double x2, double y2);
    std::optional<std::pair<double, double>> place(
        std::string_view text, const std::vector<std::pair<double, double>>& anchors);
    const std::vector<LabelBox>& placed() const { return placed_; }

  private:
    bool fits(const LabelBox& box) const;
    double width_;
    double height_;
    std::vector<LabelBox> placed_;
    std::vector<LabelSegment> lines_;
};

}  // namespace figure_helpers

}  // namespace kelvara::frontend::graphics
