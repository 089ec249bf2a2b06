#pragma once
// The read budget for images a tactile figure references: bytes per href,
// pixels per decoded image (checked from the header, before decoding), and
// whether an href may touch the file system at all. One record serves a
// whole compilation and never changes.
#include <cstdint>
#include <string>
#include <string_view>

#include "kelvara/api/export.hpp"
#include "kelvara/core/errors.hpp"

namespace kelvara::backend::tactile {

// The largest raster the tactile backend allocates, in pixels.
inline constexpr std::int64_t MAX_RASTER_PIXELS_CAP = 30000000;

// Every size refusal. `kind` is "asset_bytes" or "asset_pixels".
class KELVARA_API GraphicAssetTooLargeError : public core::KelvaraError {
  public:
    GraphicAssetTooLargeError(std::string kind, std::int64_t actual, std::int64_t limit,
                              const std::string& detail = {});
    const std::string& kind() const noexcept { return kind_; }
    std::int64_t actual() const noexcept { return actual_; }
    std::int64_t limit() const noexcept { return limit_; }

  private:
    std::string kind_;
    std::int64_t actual_;
    std::int64_t limit_;
};

class KELVARA_API GraphicAssetLimits {
  public:
    // ValueError for a negative ceiling.
    explicit GraphicAssetLimits(std::int64_t max_asset_bytes = 33554432,
                                std::int64_t max_asset_pixels = MAX_RASTER_PIXELS_CAP,
                                bool allow_filesystem = true);
    // From loosely typed values (configuration):
    // graphic_asset_limits_from_json (asset_limits_json.hpp).
    // No ceilings, file reads allowed.
    static GraphicAssetLimits unlimited();

    std::int64_t max_asset_bytes() const noexcept { return max_asset_bytes_; }
    std::int64_t max_asset_pixels() const noexcept { return max_asset_pixels_; }
    bool allow_filesystem() const noexcept { return allow_filesystem_; }

    void check_bytes(std::int64_t n, const std::string& detail = {}) const;
    // A data: payload's length in characters, before decoding.
    void check_uri_payload(std::int64_t chars) const;
    void check_pixels(std::int64_t width, std::int64_t height) const;
    // The file's bytes, never reading past the ceiling plus one. Size and type
    // come from the open handle. OSError (FileNotFoundError, ...) for what the
    // system refuses. Does not look at allow_filesystem.
    std::string read_bounded(const std::string& href) const;

    friend bool operator==(const GraphicAssetLimits&, const GraphicAssetLimits&) = default;

  private:
    std::int64_t max_asset_bytes_;
    std::int64_t max_asset_pixels_;
    bool allow_filesystem_;
};

inline const GraphicAssetLimits DEFAULT_GRAPHIC_ASSET_LIMITS{};

}  // namespace kelvara::backend::tactile
