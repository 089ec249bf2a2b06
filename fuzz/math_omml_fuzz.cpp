// Office Math equations from outside: the adapter answers every input, as
// bytes and as text, with one well-formed MathML document rooted at `math`
// and never throws. The input is also tried as the content of an m:oMath,
// so that most inputs reach the handlers rather than the parser's refusal.
#include <cstdlib>
#include <string>

#include "fuzz_support.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/math/adapters/omml.hpp"
#include "kelvara/frontend/math/adapters/omml_convert.hpp"
#include "math_tree_check.hpp"

namespace {

void check_document(const std::string& mathml) {
    try {
        const kelvara::core::ElementPtr root = kelvara::core::safe_fromstring(mathml);
        if (kelvara::core::local_name(root->tag) != "math") std::abort();
    } catch (const kelvara::core::XmlParseError&) {
        std::abort();
    }
    // Every conversion puts the depth counter back.
    if (kelvara::frontend::math::adapters::omml::convert_depth() != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = kelvara::fuzz::as_view(data, size);
    static const auto adapter = kelvara::frontend::math::adapters::load_omml_adapter();
    check_document(adapter->to_mathml_bytes(input));
    check_document(adapter->to_mathml(input));
    kelvara::fuzz::check_tree_answer(*adapter, input, /*as_bytes=*/false);

    const std::string wrapped = "<m:oMath xmlns:m=\"" +
                                std::string(kelvara::frontend::math::adapters::OMML_NS) + "\">" +
                                std::string(input) + "</m:oMath>";
    check_document(adapter->to_mathml(wrapped));
    return 0;
}
