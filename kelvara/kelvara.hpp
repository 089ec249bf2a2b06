#pragma once
// The engine's top-level facade, kept light: including it pulls in no layer
// of the engine. It names the version and the seventeen published names with
// the module that implements each; `kelvara/api.hpp` is where a caller takes
// the names themselves, so that only a caller that uses them pays for the
// pipeline, input and renderer headers.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/api/version.hpp"

namespace kelvara {

// The engine's version text (kelvara/api/version.hpp).
using api::VERSION;

struct KELVARA_API Export {
    std::string_view name;
    // The module (header without ".hpp", under kelvara/) that implements it.
    std::string_view module;
};

// The published names, in publication order, with their modules.
inline constexpr std::array<Export, 17> EXPORTS{{
    {"Pipeline", "kelvara.pipeline"},
    {"translate_graphic", "kelvara.pipeline"},
    {"TranslationResult", "kelvara.pipeline"},
    {"GraphicResult", "kelvara.pipeline"},
    {"TactilePageResult", "kelvara.pipeline"},
    {"CompiledBlock", "kelvara.pipeline"},
    {"TreeSubcache", "kelvara.pipeline"},
    {"block_hash", "kelvara.pipeline"},
    {"TactileProfile", "kelvara.backend.tactile.profile"},
    {"load_tactile_profile", "kelvara.backend.tactile.profile"},
    {"list_tactile_profiles", "kelvara.backend.tactile.profile"},
    {"InputLimits", "kelvara.input"},
    {"InputTooLargeError", "kelvara.input"},
    {"DEFAULT_INPUT_LIMITS", "kelvara.input"},
    {"GraphicAssetLimits", "kelvara.backend.tactile._asset_limits"},
    {"GraphicAssetTooLargeError", "kelvara.backend.tactile._asset_limits"},
    {"DEFAULT_GRAPHIC_ASSET_LIMITS", "kelvara.backend.tactile._asset_limits"},
}};

// The module that implements a published name. An unknown name throws
// core::AttributeError "module 'kelvara' has no attribute 'X'".
KELVARA_API std::string_view module_of(std::string_view name);

// The facade's members: its own (VERSION, EXPORTS) and every published
// name, sorted.
KELVARA_API std::vector<std::string> list_members();

}  // namespace kelvara
