#include "kelvara/frontend/math/adapters/mathml.hpp"

#include <utility>
#include <variant>

#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/core/xml_decode.hpp"
#include "kelvara/frontend/math/utils.hpp"

namespace kelvara::frontend::math::adapters {

namespace {

// The trimmed, delimiter-free text to parse, or the failure of empty input.
std::variant<std::string, core::SourceFailure> formula_text(std::string_view formula) {
    const std::string_view trimmed = core::strip_white_space(formula);
    if (trimmed.empty()) return core::SourceFailure{"", "empty input"};
    // Not trimmed again: a delimiter pair around blank text leaves it blank.
    return strip_math_delimiters(trimmed);
}

// The bytes decoded by XML's own encoding rules, or the failure of bytes
// that do not decode.
std::variant<std::string, core::SourceFailure> decoded_text(std::string_view bytes) {
    try {
        return core::decode_xml_bytes(bytes);
    } catch (const core::XmlDecodeError& error) {
        return core::SourceFailure{printable_bytes(bytes), "undecodable bytes: " + error.message()};
    }
}

std::string text_of(const core::SourceFailure& failure) {
    return merror_wrap(failure.surface.value_or(""), failure.reason);
}

}  // namespace

std::string MathMLSourceAdapter::to_mathml(std::string_view formula,
                                           const core::MathContext*) const {
    auto text = formula_text(formula);
    if (auto* failure = std::get_if<core::SourceFailure>(&text)) return text_of(*failure);
    auto& mathml = std::get<std::string>(text);
    try {
        // Only a check: the text goes on as it stands.
        (void)core::safe_fromstring(mathml);
    } catch (const core::XmlParseError& error) {
        return merror_wrap(mathml, "parse error: " + error.message());
    }
    return std::move(mathml);
}

std::string MathMLSourceAdapter::to_mathml_bytes(std::string_view bytes,
                                                 const core::MathContext* ctx) const {
    auto text = decoded_text(bytes);
    if (auto* failure = std::get_if<core::SourceFailure>(&text)) return text_of(*failure);
    return to_mathml(std::get<std::string>(text), ctx);
}

core::SourceTree MathMLSourceAdapter::to_mathml_tree(std::string_view formula,
                                                     const core::MathContext*) const {
    auto text = formula_text(formula);
    if (auto* failure = std::get_if<core::SourceFailure>(&text)) return std::move(*failure);
    return parse_mathml_text(std::get<std::string>(text));
}

core::SourceTree MathMLSourceAdapter::to_mathml_tree_bytes(std::string_view bytes,
                                                           const core::MathContext* ctx) const {
    auto text = decoded_text(bytes);
    if (auto* failure = std::get_if<core::SourceFailure>(&text)) return std::move(*failure);
    return to_mathml_tree(std::get<std::string>(text), ctx);
}

std::shared_ptr<core::MathSourceAdapter> load_mathml_adapter() {
    return std::make_shared<MathMLSourceAdapter>();
}

}  // namespace kelvara::frontend::math::adapters
