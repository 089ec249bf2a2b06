#pragma once
// Stores of projects addressed by id instead of by file path. A storage
// provider lists, loads, saves and deletes projects; the process-wide
// registry holds providers by name. The studio ships one provider class,
// LocalFolderStorage (kelvara_ide/storage/local.hpp), and registers none of
// its own: the registry holds only what storage plug-ins register. The
// studio's own open, save and export flows work with paths and never come
// here.
//
// The registry takes no lock: it is filled during start-up on the GUI
// thread, and nothing else registers or reads concurrently.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara_ide/core/plugins.hpp"
#include "kelvara_ide/core/providers.hpp"
#include "kelvara_ide/domain/datetime.hpp"
#include "kelvara_ide/domain/project.hpp"

namespace kelvara_ide::storage {

// One row of a project listing: enough to show and sort it without loading
// the project.
struct ProjectMeta {
    // The provider's opaque id: what load_project, save_project and
    // delete_project take.
    std::string project_id;
    std::string display_name;
    // Last modification, when the provider knows it.
    std::optional<domain::DateTime> modified_at = std::nullopt;

    bool operator==(const ProjectMeta&) const = default;
};

// The interface of every store of projects. All operations are synchronous;
// locking, conflict resolution and history belong to layers around it.
class StorageProvider {
  public:
    virtual ~StorageProvider() = default;

    // The provider's identifier and its key in the registry.
    virtual std::string name() const = 0;

    // Every project the provider holds, in an order of its choosing.
    virtual std::vector<ProjectMeta> list_projects() = 0;

    // kelvara_ide::core::NotFoundError for an id it does not hold,
    // ProjectFormatError for malformed stored content, OSError for a failure
    // of the store.
    virtual domain::project::Project load_project(const std::string& project_id) = 0;

    // Stores `project` and returns its id: the given one (overwriting what
    // is stored under it) or, when absent, one the provider chooses.
    virtual std::string save_project(
        const domain::project::Project& project,
        const std::optional<std::string>& project_id = std::nullopt) = 0;

    // Removes the project; an id the provider does not hold is no error.
    virtual void delete_project(const std::string& project_id) = 0;

  protected:
    StorageProvider() = default;
    StorageProvider(const StorageProvider&) = default;
    StorageProvider& operator=(const StorageProvider&) = default;
};

using StorageProviderPtr = std::shared_ptr<StorageProvider>;

// The ProviderRegistry of storage providers, keyed by name(). Only a
// StorageProvider can be registered at all; a null item is refused with
// TypeError "object None does not implement the StorageProvider protocol"
// and leaves the registry unchanged.
class StorageProviderRegistry : public core::ProviderRegistry<StorageProvider> {
  public:
    StorageProviderRegistry();

    void register_item(Item item, core::RegisterOptions options = {});
};

// The process-wide registry, empty until a plug-in registers.
StorageProviderRegistry& storage_provider_registry();

// The entry-point group of storage plug-ins.
inline constexpr std::string_view STORAGE_ENTRY_POINT_GROUP = "kelvara_ide.storage";

// The builtin storage modules, by full module name.
inline constexpr std::string_view BUILTIN_STORAGE_MODULES[] = {"kelvara_ide.storage.local"};

// The loaders of the builtin storage modules.
const core::ModuleTable& builtin_storage_module_table();

// Loads every module of BUILTIN_STORAGE_MODULES from `table` without calling
// its register hook, kind label "storage module". A failing module is logged
// and skipped; nothing is raised and nothing is registered.
void discover_builtin_storage_providers(
    const core::ModuleTable& table = builtin_storage_module_table());

// With plug-ins switched on, loads each hook of the "kelvara_ide.storage"
// group and calls it without arguments (kind label "storage provider"); a
// hook registers its provider in storage_provider_registry() itself.
// `options.kind` is ignored.
void discover_entry_point_storage_providers(const core::LoadEntryPointOptions& options = {});

}  // namespace kelvara_ide::storage
