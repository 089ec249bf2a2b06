// The tactile profile reader: the input is one profile file in a scratch
// folder. Only the engine's own errors may come out, and a profile that
// loads holds finite metrics greater than zero.
#include <cmath>
#include <cstdlib>

#include "fuzz_support.hpp"
#include "kelvara/backend/tactile/profile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto folder = kelvara::fuzz::scratch_folder() / "tactile";
    kelvara::fuzz::write_file(folder / "p.json", kelvara::fuzz::as_view(data, size));
    kelvara::fuzz::expect_engine_errors_only([&] {
        const auto profile = kelvara::backend::tactile::load_tactile_profile_from(folder, "p");
        const auto& f = profile.fields();
        for (double metric :
             {f.dpi, f.page_width_mm, f.page_height_mm, f.min_line_width_mm,
              f.min_feature_spacing_mm, f.braille_dot_radius_mm, f.braille_dot_spacing_mm,
              f.braille_cell_spacing_mm, f.braille_line_spacing_mm}) {
            if (!std::isfinite(metric) || metric <= 0.0) std::abort();
        }
    });
    return 0;
}
