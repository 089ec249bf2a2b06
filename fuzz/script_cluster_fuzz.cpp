// Word script-cluster text, as bytes, through both cluster adapters. They
// answer every input with MathML and raise nothing; a cluster free of
// characters XML forbids always comes back as one well-formed document.
#include "fuzz_support.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/math/adapters/script_cluster.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto plain = kelvara::frontend::math::adapters::load_script_cluster_adapter();
    static const auto chem = kelvara::frontend::math::adapters::load_script_cluster_chem_adapter();
    const std::string_view bytes = kelvara::fuzz::as_view(data, size);
    const std::string text =
        kelvara::core::to_utf8(kelvara::core::to_u32(bytes, kelvara::core::OnInvalidUtf8::replace));
    const bool xml_safe = kelvara::core::strip_xml_invalid_chars(text) == text;
    for (const auto* adapter : {plain.get(), chem.get()}) {
        const std::string out = adapter->to_mathml_bytes(bytes);
        if (xml_safe) (void)kelvara::core::safe_fromstring(out);
    }
    return 0;
}
