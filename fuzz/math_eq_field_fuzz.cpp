// Word EQ field instructions from outside: the adapter answers every input,
// as bytes and as text, with one well-formed MathML document and never
// throws (no collector here is strict). The math text tokenizer and token
// classifier take the same input.
#include <cstdlib>
#include <memory>

#include "fuzz_support.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/math/adapters/atoms.hpp"
#include "kelvara/frontend/math/adapters/eq_field.hpp"
#include "kelvara/plugin/context.hpp"
#include "math_tree_check.hpp"

namespace {

void check_document(const std::string& mathml) {
    try {
        const kelvara::core::ElementPtr root = kelvara::core::safe_fromstring(mathml);
        if (kelvara::core::local_name(root->tag) != "math") std::abort();
    } catch (const kelvara::core::XmlParseError&) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = kelvara::fuzz::as_view(data, size);
    static const auto adapter = kelvara::frontend::math::adapters::load_eq_field_adapter();
    const kelvara::core::MathContext ctx(
        "cn_current",
        {.source = "eq_field", .warnings = std::make_shared<kelvara::core::WarningCollector>()});
    check_document(adapter->to_mathml_bytes(input, &ctx));
    check_document(adapter->to_mathml(input));
    kelvara::fuzz::check_tree_answer(*adapter, input, /*as_bytes=*/false);

    for (const bool comma : {true, false}) {
        for (const auto& atom : kelvara::frontend::math::adapters::tokenize_math_text(
                 input, {.comma_in_number = comma})) {
            if (!atom->text || atom->text->empty()) std::abort();
        }
    }
    (void)kelvara::frontend::math::adapters::classify_math_token(input);
    return 0;
}
