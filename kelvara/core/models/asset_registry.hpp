#pragma once
// Where adapters declare the downloadable model they need and under which
// folder it is installed. A model manager lists all_assets() and pairs each
// with its download catalogue entry of the same name; the engine itself only
// tests availability.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/api/export.hpp"

namespace kelvara::core::models {

using InstallDirFactory = std::function<std::filesystem::path()>;

// One downloadable model owned by an adapter. Immutable; two assets are equal
// when name, key and factory are equal, the factory compared by identity (a
// copy of an asset shares its factory; two assets given the same plain
// function share it too).
class KELVARA_API ModelAsset {
  public:
    ModelAsset(std::string name, std::string display_name_key,
               InstallDirFactory install_dir_factory);

    const std::string& name() const noexcept { return name_; }
    // Interface-translation key of the display label (registration happens
    // before any translator exists).
    const std::string& display_name_key() const noexcept { return display_name_key_; }
    const InstallDirFactory& install_dir_factory() const noexcept { return *factory_; }

    // Calls the factory afresh every time; what it throws propagates.
    std::filesystem::path install_dir() const;
    // The install folder exists, is a folder and holds at least one entry
    // (an empty folder is an interrupted download). A failure listing it
    // throws OSError.
    bool is_installed() const;

    bool operator==(const ModelAsset& other) const noexcept;
    std::strong_ordering operator<=>(const ModelAsset& other) const noexcept;
    std::size_t hash() const noexcept;

  private:
    std::string name_;
    std::string display_name_key_;
    std::shared_ptr<const InstallDirFactory> factory_;
    // What "the same factory" means: the function itself when a plain
    // function was given (assets built from one function are equal), else
    // the stored wrapper, which copies of an asset share.
    std::uintptr_t factory_identity_;
};

// Stores `asset` under its name; a later asset of the same name replaces it.
KELVARA_API void register_asset(ModelAsset asset);
// The asset registered under exactly `name`, or absent. Lock-free.
KELVARA_API std::optional<ModelAsset> get_asset(std::string_view name);
// A snapshot of every asset, ordered by name (code-point order).
KELVARA_API std::vector<ModelAsset> all_assets();

}  // namespace kelvara::core::models

template <>
struct std::hash<kelvara::core::models::ModelAsset> {
    std::size_t operator()(const kelvara::core::models::ModelAsset& asset) const noexcept {
        return asset.hash();
    }
};
