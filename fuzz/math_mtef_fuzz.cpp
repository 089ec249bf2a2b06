// MTEF equations from Word documents: the adapter answers every stream, as
// raw bytes (header or not) and as hexadecimal text, with one well-formed
// MathML document and never throws. Nesting, truncation and the re-reading
// of ambiguous rulers are all bounded inside the reader.
#include <cstdlib>
#include <string>

#include "fuzz_support.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/math/adapters/mtef.hpp"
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

std::string as_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 0x0F];
        out += ' ';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = kelvara::fuzz::as_view(data, size);
    static const auto adapter = kelvara::frontend::math::adapters::load_mtef_adapter();
    check_document(adapter->to_mathml_bytes(input));
    kelvara::fuzz::check_tree_answer(*adapter, input, /*as_bytes=*/true);
    // The same data behind the stream header, and as text.
    std::string with_header(28, '\0');
    with_header[0] = 0x1C;
    with_header.append(input);
    check_document(adapter->to_mathml_bytes(with_header));
    if (size <= 4096) check_document(adapter->to_mathml(as_hex(input)));
    check_document(adapter->to_mathml(input));
    return 0;
}
