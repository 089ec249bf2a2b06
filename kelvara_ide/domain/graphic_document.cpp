#include "kelvara_ide/domain/graphic_document.hpp"

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QSvgRenderer>
#include <QTransform>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "kelvara/backend/tactile/profile.hpp"
#include "kelvara/core/json_value.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/xml.hpp"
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
// not at all, pictures and foreign content would be fetched from outside.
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

bool is_blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
}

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
struct RenderCopy {
    QByteArray svg;
    std::vector<Drawable> drawables;
};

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
        std::erase_if(element->children, [](const core::ElementChild& child) {
            return !child || !child->is_element() || is_withheld_tag(child->tag);
        });
        const bool hides = hidden || is_reference_only_tag(element->tag);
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
    // Namespaces were stripped from the tags; the renderer still wants the
    // SVG namespace declared on the root.
    std::string text = core::tostring(*copy);
    if (text.rfind("<svg", 0) == 0) text.insert(4, " xmlns=\"http://www.w3.org/2000/svg\"");
    out.svg = QByteArray::fromStdString(text);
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

// The figure drawn at the raster's size; provenance when asked.
ir::TactileRaster rasterize(const core::Element& normalized, const FigureSize& size, double dpi,
                            bool record_provenance) {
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
    const QRectF view = renderer.viewBoxF();
    if (provenance && view.width() > 0.0 && view.height() > 0.0) {
        // Where the figure's user space lands on the canvas: the mapping of
        // the full render (the view box fitted and centred).
        const double scale = std::min(static_cast<double>(width) / view.width(),
                                      static_cast<double>(height) / view.height());
        const double dx = (static_cast<double>(width) - view.width() * scale) / 2.0;
        const double dy = (static_cast<double>(height) - view.height() * scale) / 2.0;
        const QTransform to_canvas = QTransform::fromTranslate(-view.x(), -view.y()) *
                                     QTransform::fromScale(scale, scale) *
                                     QTransform::fromTranslate(dx, dy);
        QImage scratch = fresh_canvas(width, height);
        for (const Drawable& drawable : copy.drawables) {
            std::set<std::int64_t> pixels =
                element_pixels(renderer, drawable.render_id, to_canvas, scratch);
            if (!pixels.empty()) (*provenance)[drawable.gid] = std::move(pixels);
        }
    }
    return ir::TactileRaster(core::Json(width), core::Json(height), core::Json(dpi),
                             core::Json(size.width_mm), core::Json(size.height_mm), grid,
                             core::JsonValue::integer(8), std::move(provenance));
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
            const FigureSize size = figure_size(*parsed.tree, profile);
            raster = rasterize(*parsed.tree, size, profile.dpi(), options.record_provenance);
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
