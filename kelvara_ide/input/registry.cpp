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
    by_id_[id] = adapter;
    for (const std::string& suffix : claimed) by_suffix_[lower(suffix)] = adapter;
    if (options.as_default || !default_id_) default_id_ = id;
}

InputAdapterPtr InputRegistry::for_suffix(std::string_view suffix) const {
    const auto found = by_suffix_.find(lower(suffix));
    if (found != by_suffix_.end()) return found->second;
    if (!default_id_) throw core::LookupError("no input adapter registered");
    return get(*default_id_);
}

InputAdapterPtr InputRegistry::get(const std::string& adapter_id) const {
    const auto found = by_id_.find(adapter_id);
    return found == by_id_.end() ? nullptr : found->second;
}

std::vector<std::string> InputRegistry::ids() const {
    std::vector<std::string> out;
    out.reserve(by_id_.size());
    for (const auto& entry : by_id_) out.push_back(entry.first);
    return out;
}

std::set<std::string> InputRegistry::suffixes() const {
    std::set<std::string> out;
    for (const auto& entry : by_suffix_) out.insert(entry.first);
    return out;
}

void InputRegistry::clear() noexcept {
    by_id_.clear();
    by_suffix_.clear();
    default_id_.reset();
}

InputRegistry::Snapshot InputRegistry::snapshot() const {
    Snapshot taken;
    taken.by_id = by_id_;
    taken.by_suffix = by_suffix_;
    taken.default_id = default_id_;
    return taken;
}

void InputRegistry::restore(const Snapshot& taken) {
    by_id_ = taken.by_id;
    by_suffix_ = taken.by_suffix;
    default_id_ = taken.default_id;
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
