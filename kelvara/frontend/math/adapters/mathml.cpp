#include "kelvara/frontend/math/adapters/mathml.hpp"

#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/core/xml_decode.hpp"
#include "kelvara/frontend/math/utils.hpp"

namespace kelvara::frontend::math::adapters {

std::string MathMLSourceAdapter::to_mathml(std::string_view formula,
                                           const core::MathContext*) const {
    const std::string_view trimmed = core::strip_white_space(formula);
    if (trimmed.empty()) return merror_wrap("", "empty input");
    // Not trimmed again: a delimiter pair around blank text leaves it blank.
    std::string text = strip_math_delimiters(trimmed);
    try {
        // Only a check; the normalizer parses the text again.
        (void)core::safe_fromstring(text);
    } catch (const core::XmlParseError& error) {
        return merror_wrap(text, "parse error: " + error.message());
    }
    return text;
}

std::string MathMLSourceAdapter::to_mathml_bytes(std::string_view bytes,
                                                 const core::MathContext* ctx) const {
    std::string text;
    try {
        text = core::decode_xml_bytes(bytes);
    } catch (const core::XmlDecodeError& error) {
        return merror_wrap(printable_bytes(bytes), "undecodable bytes: " + error.message());
    }
    return to_mathml(text, ctx);
}

std::shared_ptr<core::MathSourceAdapter> load_mathml_adapter() {
    return std::make_shared<MathMLSourceAdapter>();
}

}  // namespace kelvara::frontend::math::adapters
