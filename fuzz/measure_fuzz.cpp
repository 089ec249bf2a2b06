// Physical measurements from outside: a JSON value, or the raw text as a
// string value, checked as a positive finite number.
#include "fuzz_support.hpp"
#include "kelvara/core/measure.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = kelvara::fuzz::as_view(data, size);
    kelvara::core::Json value;
    if (kelvara::fuzz::parse_json(text, value)) {
        kelvara::fuzz::expect_engine_errors_only(
            [&] { (void)kelvara::core::as_positive_finite(value, "dpi"); });
    }
    kelvara::fuzz::expect_engine_errors_only([&] {
        (void)kelvara::core::as_positive_finite(kelvara::core::Json(std::string(text)), "dpi");
    });
    return 0;
}
