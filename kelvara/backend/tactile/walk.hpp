#pragma once
// The element walk of the rasterizer: visits the normalized SVG tree depth
// first in document order, carries the current transform and the inherited
// stroke half-width and fill, and hands every drawable element to its
// handler. Unsupported elements are warned once per raster and skipped; bad
// attribute text falls back to defaults and never stops the walk.
//
// Coordinates: element user space (an element's own numbers) goes through
// the current transform into root user space (the root viewBox's space),
// then through the viewBox origin and per-axis scale into device pixels.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kelvara/backend/tactile/asset_limits.hpp"
#include "kelvara/backend/tactile/clip.hpp"
#include "kelvara/backend/tactile/colour.hpp"
#include "kelvara/backend/tactile/draw.hpp"
#include "kelvara/backend/tactile/fill.hpp"
#include "kelvara/backend/tactile/grid_thinning.hpp"
#include "kelvara/backend/tactile/labels.hpp"
#include "kelvara/backend/tactile/separation.hpp"
#include "kelvara/backend/tactile/stroke_widths.hpp"
#include "kelvara/backend/tactile/transform.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/tactile.hpp"

namespace kelvara::backend::tactile {

struct State;

// A <text> element kept for the label pass, with the state in force at it
// (its own transform included). That state's `labels` is null.
// Where the label's braille stands to its anchor point: the SVG
// text-anchor in force at the element (inherited, as SVG inherits it).
// Braille runs wider than print, so a label centred or ended at a point in
// print (tick labels, node names) is centred or ended there in braille.
enum class TextAnchor { start, middle, end };

// Which line of the print text its y names (dominant-baseline, inherited as
// SVG 2 has it): the alphabetic baseline unless set.
enum class TextBaseline { alphabetic, middle, central, mathematical, top, bottom };

// How far the top of the text's em box lies above its y, in ems: a common
// em box puts the alphabetic baseline 0.8 em below its top and 0.2 em above
// its bottom, the x-height's middle (middle) 0.25 em above the baseline and
// the mathematical baseline 0.4 em above it.
double em_top_above(TextBaseline baseline) noexcept;

struct LabelSite {
    const core::Element* element = nullptr;
    std::shared_ptr<const State> state;
    TextAnchor anchor = TextAnchor::start;
    // The font size in force at the element, in its user units; absent when
    // neither it nor a group above sets one (nothing to size its box by).
    std::optional<double> font_size;
    TextBaseline baseline = TextBaseline::alphabetic;
};

// The font size an element sets (font-size, or the size in a font
// shorthand of its style; em and % of `inherited`), in user units; else
// `inherited`.
std::optional<double> font_size_of(const core::Element& elem, std::optional<double> inherited);
// The baseline an element sets (dominant-baseline, or alignment-baseline
// where that is all it sets); absent: none, or one not known.
std::optional<TextBaseline> baseline_of(const core::Element& elem);
// How far an element's baseline-shift (style or attribute) lifts its text,
// in user units ("super" as a third of `font_size`, % of it, or a length);
// absent where it sets none, one not known, or one that lowers it.
std::optional<double> baseline_shift_of(const core::Element& elem, std::optional<double> font_size);

// Pixel writes a rasterization may still spend. Every handler checks its
// estimated cost before painting, so a hostile drawing (huge strokes, tens
// of thousands of page-sized shapes) ends in a warning, not in minutes of
// work. Shared by all states of one rasterization.
struct DrawBudget {
    std::int64_t remaining = 0;
    bool exhausted = false;
    // Pixel reads kept apart from the writes where recording provenance
    // lowers the writes' budget (a read records nothing, so needs no node):
    // the labels' search for a free place reads far more of the page than
    // they write. Absent: reads draw from `remaining` as writes do.
    std::optional<std::int64_t> reads;
};

// The budget of one rasterization, and the smaller one while provenance is
// recorded (every recorded pixel costs a node in the raster's id map).
inline constexpr std::int64_t DRAW_BUDGET_PIXELS = 1'000'000'000;
inline constexpr std::int64_t DRAW_BUDGET_PIXELS_PROVENANCE = 20'000'000;

using FillMap = std::map<std::string, std::string, std::less<>>;

// Kinds of area texture a finger tells apart (lines, dots, grid): more area
// fills than this in one figure repeat a kind and are warned about.
inline constexpr std::size_t DISTINCT_TEXTURE_KINDS = 3;

// The longest path data looked at when asking whether a path is a sheet of
// background paper (a sheet has four or five points).
inline constexpr std::size_t MAX_SHEET_PATH_TEXT = 4096;

// The shortest dash a dashed stroke raises, in millimetres: 1/8 inch, the
// least size and spacing tactile graphics guidance gives for features a
// finger should tell apart. Shorter dashes read as dots or as a solid line.
inline constexpr double DASH_MIN_MM = 3.0;
// The longest stroke-dasharray drawn as dashes (longer ones are drawn solid,
// warned once per raster).
inline constexpr std::size_t MAX_DASH_ENTRIES = 32;
inline constexpr std::size_t MAX_DASH_TEXT = 512;
// A line's colour is chromatic, and takes a line style of its own
// (colour_line_style), where its channels spread at least this far (0-255):
// greys and black stay solid lines.
inline constexpr double CHROMATIC_LINE_SPREAD = 45.0;

// A <use> draws the element it names as if written in its place. Plotting
// tools draw every marker, tick and legend handle that way, so a figure may
// hold thousands; a drawing that names itself, or nests uses a few levels
// deep that each repeat a group many times, could grow without end. Uses
// nest at most MAX_USE_DEPTH deep, and at most MAX_USE_ELEMENTS elements are
// drawn through uses in one rasterization; past either, warned once.
inline constexpr std::size_t MAX_USE_DEPTH = 16;
inline constexpr std::size_t MAX_USE_ELEMENTS = 200'000;

// The elements a <use> can name, read once per rasterization.
struct UseTargets {
    // The first element of each id, in document order.
    std::unordered_map<std::string, const core::Element*> by_id;
    // Uses that lie inside the element they name: drawing one would draw
    // itself again.
    std::unordered_set<const core::Element*> inside_own_target;
};
// The ids of the tree below `root`; none when it holds no <use>.
std::shared_ptr<const UseTargets> index_use_targets(const core::Element& root);

// The targets of the uses being drawn, innermost first.
struct UseTrail {
    const core::Element* target = nullptr;
    std::shared_ptr<const UseTrail> outer;
    std::size_t depth = 0;
};

struct ClipCacheEntry {
    std::shared_ptr<const ClipShapes> outer;
    std::shared_ptr<const ClipShapes> shapes;
};
using ClipCache =
    std::map<std::tuple<const core::Element*, std::array<double, 6>, const ClipShapes*>,
             ClipCacheEntry>;

// The walk state. Per-element copies differ only in `ctm`; every copy shares
// the collector and the collections (warned keys, fill textures, labels,
// boxes, budget) of its rasterization.
struct State {
    double minx = 0.0;
    double miny = 0.0;
    double sx = 1.0;
    double sy = 1.0;
    std::int64_t min_radius = 0;
    // The profile's least line width in device pixels, before rounding to
    // whole pixels; 0: not known, the width min_radius raises stands for it.
    double min_line_px = 0.0;
    double scale = 1.0;
    std::int64_t level = 255;
    core::WarningCollector* warnings = nullptr;
    std::shared_ptr<std::set<std::string, std::less<>>> warned =
        std::make_shared<std::set<std::string, std::less<>>>();
    std::shared_ptr<const LabelStamper> labeler;
    std::int64_t tex_spacing = 2;
    std::int64_t tex_thickness = 1;
    std::shared_ptr<FillMap> fill_map = std::make_shared<FillMap>();
    // Every texture handed out so far, named ones included: a new fill
    // takes a kind no area has yet while one is left.
    std::shared_ptr<std::set<std::string, std::less<>>> textures_used =
        std::make_shared<std::set<std::string, std::less<>>>();
    // The colour of the sheet under the drawing, once one is found: shapes
    // filled with it are paper too. Absent: white paper.
    std::shared_ptr<std::optional<Colour>> page_colour = std::make_shared<std::optional<Colour>>();
    // How many shapes of the figure paint something (0: not counted). Only
    // a sheet with shapes on it is a page background whatever its colour;
    // a figure that is one coloured square is that square.
    std::size_t painted_shapes = 0;
    std::shared_ptr<std::vector<LabelSite>> labels = std::make_shared<std::vector<LabelSite>>();
    std::shared_ptr<std::vector<NamedBox>> boxes = std::make_shared<std::vector<NamedBox>>();
    Affine ctm = IDENTITY;
    GraphicAssetLimits asset_limits = DEFAULT_GRAPHIC_ASSET_LIMITS;
    std::shared_ptr<DrawBudget> budget =
        std::make_shared<DrawBudget>(DrawBudget{DRAW_BUDGET_PIXELS, false, std::nullopt});
    // The fills of the figure's textured areas (found before the walk); a
    // small rectangle of one is that area's key. Null: none known.
    std::shared_ptr<const std::set<std::string, std::less<>>> area_fills;
    // The device box a clip path limits the element to (a clipPath of one
    // rectangle, unrotated: what plotting tools clip their data with);
    // absent: none. Strokes keep their touch width across its edge.
    std::optional<BBox> clip;
    // The clip shapes beyond such a box (rotated rectangles, polygons,
    // paths) that limit the element too; null: none.
    std::shared_ptr<const ClipShapes> clip_shapes;
    // The clip shapes made so far, by clip path, mapping and the shapes
    // around them, so that a thousand markers under one clip path share one
    // set of runs. Each entry holds the outer shapes its key points to.
    std::shared_ptr<ClipCache> clip_cache = std::make_shared<ClipCache>();
    // Whether the element is drawn through a <use>: a marker, never a key.
    bool in_use = false;
    // Whether the element or a group above it is drawn through a filter
    // (gnuplot paints a boxed label's box so, and writes its text twice).
    bool under_filter = false;
    // Whether the element is the content of a <marker> placed on a shape:
    // markers its own shapes name are not placed again.
    bool in_marker = false;
    // Whether print strokes no outline of the element: then its fill is all
    // print shows of it, and an open subpath is filled as if closed.
    bool fills_open = false;
    // What <use> elements name; null: not read yet (the walk reads it).
    std::shared_ptr<const UseTargets> use_targets;
    // The figure's touch widths; absent: each width is floored on its own.
    std::shared_ptr<const StrokeWidths> widths;
    // The dashes of the element being drawn (device pixels, already made
    // touch-readable); absent: a solid stroke.
    std::shared_ptr<const DashPattern> dash;
    // Whether the figure holds any text: a figure with none has no key that
    // names its lines' colours.
    bool has_text = false;
    // The colours of the figure's plain coloured lines, in the order first
    // drawn, each with the line style it is raised in (colour_line_style).
    std::shared_ptr<std::map<std::string, std::size_t, std::less<>>> line_colours =
        std::make_shared<std::map<std::string, std::size_t, std::less<>>>();
    // The line style of the line a small swatch drawn now keys (its colour's,
    // colour_key_line_style); absent: the swatch keys no line.
    std::shared_ptr<const DashPattern> key_line;
    // The shortest dash and the least flat gap between dashes, in pixels.
    double dash_min_px = 0.0;
    double dash_gap_px = 0.0;
    // A filled shape thinner than this (device pixels; see shapes.hpp) is a
    // point symbol, raised solid; 0: every fill gets its texture.
    double solid_symbol_px = 0.0;
    // Everything raised so far that is not an area texture (strokes, solid
    // symbols, pictures), kept only when the figure has labels to place: a
    // label may clear texture around itself, never these. Null: not kept.
    std::shared_ptr<ir::TactileRaster> line_layer;
    // The grid lines kept off the line layer (they give way to a label
    // standing on them), so that a label moving elsewhere still avoids them;
    // null without a line layer or grid lines.
    std::shared_ptr<ir::TactileRaster> grid_layer;
    // How many outlines, not clipped by the drawing itself, reach past the
    // raster's edge by more than their width (cut off there).
    std::shared_ptr<std::int64_t> past_edge = std::make_shared<std::int64_t>(0);
    // How many straight strokes of one outline raise into a parallel one
    // beside them (count_run_together), drawn as printed.
    std::shared_ptr<std::int64_t> run_together = std::make_shared<std::int64_t>(0);
    // The grid lines left out as crowded (grid_thinning.hpp), null: none;
    // and how many times one was met and not drawn.
    std::shared_ptr<const std::set<GridLineKey>> thinned_grid;
    std::shared_ptr<std::int64_t> grid_left_out = std::make_shared<std::int64_t>(0);
    // Whether the element is a cell of a colour mesh (is_colour_mesh).
    bool colour_mesh = false;
    // A mesh cell print draws with no stroke shows its fill only: outlined,
    // every cell's edges together would raise a grid as dense as the cells.
    bool outline_hidden = false;
    // How many groups of the figure are colour meshes.
    std::shared_ptr<std::int64_t> colour_meshes = std::make_shared<std::int64_t>(0);

    // Element user space to device pixels.
    std::pair<std::int64_t, std::int64_t> dev(double x, double y) const;
    double len_scale() const;
    double path_scale() const;
    std::int64_t lx(double v) const;
    std::int64_t ly(double v) const;
    // A texture name or alias keeps its texture; any other fill, the first
    // time it is seen, gets the first texture of FILL_CYCLE of a kind no
    // area has yet (named textures count), else the first one not yet
    // handed out, else the cycle's next; a kind repeated is warned once.
    std::string texture_for(const std::string& fill) const;
    FillStyle fill_style(const std::string& fill) const;
    // Reports once per key and rasterization; nothing without a collector.
    void warn_once(const std::string& key, const std::string& code,
                   const std::string& message) const;
    // True when `cost` pixel writes fit the remaining budget (and spends
    // them); otherwise warns once and refuses this and every later element.
    bool spend(double cost) const;
    // The same for `cost` pixel reads, from the budget's reads where it
    // keeps them apart.
    bool spend_reading(double cost) const;
    // The half-width a stroke that asked for `half_width` is drawn with.
    // `light`: the stroke is a light line (draws_light_line).
    std::int64_t touch_radius(double half_width, bool light = false) const;
};

// True for a rectangle (a rect, or a polygon or path with the points of
// one) that covers the whole page (within 2 % of each side) and is filled
// with paper white (or near it), or is the first of several shapes drawn
// and filled with any colour: the sheet office programs and plotting tools
// put under every drawing. It is skipped: not drawn, not textured, not measured. The
// colour of a first sheet becomes the state's page colour. `fill` is the
// fill as printed (printed_paint's, before paper is taken out).
bool is_page_background(const core::Element& elem, std::string_view tag, const State& st,
                        const std::optional<std::string>& fill, const ir::TactileRaster& raster);

// The paint in force at an element, as its children inherit it. What its
// style attribute declares wins over its presentation attribute, as in CSS;
// what it leaves unset comes from its group.
struct Paint {
    // The fill (trimmed, lower case), absent for none (resolve_fill).
    std::optional<std::string> fill;
    // Whether stroke, and fill, are explicitly "none" (an unset fill is not:
    // in print it is black).
    bool stroke_none = false;
    bool fill_none = false;
    // The stroke paint set on the element or a group above it (trimmed,
    // lower case); absent when none is set.
    std::optional<std::string> stroke;
    // fill-opacity and stroke-opacity (inherited), and the product of the
    // element's own opacity with its groups' (a group fades all it holds).
    double fill_opacity = 1.0;
    double stroke_opacity = 1.0;
    double opacity = 1.0;
    // The `color` property (inherited; trimmed, lower case), which a fill or
    // stroke of "currentcolor" paints with; absent: black, its initial value.
    std::optional<std::string> color;
};
Paint inherit_paint(const core::Element& elem, const Paint& inherited);
// Whether a shape of `paint` shows no stroke in print (none set, none, or
// fully transparent).
bool strokes_nothing(const Paint& paint);

// What of a drawable `tag` element shows in print by its paint, on paper of
// `page` colour (absent: white).
struct Printed {
    // False: nothing of it shows (fully transparent, paper on paper
    // without a stroke that shows, or a fill of none with no stroke set
    // anywhere, save a line's); it is not drawn.
    bool drawn = true;
    // The fill to texture; absent: outline only. A fill as light as the
    // paper (within PAPER_TOLERANCE once its opacities are applied) or fully
    // transparent is none; a part-transparent colour is named by the colour
    // it shows ("#rrggbb"), so that it shares a texture with what looks alike.
    std::optional<std::string> fill;
    // The fill as printed before paper is taken out (for the sheet test).
    std::optional<std::string> given_fill;
    // Whether an area is filled with opaque paper: it covers what was
    // painted under it (SVG 1.1 §3.3, the painters model).
    bool covers = false;
};
Printed printed_paint(std::string_view tag, const Paint& paint, const std::optional<Colour>& page);
// Whether any area of the drawing below `root` is filled with opaque paper
// (printed_paint's covers, on white paper): the line layer is then kept, so
// that such an area clears only the texture under it.
bool has_covering_fill(const core::Element& root);

// Whether the element is a light line: an open stroke (a line, polyline or
// path that closes no subpath: what grids are drawn with, not the frame of
// a box) whose colour on white paper, opacities applied and currentColor
// resolved, is_light_line.
// So is an open stroke its own class names a grid line, whatever its ink:
// pygal draws its guides in near-black at .87 opacity, dashed, beside data
// lines of the same width and dash, so only their class tells them apart.
bool draws_light_line(const core::Element& elem, std::string_view tag, const Paint& paint);

// The class names plotting tools give a grid line (pygal's "guide",
// gnuplot's "gridline", the "grid"/"xgrid"/"ygrid" of web charts), compared
// lower-cased.
inline constexpr std::array<std::string_view, 6> GRID_LINE_CLASSES = {
    "guide", "grid", "gridline", "grid-line", "xgrid", "ygrid"};
// Whether the element's own class attribute holds one of GRID_LINE_CLASSES.
bool named_grid_line(const core::Element& elem);

// Tag tables.
bool is_container(std::string_view tag);
bool is_non_drawing(std::string_view tag);
// The reason an element is known but not yet drawn, or empty.
std::string_view deferred_reason(std::string_view tag);

using Handler = void (*)(const core::Element& elem, ir::TactileRaster& raster, const State& st,
                         std::int64_t radius, const std::optional<std::string>& fill);
// The handler of a drawable tag, or null.
Handler dispatch_handler(std::string_view tag);

// Visits the elements below `root` (not `root` itself) in depth-first
// document order without using the call stack, so any depth is safe.
// `visit(child, inherited)` returns what the child's own children inherit
// when they are to be visited (a container), or nothing.
template <typename Inherited, typename Visit>
void for_each_element(const core::Element& root, Inherited at_root, Visit&& visit) {
    struct Frame {
        const core::Element* elem;
        Inherited inherited;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    stack.push_back({&root, std::move(at_root)});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.elem->children.size()) {
            stack.pop_back();
            continue;
        }
        const core::Element* child = top.elem->children[top.next++].get();
        if (child == nullptr || !child->is_element()) continue;
        std::optional<Inherited> inner = visit(*child, std::as_const(top.inherited));
        // `top` may dangle after the push; nothing reads it below.
        if (inner) stack.push_back({child, std::move(*inner)});
    }
}

// What for_each_drawn_element descends into from an element: its children,
// or, for a <use>, the one element it names.
template <typename Inherited>
struct Descend {
    Inherited inherited;
    const core::Element* instance = nullptr;
};

// for_each_element, with `visit` returning a Descend: a set `instance` is
// visited (once) in place of the element's children.
template <typename Inherited, typename Visit>
void for_each_drawn_element(const core::Element& root, Inherited at_root, Visit&& visit) {
    struct Frame {
        const core::Element* elem;
        const core::Element* instance;
        Inherited inherited;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    stack.push_back({&root, nullptr, std::move(at_root)});
    while (!stack.empty()) {
        Frame& top = stack.back();
        const std::size_t count = top.instance != nullptr ? 1 : top.elem->children.size();
        if (top.next >= count) {
            stack.pop_back();
            continue;
        }
        const core::Element* child =
            top.instance != nullptr ? top.instance : top.elem->children[top.next].get();
        ++top.next;
        if (child == nullptr || !child->is_element()) continue;
        std::optional<Descend<Inherited>> inner = visit(*child, std::as_const(top.inherited));
        // `top` may dangle after the push; nothing reads it below.
        if (inner) stack.push_back({child, inner->instance, std::move(inner->inherited)});
    }
}

// One drawing of a <use>: the element it names, the transform that element
// is drawn under (the use's own, then its x/y offset), and the trail with
// that element added.
struct UseInstance {
    const core::Element* target = nullptr;
    Affine ctm;
    std::shared_ptr<const UseTrail> trail;
};
// The instance of `use` drawn with `st` in force (its own transform already
// applied) inside the uses of `trail` (null: none). Absent when it names
// nothing, names an element it lies inside or one being drawn already, or
// nests too deep; warned once each when `warn`.
std::optional<UseInstance> use_instance(const core::Element& use, const State& st,
                                        const std::shared_ptr<const UseTrail>& trail, bool warn);
// What a clip path limits an element to: an upright device box (one
// rectangle the transform turns nothing: what plotting tools clip their
// data with) or a device shape (a rotated rectangle, a polygon, a path).
struct ClipFound {
    std::optional<BBox> box = std::nullopt;
    std::optional<ClipShape> shape = std::nullopt;
    // The clip path and the mapping its shape was read under: elements
    // that share both share the shape.
    const core::Element* path = nullptr;
    std::array<double, 6> mapping{};
};
// The clip of the clip path `elem` names (clip-path="url(#id)"), with `st`
// in force (its own transform applied), in user space or in units of the
// element's own extent (clipPathUnits="objectBoundingBox"). Absent when the
// element names none; also, warned once per clip path, when the path is
// missing or holds anything but one rect, polygon or path, and then the
// element is not clipped.
std::optional<ClipFound> resolve_clip(const core::Element& elem, const State& st);

// The program whose way of writing letters as outlines an instance is.
enum class GlyphWriter : std::uint8_t { matplotlib, cairo, dvisvgm };

// Whether an instance is a letter of text drawn as its outline, and by
// whose writer: as matplotlib writes text by default, a path whose id names
// a font and a character ("DejaVuSans-30"), drawn mirrored (font outlines
// run upwards); as cairo's SVG surface writes every letter (R's svg(),
// Graphviz's -Tsvg:cairo, GTK programs), a symbol named after its font
// subset and glyph ("glyph0-1"; newer cairo a group, "glyph-0-1"); as
// dvisvgm writes letters with --no-fonts (Asymptote's SVG output, TeX
// pictures), a bare path named after its font and character code
// ("g1-97"). Raised, it would be a blot no finger reads; it is not drawn.
std::optional<GlyphWriter> glyph_outline_writer(const UseInstance& instance);
bool is_glyph_outline(const UseInstance& instance);

// Counts one more element drawn through a use against MAX_USE_ELEMENTS;
// false (warned once when `warn`) once the count is spent.
bool count_use_element(std::size_t& drawn, const State& st, bool warn);

// The half-width of a stroke that sets no width anywhere: one user unit,
// the SVG default, at the element's scale (device pixels).
double default_half_width(const State& st);
// Passed as the inherited half-width at the root: no width set yet.
inline constexpr double UNSET_HALF_WIDTH = -1.0;

// Walks the children of `elem` (not `elem` itself) with `st` in force and the
// inherited stroke half-width (device pixels, as asked, before the touch
// widths; UNSET_HALF_WIDTH: the default at each element) and fill. A <use>
// draws what it names in its place. Iterative: any depth is safe.
void walk(const core::Element& elem, ir::TactileRaster& raster, const State& st,
          double inherited_half_width, const std::optional<std::string>& inherited_fill);

// Whether an element's own `name` ("stroke" or "fill"; a style declaration
// before the attribute) is "none", "transparent" or empty; `inherited` when
// it sets none.
bool paint_is_none(const core::Element& elem, std::string_view name, bool inherited);
// Whether the print paints nothing of a `tag` element whose stroke (and
// fill) are none. Such a shape is not drawn.
bool paints_nothing(std::string_view tag, bool stroke_none, bool fill_none);

// The half-width an element's stroke-width (a style declaration before the
// attribute) asks for in device pixels, unrounded; `inherited` when it sets
// none that is usable.
double raw_half_width(const core::Element& elem, const State& st, double inherited);
// That width rounded and floored to the profile's minimum on its own.
std::int64_t resolve_radius(const core::Element& elem, const State& st, std::int64_t inherited);

// The dashes a plain stroked line of a chromatic colour is raised with, so
// that lines print tells apart only by colour (a plot's series, each in its
// colour, and their key's samples) are told apart by touch: the first such
// colour of the figure stays solid, the next ones are dashed, dotted and
// dash-dotted, and a colour keeps its style wherever it is drawn. Absent: a
// solid line (a grey or black line, the first colour, or an unreadable
// colour). `radius`: the touch line's.
std::optional<DashPattern> colour_line_style(const std::string& stroke, double opacity,
                                             const State& st, std::int64_t radius);

// The line style of the line whose colour a swatch filled with `fill` (at
// `opacity`) shows, at the profile's least line width: absent where no
// line of the figure drawn so far has that colour, or where its line is
// the solid first one.
std::optional<DashPattern> colour_key_line_style(const std::string& fill, double opacity,
                                                 const State& st);

// The touch-readable dashes of a stroke of half-width `radius` whose
// stroke-dasharray is `dasharray` (and stroke-dashoffset `offset`, or none),
// in the element's user units: each dash no shorter than st.dash_min_px, a
// dash no longer than the line is wide drawn as a dot, and every gap at
// least st.dash_gap_px of flat paper between the raised ends. Where
// `printed_width_px` (the stroke as printed, device pixels) is given, the
// width a dash is measured against is that or the profile's least line,
// whichever is wider, never more than raised: a line raised heavier (a
// wider width class) keeps the dashes the print shows; else the raised
// width. Absent for
// "none", an empty, negative, unreadable or all-zero list, and (warned once)
// for one longer than MAX_DASH_ENTRIES or MAX_DASH_TEXT: a solid stroke.
// A dash or gap lengthened to be felt is warned once per raster
// (GRAPHICS_DASHES_LENGTHENED).
std::optional<DashPattern> touch_dashes(const std::string& dasharray, const std::string* offset,
                                        const State& st, std::int64_t radius,
                                        std::optional<double> printed_width_px = std::nullopt);
// The element's fill (a style declaration before the attribute), trimmed
// and lower-cased; absent for "none", "transparent" or empty; `inherited`
// when it sets none.
std::optional<std::string> resolve_fill(const core::Element& elem,
                                        const std::optional<std::string>& inherited);

// Nearest integer, halves to even; 0 for NaN and the infinities. A finite
// value beyond +-2^60 is held there: far off any page, and sums of a few
// such values stay inside 64 bits.
std::int64_t round_finite(double v);
// An attribute number in user units: trailing letters (a unit) dropped;
// absent, empty, unreadable and non-finite values give `fallback`.
double parse_float(const std::string* value, double fallback);
// Pairs of numbers from a points list; unreadable and non-finite tokens are
// skipped, a last odd number dropped.
std::vector<std::pair<double, double>> parse_points(const std::string* value);

// A colour mesh: a colour-mapped surface or map, or a colour ramp, that print
// draws as many small cells, each filled with its own shade of a colour
// scale and set edge to edge (matplotlib's 3-D surfaces, gnuplot's pm3d
// maps and colour boxes). Cells that small are raised solid like point
// symbols, and side by side they make one solid block that buries the lines
// around and over it, while the shades, which a finger cannot read, are lost
// anyway. Tactile graphics guidance (BANA Guidelines and Standards for
// Tactile Graphics) shows an area by a texture and values by a key or a few
// bands; so the cells of a mesh are raised in one texture, seamless across
// them (and without the outlines print does not stroke), and the figure
// warns that its colour scale is not shown. A group is a mesh when at least
// MESH_LEAST_CELLS of its own filled shapes have MESH_LEAST_COLOURS colours
// or more among them (a solid lit from a few sides has fewer), most of these
// cells are thinner than a textured area may be (State::solid_symbol_px),
// and most of those share a corner (within a pixel) with another cell.
inline constexpr std::size_t MESH_LEAST_CELLS = 16;
inline constexpr std::size_t MESH_LEAST_COLOURS = 8;
// The fill every mesh cell is textured as (no colour is spelt so): one
// texture for all of the figure's colour scales.
inline constexpr std::string_view MESH_TEXTURE_KEY = "colour scale";
bool is_colour_mesh(const core::Element& group, const State& st, const Paint& paint);

// Texts split at runs of the engine's white space.
std::vector<std::string> split_white_space(std::string_view text);

}  // namespace kelvara::backend::tactile
