// JSON text as outside input, read by the plain reader that the engine asks
// first: every text it takes must give exactly the value the library's
// reader gives (the same types, members in the same order, the same bits of
// every double), and every text it leaves must still be read by the library.
#include <cstring>

#include "fuzz_support.hpp"
#include "kelvara/core/json_linear.hpp"

namespace {

using kelvara::core::Json;

bool same(const Json& a, const Json& b) {
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto x = a.items().begin(), y = b.items().begin(); x != a.items().end(); ++x, ++y)
            if (x.key() != y.key() || !same(x.value(), y.value())) return false;
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t k = 0; k < a.size(); ++k)
            if (!same(a[k], b[k])) return false;
        return true;
    }
    if (a.is_number_float()) {
        const double x = a.get<double>();
        const double y = b.get<double>();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = kelvara::fuzz::as_view(data, size);
    constexpr std::size_t depth = 32;
    Json plain;
    const bool took = kelvara::core::read_plain_json(text, depth, plain);
    Json library;
    kelvara::core::JsonReadFailure failure;
    const bool read = kelvara::core::read_json_library(text, depth, library, failure);
    // A text the plain reader takes is one the library reads alike.
    if (took && (!read || !same(plain, library))) std::abort();
    // read_json_linear gives the library's value either way.
    Json linear;
    kelvara::core::JsonReadFailure linear_failure;
    if (kelvara::core::read_json_linear(text, depth, linear, linear_failure) != read ||
        !same(linear, library) || linear_failure.position != failure.position ||
        linear_failure.too_deep != failure.too_deep ||
        linear_failure.description != failure.description)
        std::abort();
    return 0;
}
