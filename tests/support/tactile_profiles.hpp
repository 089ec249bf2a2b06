#pragma once
// The tactile profile the engine's tactile tests build by hand: one pixel per
// millimetre on a 100 mm square page with the generic braille metrics, so a
// test names only the values its case turns on.
#include <string>
#include <utility>

#include "kelvara/backend/tactile/profile.hpp"

namespace kelvara_test {

// Every field of a tactile profile, each with the shared test value.
struct TactileTestFields {
    std::string name = "test";
    double dpi = 25.4;
    double page_width_mm = 100.0;
    double page_height_mm = 100.0;
    double min_line_width_mm = 1.0;
    double min_feature_spacing_mm = 2.0;
    double braille_dot_radius_mm = 0.75;
    double braille_dot_spacing_mm = 2.5;
    double braille_cell_spacing_mm = 6.0;
    double braille_line_spacing_mm = 10.0;
};

inline kelvara::backend::tactile::TactileProfile tactile_test_profile(TactileTestFields f = {}) {
    return kelvara::backend::tactile::TactileProfile(
        {.name = std::move(f.name),
         .dpi = f.dpi,
         .page_width_mm = f.page_width_mm,
         .page_height_mm = f.page_height_mm,
         .min_line_width_mm = f.min_line_width_mm,
         .min_feature_spacing_mm = f.min_feature_spacing_mm,
         .braille_dot_radius_mm = f.braille_dot_radius_mm,
         .braille_dot_spacing_mm = f.braille_dot_spacing_mm,
         .braille_cell_spacing_mm = f.braille_cell_spacing_mm,
         .braille_line_spacing_mm = f.braille_line_spacing_mm});
}

}  // namespace kelvara_test
