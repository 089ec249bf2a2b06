#include "kelvara/frontend/graphics/adapters/svg.hpp"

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

std::string SvgSourceAdapter::to_svg(std::string_view src, const core::GraphicsContext*) const {
    const std::string_view trimmed = core::strip_white_space(src);
    if (trimmed.empty()) return svg_error_wrap("", "empty input");
    std::string text = core::strip_xml_prolog(trimmed);
    try {
        (void)core::safe_fromstring(text);
    } catch (const core::XmlParseError& error) {
        return svg_error_wrap(text, "parse error: " + std::string(error.what()));
    }
    return text;
}

std::string SvgSourceAdapter::to_svg_bytes(std::string_view bytes,
                                           const core::GraphicsContext* ctx) const {
    std::string text;
    try {
        text = core::decode_xml_bytes(bytes);
    } catch (const core::XmlDecodeError& error) {
        return svg_error_wrap(byte_literal(bytes),
                              "undecodable bytes: " + std::string(error.what()));
    }
    return to_svg(text, ctx);
}

std::shared_ptr<core::GraphicSourceAdapter> load_svg_adapter() {
    return std::make_shared<SvgSourceAdapter>();
}

}  // namespace kelvara::frontend::graphics::adapters
