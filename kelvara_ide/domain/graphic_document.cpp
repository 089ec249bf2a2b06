#include "kelvara_ide/domain/graphic_document.hpp"

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QSvgRenderer>
#include <QTransform>
#include <QXmlStreamWriter>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "kelvara/backend/tactile/profile.hpp"
#include "kelvara/core/json_value.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara/renderer/tactile_preview.hpp"

namespace kelvara_ide::domain {
namespace {

namespace core = kelvara::core;
namespace ir = kelvara::ir;
using kelvara::backend::tactile::TactileProfile;

constexpr std::string_view WARNING_SOURCE = "graphics";
constexpr double MM_PER_INCH = 25.4;
// CSS pixels: an SVG length without a unit is 1/96 inch.
constexpr double CSS_PX_PER_INCH = 96.0;

// Elements that the renderer must not be handed: text is drawn as braille or
// not at all (see Label), pictures and foreign content would be fetched from
// outside.
bool is_withheld_tag(std::string_view tag) {
    return tag == "text" || tag == "image" || tag == "foreignObject" || tag == "script";
}

// Containers whose content is drawn only where something refers to it.
bool is_reference_only_tag(std::string_view tag) {
    static const std::set<std::string_view> hidden = {
        "defs",    "symbol",         "clipPath",       "mask",  "marker",
        "pattern", "linearGradient", "radialGradient", "filter"};
    return hidden.count(tag) != 0;
}

// Elements that put ink on the page by themselves.
bool is_drawing_tag(std::string_view tag) {
    static const std::set<std::string_view> drawing = {"rect",     "circle",  "ellipse", "line",
                                                       "polyline", "polygon", "path",    "use"};
    return drawing.count(tag) != 0;
}

// Empty or only the engine's white space.
bool is_blank(std::string_view text) { return core::strip_white_space(text).empty(); }

// Every element of the tree in pre-order, walked with an explicit stack so
// that depth cannot exhaust the call stack.
template <class Node, class Visit>
void for_each_element(Node& root, Visit&& visit) {
    std::vector<Node*> stack{&root};
    while (!stack.empty()) {
        Node* node = stack.back();
        stack.pop_back();
        if (!node->is_element()) continue;
        visit(*node);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
            if (*it) stack.push_back(it->get());
        }
    }
}

// Numbers every element in pre-order.
void assign_gids(core::Element& root) {
    std::int64_t next = 0;
    for_each_element(
        root, [&](core::Element& element) { element.set(GID_ATTRIBUTE, std::to_string(next++)); });
}

// The stand-in tree of a source that could not be read: an empty figure
// marked as an error.
ir::serde::XmlTree error_tree() {
    core::ElementPtr root = core::make_element("svg");
    root->set(GID_ATTRIBUTE, "0");
    root->set(ERROR_ATTRIBUTE, "true");
    return root;
}

// A length attribute in millimetres: a number followed by one of the
// absolute units or none (CSS pixels). Absent for anything else, percentages
// included.
std::optional<double> length_mm(const std::string* text) {
    if (text == nullptr) return std::nullopt;
    std::string_view value = *text;
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    double number = 0.0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || !std::isfinite(number) || number <= 0.0) return std::nullopt;
    const std::string_view unit(end, static_cast<std::size_t>(value.data() + value.size() - end));
    if (unit.empty() || unit == "px") return number / CSS_PX_PER_INCH * MM_PER_INCH;
    if (unit == "mm") return number;
    if (unit == "cm") return number * 10.0;
    if (unit == "in") return number * MM_PER_INCH;
    if (unit == "pt") return number / 72.0 * MM_PER_INCH;
    if (unit == "pc") return number / 6.0 * MM_PER_INCH;
    return std::nullopt;
}

// The width and height of a viewBox of four numbers with a positive size.
std::optional<std::pair<double, double>> view_box_size(const std::string* text) {
    if (text == nullptr) return std::nullopt;
    std::vector<double> numbers;
    const char* at = text->data();
    const char* end = at + text->size();
    while (at < end && numbers.size() < 5) {
        while (at < end && (*at == ' ' || *at == ',' || *at == '\t' || *at == '\n')) ++at;
        if (at == end) break;
        double number = 0.0;
        const auto [next, error] = std::from_chars(at, end, number);
        if (error != std::errc() || !std::isfinite(number)) return std::nullopt;
        numbers.push_back(number);
        at = next;
    }
    if (numbers.size() != 4 || numbers[2] <= 0.0 || numbers[3] <= 0.0) return std::nullopt;
    return std::make_pair(numbers[2], numbers[3]);
}

struct FigureSize {
    double width_mm;
    double height_mm;
};

// The figure's physical size: its width and height, else its viewBox in CSS
// pixels, else the whole page; one missing side follows the other's aspect.
// A figure larger than the page is scaled down to fit it.
FigureSize figure_size(const core::Element& root, const TactileProfile& profile) {
    std::optional<double> width = length_mm(root.get("width"));
    std::optional<double> height = length_mm(root.get("height"));
    const auto box = view_box_size(root.get("viewBox"));
    if (box) {
        const double aspect = box->second / box->first;
        if (width && !height) height = *width * aspect;
        if (height && !width) width = *height / aspect;
        if (!width && !height) {
            width = box->first / CSS_PX_PER_INCH * MM_PER_INCH;
            height = box->second / CSS_PX_PER_INCH * MM_PER_INCH;
        }
    }
    if (!width || !height) {
        return FigureSize{profile.page_width_mm(), profile.page_height_mm()};
    }
    const double scale =
        std::min({1.0, profile.page_width_mm() / *width, profile.page_height_mm() / *height});
    return FigureSize{*width * scale, *height * scale};
}

std::int64_t pixels_for(double mm, double dpi) {
    return std::max<std::int64_t>(1, std::llround(mm / MM_PER_INCH * dpi));
}

// A flat raster of the given physical size.
ir::TactileRaster blank_raster(const FigureSize& size, double dpi,
                               std::optional<ir::Provenance> provenance) {
    const std::int64_t width = pixels_for(size.width_mm, dpi);
    const std::int64_t height = pixels_for(size.height_mm, dpi);
    return ir::TactileRaster(core::Json(width), core::Json(height), core::Json(dpi),
                             core::Json(size.width_mm), core::Json(size.height_mm), {},
                             core::JsonValue::integer(8), std::move(provenance));
}

// The raise level of one rendered pixel: how dark it is over white paper.
std::uint8_t level_of(QRgb pixel) { return static_cast<std::uint8_t>(255 - qGray(pixel)); }

QImage fresh_canvas(std::int64_t width, std::int64_t height) {
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

struct Drawable {
    std::string gid;
    QString render_id;
};

// What the renderer is handed: a copy of the tree without withheld elements,
// where every drawing element carries an id the renderer can address (its
// own, or a generated one when it has none or shares it).
// A text label drawn as braille: where its text starts, in the user space of
// an empty group that stands in its place, so that the renderer reports the
// transforms around it.
struct Label {
    std::string gid;
    std::string text;
    QString anchor_id;
    double x = 0.0;
    double y = 0.0;
    // Which point of the braille line sits at x: its start (0), middle (0.5)
    // or end (1), after the label's text-anchor.
    double anchor_at = 0.0;
};

struct RenderCopy {
    QByteArray svg;
    std::vector<Drawable> drawables;
    std::vector<Label> labels;
};

std::string label_text(const core::Element& label);

// The first number of a coordinate attribute (x="10 20" starts at 10); 0
// when there is none.
double first_coordinate(const std::string* value) {
    if (value == nullptr) return 0.0;
    const char* at = value->data();
    const char* end = at + value->size();
    while (at < end && (*at == ' ' || *at == ',')) ++at;
    double number = 0.0;
    const auto [next, error] = std::from_chars(at, end, number);
    static_cast<void>(next);
    return error == std::errc() && std::isfinite(number) ? number : 0.0;
}

// The empty group that takes a label's place in the render copy.
core::ElementPtr label_anchor(const core::Element& text, const std::string& anchor_id) {
    core::ElementPtr outer = core::make_element("g");
    if (const std::string* transform = text.get("transform")) outer->set("transform", *transform);
    core::ElementPtr inner = core::make_element("g");
    inner->set("id", anchor_id);
    outer->append(inner);
    return outer;
}

RenderCopy render_copy(const core::Element& normalized) {
    core::ElementPtr copy = core::deep_copy(normalized);
    std::set<std::string> ids;
    for_each_element(*copy, [&](core::Element& element) {
        if (const std::string* id = element.get("id")) ids.insert(*id);
    });
    RenderCopy out;
    std::set<std::string> used;
    // (element, inside a container that is only referenced, never drawn)
    std::vector<std::pair<core::Element*, bool>> stack{{copy.get(), false}};
    while (!stack.empty()) {
        auto [element, hidden] = stack.back();
        stack.pop_back();
        const bool hides = hidden || is_reference_only_tag(element->tag);
        for (core::ElementChild& child : element->children) {
            if (!child || !child->is_element() || child->tag != "text" || hides) continue;
            const std::string* gid = child->get(GID_ATTRIBUTE);
            const std::string text = label_text(*child);
            if (gid == nullptr || is_blank(text)) continue;
            std::string anchor_id = "kelvara-label-" + *gid;
            while (ids.count(anchor_id) != 0) anchor_id += "_";
            const std::string* text_anchor = child->get("text-anchor");
            const double anchor_at = text_anchor == nullptr     ? 0.0
                                     : *text_anchor == "middle" ? 0.5
                                     : *text_anchor == "end"    ? 1.0
                                                                : 0.0;
            out.labels.push_back(Label{*gid, text, QString::fromStdString(anchor_id),
                                       first_coordinate(child->get("x")),
                                       first_coordinate(child->get("y")), anchor_at});
            child = label_anchor(*child, anchor_id);
        }
        std::erase_if(element->children, [](const core::ElementChild& child) {
            return !child || !child->is_element() || is_withheld_tag(child->tag);
        });
        for (auto it = element->children.rbegin(); it != element->children.rend(); ++it) {
            stack.emplace_back(it->get(), hides);
        }
        if (hides || !is_drawing_tag(element->tag)) continue;
        // Copied out: setting an attribute below may move the others.
        const std::string* gid_value = element->get(GID_ATTRIBUTE);
        if (gid_value == nullptr) continue;
        const std::string gid = *gid_value;
        const std::string* own = element->get("id");
        std::string id = own != nullptr ? *own : std::string();
        if (id.empty() || used.count(id) != 0) {
            id = "kelvara-gid-" + gid;
            while (ids.count(id) != 0) id += "_";
            element->set("id", id);
        }
        used.insert(id);
        out.drawables.push_back(Drawable{gid, QString::fromStdString(id)});
    }
    // The renderer looks links up by the "xlink:href" spelling alone.
    out.svg = QByteArray::fromStdString(write_svg_text(*copy, {.links_as_xlink = true}));
    return out;
}

// The pixels one element raised, found by drawing it alone in its place.
// Only its neighbourhood is drawn and read back, so a figure of many small
// elements costs little per element.
std::set<std::int64_t> element_pixels(QSvgRenderer& renderer, const QString& id,
                                      const QTransform& to_canvas, QImage& scratch) {
    std::set<std::int64_t> pixels;
    if (!renderer.elementExists(id)) return pixels;
    const QRectF bounds = renderer.transformForElement(id).mapRect(renderer.boundsOnElement(id));
    const QRectF target = to_canvas.mapRect(bounds);
    const QRect region = target.toAlignedRect().adjusted(-2, -2, 2, 2).intersected(scratch.rect());
    if (region.isEmpty()) return pixels;
    {
        QPainter painter(&scratch);
        painter.setClipRect(region);
        painter.fillRect(region, Qt::white);
        renderer.render(&painter, id, target);
    }
    const std::int64_t width = scratch.width();
    for (int y = region.top(); y <= region.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(scratch.constScanLine(y));
        for (int x = region.left(); x <= region.right(); ++x) {
            if (level_of(line[x]) != 0) pixels.insert(static_cast<std::int64_t>(y) * width + x);
        }
    }
    return pixels;
}

// Turns a label's text into braille cells, as dot masks (bit n is dot n + 1).
using LabelTranslator = std::function<std::vector<std::uint8_t>(const std::string&)>;

// Raises one braille dot: a disc of the profile's dot radius around the
// centre (in pixels).
void raise_dot(ir::ByteGrid& grid, std::int64_t width, std::int64_t height, double cx, double cy,
               double radius, std::set<std::int64_t>* pixels) {
    const auto x0 = static_cast<std::int64_t>(std::floor(cx - radius));
    const auto x1 = static_cast<std::int64_t>(std::ceil(cx + radius));
    const auto y0 = static_cast<std::int64_t>(std::floor(cy - radius));
    const auto y1 = static_cast<std::int64_t>(std::ceil(cy + radius));
    // At least the centre pixel, however coarse the resolution.
    const double reach = std::max(radius, 0.5);
    for (std::int64_t y = std::max<std::int64_t>(0, y0); y <= std::min(height - 1, y1); ++y) {
        for (std::int64_t x = std::max<std::int64_t>(0, x0); x <= std::min(width - 1, x1); ++x) {
            const double dx = static_cast<double>(x) + 0.5 - cx;
            const double dy = static_cast<double>(y) + 0.5 - cy;
            if (dx * dx + dy * dy > reach * reach) continue;
            grid[static_cast<std::size_t>(y * width + x)] =
                static_cast<std::uint8_t>(ir::MAX_LEVEL);
            if (pixels != nullptr) pixels->insert(y * width + x);
        }
    }
}

// A label's cells as dots on one braille line that starts, is centred or
// ends at the anchor as the label's text-anchor says; the cells' top row
// sits a cell's height above the text baseline, where the print would have
// stood. Dots 1-3 and 7 form the left column, 4-6 and 8
// the right one.
void draw_braille_label(ir::ByteGrid& grid, std::int64_t width, std::int64_t height, QPointF anchor,
                        double anchor_at, const std::vector<std::uint8_t>& cells,
                        const TactileProfile& profile, double dpi, std::set<std::int64_t>* pixels) {
    const double per_mm = dpi / MM_PER_INCH;
    const double dot = profile.braille_dot_spacing_mm() * per_mm;
    const double cell = profile.braille_cell_spacing_mm() * per_mm;
    const double radius = profile.braille_dot_radius_mm() * per_mm;
    const double top = anchor.y() - 3.0 * dot;
    // The line runs from the first cell's left dots to the last cell's right
    // ones.
    const double extent = cells.empty() ? 0.0 : static_cast<double>(cells.size() - 1) * cell + dot;
    const double start = anchor.x() - anchor_at * extent;
    static constexpr std::array<std::pair<int, int>, 8> places = {
        {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {0, 3}, {1, 3}}};
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const double left = start + static_cast<double>(i) * cell;
        for (std::size_t bit = 0; bit < places.size(); ++bit) {
            if ((cells[i] & (1U << bit)) == 0) continue;
            raise_dot(grid, width, height, left + places[bit].first * dot,
                      top + places[bit].second * dot, radius, pixels);
        }
    }
}

// The figure drawn at the raster's size, its labels as braille when a
// translator is given; provenance when asked.
ir::TactileRaster rasterize(const core::Element& normalized, const FigureSize& size,
                            const TactileProfile& profile, const LabelTranslator& translate,
                            bool record_provenance) {
    const double dpi = profile.dpi();
    std::optional<ir::Provenance> provenance;
    if (record_provenance) provenance.emplace();
    const std::int64_t width = pixels_for(size.width_mm, dpi);
    const std::int64_t height = pixels_for(size.height_mm, dpi);
    const RenderCopy copy = render_copy(normalized);
    QSvgRenderer renderer;
    if (!renderer.load(copy.svg) || !renderer.isValid()) {
        return blank_raster(size, dpi, std::move(provenance));
    }
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    QImage canvas = fresh_canvas(width, height);
    {
        QPainter painter(&canvas);
        renderer.render(&painter);
    }
    auto grid = std::make_shared<ir::ByteGrid>(static_cast<std::size_t>(width * height));
    for (std::int64_t y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(canvas.constScanLine(static_cast<int>(y)));
        for (std::int64_t x = 0; x < width; ++x) {
            (*grid)[static_cast<std::size_t>(y * width + x)] = level_of(line[x]);
        }
    }
    // Where the figure's user space lands on the canvas: the mapping of the
    // full render (the view box fitted and centred).
    const QRectF view = renderer.viewBoxF();
    QTransform to_canvas;
    if (view.width() > 0.0 && view.height() > 0.0) {
        const double scale = std::min(static_cast<double>(width) / view.width(),
                                      static_cast<double>(height) / view.height());
        const double dx = (static_cast<double>(width) - view.width() * scale) / 2.0;
        const double dy = (static_cast<double>(height) - view.height() * scale) / 2.0;
        to_canvas = QTransform::fromTranslate(-view.x(), -view.y()) *
                    QTransform::fromScale(scale, scale) * QTransform::fromTranslate(dx, dy);
    }
    if (provenance) {
        QImage scratch = fresh_canvas(width, height);
        for (const Drawable& drawable : copy.drawables) {
            std::set<std::int64_t> pixels =
                element_pixels(renderer, drawable.render_id, to_canvas, scratch);
            if (!pixels.empty()) (*provenance)[drawable.gid] = std::move(pixels);
        }
    }
    if (translate) {
        for (const Label& label : copy.labels) {
            const std::vector<std::uint8_t> cells = translate(label.text);
            QTransform around;
            if (renderer.elementExists(label.anchor_id)) {
                around = renderer.transformForElement(label.anchor_id);
            }
            const QPointF anchor = to_canvas.map(around.map(QPointF(label.x, label.y)));
            std::set<std::int64_t> pixels;
            draw_braille_label(*grid, width, height, anchor, label.anchor_at, cells, profile, dpi,
                               provenance ? &pixels : nullptr);
            if (provenance && !pixels.empty()) (*provenance)[label.gid] = std::move(pixels);
        }
    }
    return ir::TactileRaster(core::Json(width), core::Json(height), core::Json(dpi),
                             core::Json(size.width_mm), core::Json(size.height_mm), grid,
                             core::JsonValue::integer(8), std::move(provenance));
}

// The label pipeline of a braille profile, built once per profile and
// shared: building one loads the profile and its frontend. Guarded, since
// compiles may run on several threads.
std::shared_ptr<const kelvara::pipeline::Pipeline> label_pipeline(const std::string& profile) {
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<const kelvara::pipeline::Pipeline>> built;
    const std::lock_guard<std::mutex> guard(lock);
    const auto found = built.find(profile);
    if (found != built.end()) return found->second;
    auto pipeline = std::make_shared<const kelvara::pipeline::Pipeline>(
        kelvara::pipeline::PipelineOptions{.profile = profile});
    built.emplace(profile, pipeline);
    return pipeline;
}

// The link of a <use>: its "#id" target, SVG 1 or SVG 2 spelling.
const std::string* use_target(const core::Element& use) {
    static const std::string xlink_href = "{" + std::string(XLINK_NAMESPACE) + "}href";
    const std::string* href = use.get("href");
    if (href == nullptr) href = use.get(xlink_href);
    return href != nullptr && href->size() > 1 && href->front() == '#' ? href : nullptr;
}

// How many elements the renderer would draw with every <use> expanded, up to
// just past `cap`; absent when the references form a cycle. A few <use>
// levels of ten each would otherwise make one figure cost minutes.
std::optional<std::uint64_t> expanded_size(const core::Element& root, std::uint64_t cap) {
    std::map<std::string, const core::Element*, std::less<>> by_id;
    for_each_element(root, [&](const core::Element& element) {
        if (const std::string* id = element.get("id")) by_id.emplace(*id, &element);
    });
    enum class State { open, done };
    std::map<const core::Element*, std::pair<State, std::uint64_t>> seen;
    const auto edges = [&](const core::Element& element) {
        std::vector<const core::Element*> next;
        for (const core::ElementChild& child : element.children) {
            if (child && child->is_element()) next.push_back(child.get());
        }
        if (element.tag == "use") {
            if (const std::string* href = use_target(element)) {
                const auto found = by_id.find(std::string_view(*href).substr(1));
                if (found != by_id.end()) next.push_back(found->second);
            }
        }
        return next;
    };
    // (element, its edges are on the stack already)
    std::vector<std::pair<const core::Element*, bool>> stack{{&root, false}};
    while (!stack.empty()) {
        const auto [element, expanded] = stack.back();
        stack.pop_back();
        if (expanded) {
            std::uint64_t total = 1;
            for (const core::Element* next : edges(*element)) {
                total = std::min(cap + 1, total + seen[next].second);
            }
            seen[element] = {State::done, total};
            continue;
        }
        const auto found = seen.find(element);
        if (found != seen.end()) {
            if (found->second.first == State::open) return std::nullopt;
            continue;
        }
        seen[element] = {State::open, 0};
        stack.emplace_back(element, true);
        for (const core::Element* next : edges(*element)) {
            const auto known = seen.find(next);
            if (known != seen.end() && known->second.first == State::open) return std::nullopt;
            if (known == seen.end()) stack.emplace_back(next, false);
        }
    }
    return seen[&root].second;
}

// The normalized tree of SVG text, or the reason it cannot be read.
struct ParsedSvg {
    core::ElementPtr tree;
    std::string problem;
};

ParsedSvg parse_svg(std::string_view text) {
    if (text.size() > MAX_GRAPHIC_SOURCE_BYTES) {
        return {nullptr, "the SVG source is larger than " +
                             std::to_string(MAX_GRAPHIC_SOURCE_BYTES) + " bytes"};
    }
    if (is_blank(text)) return {nullptr, "the SVG source is empty"};
    core::ElementPtr root;
    try {
        root = core::safe_fromstring(text);
    } catch (const core::XmlParseError& error) {
        return {nullptr, "the SVG source is not well-formed XML: " + std::string(error.what())};
    }
    if (!root || core::tree_depth_exceeds(*root, MAX_GRAPHIC_TREE_DEPTH)) {
        return {nullptr, "the SVG source nests deeper than " +
                             std::to_string(MAX_GRAPHIC_TREE_DEPTH) + " elements"};
    }
    core::strip_namespace(*root);
    if (root->tag != "svg") {
        return {nullptr, "the root element is " + core::repr(root->tag) + ", not 'svg'"};
    }
    const std::optional<std::uint64_t> size = expanded_size(*root, MAX_GRAPHIC_DRAWN_ELEMENTS);
    if (!size) return {nullptr, "the SVG source's <use> references form a cycle"};
    if (*size > MAX_GRAPHIC_DRAWN_ELEMENTS) {
        return {nullptr, "the SVG source's <use> references expand to more than " +
                             std::to_string(MAX_GRAPHIC_DRAWN_ELEMENTS) + " elements"};
    }
    assign_gids(*root);
    return {root, {}};
}

// The text of a label element and of its spans, in document order.
std::string label_text(const core::Element& label) {
    std::string text;
    std::vector<std::pair<const core::Element*, bool>> walk{{&label, false}};
    while (!walk.empty()) {
        auto [node, closing] = walk.back();
        walk.pop_back();
        if (closing) {
            if (node != &label && node->tail) text += *node->tail;
            continue;
        }
        if (node->text) text += *node->text;
        walk.emplace_back(node, true);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
            if (*it && (*it)->is_element()) walk.emplace_back(it->get(), false);
        }
    }
    return text;
}

// One warning for every text label left undrawn for want of a braille
// profile.
void warn_untranslated_labels(const core::Element& root, core::WarningCollector& warnings) {
    for_each_element(root, [&](const core::Element& element) {
        if (element.tag != "text") return;
        const std::string label = label_text(element);
        if (is_blank(label)) return;
        warnings.warn(std::string(GRAPHICS_LABEL_NO_PROFILE),
                      "text label " + core::repr(label) +
                          " is not drawn; choose a label braille profile to translate it",
                      {.surface = label, .source = std::string(WARNING_SOURCE)});
    });
}

}  // namespace

std::string write_svg_text(const kelvara::core::Element& tree, const SvgTextOptions& options) {
    namespace core = kelvara::core;
    QByteArray out;
    QXmlStreamWriter writer(&out);
    const QString xlink =
        QString::fromUtf8(XLINK_NAMESPACE.data(), static_cast<qsizetype>(XLINK_NAMESPACE.size()));
    const QString xlink_href = QStringLiteral("{") + xlink + QStringLiteral("}href");
    // (node, closing)
    std::vector<std::pair<const core::Element*, bool>> stack{{&tree, false}};
    while (!stack.empty()) {
        const auto [node, closing] = stack.back();
        stack.pop_back();
        if (closing) {
            writer.writeEndElement();
            if (node != &tree && node->tail) {
                writer.writeCharacters(QString::fromStdString(*node->tail));
            }
            continue;
        }
        if (!node->is_element()) continue;
        writer.writeStartElement(QString::fromStdString(node->tag));
        if (node == &tree) {
            writer.writeDefaultNamespace(QString::fromUtf8(
                SVG_NAMESPACE.data(), static_cast<qsizetype>(SVG_NAMESPACE.size())));
            writer.writeNamespace(xlink, QStringLiteral("xlink"));
        }
        for (const core::XmlAttribute& attribute : node->attributes) {
            if (options.drop_ids && attribute.name == GID_ATTRIBUTE) continue;
            const QString name = QString::fromStdString(attribute.name);
            const QString value = QString::fromStdString(attribute.value);
            if (name == xlink_href || (options.links_as_xlink && name == QLatin1String("href"))) {
                writer.writeAttribute(xlink, QStringLiteral("href"), value);
            } else if (name.startsWith(QLatin1Char('{'))) {
                const qsizetype close = name.indexOf(QLatin1Char('}'));
                if (close > 0) {
                    writer.writeAttribute(name.mid(1, close - 1), name.mid(close + 1), value);
                }
            } else {
                writer.writeAttribute(name, value);
            }
        }
        if (node->text) writer.writeCharacters(QString::fromStdString(*node->text));
        stack.emplace_back(node, true);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
            if (*it) stack.emplace_back(it->get(), false);
        }
    }
    return out.toStdString();
}

GraphicCompileResult compile_graphic(std::string_view svg_source,
                                     const CompileGraphicOptions& options) {
    // A profile that cannot be loaded is the caller's error, raised before
    // anything is drawn.
    const TactileProfile profile =
        kelvara::backend::tactile::load_tactile_profile(options.tactile_profile);
    core::WarningCollector warnings(core::RunMode::normal);
    const auto details = [] { return core::WarningDetails{.source = std::string(WARNING_SOURCE)}; };
    std::optional<ir::Provenance> no_pixels;
    if (options.record_provenance) no_pixels.emplace();

    ir::serde::XmlTree tree;
    std::optional<ir::TactileRaster> raster;
    const bool known = std::find(GRAPHIC_SOURCE_TYPES.begin(), GRAPHIC_SOURCE_TYPES.end(),
                                 options.source) != GRAPHIC_SOURCE_TYPES.end();
    if (options.source != "svg") {
        warnings.error(std::string(GRAPHICS_ADAPTER_MISSING),
                       known ? "graphics source adapter " + core::repr(options.source) +
                                   " is not available in this build; the figure is left blank"
                             : "no graphics source adapter is named " + core::repr(options.source) +
                                   "; choose one of 'svg', 'primitives', 'figure', 'image'",
                       details());
    } else {
        ParsedSvg parsed = parse_svg(svg_source);
        if (!parsed.tree) {
            warnings.error(std::string(GRAPHICS_SOFT_FAIL),
                           parsed.problem + "; the figure is left blank", details());
        } else {
            if (!options.braille_profile) warn_untranslated_labels(*parsed.tree, warnings);
            LabelTranslator translate;
            if (options.braille_profile) {
                // Loaded before anything is drawn: a profile that cannot be
                // loaded raises.
                std::shared_ptr<const kelvara::pipeline::Pipeline> pipeline =
                    label_pipeline(*options.braille_profile);
                translate = [pipeline](const std::string& text) {
                    std::vector<std::uint8_t> masks;
                    for (const ir::BrailleCell& cell : pipeline->translate_inline_text(text)) {
                        masks.push_back(cell.dot_mask());
                    }
                    return masks;
                };
            }
            const FigureSize size = figure_size(*parsed.tree, profile);
            raster = rasterize(*parsed.tree, size, profile, translate, options.record_provenance);
            tree = std::move(parsed.tree);
        }
    }
    if (!tree) {
        tree = error_tree();
        raster = blank_raster(FigureSize{profile.page_width_mm(), profile.page_height_mm()},
                              profile.dpi(), std::move(no_pixels));
    }
    std::string preview = kelvara::renderer::raster_to_braille(
        *raster, {.width_cells = options.preview_width_cells, .threshold = 1});
    return GraphicCompileResult{
        .raster = std::move(*raster),
        .preview = std::move(preview),
        .warnings = std::move(warnings.warnings()),
        .svg_tree = std::move(tree),
    };
}

}  // namespace kelvara_ide::domain
