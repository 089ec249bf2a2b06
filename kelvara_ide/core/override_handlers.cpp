#include "kelvara_ide/core/override_handlers.hpp"

#include <QLoggingCategory>
#include <QString>
#include <algorithm>
#include <exception>
#include <iterator>
#include <typeinfo>

#include "kelvara/core/repr.hpp"

namespace kelvara_ide::core {

namespace {

Q_LOGGING_CATEGORY(overrides_log, "kelvara_ide.core.override_handlers")

void log_warning(const std::string& message) {
    qCWarning(overrides_log).noquote() << QString::fromStdString(message);
}

// A handler in a log line: its dynamic type name and address.
std::string describe(const OverrideHandler& handler) {
    return std::string("<") + typeid(handler).name() + " at " +
           QString::asprintf("%p", static_cast<const void*>(&handler)).toStdString() + ">";
}

}  // namespace

void OverrideRegistry::register_handler(OverrideHandlerPtr handler) {
    if (!handler) {
        return;
    }
    std::string kind = handler->kind();
    if (handlers_.add(kind, std::move(handler)) == Added::kept_first) {
        log_warning("override kind " + kelvara::core::repr(kind) +
                    " already registered, ignoring duplicate");
    }
}

void OverrideRegistry::unregister(std::string_view kind) { handlers_.remove(kind); }

OverrideHandlerPtr OverrideRegistry::get(std::string_view kind) const {
    const OverrideHandlerPtr* found = handlers_.find(kind);
    return found ? *found : nullptr;
}

std::vector<std::string> OverrideRegistry::kinds() const { return handlers_.names(); }

bool OverrideRegistry::safe_can_handle(const OverrideHandler& handler,
                                       const OverridePayload& payload,
                                       const std::optional<kelvara::core::Warning>& warning) {
    try {
        return handler.can_handle(payload, warning);
    } catch (const std::exception& error) {
        log_warning("override handler " + describe(handler) +
                    " raised in can_handle: " + error.what());
        return false;
    }
}

OverrideHandlerPtr OverrideRegistry::for_payload(
    const OverridePayload& payload, const std::optional<kelvara::core::Warning>& warning) const {
    for (const auto& item : handlers_.entries()) {
        if (safe_can_handle(*item.second, payload, warning)) {
            return item.second;
        }
    }
    return nullptr;
}

std::vector<OverrideHandlerPtr> OverrideRegistry::applicable_handlers(
    const OverridePayload& payload, const std::optional<kelvara::core::Warning>& warning) const {
    std::vector<OverrideHandlerPtr> out;
    for (const auto& item : handlers_.entries()) {
        if (safe_can_handle(*item.second, payload, warning)) {
            out.push_back(item.second);
        }
    }
    return out;
}

OverrideHandlerPtr OverrideRegistry::for_kind_or_payload(
    const std::optional<std::string>& kind, const OverridePayload& payload,
    const std::optional<kelvara::core::Warning>& warning) const {
    if (kind) {
        return get(*kind);
    }
    return for_payload(payload, warning);
}

void OverrideRegistry::clear() { handlers_.clear(); }

OverrideSnapshot OverrideRegistry::snapshot() const { return handlers_.entries(); }

void OverrideRegistry::restore(const OverrideSnapshot& snapshot) {
    handlers_.restore_entries(snapshot);
}

OverrideRegistry& override_registry() {
    static OverrideRegistry registry;
    return registry;
}

void discover_builtin_override_handlers(const ModuleTable& table,
                                        const std::optional<std::vector<std::string>>& module_names,
                                        std::string_view package) {
    const auto names = module_names_or(module_names, BUILTIN_HANDLER_MODULES);
    discover_builtin_modules(table, names,
                             {.package = std::string(package), .kind = "override handler"});
}

void discover_entry_point_override_handlers(std::string_view group,
                                            const LoadEntryPointOptions& options) {
    load_registering_hooks(group, "override handler", options);
}

}  // namespace kelvara_ide::core
