#pragma once
// The image read budget from untyped configuration (JSON values). Apart from
// asset_limits.hpp so that the budget, and the facade that names it, carry no
// JSON type; only the code that reads such configuration includes it.
#include "kelvara/backend/tactile/asset_limits.hpp"
#include "kelvara/core/json.hpp"

namespace kelvara::backend::tactile {

// Integers must be integers (not booleans), the switch a boolean; ValueError
// otherwise, else what GraphicAssetLimits' constructor refuses.
GraphicAssetLimits graphic_asset_limits_from_json(const core::Json& max_asset_bytes,
                                                  const core::Json& max_asset_pixels,
                                                  const core::Json& allow_filesystem);

}  // namespace kelvara::backend::tactile
