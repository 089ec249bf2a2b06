#pragma once
// Tactile profiles: the touch metrics every tactile raster is made with (the
// resolution, a default page, the thinnest line and gap, and the braille dot
// and cell geometry), read by name from small JSON files in the engine's
// resources/tactile folder. A profile is a value: built complete, checked at
// construction, then only read.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/api/export.hpp"

namespace kelvara::backend::tactile {

// The profile the pipeline and the studio use when none is chosen.
inline constexpr std::string_view DEFAULT_PROFILE = "generic";

// The ten values of a profile, in check order. Every metric must be a finite
// number greater than zero (millimetres, except dpi); a metric left out of a
// designated initializer reads 0 and is refused, except the line spacing.
struct KELVARA_API TactileProfileFields {
    std::string name;
    double dpi = 0.0;
    double page_width_mm = 0.0;
    double page_height_mm = 0.0;
    double min_line_width_mm = 0.0;
    double min_feature_spacing_mm = 0.0;
    double braille_dot_radius_mm = 0.0;
    double braille_dot_spacing_mm = 0.0;
    double braille_cell_spacing_mm = 0.0;
    double braille_line_spacing_mm = 10.0;
};

class KELVARA_API TactileProfile {
  public:
    // Checks each metric in field order; the first that is not finite and
    // > 0 throws core::ConfigurationError "tactile profile field '<field>'
    // must be a finite number, got <num>" or "... must be > 0, got <num>".
    explicit TactileProfile(TactileProfileFields fields);

    const std::string& name() const noexcept { return f_.name; }
    double dpi() const noexcept { return f_.dpi; }
    double page_width_mm() const noexcept { return f_.page_width_mm; }
    double page_height_mm() const noexcept { return f_.page_height_mm; }
    double min_line_width_mm() const noexcept { return f_.min_line_width_mm; }
    double min_feature_spacing_mm() const noexcept { return f_.min_feature_spacing_mm; }
    double braille_dot_radius_mm() const noexcept { return f_.braille_dot_radius_mm; }
    double braille_dot_spacing_mm() const noexcept { return f_.braille_dot_spacing_mm; }
    double braille_cell_spacing_mm() const noexcept { return f_.braille_cell_spacing_mm; }
    double braille_line_spacing_mm() const noexcept { return f_.braille_line_spacing_mm; }
    const TactileProfileFields& fields() const noexcept { return f_; }

    friend KELVARA_API bool operator==(const TactileProfile& a, const TactileProfile& b) noexcept;

  private:
    TactileProfileFields f_;
};

// The folder profiles are read from and listed in:
// core::data_root()/resources/tactile, fixed on first use.
KELVARA_API const std::filesystem::path& tactile_dir();

// Reads the profile `name` from tactile_dir(), anew on every call.
// core::ConfigurationError for a name that is not one plain file name, a
// missing or unreadable file, invalid JSON, a top level that is not an
// object, and a missing or unusable metric; each message begins with the
// file's path. Bytes that are not UTF-8 throw core::Utf8DecodeError.
KELVARA_API TactileProfile load_tactile_profile(std::string_view name);

// The profile names in tactile_dir() (the *.json files directly in it,
// without the ending), sorted by code point; empty when there is no folder.
KELVARA_API std::vector<std::string> list_tactile_profiles();

// The same two over another folder (tests, tools that ship their own set).
KELVARA_API TactileProfile load_tactile_profile_from(const std::filesystem::path& directory,
                                                     std::string_view name);
KELVARA_API std::vector<std::string> list_tactile_profiles_in(
    const std::filesystem::path& directory);

}  // namespace kelvara::backend::tactile

template <>
struct KELVARA_API std::hash<kelvara::backend::tactile::TactileProfile> {
    std::size_t operator()(const kelvara::backend::tactile::TactileProfile& profile) const noexcept;
};
