// Chemistry formulas from outside (the "chem" source, and the `\ce` content
// the LaTeX and script-cluster adapters hand over): the adapter answers every
// input with one MathML document and never throws; whatever the input, the
// document parses as XML unless the input itself holds characters XML cannot
// carry, and its root is `math`.
#include <cstdlib>
#include <memory>

#include "fuzz_support.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/math/adapters/chem.hpp"

namespace {

namespace adapters = kelvara::frontend::math::adapters;

void check_document(const std::string& mathml, bool xml_safe_input) {
    if (!xml_safe_input) return;
    try {
        const kelvara::core::ElementPtr root = kelvara::core::safe_fromstring(mathml);
        if (kelvara::core::local_name(root->tag) != "math") std::abort();
    } catch (const kelvara::core::Error&) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::shared_ptr<kelvara::core::MathSourceAdapter> adapter =
        adapters::load_chem_adapter();
    const std::string_view bytes = kelvara::fuzz::as_view(data, size);
    const bool utf8 = kelvara::core::is_valid_utf8(bytes);
    const bool xml_safe = utf8 && kelvara::core::strip_xml_invalid_chars(bytes) == bytes;

    check_document(adapter->to_mathml_bytes(bytes), xml_safe || !utf8);
    if (utf8) {
        check_document(adapter->to_mathml(bytes), xml_safe);
        check_document(adapters::convert_ce(bytes), xml_safe);
        (void)adapters::extract_ce_inner(bytes);
    }
    (void)adapters::find_elements(bytes);
    return 0;
}
