// Path data from figures we did not draw: parsing never throws, never
// returns an empty subpath, and stays within its point budget.
#include <cstdlib>

#include "fuzz_support.hpp"
#include "kelvara/backend/tactile/path.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view d = kelvara::fuzz::as_view(data, size);
    const double scale = size > 0 ? static_cast<double>(data[0]) / 16.0 : 1.0;
    const auto subpaths = kelvara::backend::tactile::parse_path_data(d, scale);
    std::size_t total = 0;
    for (const auto& subpath : subpaths) {
        if (subpath.points.empty()) std::abort();
        total += subpath.points.size();
    }
    if (total > kelvara::backend::tactile::MAX_PATH_POINTS + 64) std::abort();
    return 0;
}
