// ZIP pre-flight over a package from outside: the walk must stay in bounds
// and finish quickly on any bytes (crafted end records included).
#include "fuzz_support.hpp"
#include "kelvara/core/zip_preflight.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = kelvara::fuzz::as_view(data, size);
    for (const std::int64_t limit : {std::int64_t{0}, std::int64_t{1}, std::int64_t{1000}}) {
        kelvara::fuzz::expect_engine_errors_only(
            [&] { (void)kelvara::core::zip_entry_count_exceeds(bytes, limit); });
    }
    return 0;
}
