#pragma once
// Downloadable analysis models in one place: the asset registry
// (ModelAsset, all_assets, get_asset, register_asset) and the model folders
// (get_model_dir, get_models_root).
#include "kelvara/core/models/asset_registry.hpp"
#include "kelvara/core/models/paths.hpp"
