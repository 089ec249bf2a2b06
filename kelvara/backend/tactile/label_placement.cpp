#include "kelvara/backend/tactile/label_placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kelvara/backend/tactile/labels.hpp"
#include "kelvara/backend/tactile/separation.hpp"
#include "kelvara/backend/tactile/spacing.hpp"
#include "kelvara/core/ascii.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/measure.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::backend::tactile {

namespace {

constexpr char kSource[] = "backend.tactile";

// How far from a quarter turn a text may stand and still run vertically:
// its baseline's horizontal part at most this share of its vertical part.
constexpr double QUARTER_TURN_SLACK = 0.02;

// The element a <tref> names ("#id" in href or xlink:href); null when it
// names none in this drawing.
const core::Element* tref_target(const core::Element& tref, const UseTargets* targets) {
    if (targets == nullptr) return nullptr;
    const std::string* href = tref.get("href");
    if (href == nullptr || href->empty()) href = tref.get("{http://www.w3.org/1999/xlink}href");
    if (href == nullptr || href->empty()) href = tref.get("xlink:href");
    if (href == nullptr) return nullptr;
    const std::string_view ref = core::strip_white_space(*href);
    if (ref.size() < 2 || ref.front() != '#') return nullptr;
    const auto it = targets->by_id.find(std::string(ref.substr(1)));
    return it == targets->by_id.end() ? nullptr : it->second;
}

// Every piece of character data inside `elem` in document order: its text,
// its descendants' texts and the tails of its descendants, not its own tail.
// A <tref> stands for all the character data of the element it names, as
// print shows it (Inkscape writes them); a tref inside that is not followed
// again, so two that name each other end. Comments and processing
// instructions add only their tails. Iterative, so a deep label cannot
// exhaust the stack.
std::string label_text(const core::Element& elem, const UseTargets* targets) {
    std::string out;
    if (elem.text) out += *elem.text;
    // (element, next child index)
    std::vector<std::pair<const core::Element*, std::size_t>> stack{{&elem, 0}};
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (next >= node->children.size()) {
            const core::Element* done = node;
            stack.pop_back();
            if (!stack.empty() && done->tail) out += *done->tail;
            continue;
        }
        const core::Element* child = node->children[next++].get();
        if (child->is_element() && child->tag == "tref") {
            if (const core::Element* target = tref_target(*child, targets)) {
                out += label_text(*target, nullptr);
            }
            if (child->tail) out += *child->tail;
            continue;
        }
        if (child->is_element() && child->text) out += *child->text;
        stack.emplace_back(child, 0);
    }
    return out;
}

// The first of a list of coordinates or offsets ("1 2", "-6.00px"), in
// user units; absent when none is written or it is not a plain number.
std::optional<double> first_offset(const std::string* value) {
    if (value == nullptr) return std::nullopt;
    std::string text = *value;
    std::replace(text.begin(), text.end(), ',', ' ');
    const std::vector<std::string> parts = split_white_space(text);
    if (parts.empty()) return std::nullopt;
    std::string_view number = parts[0];
    if (number.size() > 2 && number.substr(number.size() - 2) == "px") {
        number.remove_suffix(2);
    }
    const auto v = core::parse_number_text(number);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

// Whether `text` is a number as a tick prints it: digits, a decimal part
// when `decimals`, after a minus or plus sign when `signed_ok`.
bool plain_number(std::string_view text, bool decimals, bool signed_ok) {
    for (const std::string_view sign : {"\u2212", "-", "+"}) {
        if (signed_ok && text.starts_with(sign)) {
            text.remove_prefix(sign.size());
            break;
        }
    }
    bool digits = false;
    bool point = false;
    for (const char c : text) {
        if (core::is_ascii_digit(c)) {
            digits = true;
        } else if (c == '.' && decimals && digits && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digits && text.back() != '.';
}

// A label printed as a number and a smaller number raised after it (the
// raised one in a tspan of its own, the number in another or the text's
// own characters): the power a log axis's ticks print (gnuplot's "10"
// then a tspan with a negative dy, matplotlib's mathtext "10" then a tspan
// with a higher y, or a baseline-shift). Only that shape is read as a
// power: ordinary text in several tspans, a raised part of the same size,
// or one that is no number stays text. Returns the base and the raised
// number as printed.
std::optional<std::pair<std::string, std::string>> raised_power(const LabelSite& site) {
    const core::Element& elem = *site.element;
    const auto blank = [](const std::optional<std::string>& t) {
        return !t || core::strip_white_space(*t).empty();
    };
    // The text's own characters are the number when it has any.
    std::vector<const core::Element*> parts;
    if (!blank(elem.text)) parts.push_back(&elem);
    for (const auto& child : elem.children) {
        if (child == nullptr) continue;
        if (!blank(child->tail)) return std::nullopt;
        if (!child->is_element()) continue;
        if (child->tag != "tspan") return std::nullopt;
        for (const auto& inner : child->children) {
            if (inner != nullptr && inner->is_element()) return std::nullopt;
        }
        if (blank(child->text)) continue;
        parts.push_back(child.get());
    }
    if (parts.size() != 2) return std::nullopt;
    const core::Element& base = *parts[0];
    const core::Element& raised = *parts[1];
    const bool own = &base == &elem;
    const std::string base_text(core::strip_white_space(*base.text));
    const std::string raised_text(core::strip_white_space(*raised.text));
    if (!plain_number(base_text, true, true) || !plain_number(raised_text, false, true)) {
        return std::nullopt;
    }
    const std::optional<double> base_size =
        own ? site.font_size : font_size_of(base, site.font_size);
    const std::optional<double> raised_size = font_size_of(raised, site.font_size);
    if (!base_size || !raised_size || *raised_size > 0.9 * *base_size) return std::nullopt;
    // Both baselines in the text's user units, y growing downwards.
    const double text_line =
        first_offset(elem.get("y")).value_or(0.0) + first_offset(elem.get("dy")).value_or(0.0);
    const double base_line = own ? text_line
                                 : first_offset(base.get("y")).value_or(text_line) +
                                       first_offset(base.get("dy")).value_or(0.0) -
                                       baseline_shift_of(base, site.font_size).value_or(0.0);
    const double raised_line = first_offset(raised.get("y")).value_or(base_line) +
                               first_offset(raised.get("dy")).value_or(0.0) -
                               baseline_shift_of(raised, base_size).value_or(0.0);
    const double rise = base_line - raised_line;
    if (rise < 0.2 * *base_size || rise > *base_size) return std::nullopt;
    return std::pair{base_text, raised_text};
}

// Where a label starts, in its user units: the text's x and y, or, where it
// sets none, those of its first tspan that does (LibreOffice writes the
// position on a tspan two levels down). A list of positions starts at its
// first.
std::pair<double, double> label_anchor(const core::Element& elem) {
    const auto first = [](const std::string* value) -> std::optional<double> {
        if (value == nullptr) return std::nullopt;
        std::string text = *value;
        std::replace(text.begin(), text.end(), ',', ' ');
        const std::vector<std::string> parts = split_white_space(text);
        if (parts.empty()) return std::nullopt;
        const double v = parse_float(&parts[0], std::numeric_limits<double>::quiet_NaN());
        if (std::isnan(v)) return std::nullopt;
        return v;
    };
    std::optional<double> x = first(elem.get("x"));
    std::optional<double> y = first(elem.get("y"));
    std::vector<std::pair<const core::Element*, std::size_t>> stack{{&elem, 0}};
    while ((!x || !y) && !stack.empty()) {
        auto& [node, next] = stack.back();
        if (next >= node->children.size()) {
            stack.pop_back();
            continue;
        }
        const core::Element* child = node->children[next++].get();
        if (child == nullptr || !child->is_element() || child->tag != "tspan") continue;
        if (!x) x = first(child->get("x"));
        if (!y) y = first(child->get("y"));
        stack.emplace_back(child, 0);
    }
    return {x.value_or(0.0), y.value_or(0.0)};
}

// The font size and baseline of the text's first characters: LibreOffice
// sets both on tspans that nest around the text, so the chain of first
// tspans down to the first character data counts, each as SVG inherits it.
std::pair<std::optional<double>, TextBaseline> first_line_font(const LabelSite& site) {
    std::optional<double> size = site.font_size;
    TextBaseline baseline = site.baseline;
    const core::Element* node = site.element;
    while (node != nullptr && !(node->text && !core::strip_white_space(*node->text).empty())) {
        const core::Element* next = nullptr;
        for (const auto& child : node->children) {
            if (child != nullptr && child->is_element() && child->tag == "tspan") {
                next = child.get();
                break;
            }
        }
        if (next == nullptr) break;
        size = font_size_of(*next, size);
        baseline = baseline_of(*next).value_or(baseline);
        node = next;
    }
    return {size, baseline};
}

struct Placed {
    std::shared_ptr<const State> state;
    std::optional<std::string> gid;
    std::vector<ir::BrailleCell> cells;
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t dots = 0;
    // The clear zone, and whether the figure reaches into it.
    BBox zone{0, 0, 0, 0};
    bool cut = false;
    // Whether a dot falls on the figure.
    bool over_figure = false;
    // Written as a key symbol; left out (a vertical axis title with no
    // place but across its axis).
    bool keyed = false;
    bool left_out = false;
    // The point its text names (moved with it by the axis title's rule)
    // and how the text stands at it, for a key symbol written in its place.
    std::int64_t home_x = 0;
    std::int64_t home_y = 0;
    TextAnchor anchor = TextAnchor::start;
    // A tick label turned a quarter turn in a column of them: the side of
    // its text's point its braille stands on (below 0 left, ending there;
    // above 0 right, starting there), 0 for any other label.
    int column_side = 0;
    // A key symbol put past the page's bottom edge, which the page grows
    // to hold.
    bool below_page = false;
};

// The text anchors of every label written, ordered by column: a label
// moved beside the point another label names reads as naming that one's
// thing (a key's entries are one braille line apart), so a move may take
// it no nearer any other label's point than its own.
class AnchorIndex {
  public:
    explicit AnchorIndex(std::vector<std::pair<std::int64_t, std::int64_t>> points)
        : points_(std::move(points)) {
        for (std::size_t i = 0; i < points_.size(); ++i) order_.push_back(i);
        std::sort(order_.begin(), order_.end(),
                  [&](std::size_t a, std::size_t b) { return points_[a] < points_[b]; });
    }
    // Whether label `self`, its point `home` moved by (dx, dy), stays
    // strictly nearer `home` than to every other label's point; equally
    // near is its own (two texts at one point).
    bool still_own(std::size_t self, std::pair<std::int64_t, std::int64_t> home, std::int64_t dx,
                   std::int64_t dy) const {
        const double mx = static_cast<double>(home.first + dx);
        const double my = static_cast<double>(home.second + dy);
        const double own = static_cast<double>(dx) * static_cast<double>(dx) +
                           static_cast<double>(dy) * static_cast<double>(dy);
        const double reach = std::sqrt(own);
        auto it = std::lower_bound(
            order_.begin(), order_.end(), mx - reach,
            [&](std::size_t i, double x) { return static_cast<double>(points_[i].first) < x; });
        for (; it != order_.end(); ++it) {
            const auto& [px, py] = points_[*it];
            if (static_cast<double>(px) > mx + reach) break;
            if (*it == self) continue;
            const double ex = static_cast<double>(px) - mx;
            const double ey = static_cast<double>(py) - my;
            if (ex * ex + ey * ey < own) return false;
        }
        return true;
    }

  private:
    std::vector<std::pair<std::int64_t, std::int64_t>> points_;
    std::vector<std::size_t> order_;
};

double area_on_page(const BBox& box, const ir::TactileRaster& raster) {
    const double w = static_cast<double>(std::min(box.hi_x, raster.width() - 1) -
                                         std::max<std::int64_t>(box.lo_x, 0) + 1);
    const double h = static_cast<double>(std::min(box.hi_y, raster.height() - 1) -
                                         std::max<std::int64_t>(box.lo_y, 0) + 1);
    return (w > 0.0 && h > 0.0) ? w * h : 0.0;
}

// From the first cell's dot 1 to the last cell's right column.
double cells_width(const LabelStamper& stamper, const std::vector<ir::BrailleCell>& cells) {
    std::int64_t columns = 0;
    for (const auto& cell : cells) {
        if (!is_layout_marker(cell)) ++columns;
    }
    return static_cast<double>(std::max<std::int64_t>(1, columns) - 1) * stamper.cell_dx +
           stamper.dot_dx;
}

// Where braille of `cells` starts so that it stands at column `point` as
// `anchor` aligns it (starts, is centred or ends there), but never left of
// the page's left edge: cut dots read as another word.
std::int64_t aligned_start(const LabelStamper& stamper, const std::vector<ir::BrailleCell>& cells,
                           std::int64_t point, TextAnchor anchor) {
    if (anchor == TextAnchor::start) return point;
    const double width = cells_width(stamper, cells);
    const std::int64_t edge = std::min(point, stamper.dot_radius);
    return std::max(edge, point - round_finite(anchor == TextAnchor::middle ? width / 2.0 : width));
}

// The cells' whole rows and columns, raised or not, grown by `clear_px`:
// a line inside an empty dot place reads as a dot.
// From the top dot row's centre to the bottom one's: two dot steps, three
// where a cell has eight dots.
std::int64_t cells_height(const LabelStamper& stamper, const std::vector<ir::BrailleCell>& cells) {
    bool eight_dot = false;
    for (const auto& cell : cells) {
        if (is_layout_marker(cell)) continue;
        for (const int dot : cell.dots()) eight_dot = eight_dot || dot > 6;
    }
    return round_finite((eight_dot ? 3.0 : 2.0) * stamper.dot_dy);
}

BBox clear_zone(const LabelStamper& stamper, const std::vector<ir::BrailleCell>& cells,
                std::int64_t x, std::int64_t y, double clear_px) {
    const double width = cells_width(stamper, cells);
    const std::int64_t height = cells_height(stamper, cells);
    const std::int64_t r = stamper.dot_radius;
    const std::int64_t margin = round_finite(std::ceil(std::max(0.0, clear_px)));
    return BBox{x - r - margin, y - r - margin, x + round_finite(width) + r + margin,
                y + height + r + margin};
}

// Whether `zone` meets the zone of a label in `placed` other than the
// one at `self`.
bool meets_other(const BBox& zone, const std::vector<Placed>& placed, std::size_t self) {
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const BBox& other = placed[i].zone;
        if (i != self && zone.lo_x <= other.hi_x && other.lo_x <= zone.hi_x &&
            zone.lo_y <= other.hi_y && other.lo_y <= zone.hi_y) {
            return true;
        }
    }
    return false;
}

// Whether two boxes share a pixel: braille cells standing on each other.
bool boxes_meet(const BBox& a, const BBox& b) {
    return a.lo_x <= b.hi_x && b.lo_x <= a.hi_x && a.lo_y <= b.hi_y && b.lo_y <= a.hi_y;
}

// The sides a label looks to, nearest first.
constexpr std::pair<int, int> kSides[] = {{1, 0},  {-1, 0},  {0, -1}, {0, 1},
                                          {1, -1}, {-1, -1}, {1, 1},  {-1, 1}};

// Whether a line of `lines` meets each of the four straight ways from the
// middle of `box` out to the page's edges: the box lies inside something
// drawn round it (a plot's frame), not beside it.
bool walled_in(const ir::TactileRaster& lines, const BBox& box) {
    const std::int64_t cx = (box.lo_x + box.hi_x) / 2;
    const std::int64_t cy = (box.lo_y + box.hi_y) / 2;
    const auto meets = [&](std::int64_t dx, std::int64_t dy) {
        std::int64_t x = dx < 0 ? box.lo_x - 1 : dx > 0 ? box.hi_x + 1 : cx;
        std::int64_t y = dy < 0 ? box.lo_y - 1 : dy > 0 ? box.hi_y + 1 : cy;
        for (; x >= 0 && y >= 0 && x < lines.width() && y < lines.height(); x += dx, y += dy) {
            if (lines.get(x, y) > 0) return true;
        }
        return false;
    };
    return meets(0, -1) && meets(0, 1) && meets(-1, 0) && meets(1, 0);
}

// Whether the middle of `to` lies on or past the first line met on one of
// the four straight ways from the middle of `from`, where `from` is walled
// in: a key symbol whose text stands in a legend's box (or a graph's
// node) and that lands outside it, in the plot round it, reads as naming
// what is drawn there, not as that entry.
bool leaves_own_shape(const ir::TactileRaster& lines, const BBox& from, const BBox& to) {
    if (!walled_in(lines, from)) return false;
    const std::int64_t cx = (from.lo_x + from.hi_x) / 2;
    const std::int64_t cy = (from.lo_y + from.hi_y) / 2;
    // The first raised column (row) met going (dx, dy) from the middle.
    const auto wall = [&](std::int64_t dx, std::int64_t dy) {
        std::int64_t x = cx;
        std::int64_t y = cy;
        while (x >= 0 && y >= 0 && x < lines.width() && y < lines.height() &&
               lines.get(x, y) == 0) {
            x += dx;
            y += dy;
        }
        return dx != 0 ? x : y;
    };
    const std::int64_t tx = (to.lo_x + to.hi_x) / 2;
    const std::int64_t ty = (to.lo_y + to.hi_y) / 2;
    return tx >= wall(1, 0) || tx <= wall(-1, 0) || ty >= wall(0, 1) || ty <= wall(0, -1);
}

// Whether the cells' box `from` fits in a shape no wider nor taller than
// twice `reach` (a graph's node, a legend's box: lines met on all four
// straight ways from its middle, which lies on none, each within `reach`
// of it and clear of the cells) and the middle of `to` lies on or past one
// of them. A label moved so, off the
// shape's own edge, stands in the plot or among the edges round it, where
// it reads as naming what is drawn there, not what its shape holds.
bool leaves_small_shape(const ir::TactileRaster& lines, const BBox& from, const BBox& to,
                        std::int64_t reach) {
    const std::int64_t cx = (from.lo_x + from.hi_x) / 2;
    const std::int64_t cy = (from.lo_y + from.hi_y) / 2;
    if (cx < 0 || cy < 0 || cx >= lines.width() || cy >= lines.height() || lines.get(cx, cy) > 0) {
        return false;
    }
    // The first raised column (row) within `reach` going (dx, dy), if any.
    const auto wall = [&](std::int64_t dx, std::int64_t dy) -> std::optional<std::int64_t> {
        std::int64_t x = cx;
        std::int64_t y = cy;
        for (std::int64_t d = 0; d <= reach; ++d, x += dx, y += dy) {
            if (x < 0 || y < 0 || x >= lines.width() || y >= lines.height()) break;
            if (lines.get(x, y) > 0) return dx != 0 ? x : y;
        }
        return std::nullopt;
    };
    const auto right = wall(1, 0);
    const auto left = wall(-1, 0);
    const auto down = wall(0, 1);
    const auto up = wall(0, -1);
    if (!right || !left || !down || !up) return false;
    // A label wider or taller than its shape does not stand in it: it may
    // leave it as any label on a line does.
    if (from.lo_x <= *left || from.hi_x >= *right || from.lo_y <= *up || from.hi_y >= *down) {
        return false;
    }
    const std::int64_t tx = (to.lo_x + to.hi_x) / 2;
    const std::int64_t ty = (to.lo_y + to.hi_y) / 2;
    return tx >= *right || tx <= *left || ty >= *down || ty <= *up;
}

// Whether the way from the cells' box `from` to `to` (boxes of one size)
// leads over a straight line of `lines` (an axis, a plot's frame) into
// what it walls in: one row of the paper from the middle of `from` to
// `to` raised along every column of `to`, or one column along every row
// of `to`, with `to` walled in and `from` not. A tick label carried so
// stands inside the plot it only borders, where it reads as part of what
// is drawn there; a label leaving a shape too small for its braille stays
// beside what it names. Only the columns (rows) of `to` count: a label
// under a plot's corner starts left of the frame, where the frame's edge
// does not run, and would be carried up over that edge all the same.
bool over_line_into(const ir::TactileRaster& lines, const BBox& from, const BBox& to) {
    // Rows (or columns) `first` to `last` in the order the label goes, each
    // looked at across `a` .. `b`. A line reaching `from` from the start is
    // the line the label lies on, which it may leave on either side.
    const auto runs_across = [&](bool rows, std::int64_t first, std::int64_t last, std::int64_t a,
                                 std::int64_t b) {
        const std::int64_t dir = first <= last ? 1 : -1;
        bool own_line = true;
        for (std::int64_t i = first; i != last + dir; i += dir) {
            std::int64_t j = a;
            while (j <= b && (rows ? lines.get(j, i) : lines.get(i, j)) > 0) ++j;
            if (j <= b) {
                own_line = false;
            } else if (!own_line) {
                return true;
            }
        }
        return false;
    };
    // Looked at from the middle of `from`, not its edge: braille wider or
    // taller than its print may already reach over the line at its text's
    // place (a y axis's tick label kept on the page at its left edge), and
    // would be carried across it all the same.
    const std::int64_t cx = (from.lo_x + from.hi_x) / 2;
    const std::int64_t cy = (from.lo_y + from.hi_y) / 2;
    const bool over = (to.hi_y < cy && runs_across(true, cy, to.hi_y + 1, to.lo_x, to.hi_x)) ||
                      (cy < to.lo_y && runs_across(true, cy, to.lo_y - 1, to.lo_x, to.hi_x)) ||
                      (to.hi_x < cx && runs_across(false, cx, to.hi_x + 1, to.lo_y, to.hi_y)) ||
                      (cx < to.lo_x && runs_across(false, cx, to.lo_x - 1, to.lo_y, to.hi_y));
    return over && walled_in(lines, to) && !walled_in(lines, from);
}

// The nearest place from (x, y), `step` by `step` up to `reach` (from
// (x, y) itself where `here` says so), where the zone of `cells` lies on
// the page and holds no line, no grid line and no other label's zone, and
// `own` (given the place) says the label still names its own thing there;
// with `keep_side`, also the way there leads over no line into what it
// walls in (see over_line_into).
template <class Holds, class Own>
std::optional<std::pair<std::int64_t, std::int64_t>> nearest_free(
    const LabelStamper& stamper, const std::vector<ir::BrailleCell>& cells, std::int64_t x,
    std::int64_t y, std::int64_t step, std::int64_t reach, bool here, double clear_px,
    const ir::TactileRaster& raster, const ir::TactileRaster& lines, const ir::TactileRaster* grid,
    const std::vector<Placed>& placed, std::size_t self, const Holds& holds,
    const DrawBudget& budget, const Own& own, bool keep_side = false) {
    const BBox from = clear_zone(stamper, cells, x, y, 0.0);
    const auto free_at = [&](std::int64_t nx, std::int64_t ny) {
        const BBox z = clear_zone(stamper, cells, nx, ny, clear_px);
        return !(z.lo_x < 0 || z.lo_y < 0 || z.hi_x >= raster.width() ||
                 z.hi_y >= raster.height() || meets_other(z, placed, self) || holds(lines, z) ||
                 (grid != nullptr && holds(*grid, z))) &&
               own(nx, ny) &&
               !(keep_side && over_line_into(lines, from, clear_zone(stamper, cells, nx, ny, 0.0)));
    };
    if (here && free_at(x, y)) return std::make_pair(x, y);
    for (std::int64_t d = step; d <= reach && !budget.exhausted; d += step) {
        for (const auto& [sx, sy] : kSides) {
            if (free_at(x + sx * d, y + sy * d)) return std::make_pair(x + sx * d, y + sy * d);
        }
    }
    return std::nullopt;
}

std::int64_t cell_count(const std::vector<ir::BrailleCell>& cells) {
    return static_cast<std::int64_t>(std::count_if(
        cells.begin(), cells.end(), [](const auto& c) { return !is_layout_marker(c); }));
}

// The box of the dots' disks.
BBox dots_box(const LabelStamper& stamper, const std::vector<DotCenter>& centres) {
    const std::int64_t r = stamper.dot_radius;
    const BBox box = points_box(centres);
    return BBox{box.lo_x - r, box.lo_y - r, box.hi_x + r, box.hi_y + r};
}

// Flattens the pixels of `zone` that are area texture: raised on the raster
// but not on the line layer. Lines, solid symbols and pictures stay.
void clear_texture(ir::TactileRaster& raster, const ir::TactileRaster& lines, const BBox& zone) {
    const std::int64_t x0 = std::max<std::int64_t>(zone.lo_x, 0);
    const std::int64_t x1 = std::min(zone.hi_x, raster.width() - 1);
    const std::int64_t y0 = std::max<std::int64_t>(zone.lo_y, 0);
    const std::int64_t y1 = std::min(zone.hi_y, raster.height() - 1);
    for (std::int64_t y = y0; y <= y1; ++y) {
        std::int64_t x = x0;
        while (x <= x1) {
            if (lines.get(x, y) > 0) {
                ++x;
                continue;
            }
            std::int64_t end = x;
            while (end + 1 <= x1 && lines.get(end + 1, y) == 0) ++end;
            raster.flatten_box(x, y, end, y);
            x = end + 1;
        }
    }
}

// Whether the text runs up or down the page: its transform turns its
// baseline a quarter turn (rotate(-90) or rotate(90), as plotting tools
// write a vertical axis title).
bool runs_vertically(const State& st) {
    const double along_x = std::abs(st.ctm.a * st.sx);
    const double along_y = std::abs(st.ctm.b * st.sy);
    return std::isfinite(along_x) && std::isfinite(along_y) && along_y > 0.0 &&
           along_x <= QUARTER_TURN_SLACK * along_y;
}

// The vertical line of the figure that a centred vertical text at
// (tx, ty) titles, when the braille laid across [x0, x1] would cross it:
// the nearest column of the line layer whose raised run through row ty is
// at least `min_run` long and has ty in its middle half. Its top row, or
// absent.
std::optional<std::int64_t> titled_axis_top(const ir::TactileRaster& lines, std::int64_t tx,
                                            std::int64_t ty, std::int64_t x0, std::int64_t x1,
                                            std::int64_t min_run) {
    if (ty < 0 || ty >= lines.height()) return std::nullopt;
    x0 = std::max<std::int64_t>(x0, 0);
    x1 = std::min(x1, lines.width() - 1);
    const std::int64_t reach = std::max(tx - x0, x1 - tx);
    for (std::int64_t d = 1; d <= reach; ++d) {
        for (const std::int64_t x : {tx + d, tx - d}) {
            if (x < x0 || x > x1 || lines.get(x, ty) == 0) continue;
            std::int64_t top = ty;
            while (top > 0 && lines.get(x, top - 1) > 0) --top;
            std::int64_t bottom = ty;
            while (bottom + 1 < lines.height() && lines.get(x, bottom + 1) > 0) ++bottom;
            const std::int64_t run = bottom - top + 1;
            if (run < min_run) continue;
            const std::int64_t middle = (top + bottom) / 2;
            if (std::abs(ty - middle) * 4 > run) continue;
            return top;
        }
    }
    return std::nullopt;
}

// The key symbol of the n-th label sent to the key (from 0): a, b, ... z,
// then aa, ab, ...: letters, as tactile graphics guidance writes key symbols.
std::string key_symbol(std::size_t n) {
    std::string out;
    ++n;
    while (n > 0) {
        --n;
        out.insert(out.begin(), static_cast<char>('a' + n % 26));
        n /= 26;
    }
    return out;
}

// Where the lines of a key band stand and how many cells each holds.
struct KeyLayout {
    std::int64_t margin = 0;  // the clear space around the braille, in px
    std::int64_t left = 0;    // the first cell's dot 1 column
    std::int64_t columns = 0;
};

// `entry` broken onto lines of at most `columns` cells after a blank where
// one is, its runover lines indented `runover` cells.
std::vector<std::vector<ir::BrailleCell>> broken_lines(const std::vector<ir::BrailleCell>& entry,
                                                       std::int64_t columns, std::int64_t runover) {
    std::vector<std::vector<ir::BrailleCell>> lines;
    std::size_t at = 0;
    while (at < entry.size()) {
        const std::int64_t indent = lines.empty() ? 0 : runover;
        const std::size_t room =
            static_cast<std::size_t>(std::max<std::int64_t>(1, columns - indent));
        std::size_t end = std::min(entry.size(), at + room);
        if (end < entry.size() && !entry[end].is_blank()) {
            std::size_t cut = end;
            while (cut > at + 1 && !entry[cut - 1].is_blank()) --cut;
            if (cut > at + 1) end = cut - 1;
        }
        std::vector<ir::BrailleCell> line;
        for (std::int64_t i = 0; i < indent; ++i) {
            line.push_back(ir::BrailleCell({}, std::string("space")));
        }
        line.insert(line.end(), entry.begin() + static_cast<std::ptrdiff_t>(at),
                    entry.begin() + static_cast<std::ptrdiff_t>(end));
        lines.push_back(std::move(line));
        at = end;
        while (at < entry.size() && entry[at].is_blank()) ++at;
    }
    return lines;
}

// An entry of the key: its symbol, a blank cell and its full label, its
// runover lines starting under the label's first cell, so that the label
// reads as one column whatever the symbol's width (a letter symbol takes
// a letter sign before it in some codes).
std::vector<std::vector<ir::BrailleCell>> key_lines(const std::vector<ir::BrailleCell>& symbol,
                                                    const std::vector<ir::BrailleCell>& label,
                                                    std::int64_t columns) {
    std::vector<ir::BrailleCell> entry;
    for (const auto& cell : symbol) {
        if (!is_layout_marker(cell)) entry.push_back(cell);
    }
    entry.push_back(ir::BrailleCell({}, std::string("space")));
    const auto runover = static_cast<std::int64_t>(entry.size());
    for (const auto& cell : label) {
        if (!is_layout_marker(cell)) entry.push_back(cell);
    }
    return broken_lines(entry, columns, runover);
}

// The heading of the key, in the profile's own word, broken as an entry is.
std::vector<std::vector<ir::BrailleCell>> heading_lines(const std::vector<ir::BrailleCell>& heading,
                                                        std::int64_t columns) {
    std::vector<ir::BrailleCell> cells;
    for (const auto& cell : heading) {
        if (!is_layout_marker(cell)) cells.push_back(cell);
    }
    while (!cells.empty() && cells.back().is_blank()) cells.pop_back();
    return broken_lines(cells, columns, 0);
}

struct KeyEntry {
    std::shared_ptr<const State> state;
    std::optional<std::string> gid;
    std::vector<std::vector<ir::BrailleCell>> lines;
};

// A copy of `raster` with `rows` flat rows added below it, its page taller
// by as much; the pixels above keep their flat indices and so their
// provenance.
ir::TactileRaster with_rows_below(const ir::TactileRaster& raster, std::int64_t rows) {
    auto grid = std::make_shared<ir::ByteGrid>(raster.data());
    const std::int64_t height = raster.height() + rows;
    grid->resize(static_cast<std::size_t>(raster.width() * height), 0);
    const double mm = raster.page_height_mm() * static_cast<double>(height) /
                      static_cast<double>(std::max<std::int64_t>(1, raster.height()));
    return ir::TactileRaster(raster.width(), height, raster.dpi(), raster.page_width_mm(), mm,
                             std::move(grid), raster.bit_depth(), raster.provenance());
}

// A copy of `raster` with `columns` flat columns added on its right, its
// page wider by as much; each pixel keeps its place and its provenance.
ir::TactileRaster with_columns_right(const ir::TactileRaster& raster, std::int64_t columns) {
    const std::int64_t w = raster.width();
    const std::int64_t width = w + columns;
    const ir::ByteGrid& old = raster.data();
    auto grid =
        std::make_shared<ir::ByteGrid>(static_cast<std::size_t>(width * raster.height()), 0);
    for (std::int64_t y = 0; y < raster.height(); ++y) {
        std::copy_n(old.begin() + y * w, w, grid->begin() + y * width);
    }
    std::optional<ir::Provenance> provenance;
    if (raster.provenance()) {
        provenance.emplace();
        for (const auto& [gid, pixels] : *raster.provenance()) {
            std::set<std::int64_t>& moved = (*provenance)[gid];
            for (const std::int64_t i : pixels) moved.insert(i / w * width + i % w);
        }
    }
    const double mm = raster.page_width_mm() * static_cast<double>(width) /
                      static_cast<double>(std::max<std::int64_t>(1, w));
    return ir::TactileRaster(width, raster.height(), raster.dpi(), mm, raster.page_height_mm(),
                             std::move(grid), raster.bit_depth(), std::move(provenance));
}

}  // namespace

void place_labels(const std::vector<LabelSite>& labels, ir::TactileRaster& raster,
                  double min_gap_px, core::WarningCollector* warnings, double clear_px,
                  const ir::TactileRaster* line_layer, const ir::TactileRaster* grid_layer,
                  std::optional<std::int64_t> max_height_px, const std::string& key_heading,
                  std::optional<std::int64_t> max_width_px) {
    std::vector<Placed> placed;
    std::vector<KeyEntry> key;
    std::optional<KeyLayout> layout;
    // The rows the key band adds below the figure.
    std::int64_t band_rows = 0;
    std::int64_t keyed = 0;
    // The labels left with no free place: their index in `placed` and how
    // their place was looked for.
    struct Stuck {
        std::size_t index;
        std::int64_t step;
        std::int64_t reach;
        // A vertical axis title that would cross its axis where it stays.
        bool across_axis = false;
        // Left for its cells standing on another label's cells, not for a line.
        bool on_label = false;
    };
    std::vector<Stuck> stuck;
    // The key's heading as translated (once), and its lines in the key.
    std::optional<std::vector<ir::BrailleCell>> heading_cells;
    std::vector<std::vector<ir::BrailleCell>> heading;
    std::vector<NamedBox> boxes;
    std::int64_t figure_overlaps = 0;
    std::int64_t moved = 0;
    std::int64_t moved_off_labels = 0;
    std::int64_t apart_searches = 0;
    std::int64_t no_room = 0;
    bool warned_no_stamper = false;

    // Every label to be written, translated once, at the place its text
    // gives, before any is placed: each move is checked against all of
    // their anchors.
    struct Candidate {
        const LabelSite* site;
        std::string text;
        std::vector<ir::BrailleCell> cells;
        std::int64_t anchor_x;
        std::int64_t anchor_y;
        std::int64_t x;
        std::int64_t y;
        // Which way across the page the print's letters rise from its
        // baseline: below 0 leftwards, above 0 rightwards.
        std::int64_t rise_x = 0;
        // As Placed::column_side.
        int column_side = 0;
    };
    std::vector<Candidate> candidates;
    // A text printed again over itself under a filter (gnuplot writes a
    // boxed label's text twice, under the filter that paints its box) reads
    // once in print.
    std::set<std::tuple<std::string, std::int64_t, std::int64_t>> written;
    for (const auto& site : labels) {
        const std::string text(
            core::strip_white_space(label_text(*site.element, site.state->use_targets.get())));
        if (text.empty()) continue;
        const State& st = *site.state;
        if (!st.labeler) {
            if (warnings != nullptr && !warned_no_stamper) {
                warnings->warn("GRAPHICS_LABEL_NO_PROFILE",
                               "<text> label skipped: no braille profile given to translate it",
                               {.source = std::string(kSource)});
            }
            warned_no_stamper = true;
            continue;
        }
        const auto [ax, ay] = label_anchor(*site.element);
        auto [x, y] = st.dev(ax, ay);
        const std::int64_t anchor_x = x;
        const std::int64_t anchor_y = y;
        std::int64_t rise_x = 0;
        // The braille covers the print text's own box, its top row at the
        // text's top, so that it names what the print names: the text's y
        // is a baseline, the box's top a font-sized step above it. A text
        // that gives no size has no box to cover and keeps its point.
        if (const auto [size, baseline] = first_line_font(site); size) {
            const double up = *size * em_top_above(baseline);
            const auto [ux, uy] = st.dev(ax, ay - up);
            const double dx = static_cast<double>(ux - x);
            const double dy = static_cast<double>(uy - y);
            const double rise = std::sqrt(dx * dx + dy * dy);
            y = y - round_finite(up >= 0.0 ? rise : -rise) + st.labeler->dot_radius;
            rise_x = up >= 0.0 ? ux - x : x - ux;
        }
        std::vector<ir::BrailleCell> cells;
        if (const auto power = raised_power(site)) {
            cells = st.labeler->translate_power
                        ? st.labeler->translate_power(power->first, power->second)
                        : st.labeler->translate(power->first + "^" + power->second);
        } else {
            cells = st.labeler->translate(text);
        }
        // The braille keeps the print's alignment at its anchor point, but
        // is never pushed off the page's left edge by it: cut dots read as
        // another word.
        x = aligned_start(*st.labeler, cells, x, site.anchor);
        // Nor past the right edge of a page that cannot grow to hold it
        // (the figure already fills the page's width): its cut cells would
        // read as other letters too. It ends at that edge instead, where it
        // then lies whole on the page clear of the figure's lines; one wider
        // than the page, or with a line there, stays.
        if (max_width_px) {
            const std::int64_t r = st.labeler->dot_radius;
            std::int64_t reach = x;
            for (const auto& [dx, dy] : st.labeler->dot_centers_from_cells(cells, x, y)) {
                reach = std::max(reach, dx + r);
            }
            const std::int64_t over = reach - (*max_width_px - 1);
            if (over > 0 && x - over >= std::min(x, r) && line_layer != nullptr) {
                BBox z = clear_zone(*st.labeler, cells, x - over, y, clear_px);
                z.lo_x = std::max<std::int64_t>(z.lo_x, 0);
                z.lo_y = std::max<std::int64_t>(z.lo_y, 0);
                z.hi_x = std::min(z.hi_x, line_layer->width() - 1);
                z.hi_y = std::min(z.hi_y, line_layer->height() - 1);
                const bool clear = z.lo_x > z.hi_x || z.lo_y > z.hi_y ||
                                   (st.spend_reading(area_on_page(z, raster)) &&
                                    !line_layer->any_raised(z.lo_x, z.lo_y, z.hi_x, z.hi_y) &&
                                    (grid_layer == nullptr ||
                                     !grid_layer->any_raised(z.lo_x, z.lo_y, z.hi_x, z.hi_y)));
                if (clear) x -= over;
            }
        }
        if (st.labeler->dot_centers_from_cells(cells, x, y).empty()) continue;
        if (!written.emplace(text, x, y).second && st.under_filter) continue;
        candidates.push_back(
            Candidate{&site, text, std::move(cells), anchor_x, anchor_y, x, y, rise_x});
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> anchor_points;
    for (const auto& c : candidates) anchor_points.emplace_back(c.anchor_x, c.anchor_y);
    const AnchorIndex anchors(std::move(anchor_points));
    // Vertical centred texts standing one above another in one column are
    // an axis's tick labels (R writes its y tick labels turned a quarter
    // turn, like the axis title), not its title: moved above the axis as a
    // title is, they would all land on one place, one over the other. Each
    // stays at its tick, its braille on the side of the baseline where the
    // print's letters stand (away from the axis), not centred across it.
    const auto turned_centred = [](const Candidate& c) {
        return c.site->anchor == TextAnchor::middle && runs_vertically(*c.site->state);
    };
    // The top of the axis a vertical title at the candidate's place would
    // centre on, as the title's rule below finds it: two titles of stacked
    // plots may stand in one column, each on its own axis.
    const auto axis_top = [&](const Candidate& c) -> std::optional<std::int64_t> {
        if (line_layer == nullptr) return std::nullopt;
        const LabelStamper& ls = *c.site->state->labeler;
        const std::int64_t r = ls.dot_radius;
        const std::int64_t span = round_finite(cells_width(ls, c.cells)) + r;
        const std::int64_t rows = round_finite(2.0 * ls.dot_dy) + r;
        return titled_axis_top(*line_layer, c.anchor_x, c.anchor_y, c.x - r, c.x + span, 2 * rows);
    };
    std::vector<bool> in_tick_column(candidates.size(), false);
    std::vector<std::optional<std::optional<std::int64_t>>> tops(candidates.size());
    const auto top_of = [&](std::size_t i) {
        if (!tops[i]) tops[i] = axis_top(candidates[i]);
        return *tops[i];
    };
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!turned_centred(candidates[i])) continue;
        for (std::size_t j = i + 1; j < candidates.size(); ++j) {
            if (!turned_centred(candidates[j]) ||
                candidates[j].anchor_x != candidates[i].anchor_x ||
                candidates[j].anchor_y == candidates[i].anchor_y) {
                continue;
            }
            const auto a = top_of(i);
            const auto b = top_of(j);
            if (a && b && *a != *b) continue;
            in_tick_column[i] = true;
            in_tick_column[j] = true;
        }
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        Candidate& c = candidates[i];
        if (!in_tick_column[i] || c.rise_x == 0) continue;
        c.column_side = c.rise_x < 0 ? -1 : 1;
        c.x = aligned_start(*c.site->state->labeler, c.cells, c.anchor_x,
                            c.rise_x < 0 ? TextAnchor::end : TextAnchor::start);
    }

    for (std::size_t index = 0; index < candidates.size(); ++index) {
        Candidate& candidate = candidates[index];
        const LabelSite& site = *candidate.site;
        const State& st = *site.state;
        const std::string& text = candidate.text;
        std::vector<ir::BrailleCell>& cells = candidate.cells;
        const std::int64_t anchor_x = candidate.anchor_x;
        const std::int64_t anchor_y = candidate.anchor_y;
        std::int64_t x = candidate.x;
        std::int64_t y = candidate.y;
        // A vertical axis title in print (a centred text turned a quarter
        // turn) is horizontal in braille, and a horizontal line of it laid
        // where the print stands runs across the plot. Tactile graphics
        // guidance puts axis titles outside the plotting area, the vertical
        // axis's above that axis: where the label would cross the axis it
        // centres on, it stands clear above the axis's top, kept on the
        // page. Where there is no room above, it stays, and goes to the
        // key or is left out with a warning where it has no free place.
        bool across_axis = false;
        if (line_layer != nullptr && site.anchor == TextAnchor::middle && runs_vertically(st) &&
            !in_tick_column[index]) {
            const double width = cells_width(*st.labeler, cells);
            const std::int64_t r = st.labeler->dot_radius;
            const std::int64_t span = round_finite(width) + r;
            const std::int64_t rows = round_finite(2.0 * st.labeler->dot_dy) + r;
            const std::int64_t min_run = 2 * rows;
            if (const auto top =
                    titled_axis_top(*line_layer, anchor_x, anchor_y, x - r, x + span, min_run)) {
                across_axis = true;
                // One pixel past the clear zone, so that the zone holds
                // none of the axis and the label is not moved off again.
                const std::int64_t gap = round_finite(std::ceil(std::max(0.0, clear_px))) + 1;
                const std::int64_t lowest = *top - gap - rows;
                const std::int64_t highest = r;
                const std::int64_t right = raster.width() - 1 - span;
                const std::int64_t across = x > right ? std::max(right, r) : x;
                // The frame's top line may stand higher beside the axis
                // than at it: the title rises until its zone is clear of
                // every line, or stays where it was.
                for (std::int64_t up = lowest; up >= highest; --up) {
                    BBox z = clear_zone(*st.labeler, cells, across, up, clear_px);
                    z.lo_x = std::max<std::int64_t>(z.lo_x, 0);
                    z.lo_y = std::max<std::int64_t>(z.lo_y, 0);
                    z.hi_x = std::min(z.hi_x, raster.width() - 1);
                    z.hi_y = std::min(z.hi_y, raster.height() - 1);
                    const double area = area_on_page(z, raster);
                    if (!st.spend_reading(area)) break;
                    if (line_layer->any_raised(z.lo_x, z.lo_y, z.hi_x, z.hi_y) ||
                        (grid_layer != nullptr &&
                         grid_layer->any_raised(z.lo_x, z.lo_y, z.hi_x, z.hi_y))) {
                        continue;
                    }
                    x = across;
                    y = up;
                    across_axis = false;
                    break;
                }
            }
        }
        // The point its text names, moved with it by the axis title's rule.
        const std::pair<std::int64_t, std::int64_t> home{anchor_x + x - candidate.x,
                                                         anchor_y + y - candidate.y};
        BBox zone = clear_zone(*st.labeler, cells, x, y, clear_px);
        // The probes read at most a zone's pixels on the page each, charged
        // to the drawing's budget like every other pass over pixels.
        const auto holds = [&](const ir::TactileRaster& layer, const BBox& z) {
            const double area = area_on_page(z, raster);
            return area > 0.0 && st.spend_reading(area) &&
                   layer.any_raised(z.lo_x, z.lo_y, z.hi_x, z.hi_y);
        };
        const std::string* gid = site.element->get("data-bk-gid");
        bool cut = false;
        bool looked = false;
        // A label moves in steps of half its clear zone, as far as the zone
        // is wide or tall (at most MAX_LABEL_MOVE_STEPS steps), to the
        // nearest place clear of lines and labels that stays its own.
        const std::int64_t step = std::max<std::int64_t>(1, round_finite(clear_px / 2.0));
        const auto reach_of = [&] {
            const std::int64_t w = zone.hi_x - zone.lo_x + 1;
            const std::int64_t h = zone.hi_y - zone.lo_y + 1;
            return std::min(std::max(w, h), step * MAX_LABEL_MOVE_STEPS);
        };
        const auto room_within = [&](std::int64_t reach) {
            const auto own = [&](std::int64_t nx, std::int64_t ny) {
                return anchors.still_own(index, home, nx - x, ny - y);
            };
            return nearest_free(*st.labeler, cells, x, y, step, reach, false, clear_px, raster,
                                *line_layer, grid_layer, placed, placed.size(), holds, *st.budget,
                                own, true);
        };
        if (clear_px > 0.0 && holds(raster, zone)) {
            // A label never erases a line, symbol or picture of the figure:
            // one that lies on such a line moves beside it, to the nearest
            // place whose zone holds none (texture there is cleared).
            if (line_layer != nullptr && holds(*line_layer, zone)) {
                const std::int64_t reach = reach_of();
                looked = true;
                auto found = room_within(reach);
                // A label no longer than a key symbol (a node's one
                // letter) is never keyed: carried out of the small shape
                // its text fits in (a node, a legend's box), among the
                // edges round it, it names none of them, so it stays.
                if (found &&
                    cell_count(cells) <= cell_count(st.labeler->translate(key_symbol(0))) &&
                    leaves_small_shape(
                        *line_layer, clear_zone(*st.labeler, cells, x, y, 0.0),
                        clear_zone(*st.labeler, cells, found->first, found->second, 0.0), reach)) {
                    found.reset();
                }
                if (found) {
                    std::tie(x, y) = *found;
                    zone = clear_zone(*st.labeler, cells, x, y, clear_px);
                    ++moved;
                } else {
                    ++no_room;
                    stuck.push_back(Stuck{placed.size(), step, reach, across_axis});
                }
            }
            cut = line_layer != nullptr;
        }
        // Braille stamped into another label's braille reads as neither
        // (print keys and tick labels stand closer than braille lines and
        // cells): a label whose dots come nearer an earlier label's than
        // the least gap a finger needs moves as one on a line does, to the
        // nearest place clear of lines and labels that stays its own. With
        // none it stays where it only comes near the other's cells (and is
        // warned as overlapping): a key symbol found without the anchor rule
        // may stand far from what it names. Where its cells stand on the
        // other's cells, neither reads at all, so it goes to the key as a
        // label on a line does; the later label in the drawing is the one
        // moved, so the result follows the drawing's order. Above SEP_CAP
        // labels the pairs are not compared, as for the warning.
        if (!looked && clear_px > 0.0 && line_layer != nullptr && candidates.size() <= SEP_CAP) {
            const BBox mine =
                dots_box(*st.labeler, st.labeler->dot_centers_from_cells(cells, x, y));
            const bool crowded = std::any_of(
                boxes.begin(), boxes.end(),
                [&](const NamedBox& other) { return bbox_gap(mine, other.second) < min_gap_px; });
            if (crowded && apart_searches < MAX_LABELS_MOVED_APART) {
                ++apart_searches;
                const std::int64_t reach = reach_of();
                const auto found = room_within(reach);
                if (found) {
                    std::tie(x, y) = *found;
                    zone = clear_zone(*st.labeler, cells, x, y, clear_px);
                    cut = holds(raster, zone);
                    ++moved_off_labels;
                } else if (std::any_of(boxes.begin(), boxes.end(), [&](const NamedBox& other) {
                               return boxes_meet(mine, other.second);
                           })) {
                    stuck.push_back(Stuck{placed.size(), step, reach, false, true});
                }
            }
        }
        const std::vector<DotCenter> centres = st.labeler->dot_centers_from_cells(cells, x, y);
        const bool over_figure = st.labeler->figure_under_dots(raster, centres);
        boxes.emplace_back(text, dots_box(*st.labeler, centres));
        // A turned tick label's braille stands on one side of its point, and
        // so does a key symbol written where its text stands.
        const TextAnchor anchor = candidate.column_side < 0   ? TextAnchor::end
                                  : candidate.column_side > 0 ? TextAnchor::start
                                                              : site.anchor;
        placed.push_back(Placed{site.state, gid ? std::optional<std::string>(*gid) : std::nullopt,
                                std::move(cells), x, y, static_cast<std::int64_t>(centres.size()),
                                zone, cut, over_figure, false, false, home.first, home.second,
                                anchor, candidate.column_side});
    }

    // A label with no free place beside what it names, clear of lines and
    // other labels, is written there as a short key symbol and in full in a
    // key below the figure (BANA Guidelines and Standards for Tactile
    // Graphics, keys and labels), where its symbol finds a free place near
    // it and the page may grow by the key's lines. Only after every label
    // has its place, so that no other label stands elsewhere than it would.
    // A symbol is searched for as before, without the anchor rule: it
    // starts on its label's row, standing at the point the text names as
    // the text does (a right-aligned key entry's symbol ends at it, beside
    // its sample, not where the long label would have begun): of the free
    // places nearest that start and nearest where its label begins, the
    // one nearer the text's point. It is rarely moved. One that lands
    // nearer another text's point than its own is placed again below.
    // Labels on a line take their symbols first, in the drawing's order,
    // as they did before labels on labels joined them: a symbol for a label
    // on a label never takes the place a line's label had.
    std::stable_partition(stuck.begin(), stuck.end(),
                          [](const Stuck& left) { return !left.on_label; });
    // Symbols whose place lies nearer another text's point than their own,
    // or over an axis or a frame's line into what it walls in (a tick's
    // symbol above its axis among the data), and where they would stand as
    // their text does.
    struct Stray {
        Stuck left;
        std::int64_t x;
        std::int64_t y;
        // Carried over a line into what it walls in, or out of its turned
        // tick label's column across the axis, not only nearer another
        // text's point.
        bool into_plot = false;
        // Carried out of the shape its text stands in (a legend's box, a
        // node), not over a line into a plot.
        bool out_of_shape = false;
    };
    std::vector<Stray> strays;
    // Whether a symbol starting at column `x` leaves its turned tick
    // label's column for the other side of the text's point (across the
    // axis the ticks stand on, among the data, where no frame walls the
    // plot in): it reads as data there.
    const auto leaves_column = [](const Placed& label, const std::vector<ir::BrailleCell>& symbol,
                                  std::int64_t x) {
        if (label.column_side == 0) return false;
        const LabelStamper& ls = *label.state->labeler;
        return label.column_side < 0 ? x > aligned_start(ls, symbol, label.home_x, TextAnchor::end)
                                     : x < label.home_x;
    };
    // Labels whose dots come nearer another label's than a finger's gap
    // (cell on cell, side by side or a row apart) or fall on the figure, and
    // whose symbol found no free place, in the order they were looked at.
    std::vector<Stuck> on_cells;
    // Whether the label at `self` comes nearer another than a finger's gap.
    const auto crowded = [&](std::size_t self) {
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            if (i != self && bbox_gap(boxes[self].second, boxes[i].second) < min_gap_px)
                return true;
        }
        return false;
    };
    for (const Stuck& left : stuck) {
        Placed& label = placed[left.index];
        const State& st = *label.state;
        const LabelStamper& ls = *st.labeler;
        if (!layout) {
            KeyLayout l;
            l.margin = round_finite(std::ceil(std::max(0.0, clear_px)));
            l.left = ls.dot_radius + l.margin;
            const double room =
                static_cast<double>(raster.width() - 1 - l.margin - ls.dot_radius - l.left) -
                ls.dot_dx;
            l.columns = (room >= 0.0 && ls.cell_dx > 0.0)
                            ? static_cast<std::int64_t>(std::floor(room / ls.cell_dx)) + 1
                            : 0;
            layout = l;
        }
        std::vector<ir::BrailleCell> symbol = ls.translate(key_symbol(key.size()));
        const std::int64_t symbol_cells = cell_count(symbol);
        // A symbol no shorter than its label frees no room; the key needs
        // room for the symbol, a blank and a runover line's indent.
        if (symbol_cells >= cell_count(label.cells) || layout->columns < symbol_cells + 4 ||
            ls.dot_centers_from_cells(symbol, 0, 0).empty()) {
            continue;
        }
        std::vector<std::vector<ir::BrailleCell>> lines =
            key_lines(symbol, label.cells, layout->columns);
        // The key's first entry brings the key's heading line above it.
        std::vector<std::vector<ir::BrailleCell>> head;
        if (band_rows == 0 && !key_heading.empty()) {
            if (!heading_cells) heading_cells = ls.translate(key_heading);
            head = heading_lines(*heading_cells, layout->columns);
        }
        std::int64_t rows = band_rows == 0 ? layout->margin : 0;
        for (const auto& group : {&head, &lines}) {
            for (const auto& line : *group) {
                rows += cells_height(ls, line) + 2 * ls.dot_radius + layout->margin;
            }
        }
        if (max_height_px && raster.height() + band_rows + rows > *max_height_px) continue;
        const auto holds = [&](const ir::TactileRaster& layer, const BBox& z) {
            const double area = area_on_page(z, raster);
            return area > 0.0 && st.spend_reading(area) &&
                   layer.any_raised(z.lo_x, z.lo_y, z.hi_x, z.hi_y);
        };
        const auto free_from = [&](std::int64_t from_x) {
            return nearest_free(ls, symbol, from_x, label.y, left.step, left.reach, true, clear_px,
                                raster, *line_layer, grid_layer, placed, left.index, holds,
                                *st.budget, [](std::int64_t, std::int64_t) { return true; });
        };
        const std::int64_t symbol_x = aligned_start(ls, symbol, label.home_x, label.anchor);
        auto place = free_from(symbol_x);
        if (symbol_x != label.x) {
            // How far a symbol starting at `p` stands from the text's point.
            const auto off = [&](const std::pair<std::int64_t, std::int64_t>& p) {
                const double dx = static_cast<double>(p.first - symbol_x);
                const double dy = static_cast<double>(p.second - label.y);
                return dx * dx + dy * dy;
            };
            const auto other = free_from(label.x);
            if (other && (!place || off(*other) < off(*place))) place = other;
        }
        if (!place) {
            if ((crowded(left.index) || label.over_figure) &&
                on_cells.size() < MAX_LABELS_MOVED_APART) {
                on_cells.push_back(left);
            }
            continue;
        }
        const BBox text_zone = clear_zone(ls, symbol, symbol_x, label.y, 0.0);
        const BBox place_zone = clear_zone(ls, symbol, place->first, place->second, 0.0);
        const bool into_plot = over_line_into(*line_layer, text_zone, place_zone) ||
                               leaves_column(label, symbol, place->first);
        const bool out_of_shape =
            !into_plot && leaves_own_shape(*line_layer, text_zone, place_zone);
        if (into_plot || out_of_shape ||
            !anchors.still_own(left.index, {label.home_x, label.home_y}, place->first - symbol_x,
                               place->second - label.y)) {
            strays.push_back(Stray{left, symbol_x, label.y, into_plot, out_of_shape});
        }
        if (band_rows == 0) heading = std::move(head);
        band_rows += rows;
        key.push_back(KeyEntry{label.state, label.gid, std::move(lines)});
        std::tie(label.x, label.y) = *place;
        label.cells = std::move(symbol);
        label.zone = clear_zone(ls, label.cells, label.x, label.y, clear_px);
        const std::vector<DotCenter> centres =
            ls.dot_centers_from_cells(label.cells, label.x, label.y);
        label.dots = static_cast<std::int64_t>(centres.size());
        label.over_figure = ls.figure_under_dots(raster, centres);
        boxes[left.index].second = dots_box(ls, centres);
        label.keyed = true;
        ++keyed;
        if (left.on_label) {
            // Its symbol may stand on texture its full label did not.
            label.cut = holds(raster, label.zone);
        } else {
            --no_room;
        }
    }
    // Where such a label stays, its cells and the other's read as neither
    // or run on as one label (dense tick labels on their tick marks, legend
    // entries on a line), as a label's dots and the lines they fall on do
    // (a legend entry across its box's edge, a bar's name across the bar):
    // its symbol stands where its text stands instead,
    // as a stray's may, where none of its dots falls on the figure, it lies
    // on the page, it is shorter than its label and its cells stand a
    // finger's gap from every other label's, the others of these taken as
    // symbols too; the key must fit the page. One that fails stays in full, which may crowd
    // the rest, so the test is made again until none fails. One no longer
    // that near any (the other since written as its symbol) and none of
    // whose dots falls on the figure reads as it stands and keeps its
    // place.
    std::erase_if(on_cells, [&](const Stuck& left) {
        return !crowded(left.index) && !placed[left.index].over_figure;
    });
    if (!on_cells.empty() && layout && boxes.size() <= SEP_CAP) {
        std::vector<bool> in(on_cells.size(), true);
        std::vector<std::ptrdiff_t> on_cells_of(boxes.size(), -1);
        for (std::size_t i = 0; i < on_cells.size(); ++i) {
            on_cells_of[on_cells[i].index] = static_cast<std::ptrdiff_t>(i);
        }
        std::map<std::pair<const LabelStamper*, std::size_t>, std::vector<ir::BrailleCell>> symbols;
        const auto symbol_of = [&](const LabelStamper& ls, std::size_t n) {
            auto it = symbols.find({&ls, n});
            if (it == symbols.end())
                it = symbols.emplace(std::pair{&ls, n}, ls.translate(key_symbol(n))).first;
            return it->second;
        };
        std::vector<std::vector<ir::BrailleCell>> symbol(on_cells.size());
        std::vector<std::pair<std::int64_t, std::int64_t>> at(on_cells.size());
        std::vector<BBox> area(on_cells.size());
        std::vector<std::int64_t> entry_rows(on_cells.size(), 0);
        for (bool failed = true; failed;) {
            failed = false;
            std::size_t rank = key.size();
            for (std::size_t i = 0; i < on_cells.size(); ++i) {
                if (!in[i]) continue;
                const Placed& label = placed[on_cells[i].index];
                const LabelStamper& ls = *label.state->labeler;
                symbol[i] = symbol_of(ls, rank++);
                at[i] = {aligned_start(ls, symbol[i], label.home_x, label.anchor), label.y};
                area[i] = clear_zone(ls, symbol[i], at[i].first, at[i].second, 0.0);
            }
            std::int64_t rows = band_rows;
            for (std::size_t i = 0; i < on_cells.size(); ++i) {
                if (!in[i]) continue;
                const std::size_t self = on_cells[i].index;
                const Placed& label = placed[self];
                const LabelStamper& ls = *label.state->labeler;
                bool fits =
                    cell_count(symbol[i]) < cell_count(label.cells) && area[i].lo_x >= 0 &&
                    area[i].lo_y >= 0 && area[i].hi_x < raster.width() &&
                    area[i].hi_y < raster.height() &&
                    !ls.figure_under_dots(
                        raster, ls.dot_centers_from_cells(symbol[i], at[i].first, at[i].second));
                for (std::size_t j = 0; j < boxes.size() && fits; ++j) {
                    if (j == self || placed[j].left_out) continue;
                    const std::ptrdiff_t k = on_cells_of[j];
                    const BBox& other = k >= 0 && in[static_cast<std::size_t>(k)]
                                            ? area[static_cast<std::size_t>(k)]
                                            : boxes[j].second;
                    fits = bbox_gap(area[i], other) >= min_gap_px;
                }
                if (fits) {
                    std::int64_t add = rows == 0 ? layout->margin : 0;
                    if (rows == 0 && !key_heading.empty()) {
                        if (!heading_cells) heading_cells = ls.translate(key_heading);
                        for (const auto& line : heading_lines(*heading_cells, layout->columns)) {
                            add += cells_height(ls, line) + 2 * ls.dot_radius + layout->margin;
                        }
                    }
                    for (const auto& line : key_lines(symbol[i], label.cells, layout->columns)) {
                        add += cells_height(ls, line) + 2 * ls.dot_radius + layout->margin;
                    }
                    fits = !max_height_px || raster.height() + rows + add <= *max_height_px;
                    if (fits) rows += add;
                }
                if (!fits) {
                    in[i] = false;
                    failed = true;
                }
            }
        }
        for (std::size_t i = 0; i < on_cells.size(); ++i) {
            if (!in[i]) continue;
            const Stuck& left = on_cells[i];
            Placed& label = placed[left.index];
            const State& st = *label.state;
            const LabelStamper& ls = *st.labeler;
            if (band_rows == 0) {
                band_rows = layout->margin;
                if (!key_heading.empty()) {
                    if (!heading_cells) heading_cells = ls.translate(key_heading);
                    heading = heading_lines(*heading_cells, layout->columns);
                    for (const auto& line : heading) {
                        band_rows += cells_height(ls, line) + 2 * ls.dot_radius + layout->margin;
                    }
                }
            }
            std::vector<std::vector<ir::BrailleCell>> lines =
                key_lines(symbol[i], label.cells, layout->columns);
            for (const auto& line : lines) {
                band_rows += cells_height(ls, line) + 2 * ls.dot_radius + layout->margin;
            }
            key.push_back(KeyEntry{label.state, label.gid, std::move(lines)});
            std::tie(label.x, label.y) = at[i];
            label.cells = symbol[i];
            label.zone = clear_zone(ls, label.cells, label.x, label.y, clear_px);
            const std::vector<DotCenter> centres =
                ls.dot_centers_from_cells(label.cells, label.x, label.y);
            label.dots = static_cast<std::int64_t>(centres.size());
            label.over_figure = false;
            boxes[left.index].second = dots_box(ls, centres);
            label.keyed = true;
            ++keyed;
            const auto holds = [&](const ir::TactileRaster& layer, const BBox& z) {
                const double a = area_on_page(z, raster);
                return a > 0.0 && st.spend_reading(a) &&
                       layer.any_raised(z.lo_x, z.lo_y, z.hi_x, z.hi_y);
            };
            if (left.on_label) {
                label.cut = holds(raster, label.zone);
            } else {
                --no_room;
            }
            if (holds(*line_layer, label.zone)) ++no_room;
        }
    }
    // A symbol found a free place only nearer another text's point than
    // its own, where it reads as naming that one's thing however clear the
    // paper, or only inside a plot its text borders, where it reads as
    // data. Once every symbol has its place (so that no label gains or
    // loses its key by it), it moves to the nearest free place that stays
    // its own and on its text's side of the line, or else to where its
    // text stands, so that a reader finds it
    // where print shows the word: there where none of its dots falls on the
    // figure and each stands a finger's gap from every other label's (near
    // a line, as its label was, and warned so). Else it stays.
    for (const Stray& stray : strays) {
        Placed& label = placed[stray.left.index];
        const State& st = *label.state;
        const LabelStamper& ls = *st.labeler;
        const auto holds = [&](const ir::TactileRaster& layer, const BBox& z) {
            const double area = area_on_page(z, raster);
            return area > 0.0 && st.spend_reading(area) &&
                   layer.any_raised(z.lo_x, z.lo_y, z.hi_x, z.hi_y);
        };
        const auto own = [&](std::int64_t nx, std::int64_t ny) {
            return anchors.still_own(stray.left.index, {label.home_x, label.home_y}, nx - stray.x,
                                     ny - stray.y) &&
                   !leaves_column(label, label.cells, nx);
        };
        // Whether its dots where its text stands fall on no figure and stand
        // a finger's gap from every other label's.
        const auto clear_at_text = [&] {
            const std::vector<DotCenter> there =
                ls.dot_centers_from_cells(label.cells, stray.x, stray.y);
            bool clear = !ls.figure_under_dots(raster, there);
            const BBox mine = dots_box(ls, there);
            for (std::size_t i = 0; i < boxes.size() && clear; ++i) {
                clear = i == stray.left.index || bbox_gap(mine, boxes[i].second) >= min_gap_px;
            }
            return clear;
        };
        // A symbol carried out of the shape its text stands in (a legend's
        // box, a node) stands at its text where that is clear, before any
        // free place outside the shape: the entry is what it names.
        bool at_text = stray.out_of_shape && clear_at_text();
        std::optional<std::pair<std::int64_t, std::int64_t>> place;
        if (at_text) {
            place = std::make_pair(stray.x, stray.y);
        } else {
            place = nearest_free(ls, label.cells, stray.x, stray.y, stray.left.step,
                                 stray.left.reach, true, clear_px, raster, *line_layer, grid_layer,
                                 placed, stray.left.index, holds, *st.budget, own, true);
        }
        if (!place) {
            // Where its text stands, or else, for a symbol carried into a
            // plot, from there on away from it (across the rows first, then
            // along them), as far as its label's reach and the page allow:
            // a title whose braille lies on the frame's edge with no room
            // for a clear zone above it still has paper for its symbol's
            // dots nearer the page's edge, outside the frame (and outside
            // a neighbouring plot's), while it stays its own.
            const std::int64_t dx = label.x - stray.x;
            const std::int64_t dy = label.y - stray.y;
            const auto away = [](std::int64_t d) -> std::int64_t {
                return d > 0 ? -1 : d < 0 ? 1 : 0;
            };
            const std::pair<std::int64_t, std::int64_t> outward[] = {{0, away(dy)}, {away(dx), 0}};
            // A turned tick label's symbol looks first up and down its own
            // column, nearest first, where the paper beside the axis is
            // free between its neighbours and the axis title.
            const bool in_column = stray.into_plot && label.column_side != 0;
            // An x axis's title under the tick row has the page's bottom
            // edge close below: its symbol may pass that edge by the rows
            // the page may still grow (as it grows for any label's dots
            // past it).
            const std::int64_t below =
                max_height_px
                    ? std::max<std::int64_t>(0, *max_height_px - raster.height() - band_rows)
                    : std::numeric_limits<std::int64_t>::max() / 4;
            const auto clear_at = [&](std::int64_t nx, std::int64_t ny) {
                const std::vector<DotCenter> there = ls.dot_centers_from_cells(label.cells, nx, ny);
                if (there.empty()) return false;
                const BBox mine = dots_box(ls, there);
                if (mine.lo_x < 0 || mine.lo_y < 0 || mine.hi_x >= raster.width() ||
                    mine.hi_y - raster.height() >= below) {
                    return false;
                }
                if (!own(nx, ny) || !st.spend_reading(area_on_page(mine, raster)) ||
                    walled_in(*line_layer, clear_zone(ls, label.cells, nx, ny, 0.0))) {
                    return false;
                }
                bool clear = !ls.figure_under_dots(raster, there);
                for (std::size_t i = 0; i < boxes.size() && clear; ++i) {
                    clear = i == stray.left.index || bbox_gap(mine, boxes[i].second) >= min_gap_px;
                }
                return clear;
            };
            bool clear = clear_at_text();
            std::pair<std::int64_t, std::int64_t> at{stray.x, stray.y};
            for (std::int64_t d = 1;
                 in_column && !clear && d <= stray.left.reach && !st.budget->exhausted; ++d) {
                for (const std::int64_t sy : {d, -d}) {
                    at = {stray.x, stray.y + sy};
                    clear = clear_at(at.first, at.second);
                    if (clear) break;
                }
            }
            for (const auto& [out_x, out_y] : outward) {
                if (!stray.into_plot || (out_x == 0 && out_y == 0)) continue;
                for (std::int64_t d = 1; !clear && d <= stray.left.reach && !st.budget->exhausted;
                     ++d) {
                    at = {stray.x + out_x * d, stray.y + out_y * d};
                    clear = clear_at(at.first, at.second);
                }
            }
            if (!clear) continue;
            place = at;
            at_text = true;
        }
        std::tie(label.x, label.y) = *place;
        label.zone = clear_zone(ls, label.cells, label.x, label.y, clear_px);
        const std::vector<DotCenter> centres =
            ls.dot_centers_from_cells(label.cells, label.x, label.y);
        label.over_figure = ls.figure_under_dots(raster, centres);
        boxes[stray.left.index].second = dots_box(ls, centres);
        label.below_page = boxes[stray.left.index].second.hi_y >= raster.height();
        if (stray.left.on_label) label.cut = holds(raster, label.zone);
        if (at_text && holds(*line_layer, label.zone)) ++no_room;
    }
    // A vertical axis title with no place but across its axis, nor in a
    // key, is not written over the axis, where its dots and the line would
    // read as neither: it is left out, named in a warning.
    std::vector<std::string> left_out;
    for (const Stuck& left : stuck) {
        Placed& label = placed[left.index];
        if (!left.across_axis || label.keyed) continue;
        label.left_out = true;
        label.cut = false;
        left_out.push_back(boxes[left.index].first);
        --no_room;
    }
    if (!left_out.empty()) {
        std::vector<NamedBox> written;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            if (!placed[i].left_out) written.push_back(std::move(boxes[i]));
        }
        boxes = std::move(written);
    }
    for (const auto& label : placed) {
        figure_overlaps += label.over_figure && !label.left_out ? 1 : 0;
    }

    std::size_t pairs = 0;
    if (boxes.size() <= SEP_CAP) pairs = find_too_close(boxes, min_gap_px, false).size();
    if (warnings != nullptr && (figure_overlaps > 0 || pairs > 0)) {
        warnings->warn(
            "GRAPHICS_LABEL_OVERLAP",
            std::to_string(figure_overlaps) + " label(s) overlap the figure; " +
                std::to_string(pairs) +
                " label pair(s) overlap each other \u2014 braille dots may be unreadable",
            {.source = std::string(kSource)});
    }
    // A label that starts on the page but whose dots pass its right edge
    // (a twin axis's tick labels, a legend's entries beside the plot:
    // braille is wider than print) would lose those columns and read as
    // other letters, as one past its bottom edge (braille stands taller
    // than the print text it covers, so a title along the bottom edge
    // overruns it) would lose its lower dot rows: the page grows by the
    // columns, then the rows, that its dots on the page need, as it does
    // for a key, where the page it is fitted to has room for them. Nothing
    // else moves.
    std::int64_t grow_columns = 0;
    for (const auto& label : placed) {
        if (label.left_out || label.x >= raster.width() || label.y >= raster.height()) continue;
        const std::int64_t r = label.state->labeler->dot_radius;
        for (const auto& [dx, dy] :
             label.state->labeler->dot_centers_from_cells(label.cells, label.x, label.y)) {
            if (dy + r < 0 || dy - r >= raster.height()) continue;
            grow_columns = std::max(grow_columns, dx + r + 1 - raster.width());
        }
    }
    if (max_width_px && raster.width() + grow_columns > *max_width_px) grow_columns = 0;
    const std::int64_t width = raster.width() + grow_columns;
    std::int64_t grow_rows = 0;
    for (const auto& label : placed) {
        if (label.left_out || (label.y >= raster.height() && !label.below_page)) continue;
        const std::int64_t r = label.state->labeler->dot_radius;
        for (const auto& [dx, dy] :
             label.state->labeler->dot_centers_from_cells(label.cells, label.x, label.y)) {
            if (dx + r < 0 || dx - r >= width) continue;
            grow_rows = std::max(grow_rows, dy + r + 1 - raster.height());
        }
    }
    if (max_height_px && raster.height() + grow_rows + band_rows > *max_height_px) grow_rows = 0;
    std::int64_t past_right = 0;
    std::int64_t past_bottom = 0;
    for (const auto& [name, box] : boxes) {
        if (box.hi_x >= width) ++past_right;
        if (box.hi_y >= raster.height() + grow_rows) ++past_bottom;
    }
    if (warnings != nullptr && (past_right > 0 || past_bottom > 0)) {
        warnings->warn("GRAPHICS_LABEL_OFF_PAGE",
                       std::to_string(past_right) + " label(s) run past the right page edge; " +
                           std::to_string(past_bottom) +
                           " label(s) run past the bottom page edge \u2014 truncated braille dots "
                           "cannot be read",
                       {.source = std::string(kSource)});
    }

    if (warnings != nullptr && moved > 0) {
        warnings->warn("GRAPHICS_LABEL_MOVED",
                       std::to_string(moved) +
                           " label(s) lay on a line of the figure and were moved beside it, so "
                           "that the line stays whole and the braille reads on clear paper",
                       {.source = std::string(kSource)});
    }
    if (warnings != nullptr && moved_off_labels > 0) {
        warnings->warn("GRAPHICS_LABEL_MOVED_APART",
                       std::to_string(moved_off_labels) +
                           " label(s) stood on another label's braille and were moved beside "
                           "what they name, so that each label reads on its own",
                       {.source = std::string(kSource)});
    }
    if (warnings != nullptr && keyed > 0) {
        warnings->warn(
            "GRAPHICS_LABELS_IN_KEY",
            std::to_string(keyed) +
                " label(s) had no free place beside what they name, clear of lines and other "
                "labels: each is written there as a key symbol and in full in a key below the "
                "figure, which makes the page taller",
            {.source = std::string(kSource)});
    }
    for (const std::string& title : left_out) {
        if (warnings == nullptr) break;
        warnings->warn("GRAPHICS_AXIS_TITLE_LEFT_OUT",
                       "vertical axis title " + core::repr(title) +
                           " had no room above its axis, no free place beside it and no room "
                           "in a key, so it was left out rather than written across the axis; "
                           "give it in a transcriber's note or leave room above the plot",
                       {.source = std::string(kSource)});
    }
    if (warnings != nullptr && no_room > 0) {
        warnings->warn("GRAPHICS_LABEL_TOUCHES_LINE",
                       std::to_string(no_room) +
                           " label(s) touch a line of the figure and no free place was found "
                           "beside them; the figure is left whole, so move the label or the line",
                       {.source = std::string(kSource)});
    }

    // Every zone is cleared of texture before any label is stamped, so that
    // no label erases another one's dots.
    for (const auto& label : placed) {
        if (!label.cut) continue;
        if (!label.state->spend(2.0 * area_on_page(label.zone, raster))) break;
        clear_texture(raster, *line_layer, label.zone);
    }
    if (grow_rows > 0) raster = with_rows_below(raster, grow_rows);
    if (grow_columns > 0) raster = with_columns_right(raster, grow_columns);
    for (const auto& label : placed) {
        if (label.left_out) continue;
        // Labels draw from the rasterization's pixel budget like every
        // shape, so a figure with a million-character label stays bounded.
        const double side = 2.0 * static_cast<double>(label.state->labeler->dot_radius) + 1.0;
        if (!label.state->spend(static_cast<double>(label.dots) * side * side)) break;
        raster.begin_element(label.gid);
        label.state->labeler->stamp_cells(raster, label.cells, label.x, label.y);
        raster.begin_element(std::nullopt);
    }

    // The key: a band below the figure, the page growing by it rather than
    // the figure shrinking to make room, since shrinking would crowd the
    // lines that left no place for the labels. One entry after another,
    // each line clear of the next by the clear space.
    if (key.empty() || !layout) return;
    const std::int64_t top = raster.height();
    raster = with_rows_below(raster, band_rows);
    std::int64_t y = top + layout->margin;
    {
        const KeyEntry& first = key.front();
        const LabelStamper& ls = *first.state->labeler;
        for (const auto& line : heading) {
            y += ls.dot_radius;
            const double side = 2.0 * static_cast<double>(ls.dot_radius) + 1.0;
            if (!first.state->spend(static_cast<double>(line.size()) * 6.0 * side * side)) return;
            ls.stamp_cells(raster, line, layout->left, y);
            y += cells_height(ls, line) + ls.dot_radius + layout->margin;
        }
    }
    for (const auto& entry : key) {
        const LabelStamper& ls = *entry.state->labeler;
        for (const auto& line : entry.lines) {
            y += ls.dot_radius;
            const double side = 2.0 * static_cast<double>(ls.dot_radius) + 1.0;
            if (!entry.state->spend(static_cast<double>(line.size()) * 6.0 * side * side)) return;
            raster.begin_element(entry.gid);
            ls.stamp_cells(raster, line, layout->left, y);
            raster.begin_element(std::nullopt);
            y += cells_height(ls, line) + ls.dot_radius + layout->margin;
        }
    }
}

}  // namespace kelvara::backend::tactile
