#include "kelvara_ide/core/quick_fixes.hpp"

#include <QLoggingCategory>
#include <QString>
#include <exception>
#include <iterator>
#include <typeinfo>

#include "kelvara/core/repr.hpp"

namespace kelvara_ide::core {

namespace {

Q_LOGGING_CATEGORY(quickfixes_log, "kelvara_ide.core.quick_fixes")

void log_warning(const std::string& message) {
    qCWarning(quickfixes_log).noquote() << QString::fromStdString(message);
}

std::string describe(const QuickFixProvider& provider) {
    return std::string("<") + typeid(provider).name() + " at " +
           QString::asprintf("%p", static_cast<const void*>(&provider)).toStdString() + ">";
}

// The registry's key of a provider: its dynamic type's name and the address
// of that type's description, so distinct types never share a key (two types
// local to different files may have the same name). Equal types may still
// have two descriptions (one per shared library), so a duplicate is found by
// comparing types, never by key.
std::string type_key(const std::type_info& type) {
    return type.name() + QString::asprintf("@%p", static_cast<const void*>(&type)).toStdString();
}

}  // namespace

void QuickFixRegistry::register_provider(QuickFixProviderPtr provider) {
    if (!provider) {
        return;
    }
    const QuickFixProvider& added = *provider;
    const std::type_info& type = typeid(added);
    for (const auto& [key, existing] : providers_.entries()) {
        const QuickFixProvider& held = *existing;
        if (typeid(held) == type) {
            log_warning(std::string("quickfix provider ") + type.name() +
                        " already registered, ignoring");
            return;
        }
    }
    providers_.add(type_key(type), std::move(provider));
}

std::vector<QuickFix> QuickFixRegistry::for_warning(const kelvara::core::Warning& warning) const {
    std::vector<QuickFix> out;
    for (const auto& [type, provider] : providers_.entries()) {
        try {
            const auto& codes = provider->applicable_codes();
            if (!codes.contains("*") && !codes.contains(warning.code)) {
                continue;
            }
            auto fixes = provider->quickfixes_for(warning);
            out.insert(out.end(), std::make_move_iterator(fixes.begin()),
                       std::make_move_iterator(fixes.end()));
        } catch (const std::exception& error) {
            // A failing provider drops out of this one lookup only.
            log_warning("quickfix provider " + describe(*provider) + " raised for warning " +
                        kelvara::core::repr(warning.code) + ": " + error.what());
        }
    }
    return out;
}

void QuickFixRegistry::clear() { providers_.clear(); }

std::vector<QuickFixProviderPtr> QuickFixRegistry::snapshot() const { return providers_.items(); }

void QuickFixRegistry::restore(const std::vector<QuickFixProviderPtr>& snapshot) {
    providers_.clear();
    for (const QuickFixProviderPtr& provider : snapshot) {
        if (!provider) continue;  // nothing to key; register_provider ignores it too
        const QuickFixProvider& held = *provider;
        providers_.add(type_key(typeid(held)), provider);
    }
}

QuickFixRegistry& quickfix_registry() {
    static QuickFixRegistry registry;
    return registry;
}

void discover_builtin_quickfix_providers(
    const ModuleTable& table, const std::optional<std::vector<std::string>>& module_names,
    std::string_view package) {
    const auto names = module_names_or(module_names, BUILTIN_PROVIDER_MODULES);
    discover_builtin_modules(table, names,
                             {.package = std::string(package), .kind = "quickfix provider"});
}

void discover_entry_point_quickfix_providers(std::string_view group,
                                             const LoadEntryPointOptions& options) {
    load_registering_hooks(group, "quickfix provider", options);
}

}  // namespace kelvara_ide::core
