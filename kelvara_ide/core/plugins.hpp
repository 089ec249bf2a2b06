#pragma once
// How every extensible registry of the studio finds its implementations.
//
// Built-in modules: each registry passes one explicit table of its modules
// (name -> loader) and the list of names to load; there is no static
// self-registration. Plug-ins: shared libraries in the `plugins` folder
// beside the program, each described by a JSON manifest there, loaded only
// when KELVARA_ENABLE_PLUGINS is switched on, and only from that folder.
//
// A broken module or plug-in never stops the others: every failure to load,
// register or run one is logged as a warning and skipped. All of this runs
// on the GUI thread during start-up and takes no locks.
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara_ide::core {

// The name of the switch.
inline constexpr std::string_view PLUGINS_ENABLED_ENV = "KELVARA_ENABLE_PLUGINS";

// Where a warning of discovery goes. The default writes to the logging
// category "kelvara_ide.core.discovery" at warning level.
using DiscoveryLog = std::function<void(const std::string& message)>;
const DiscoveryLog& default_discovery_log();

// A loaded module or plug-in object. A module offers `register_fn` (empty
// when it has no register()); a plug-in hook that is a plain function offers
// `call` (empty when the object cannot be called).
struct LoadedObject {
    std::function<void()> call = {};
    std::function<void()> register_fn = {};
};

// The built-in modules of one registry: full module name -> loader. A loader
// that throws stands for a module whose loading fails.
struct BuiltinModule {
    std::string name;
    std::function<LoadedObject()> load;
};
using ModuleTable = std::vector<BuiltinModule>;

struct BuiltinDiscoveryOptions {
    // Prefix of bare names ("kelvara_ide.ui.panes.builtin" + "." + name).
    std::optional<std::string> package = std::nullopt;
    bool call_register = true;
    std::string kind = "module";
    DiscoveryLog log = {};  // empty: default_discovery_log()
};

// Loads each name of `module_names` from `table`, in order, skipping empty
// names and names beginning with "_", and (with call_register) runs its
// register(). A name missing from the table fails to load like any other.
void discover_builtin_modules(const ModuleTable& table, std::span<const std::string> module_names,
                              const BuiltinDiscoveryOptions& options = {});

// True when KELVARA_ENABLE_PLUGINS, trimmed and lower-cased, is "yes",
// "true", "1" or "on". Read afresh at every call.
bool third_party_plugins_enabled();

// One hook of an installed plug-in.
struct EntryPoint {
    std::string name;
    // "<library file>:<symbol>", as the manifest gives them.
    std::string value;
    std::string group;
    // Loads the library and resolves the symbol; throws on failure.
    std::function<LoadedObject()> load;
};

// The folder plug-ins load from: `plugins` beside the running program.
std::filesystem::path default_plugin_folder();

struct EntryPointOptions {
    DiscoveryLog log = {};  // empty: default_discovery_log()
    // Tests point this at a scratch folder; the studio leaves it unset.
    std::optional<std::filesystem::path> folder = std::nullopt;
};

// The hooks of `group` declared by the manifests in the plug-in folder, in
// manifest file-name order. A missing folder has none. A manifest that
// cannot be read or trusted is logged ("entry_points lookup failed ...") and
// skipped; the others still count.
std::vector<EntryPoint> iter_entry_points(const std::string& group,
                                          const EntryPointOptions& options = {});

struct LoadEntryPointOptions {
    std::string kind = "plugin";
    DiscoveryLog log = {};                                       // empty: default_discovery_log()
    std::optional<std::filesystem::path> folder = std::nullopt;  // as EntryPointOptions
};

// With plug-ins switched on, loads every hook of `group` and hands each
// loaded object to `on_loaded`; off, it does nothing at all.
void load_entry_points(const std::string& group,
                       const std::function<void(const LoadedObject&)>& on_loaded,
                       const LoadEntryPointOptions& options = {});

// The callback for hooks that are functions without arguments; throws
// kelvara::core::TypeError when the object cannot be called.
void call_zero_arg(const LoadedObject& loaded);

// The module names a registry's built-in discovery loads: `chosen` when given
// (an empty list loads nothing), else the registry's own list.
std::vector<std::string> module_names_or(const std::optional<std::vector<std::string>>& chosen,
                                         std::span<const std::string_view> builtin);

// A registry's plug-in discovery: loads every hook of `group` (only with
// plug-ins switched on) and calls each as a function without arguments that
// registers what it offers; `kind` names them in the log lines. Never fails.
void load_registering_hooks(std::string_view group, std::string kind,
                            const LoadEntryPointOptions& options = {});

struct ModuleRegisterOptions {
    std::optional<std::string> name = std::nullopt;
    std::string kind = "plugin";
    DiscoveryLog log = {};  // empty: default_discovery_log()
};

// Runs the object's register(), logging instead of failing when it has none
// or when it throws.
void call_module_register(const LoadedObject& obj, const ModuleRegisterOptions& options = {});

// The manifest cap: a plug-in manifest is a few lines of JSON.
inline constexpr std::size_t MAX_PLUGIN_MANIFEST_BYTES = 64 * 1024;
// A manifest is two levels deep; far deeper nesting is refused while reading.
inline constexpr std::size_t MAX_PLUGIN_MANIFEST_JSON_DEPTH = 64;

}  // namespace kelvara_ide::core
