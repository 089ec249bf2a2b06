// SVG text from outside through the graphics frontend's normalizer and the
// tactile rasterizer: hostile geometry (huge or non-finite coordinates and
// transforms, deep nesting, enormous stroke widths, many elements, broken
// images) must give a raster within the pixel cap, in bounded time, and
// never throw: bad content only ever becomes warnings.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "kelvara/backend/tactile/rasterizer.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/frontend/graphics/normalizer.hpp"
#include "kelvara/ir/braille.hpp"

namespace {

namespace tactile = kelvara::backend::tactile;

const tactile::TactileProfile& profile() {
    static const tactile::TactileProfile p({.name = "fuzz",
                                            .dpi = 20.0,
                                            .page_width_mm = 100.0,
                                            .page_height_mm = 100.0,
                                            .min_line_width_mm = 1.0,
                                            .min_feature_spacing_mm = 1.5,
                                            .braille_dot_radius_mm = 0.75,
                                            .braille_dot_spacing_mm = 2.5,
                                            .braille_cell_spacing_mm = 6.0});
    return p;
}

// One cell per code unit, dots from its low bits, so labels exercise the
// stamper and the collision checks without a braille table.
std::vector<kelvara::ir::BrailleCell> cells_of(const std::string& text) {
    std::vector<kelvara::ir::BrailleCell> out;
    for (std::size_t i = 0; i < text.size() && i < 64; ++i) {
        out.push_back(kelvara::ir::BrailleCell::from_mask(static_cast<std::uint8_t>(text[i])));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = kelvara::fuzz::as_view(data, size);
    const kelvara::core::ElementPtr tree = kelvara::frontend::graphics::normalize(input);
    if (!tree) std::abort();
    kelvara::core::WarningCollector sink(kelvara::core::RunMode::lenient);
    const auto raster =
        tactile::rasterize(*tree, profile(), &sink,
                           {.label_translator = &cells_of,
                            .record_provenance = size > 0 && (data[0] & 1) != 0,
                            .limits = tactile::GraphicAssetLimits(1 << 20, 1 << 20, false),
                            // Instrumented code is two orders of magnitude slower than a
                            // release build; a smaller budget keeps each input within seconds.
                            .draw_budget = 10'000'000});
    if (raster.width() < 1 || raster.height() < 1) std::abort();
    if (raster.width() * raster.height() > tactile::MAX_RASTER_PIXELS) std::abort();
    if (!std::isfinite(raster.dpi()) || raster.dpi() <= 0.0) std::abort();
    return 0;
}
