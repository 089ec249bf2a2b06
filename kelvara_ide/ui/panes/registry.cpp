#include "kelvara_ide/ui/panes/registry.hpp"

#include <QLoggingCategory>
#include <QString>
#include <QWidget>
#include <algorithm>
#include <iterator>
#include <utility>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara_ide/ui/panes/builtin/modules.hpp"

Q_LOGGING_CATEGORY(pane_registry_log, "kelvara_ide.ui.panes.registry")

namespace kelvara_ide::ui::panes {
namespace {

using kelvara::core::repr;

bool is_valid_region(std::string_view region) {
    return std::find(std::begin(VALID_REGIONS), std::end(VALID_REGIONS), region) !=
           std::end(VALID_REGIONS);
}

std::string valid_regions_text() {
    std::vector<std::string> printed;
    for (const std::string_view region : VALID_REGIONS) {
        printed.push_back(repr(region));
    }
    return kelvara::core::join_tuple(printed);
}

}  // namespace

void PaneRegistry::register_spec(PaneSpec spec) {
    register_spec(std::make_shared<const PaneSpec>(std::move(spec)));
}

void PaneRegistry::register_spec(PaneSpecPtr spec) {
    if (!spec) {
        throw kelvara::core::TypeError("PaneRegistry cannot register a null PaneSpec");
    }
    if (!is_valid_region(spec->region)) {
        throw kelvara::core::ValueError("PaneSpec.region must be one of " + valid_regions_text() +
                                        ", got " + repr(spec->region));
    }
    std::string key = spec->pane_id;
    if (specs_.add(std::move(key), spec) == core::Added::kept_first) {
        qCWarning(pane_registry_log).noquote() << QString::fromStdString(
            "pane id " + repr(spec->pane_id) + " already registered, ignoring duplicate");
    }
}

void PaneRegistry::unregister(const std::string& pane_id) { specs_.remove(pane_id); }

PaneSpecPtr PaneRegistry::get(const std::string& pane_id) const {
    const PaneSpecPtr* found = specs_.find(pane_id);
    return found ? *found : nullptr;
}

std::vector<PaneSpecPtr> PaneRegistry::specs(std::optional<std::string_view> region,
                                             std::optional<std::string_view> kind) const {
    std::vector<PaneSpecPtr> out;
    for (const auto& [id, spec] : specs_.entries()) {
        if (region && spec->region != *region) {
            continue;
        }
        if (kind && std::find(spec->kinds.begin(), spec->kinds.end(), *kind) == spec->kinds.end()) {
            continue;
        }
        out.push_back(spec);
    }
    // std::string compares as unsigned bytes, which is code-point order for
    // UTF-8; ids are unique, so the order is total.
    std::sort(out.begin(), out.end(), [](const PaneSpecPtr& a, const PaneSpecPtr& b) {
        if (a->order != b->order) {
            return a->order < b->order;
        }
        return a->pane_id < b->pane_id;
    });
    return out;
}

void PaneRegistry::clear() noexcept { specs_.clear(); }

PaneSpecMap PaneRegistry::snapshot() const {
    const auto& entries = specs_.entries();
    return PaneSpecMap(entries.begin(), entries.end());
}

void PaneRegistry::restore(const PaneSpecMap& taken) {
    specs_.restore_entries({taken.begin(), taken.end()});
}

PaneRegistry& pane_registry() {
    static PaneRegistry registry;
    return registry;
}

void discover_builtin_panes(const DiscoverPanesOptions& options) {
    const std::vector<std::string> names =
        core::module_names_or(options.module_names, BUILTIN_PANE_MODULES);
    const core::ModuleTable& table =
        options.table != nullptr ? *options.table : builtin::builtin_pane_module_table();
    core::discover_builtin_modules(
        table, names,
        {.package = options.package && !options.package->empty() ? options.package : std::nullopt,
         .call_register = true,
         .kind = "pane",
         .log = options.log});
}

void discover_entry_point_panes(std::string_view group,
                                const core::LoadEntryPointOptions& options) {
    core::load_registering_hooks(group, "pane", options);
}

}  // namespace kelvara_ide::ui::panes
