// Feature overrides from outside: the input is a JSON object
// {"features": {...}, "overrides": {...}}; every override is judged and the
// set is merged into the features.
#include "fuzz_support.hpp"
#include "kelvara/core/config/helpers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelvara::core::Json value;
    if (!kelvara::fuzz::parse_json(kelvara::fuzz::as_view(data, size), value) || !value.is_object())
        return 0;
    const kelvara::core::Json features = value.value("features", kelvara::core::Json::object());
    const kelvara::core::Json overrides = value.value("overrides", kelvara::core::Json::object());
    if (!overrides.is_object()) return 0;
    for (auto it = overrides.begin(); it != overrides.end(); ++it) {
        const std::string& key = it.key();
        const kelvara::core::Json& override_value = it.value();
        kelvara::fuzz::expect_engine_errors_only([&] {
            (void)kelvara::core::config::feature_override_problem(features, key, override_value);
        });
        kelvara::fuzz::expect_engine_errors_only(
            [&] { (void)kelvara::core::config::feature_lookup(features, key, nullptr); });
    }
    kelvara::fuzz::expect_engine_errors_only(
        [&] { (void)kelvara::core::config::feature_merge(features, overrides); });
    return 0;
}
