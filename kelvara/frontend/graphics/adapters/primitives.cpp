#include "kelvara/frontend/graphics/adapters/primitives.hpp"

#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/graphics/adapters/svg.hpp"
#include "kelvara/frontend/graphics/json_reader.hpp"
#include "kelvara/frontend/graphics/numbers.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::frontend::graphics::adapters {

namespace {

constexpr std::string_view WARNING_SOURCE = "frontend.graphics";

using Shape = core::ElementPtr;

// The attribute form of a number: readable ones compactly, anything else "0".
std::string fmt(const core::Json& value) {
    const auto number = as_finite(value);
    return number ? fmt_number(*number) : "0";
}

std::string points_attr(const core::Json& points) {
    if (!points.is_array()) return "";
    std::string out;
    for (const auto& pair : points) {
        if (!pair.is_array() || pair.size() < 2) continue;
        if (!out.empty()) out += ' ';
        out += fmt(pair[0]) + "," + fmt(pair[1]);
    }
    return out;
}

// The text form of a value: a text unchanged, anything else printed.
std::string text_form(const core::Json& value) {
    return value.is_string() ? value.get<std::string>() : core::repr(value);
}

void add_style(core::Element& shape, const core::Json& entry) {
    if (entry.contains("stroke_width")) {
        shape.attributes.push_back({"stroke-width", fmt(entry["stroke_width"])});
    }
    if (entry.contains("fill") && !entry["fill"].is_null()) {
        shape.attributes.push_back({"fill", text_form(entry["fill"])});
    }
    // A dashed or dotted line: the dash and gap lengths, alternating, either
    // as a list of numbers or as an SVG dash list. The rasterizer makes them
    // touch-readable.
    if (entry.contains("stroke_dasharray") && !entry["stroke_dasharray"].is_null()) {
        const core::Json& dashes = entry["stroke_dasharray"];
        std::string text;
        if (dashes.is_array()) {
            for (const auto& length : dashes) {
                if (!text.empty()) text += ' ';
                text += fmt(length);
            }
        } else {
            text = text_form(dashes);
        }
        shape.attributes.push_back({"stroke-dasharray", text});
    }
}

Shape build_keyed(std::string tag, const core::Json& entry,
                  std::initializer_list<std::string_view> keys) {
    Shape shape = core::make_element(std::move(tag));
    for (const std::string_view key : keys) {
        shape->attributes.push_back({std::string(key), fmt(member(entry, key))});
    }
    add_style(*shape, entry);
    return shape;
}

Shape build_points(std::string tag, const core::Json& entry) {
    Shape shape =
        core::make_element(std::move(tag), {{"points", points_attr(member(entry, "points"))}});
    add_style(*shape, entry);
    return shape;
}

std::optional<Shape> build(std::string_view type, const core::Json& entry) {
    if (type == "line") return build_keyed("line", entry, {"x1", "y1", "x2", "y2"});
    if (type == "rect") return build_keyed("rect", entry, {"x", "y", "width", "height"});
    if (type == "circle") return build_keyed("circle", entry, {"cx", "cy", "r"});
    if (type == "ellipse") return build_keyed("ellipse", entry, {"cx", "cy", "rx", "ry"});
    if (type == "polyline") return build_points("polyline", entry);
    if (type == "polygon") return build_points("polygon", entry);
    if (type == "label") {
        Shape shape = core::make_element(
            "text", {{"x", fmt(member(entry, "x"))}, {"y", fmt(member(entry, "y"))}});
        if (entry.contains("text")) {
            std::string text = core::normalize_xml_line_ends(
                core::strip_xml_invalid_chars(text_form(entry["text"])));
            // Empty character data parses as no text at all.
            if (!text.empty()) shape->text = std::move(text);
        }
        return shape;
    }
    return std::nullopt;
}

bool known_type(std::string_view type) {
    static constexpr std::array<std::string_view, 7> TYPES = {
        "line", "rect", "circle", "ellipse", "polyline", "polygon", "label"};
    for (const auto known : TYPES) {
        if (known == type) return true;
    }
    return false;
}

void warn(core::WarningCollector* warnings, std::string message,
          std::string code = "GRAPHICS_UNKNOWN_SHAPE") {
    if (warnings == nullptr) return;
    warnings->warn(std::move(code), std::move(message), {.source = std::string(WARNING_SOURCE)});
}

}  // namespace

core::SourceTree primitives_drawing(const core::Json& drawing, core::WarningCollector* warnings) {
    if (!drawing.is_object()) {
        return core::SourceFailure{core::kind_name(drawing),
                                   "primitives description must be an object"};
    }
    std::vector<core::XmlAttribute> root;
    const auto width = as_finite(member(drawing, "width"));
    const auto height = as_finite(member(drawing, "height"));
    if (width && height && *width > 0 && *height > 0) {
        const std::string w = fmt_number(*width);
        const std::string h = fmt_number(*height);
        root = {{"viewBox", "0 0 " + w + " " + h}, {"width", w + "mm"}, {"height", h + "mm"}};
    }
    Shape svg = core::make_element("svg", std::move(root));
    const core::Json& shapes = member(drawing, "shapes");
    if (shapes.is_array()) {
        for (const auto& entry : shapes) {
            if (!entry.is_object()) {
                warn(warnings, "primitive shape must be an object, got " + core::repr(entry));
                continue;
            }
            const core::Json& type = member(entry, "type");
            if (!type.is_string() || !known_type(type.get_ref<const std::string&>())) {
                warn(warnings, "unknown primitive shape type " + core::repr(type) + "; skipped");
                continue;
            }
            const std::string& name = type.get_ref<const std::string&>();
            const auto bad = non_finite_paths(entry);
            if (!bad.empty()) {
                std::string joined;
                for (const auto& finding : bad) joined += (joined.empty() ? "" : ", ") + finding;
                warn(warnings,
                     name + " shape carries a value that is not a number (" + joined + "); skipped",
                     "GRAPHICS_INVALID_SPEC");
                continue;
            }
            svg->append(*build(name, entry));
        }
    }
    return svg;
}

core::SourceTree primitives_to_svg_tree(const core::Json& drawing,
                                        core::WarningCollector* warnings) {
    return checked_drawing(primitives_drawing(drawing, warnings));
}

std::string primitives_to_svg(const core::Json& drawing, core::WarningCollector* warnings) {
    return svg_text(primitives_drawing(drawing, warnings));
}

namespace {

core::SourceTree drawn(std::string_view src, const core::GraphicsContext* ctx) {
    const std::string_view text = core::strip_white_space(src);
    if (text.empty()) return core::SourceFailure{"", "empty primitives description"};
    core::Json drawing;
    try {
        drawing = read_graphic_json(text);
    } catch (const JsonSyntaxError& error) {
        return core::SourceFailure{std::string(text), "invalid JSON: " + std::string(error.what())};
    }
    return primitives_drawing(drawing, ctx != nullptr ? ctx->warnings.get() : nullptr);
}

core::SourceTree drawn_bytes(std::string_view bytes, const core::GraphicsContext* ctx) {
    if (!core::is_valid_utf8(bytes)) {
        return core::SourceFailure{byte_literal(bytes), "non-utf8 bytes"};
    }
    return drawn(bytes, ctx);
}

}  // namespace

core::SourceTree PrimitivesSourceAdapter::to_svg_tree(std::string_view src,
                                                      const core::GraphicsContext* ctx) const {
    return checked_drawing(drawn(src, ctx));
}

core::SourceTree PrimitivesSourceAdapter::to_svg_tree_bytes(
    std::string_view bytes, const core::GraphicsContext* ctx) const {
    return checked_drawing(drawn_bytes(bytes, ctx));
}

std::string PrimitivesSourceAdapter::to_svg(std::string_view src,
                                            const core::GraphicsContext* ctx) const {
    return svg_text(drawn(src, ctx));
}

std::string PrimitivesSourceAdapter::to_svg_bytes(std::string_view bytes,
                                                  const core::GraphicsContext* ctx) const {
    return svg_text(drawn_bytes(bytes, ctx));
}

std::shared_ptr<core::GraphicSourceAdapter> load_primitives_adapter() {
    return std::make_shared<PrimitivesSourceAdapter>();
}

}  // namespace kelvara::frontend::graphics::adapters
