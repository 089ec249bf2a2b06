// The strict codecs: the first byte picks one of the codecs an XML
// declaration may name, the rest is decoded with it. Also codec names.
#include "fuzz_support.hpp"
#include "kelvara/core/xml_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto& names = kelvara::core::XML_DECLARED_CODEC_NAMES;
    const std::string_view codec = names[data[0] % names.size()];
    const std::string_view rest = kelvara::fuzz::as_view(data + 1, size - 1);
    kelvara::fuzz::expect_engine_errors_only(
        [&] { (void)kelvara::core::decode_strict(rest, codec); });
    kelvara::fuzz::expect_engine_errors_only([&] { (void)kelvara::core::lookup_codec(rest); });
    return 0;
}
