#pragma once
// The engine's published names, taken at the top level: including this
// header is the "first use" of the facade (kelvara.hpp), and it brings in the
// pipeline and input layers that implement them. The narrower entry points
// of each area (Chinese readings, formulas, score formats, profiles, source
// files) are the headers of kelvara/api/.
#include "kelvara/backend/tactile/asset_limits.hpp"
#include "kelvara/backend/tactile/profile.hpp"
#include "kelvara/input/limits.hpp"
#include "kelvara/kelvara.hpp"
#include "kelvara/pipeline/block_identity.hpp"
#include "kelvara/pipeline/graphic.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara/pipeline/results.hpp"

namespace kelvara {

using api::DEFAULT_INPUT_LIMITS;
using api::InputLimits;
using backend::tactile::DEFAULT_GRAPHIC_ASSET_LIMITS;
using backend::tactile::GraphicAssetLimits;
using backend::tactile::GraphicAssetTooLargeError;
using backend::tactile::list_tactile_profiles;
using backend::tactile::load_tactile_profile;
using backend::tactile::TactileProfile;
using input::InputTooLargeError;
using pipeline::block_hash;
using pipeline::CompiledBlock;
using pipeline::GraphicResult;
using pipeline::Pipeline;
using pipeline::TactilePageResult;
using pipeline::translate_graphic;
using pipeline::TranslationResult;
using pipeline::TreeSubcache;

}  // namespace kelvara
