#include "kelvara/frontend/graphics/adapters/svg.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/core/xml_decode.hpp"
#include "kelvara/frontend/math/utils.hpp"

namespace kelvara::frontend::graphics::adapters {

std::string byte_literal(std::string_view bytes) { return math::printable_bytes(bytes); }

std::string svg_error_wrap(std::string_view surface, std::string_view reason) {
    return "<svg data-bk-error=" + math::quote_attribute(core::strip_xml_invalid_chars(reason)) +
           "><desc>" + math::escape_text(core::strip_xml_invalid_chars(surface)) + "</desc></svg>";
}

core::ElementPtr svg_error_tree(std::string_view surface, std::string_view reason) {
    auto root =
        core::make_element("svg", {{"data-bk-error", core::strip_xml_invalid_chars(reason)}});
    auto desc = core::make_element("desc");
    std::string text = core::normalize_xml_line_ends(core::strip_xml_invalid_chars(surface));
    // Empty character data parses as no text at all.
    if (!text.empty()) desc->text = std::move(text);
    root->append(std::move(desc));
    return root;
}

std::string svg_text(const core::SourceTree& answer) {
    if (const auto* tree = std::get_if<core::ElementPtr>(&answer)) {
        return core::tostring(**tree, DRAWING_TEXT_STYLE);
    }
    const auto& failure = std::get<core::SourceFailure>(answer);
    return svg_error_wrap(failure.surface.value_or(""), failure.reason);
}

core::SourceTree checked_drawing(core::SourceTree drawing) {
    const auto* tree = std::get_if<core::ElementPtr>(&drawing);
    if (tree == nullptr) return drawing;
    try {
        core::check_writable_tree(**tree);
    } catch (const core::ValueError&) {
        return core::GraphicSourceAdapter::parse_svg_text(
            core::tostring(**tree, DRAWING_TEXT_STYLE));
    }
    return drawing;
}

namespace {

// The checks of the pass-through adapter, once: the text without its
// prologue and its tree, or the failure.
struct Checked {
    std::string text;
    core::SourceTree answer;
};

Checked check_text(std::string_view src) {
    const std::string_view trimmed = core::strip_white_space(src);
    if (trimmed.empty()) return {{}, core::SourceFailure{"", "empty input"}};
    std::string text = core::strip_xml_prolog(trimmed);
    try {
        core::ElementPtr tree = core::safe_fromstring(text);
        return {std::move(text), std::move(tree)};
    } catch (const core::XmlParseError& error) {
        core::SourceFailure failure{text, "parse error: " + std::string(error.what())};
        return {std::move(text), std::move(failure)};
    }
}

std::optional<core::SourceFailure> undecodable(std::string_view bytes, std::string& text) {
    try {
        text = core::decode_xml_bytes(bytes);
    } catch (const core::XmlDecodeError& error) {
        return core::SourceFailure{byte_literal(bytes),
                                   "undecodable bytes: " + std::string(error.what())};
    }
    return std::nullopt;
}

}  // namespace

std::string SvgSourceAdapter::to_svg(std::string_view src, const core::GraphicsContext*) const {
    Checked checked = check_text(src);
    // The drawing passes through as written; only a failure is rewritten.
    if (std::holds_alternative<core::ElementPtr>(checked.answer)) return std::move(checked.text);
    return svg_text(checked.answer);
}

std::string SvgSourceAdapter::to_svg_bytes(std::string_view bytes,
                                           const core::GraphicsContext* ctx) const {
    std::string text;
    if (auto failure = undecodable(bytes, text)) return svg_text(std::move(*failure));
    return to_svg(text, ctx);
}

core::SourceTree SvgSourceAdapter::to_svg_tree(std::string_view src,
                                               const core::GraphicsContext*) const {
    return check_text(src).answer;
}

core::SourceTree SvgSourceAdapter::to_svg_tree_bytes(std::string_view bytes,
                                                     const core::GraphicsContext* ctx) const {
    std::string text;
    if (auto failure = undecodable(bytes, text)) return std::move(*failure);
    return to_svg_tree(text, ctx);
}

std::shared_ptr<core::GraphicSourceAdapter> load_svg_adapter() {
    return std::make_shared<SvgSourceAdapter>();
}

}  // namespace kelvara::frontend::graphics::adapters
