#include "kelvara_ide/input/registry.hpp"

#include <QString>
#include <iterator>
#include <utility>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara_ide/core/providers.hpp"
#include "kelvara_ide/input/builtin.hpp"

namespace kelvara_ide::input {

namespace {

// Suffixes are compared in lower case; full Unicode case folding keeps a
// non-ASCII suffix such as ".ÄBC" equal to ".äbc".
std::string lower(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .toLower()
        .toStdString();
}

}  // namespace

void InputRegistry::register_adapter(InputAdapterPtr adapter, RegisterAdapterOptions options) {
    if (!adapter) {
        throw kelvara::core::TypeError("object None does not implement InputAdapter");
    }
    const std::string id = adapter->adapter_id();
    const std::vector<std::string> claimed = adapter->suffixes();
    by_id_.add(id, adapter);
    for (const std::string& suffix : claimed) by_suffix_.add(lower(suffix), adapter);
    if (options.as_default || !by_id_.default_name()) by_id_.set_default(id);
}

InputAdapterPtr InputRegistry::for_suffix(std::string_view suffix) const {
    if (const InputAdapterPtr* found = by_suffix_.find(lower(suffix))) return *found;
    if (!by_id_.default_name()) throw core::LookupError("no input adapter registered");
    return get(*by_id_.default_name());
}

InputAdapterPtr InputRegistry::get(const std::string& adapter_id) const {
    const InputAdapterPtr* found = by_id_.find(adapter_id);
    return found ? *found : nullptr;
}

std::vector<std::string> InputRegistry::ids() const { return by_id_.names(); }

std::set<std::string> InputRegistry::suffixes() const {
    std::set<std::string> out;
    for (const auto& entry : by_suffix_.entries()) out.insert(entry.first);
    return out;
}

void InputRegistry::clear() noexcept {
    by_id_.clear();
    by_suffix_.clear();
}

InputRegistry::Snapshot InputRegistry::snapshot() const {
    Snapshot taken;
    taken.by_id = by_id_.snapshot();
    taken.by_suffix = by_suffix_.snapshot();
    return taken;
}

void InputRegistry::restore(const Snapshot& taken) {
    by_id_.restore(taken.by_id);
    by_suffix_.restore(taken.by_suffix);
}

InputRegistry& input_registry() {
    static InputRegistry registry;
    return registry;
}

bool parser_is_editable(std::string_view parser_name) {
    return !NON_EDITABLE_PARSERS.contains(parser_name);
}

bool parser_supports_inline_figures(std::string_view parser_name) {
    return INLINE_FIGURE_PARSERS.contains(parser_name);
}

const core::ModuleTable& builtin_input_module_table() {
    static const core::ModuleTable table = {
        core::BuiltinModule{
            .name = std::string(BUILTIN_INPUT_MODULES[0]),
            .load = [] { return core::LoadedObject{.call = {}, .register_fn = &register_module}; },
        },
    };
    return table;
}

void discover_builtin_input_adapters(const DiscoverInputOptions& options) {
    const std::vector<std::string> names =
        core::module_names_or(std::nullopt, BUILTIN_INPUT_MODULES);
    const core::ModuleTable& table =
        options.table != nullptr ? *options.table : builtin_input_module_table();
    core::discover_builtin_modules(table, names,
                                   {.package = std::nullopt,
                                    .call_register = true,
                                    .kind = "input adapter",
                                    .log = options.log});
}

void discover_entry_point_input_adapters(std::string_view group,
                                         const core::LoadEntryPointOptions& options) {
    core::load_registering_hooks(group, "input adapter", options);
}

}  // namespace kelvara_ide::input
