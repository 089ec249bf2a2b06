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
// Puts the title label first when the description has a truthy "title".
void title(core::Json& shapes, const core::Json& figure, double m);

}  // namespace figure_helpers

}  // namespace kelvara::frontend::graphics
