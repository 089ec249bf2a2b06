// XML bytes from outside: encoding detection and decoding, and the byte
// parser.
#include "fuzz_support.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/core/xml_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = kelvara::fuzz::as_view(data, size);
    kelvara::fuzz::expect_engine_errors_only([&] { (void)kelvara::core::decode_xml_bytes(bytes); });
    kelvara::fuzz::expect_engine_errors_only(
        [&] { (void)kelvara::core::safe_fromstring(kelvara::core::XmlBytes{bytes}); });
    return 0;
}
