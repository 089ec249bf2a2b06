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
    if (get(kind)) {
        log_warning("override kind " + kelvara::core::repr(kind) +
                    " already registered, ignoring duplicate");
        return;
    }
    handlers_.emplace_back(std::move(kind), std::move(handler));
}

void OverrideRegistry::unregister(std::string_view kind) {
    std::erase_if(handlers_, [&](const auto& item) { return item.first == kind; });
}

OverrideHandlerPtr OverrideRegistry::get(std::string_view kind) const {
    for (const auto& item : handlers_) {
        if (item.first == kind) {
            return item.second;
        }
    }
    return nullptr;
}

std::vector<std::string> OverrideRegistry::kinds() const {
    std::vector<std::string> out;
    out.reserve(handlers_.size());
    for (const auto& item : handlers_) {
        out.push_back(item.first);
    }
    return out;
}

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
    for (const auto& item : handlers_) {
        if (safe_can_handle(*item.second, payload, warning)) {
            return item.second;
        }
    }
    return nullptr;
}

std::vector<OverrideHandlerPtr> OverrideRegistry::applicable_handlers(
    const OverridePayload& payload, const std::optional<kelvara::core::Warning>& warning) const {
    std::vector<OverrideHandlerPtr> out;
    for (const auto& item : handlers_) {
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

OverrideSnapshot OverrideRegistry::snapshot() const { return handlers_; }

void OverrideRegistry::restore(const OverrideSnapshot& snapshot) { handlers_ = snapshot; }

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
