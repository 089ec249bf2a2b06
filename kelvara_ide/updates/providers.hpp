#pragma once
// Where update checks ask for a release: the registry of update providers,
// keyed by name. The built-in "noop" provider never offers an update and is
// the default until a provider registered as default replaces it; plug-ins
// may register others. Filled during start-up on the GUI thread; no lock.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelvara_ide/core/plugins.hpp"
#include "kelvara_ide/core/providers.hpp"
#include "kelvara_ide/updates/records.hpp"

namespace kelvara_ide::updates {

class UpdateProvider {
  public:
    virtual ~UpdateProvider() = default;
    virtual std::string name() const = 0;
    // The answer of one check. Synchronous and possibly slow (run it off the
    // GUI thread); never throws: a check that cannot complete logs why and
    // answers with available false and check_failed true.
    virtual UpdateManifest check() = 0;

  protected:
    UpdateProvider() = default;
    UpdateProvider(const UpdateProvider&) = default;
    UpdateProvider& operator=(const UpdateProvider&) = default;
};

// Offers nothing, ever, and touches neither disk nor network: the answer is
// a manifest that says no check was made (check_unavailable), every other
// field at its default.
class NoopUpdateProvider final : public UpdateProvider {
  public:
    std::string name() const override { return "noop"; }
    // Asks nothing, so it can only say that no check was made.
    UpdateManifest check() override { return UpdateManifest{.check_unavailable = true}; }
};

using UpdateProviderRegistry = core::ProviderRegistry<UpdateProvider>;

// The process-wide registry, empty until discovery runs.
UpdateProviderRegistry& update_provider_registry();

inline constexpr std::string_view UPDATES_ENTRY_POINT_GROUP = "kelvara_ide.updates";
inline constexpr std::string_view BUILTIN_UPDATE_MODULES[] = {"kelvara_ide.updates.noop",
                                                              "kelvara_ide.updates.remote"};
// The providers the studio ships; no plug-in may replace them or take the
// default from them.
inline constexpr std::string_view BUILTIN_UPDATE_PROVIDERS[] = {"noop", "remote"};

const core::ModuleTable& builtin_update_module_table();

// Loads the built-in provider modules and runs their registration ("noop"
// becomes the default, the signed "remote" provider replaces it in a packaged
// build with a key); failures are logged and skipped. Never fails.
void discover_builtin_update_providers(
    const core::ModuleTable& table = builtin_update_module_table());

// With plug-ins switched on, runs each hook of the group without arguments.
// A plug-in may add providers but never becomes the default, and never
// replaces a built-in one: the signer of what gets installed stays ours.
void discover_entry_point_update_providers(const core::LoadEntryPointOptions& options = {});

// Runs `register_plugins` and then undoes what it did to the default and to
// the built-in providers (warning "update provider %s from a plug-in cannot
// be the default; keeping %s" or "... cannot replace the built-in provider
// %s"). Never fails.
void register_plugin_update_providers(const std::function<void()>& register_plugins);

}  // namespace kelvara_ide::updates
