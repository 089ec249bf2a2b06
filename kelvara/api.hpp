#pragma once
// The engine's published names, taken at the top level: including this
// header is the "first use" of the facade (kelvara.hpp), and it brings in the
// pipeline and input layers that implement them. Names whose subsystem is
// not in the tree yet (the graphic compile and the asset limits) are listed
// in kelvara::EXPORTS and join here with it.
#include "kelvara/backend/tactile/profile.hpp"
#include "kelvara/input/limits.hpp"
#include "kelvara/kelvara.hpp"
#include "kelvara/pipeline/helpers.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara/pipeline/results.hpp"

namespace kelvara {

using backend::tactile::list_tactile_profiles;
using backend::tactile::load_tactile_profile;
using backend::tactile::TactileProfile;
using input::DEFAULT_INPUT_LIMITS;
using input::InputLimits;
using input::InputTooLargeError;
using pipeline::block_hash;
using pipeline::CompiledBlock;
using pipeline::GraphicResult;
using pipeline::Pipeline;
using pipeline::TactilePageResult;
using pipeline::TranslationResult;
using pipeline::TreeSubcache;

}  // namespace kelvara
