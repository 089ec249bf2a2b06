#include "kelvara_ide/core/plugins.hpp"

#include <dlfcn.h>

#include <QLoggingCategory>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <new>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "kelvara/core/ascii.hpp"
#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/data_root.hpp"
#include "kelvara/core/file_read.hpp"
#include "kelvara/core/json_text.hpp"
#include "kelvara/core/repr.hpp"

Q_LOGGING_CATEGORY(discovery_category, "kelvara_ide.core.discovery")

namespace kelvara_ide::core {
namespace {

namespace fs = std::filesystem;
using kelvara::core::repr;

const DiscoveryLog& log_or_default(const DiscoveryLog& log) {
    return log ? log : default_discovery_log();
}

// Runs `step`; on an ordinary failure returns its message. Running out of
// memory is not a plug-in's fault to skip, so it passes through.
template <class Step>
std::optional<std::string> failure_of(Step&& step) {
    try {
        std::forward<Step>(step)();
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

std::string trimmed_lower(std::string_view text) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return kelvara::core::ascii_lowered(text);
}

// A manifest that cannot be trusted or read; its message names the file.
class ManifestError : public virtual kelvara::core::ValueError {
  public:
    explicit ManifestError(std::string message) : kelvara::core::Error(std::move(message)) {}
};

bool is_identifier(std::string_view text) {
    if (text.empty() || kelvara::core::is_ascii_digit(text.front())) {
        return false;
    }
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return kelvara::core::is_ascii_alnum(c) || c == '_'; });
}

// A plain file name inside the folder: no separators, no "." or "..".
bool is_plain_file_name(std::string_view text) {
    return !text.empty() && text != "." && text != ".." &&
           text.find('/') == std::string_view::npos && text.find('\\') == std::string_view::npos &&
           text.find('\0') == std::string_view::npos;
}

const std::string& string_field(const kelvara::core::Json& object, const char* key,
                                const std::string& where) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string() ||
        found->get_ref<const std::string&>().empty()) {
        throw ManifestError(where + ": " + repr(key) + " must be a non-empty string");
    }
    return found->get_ref<const std::string&>();
}

// The real path of `path` when it is a regular file directly in `folder`.
fs::path resolve_inside(const fs::path& folder, const fs::path& path, const std::string& where) {
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    if (error) {
        throw ManifestError(where + ": " + repr(path.filename().string()) +
                            " cannot be resolved (" + error.message() + ")");
    }
    if (real.parent_path() != folder) {
        throw ManifestError(where + ": " + repr(path.filename().string()) +
                            " resolves outside the plug-in folder");
    }
    if (!fs::is_regular_file(real, error)) {
        throw ManifestError(where + ": " + repr(path.filename().string()) +
                            " is not a regular file");
    }
    return real;
}

LoadedObject load_symbol(const fs::path& library, const std::string& symbol, bool is_module) {
    std::error_code error;
    if (!fs::is_regular_file(library, error)) {
        throw kelvara::core::ImportError(repr(library.string()) + " is not a regular file");
    }
    // The library stays loaded for the life of the process, as a loaded
    // module does; RTLD_LOCAL keeps its symbols out of later plug-ins.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        throw kelvara::core::ImportError("cannot load " + repr(library.string()) + ": " +
                                         (why != nullptr ? why : "unknown error"));
    }
    void* address = dlsym(handle, symbol.c_str());
    if (address == nullptr) {
        throw kelvara::core::ImportError("symbol " + repr(symbol) + " not found in " +
                                         repr(library.filename().string()));
    }
    auto* function = reinterpret_cast<void (*)()>(address);
    LoadedObject loaded;
    if (is_module) {
        loaded.register_fn = function;
    } else {
        loaded.call = function;
    }
    return loaded;
}

// The hooks of `group` in one manifest; throws ManifestError.
void read_manifest(const fs::path& folder, const fs::path& manifest_path, const std::string& group,
                   std::vector<EntryPoint>& out) {
    const std::string where = manifest_path.filename().string();
    const fs::path manifest = resolve_inside(folder, manifest_path, where);
    const std::string bytes = kelvara::core::read_regular_file(manifest, MAX_PLUGIN_MANIFEST_BYTES);
    kelvara::core::Json document;
    if (const auto problem = kelvara::core::read_json_text(
            bytes, {.max_depth = MAX_PLUGIN_MANIFEST_JSON_DEPTH}, document)) {
        kelvara::core::throw_for_json_problem(
            *problem, ManifestError(where + ": not valid JSON (" + problem->message() + ")"));
    }
    if (!document.is_object()) {
        throw ManifestError(where + ": the manifest must be a JSON object");
    }
    const std::string& library_name = string_field(document, "library", where);
    if (!is_plain_file_name(library_name)) {
        throw ManifestError(where + ": library " + repr(library_name) +
                            " must be a file name in the plug-in folder");
    }
    const fs::path library = resolve_inside(folder, folder / library_name, where);
    const auto hooks = document.find("entry_points");
    if (hooks == document.end() || !hooks->is_array()) {
        throw ManifestError(where + ": 'entry_points' must be a list");
    }
    std::vector<EntryPoint> found;
    for (const kelvara::core::Json& hook : *hooks) {
        if (!hook.is_object()) {
            throw ManifestError(where + ": every entry point must be a JSON object");
        }
        const std::string& hook_group = string_field(hook, "group", where);
        const std::string& name = string_field(hook, "name", where);
        const std::string& symbol = string_field(hook, "symbol", where);
        if (!is_identifier(symbol)) {
            throw ManifestError(where + ": symbol " + repr(symbol) + " is not a C identifier");
        }
        bool is_module = false;
        if (const auto type = hook.find("type"); type != hook.end()) {
            if (!type->is_string() || (*type != "function" && *type != "module")) {
                throw ManifestError(where + ": 'type' must be 'function' or 'module'");
            }
            is_module = *type == "module";
        }
        if (hook_group != group) {
            continue;
        }
        found.push_back(EntryPoint{
            .name = name,
            .value = library_name + ":" + symbol,
            .group = hook_group,
            .load = [library, symbol,
                     is_module] { return load_symbol(library, symbol, is_module); },
        });
    }
    // A manifest counts whole or not at all.
    std::move(found.begin(), found.end(), std::back_inserter(out));
}

}  // namespace

const DiscoveryLog& default_discovery_log() {
    static const DiscoveryLog log = [](const std::string& message) {
        qCWarning(discovery_category).noquote() << QString::fromStdString(message);
    };
    return log;
}

void discover_builtin_modules(const ModuleTable& table, std::span<const std::string> module_names,
                              const BuiltinDiscoveryOptions& options) {
    const DiscoveryLog& log = log_or_default(options.log);
    for (const std::string& bare : module_names) {
        if (bare.empty() || bare.front() == '_') {
            continue;
        }
        const std::string module_name = options.package ? *options.package + "." + bare : bare;
        LoadedObject loaded;
        const auto failed = failure_of([&] {
            const auto entry =
                std::find_if(table.begin(), table.end(),
                             [&](const BuiltinModule& m) { return m.name == module_name; });
            if (entry == table.end() || !entry->load) {
                throw kelvara::core::ModuleNotFoundError("No module named " + repr(module_name),
                                                         module_name);
            }
            loaded = entry->load();
        });
        if (failed) {
            log("failed to import builtin " + options.kind + " " + module_name + ": " + *failed);
            continue;
        }
        if (options.call_register) {
            call_module_register(
                loaded, {.name = module_name, .kind = "builtin " + options.kind, .log = log});
        }
    }
}

bool third_party_plugins_enabled() {
    const char* raw = std::getenv(std::string(PLUGINS_ENABLED_ENV).c_str());
    const std::string value = trimmed_lower(raw != nullptr ? raw : "");
    return value == "yes" || value == "true" || value == "1" || value == "on";
}

fs::path default_plugin_folder() { return kelvara::core::program_folder() / "plugins"; }

std::vector<EntryPoint> iter_entry_points(const std::string& group,
                                          const EntryPointOptions& options) {
    const DiscoveryLog& log = log_or_default(options.log);
    const auto lookup_failed = [&](const std::string& why) {
        log("entry_points lookup failed for group " + repr(group) + ": " + why);
    };
    const fs::path configured = options.folder ? *options.folder : default_plugin_folder();
    std::error_code error;
    if (!fs::exists(configured, error)) {
        return {};  // no plug-ins installed
    }
    const fs::path folder = fs::canonical(configured, error);
    if (error || !fs::is_directory(folder, error)) {
        lookup_failed(repr(configured.string()) + " is not a readable folder");
        return {};
    }
    std::vector<fs::path> manifests;
    const auto listed = failure_of([&] {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() == ".json") {
                manifests.push_back(entry.path());
            }
        }
    });
    if (listed) {
        lookup_failed(*listed);
        return {};
    }
    std::sort(manifests.begin(), manifests.end());
    std::vector<EntryPoint> found;
    for (const fs::path& manifest : manifests) {
        if (const auto failed =
                failure_of([&] { read_manifest(folder, manifest, group, found); })) {
            lookup_failed(*failed);
        }
    }
    return found;
}

void load_entry_points(const std::string& group,
                       const std::function<void(const LoadedObject&)>& on_loaded,
                       const LoadEntryPointOptions& options) {
    if (!third_party_plugins_enabled()) {
        return;
    }
    const DiscoveryLog& log = log_or_default(options.log);
    for (const EntryPoint& hook :
         iter_entry_points(group, {.log = log, .folder = options.folder})) {
        LoadedObject loaded;
        if (const auto failed = failure_of([&] { loaded = hook.load(); })) {
            log("failed to load " + options.kind + " entry point " + repr(hook.name) + ": " +
                *failed);
            continue;
        }
        if (const auto failed = failure_of([&] { on_loaded(loaded); })) {
            log(options.kind + " entry point " + repr(hook.name) + " failed: " + *failed);
        }
    }
}

void call_zero_arg(const LoadedObject& loaded) {
    if (!loaded.call) {
        throw kelvara::core::TypeError("the loaded object is not callable");
    }
    loaded.call();
}

std::vector<std::string> module_names_or(const std::optional<std::vector<std::string>>& chosen,
                                         std::span<const std::string_view> builtin) {
    if (chosen) return *chosen;
    return std::vector<std::string>(builtin.begin(), builtin.end());
}

void load_registering_hooks(std::string_view group, std::string kind,
                            const LoadEntryPointOptions& options) {
    LoadEntryPointOptions load = options;
    load.kind = std::move(kind);
    load_entry_points(std::string(group), call_zero_arg, load);
}

void call_module_register(const LoadedObject& obj, const ModuleRegisterOptions& options) {
    const DiscoveryLog& log = log_or_default(options.log);
    const std::string label =
        options.name && !options.name->empty() ? options.kind + " " + *options.name : options.kind;
    if (!obj.register_fn) {
        log(label + " lacks a callable register()");
        return;
    }
    if (const auto failed = failure_of(obj.register_fn)) {
        log(label + " register() raised: " + *failed);
    }
}

}  // namespace kelvara_ide::core
