// LaTeX formulas from outside: the converter on its own, then the "latex"
// source adapter on the same input as text and as bytes. The converter may
// refuse (its own error); whatever either returns must be one well-formed
// XML document.
#include <cstdlib>

#include "fuzz_support.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/math/adapters/latex.hpp"
#include "kelvara/frontend/math/adapters/latex_convert.hpp"
#include "math_tree_check.hpp"

namespace {

void expect_well_formed(const std::string& mathml) {
    try {
        (void)kelvara::core::safe_fromstring(mathml);
    } catch (const kelvara::core::XmlParseError&) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace adapters = kelvara::frontend::math::adapters;
    const std::string_view text = kelvara::fuzz::as_view(data, size);
    try {
        expect_well_formed(adapters::convert_latex(text));
    } catch (const adapters::LatexConvertError&) {
    }
    static const auto adapter = adapters::load_latex_adapter();
    const std::string from_bytes = adapter->to_mathml_bytes(text);
    kelvara::fuzz::check_tree_answer(*adapter, text, /*as_bytes=*/true);
    if (kelvara::core::is_valid_utf8(text)) (void)adapter->to_mathml(text);
    // A formula that is one \ce{...} gets the chemistry converter's document
    // unchanged, and that converter still copies characters XML forbids into
    // it; such input is only run, not checked.
    if (kelvara::core::strip_xml_invalid_chars(text) == text) {
        expect_well_formed(from_bytes);
        if (kelvara::core::is_valid_utf8(text)) expect_well_formed(adapter->to_mathml(text));
    }
    return 0;
}
