// XML text from outside: the safe parser, then writing the tree and reading
// it back (the writer promises a result the parser accepts).
#include <cstdlib>

#include "fuzz_support.hpp"
#include "kelvara/core/xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = kelvara::fuzz::as_view(data, size);
    kelvara::fuzz::expect_engine_errors_only([&] {
        const kelvara::core::ElementPtr root = kelvara::core::safe_fromstring(text);
        const std::string written = kelvara::core::tostring(*root);
        const kelvara::core::ElementPtr again = kelvara::core::safe_fromstring(written);
        if (kelvara::core::tostring(*again) != written) std::abort();
    });
    kelvara::fuzz::expect_engine_errors_only([&] { (void)kelvara::core::strip_xml_prolog(text); });
    kelvara::fuzz::expect_engine_errors_only(
        [&] { (void)kelvara::core::strip_xml_invalid_chars(text); });
    return 0;
}
