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

void PaneRegistry::register_entry(PaneEntry entry) {
    register_entry(std::make_shared<const PaneEntry>(std::move(entry)));
}

void PaneRegistry::register_entry(PaneEntryPtr entry) {
    if (!entry) {
        throw kelvara::core::TypeError("PaneRegistry cannot register a null PaneEntry");
    }
    if (!is_valid_region(entry->region)) {
        throw kelvara::core::ValueError("PaneEntry.region must be one of " + valid_regions_text() +
                                        ", got " + repr(entry->region));
    }
    std::string key = entry->pane_id;
    if (entries_.add(std::move(key), entry) == core::Added::kept_first) {
        qCWarning(pane_registry_log).noquote() << QString::fromStdString(
            "pane id " + repr(entry->pane_id) + " already registered, ignoring duplicate");
    }
}

void PaneRegistry::unregister(const std::string& pane_id) { entries_.remove(pane_id); }

PaneEntryPtr PaneRegistry::get(const std::string& pane_id) const {
    const PaneEntryPtr* found = entries_.find(pane_id);
    return found ? *found : nullptr;
}

std::vector<PaneEntryPtr> PaneRegistry::entries(std::optional<std::string_view> region,
                                                std::optional<std::string_view> kind) const {
    std::vector<PaneEntryPtr> out;
    for (const auto& [id, entry] : entries_.entries()) {
        if (region && entry->region != *region) {
            continue;
        }
        if (kind &&
            std::find(entry->kinds.begin(), entry->kinds.end(), *kind) == entry->kinds.end()) {
            continue;
        }
        out.push_back(entry);
    }
    // std::string compares as unsigned bytes, which is code-point order for
    // UTF-8; ids are unique, so the order is total.
    std::sort(out.begin(), out.end(), [](const PaneEntryPtr& a, const PaneEntryPtr& b) {
        if (a->order != b->order) {
            return a->order < b->order;
        }
        return a->pane_id < b->pane_id;
    });
    return out;
}

void PaneRegistry::clear() noexcept { entries_.clear(); }

PaneEntryMap PaneRegistry::snapshot() const {
    const auto& entries = entries_.entries();
    return PaneEntryMap(entries.begin(), entries.end());
}

void PaneRegistry::restore(const PaneEntryMap& taken) {
    entries_.restore_entries({taken.begin(), taken.end()});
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
