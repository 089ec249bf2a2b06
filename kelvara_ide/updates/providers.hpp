#pragma once
// Where update checks ask for a release: the registry of update providers,
// keyed by name. This build ships one provider, "noop", which never offers
// an update (the signed release channel is not part of this build); plug-ins
// may register others. Filled during start-up on the GUI thread; no lock.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelvara_ide/core/plugins.hpp"
#include "kelvara_ide/core/providers.hpp"

namespace kelvara_ide::updates {

class UpdateProvider {
  public:
    virtual ~UpdateProvider() = default;
    virtual std::string name() const = 0;
    // The newest version the provider offers, or absent when it offers none.
    virtual std::optional<std::string> latest_version() = 0;

  protected:
    UpdateProvider() = default;
    UpdateProvider(const UpdateProvider&) = default;
    UpdateProvider& operator=(const UpdateProvider&) = default;
};

// Offers nothing, ever: the provider of a build without a release channel.
class NoopUpdateProvider final : public UpdateProvider {
  public:
    std::string name() const override { return "noop"; }
    std::optional<std::string> latest_version() override { return std::nullopt; }
};

using UpdateProviderRegistry = core::ProviderRegistry<UpdateProvider>;

// The process-wide registry, empty until discovery runs.
UpdateProviderRegistry& update_provider_registry();

inline constexpr std::string_view UPDATES_ENTRY_POINT_GROUP = "kelvara_ide.updates";
inline constexpr std::string_view BUILTIN_UPDATE_MODULES[] = {"kelvara_ide.updates.noop"};

const core::ModuleTable& builtin_update_module_table();

// Loads the built-in provider modules and runs their registration ("noop"
// becomes the default); failures are logged and skipped. Never fails.
void discover_builtin_update_providers(
    const core::ModuleTable& table = builtin_update_module_table());

// With plug-ins switched on, runs each hook of the group without arguments.
void discover_entry_point_update_providers(const core::LoadEntryPointOptions& options = {});

}  // namespace kelvara_ide::updates
