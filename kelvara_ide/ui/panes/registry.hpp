#pragma once
// The panes of a document tab, each described once by an immutable PaneEntry
// and kept in the process-wide pane_registry().
//
// A document session lists the entries of one region and one document kind and
// builds each pane through its factory; the interface re-translation lists
// them all to relabel the shown panes. The order of panes comes only from
// each entry's `order` and `pane_id`, never from the order of registration,
// so a pane that fails to register leaves the others in their places.
//
// The built-in panes register from one explicit table (see
// builtin/modules.hpp); plug-in panes come from the entry-point group
// "kelvara_ide.panes" when plug-ins are switched on. The first registration
// of an id wins.
//
// GUI thread only, without a lock: the registry is filled at start-up before
// any session exists and only read afterwards.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara_ide/core/plugins.hpp"
#include "kelvara_ide/core/registry.hpp"

class QWidget;

namespace kelvara_ide::ui::panes {

inline constexpr std::string_view REGION_TOP = "top";
inline constexpr std::string_view REGION_BOTTOM = "bottom";
// In this order; the region error prints them as ('top', 'bottom').
inline constexpr std::string_view VALID_REGIONS[] = {REGION_TOP, REGION_BOTTOM};

inline constexpr std::string_view ENTRY_POINT_GROUP = "kelvara_ide.panes";

// The package of the built-in pane units and their names, in discovery order.
inline constexpr std::string_view BUILTIN_PANE_PACKAGE = "kelvara_ide.ui.panes.builtin";
inline constexpr std::string_view BUILTIN_PANE_MODULES[] = {
    "source",         "ir",         "braille",         "warnings",        "overrides",
    "graphic_source", "graphic_ir", "graphic_preview", "graphic_history",
};

// Builds a fresh pane widget without a parent on every call; the caller owns
// it (and hands it to a layout, which takes it over).
using PaneFactory = std::function<std::unique_ptr<QWidget>()>;

// One pane. Nothing is checked when an entry is built (an empty id or key, any
// order and kinds are accepted); the region is checked on registration.
struct PaneEntry {
    // The registry's key; the session's key for the pane, its label and its
    // place in the focus order.
    std::string pane_id;
    // Translation key of the pane's visible label.
    std::string title_key;
    PaneFactory factory;
    // REGION_TOP or REGION_BOTTOM.
    std::string region = std::string(REGION_TOP);
    // Place within the region, ascending; ties are broken by pane_id.
    int order = 0;
    // The document kinds whose tabs show the pane ("braille", "graphic").
    std::vector<std::string> kinds = {"braille"};
};

// Entries are shared, never changed once registered: the map, its snapshots and
// every listing may hold the same objects.
using PaneEntryPtr = std::shared_ptr<const PaneEntry>;
using PaneEntryMap = std::map<std::string, PaneEntryPtr>;

class PaneRegistry {
  public:
    // kelvara::core::ValueError "PaneEntry.region must be one of ('top',
    // 'bottom'), got 'left'" for any other region, with nothing stored (this
    // check comes before the duplicate check). A repeated id logs the warning
    // "pane id 'x' already registered, ignoring duplicate" on the category
    // "kelvara_ide.ui.panes.registry" and keeps the first entry.
    void register_entry(PaneEntry entry);
    void register_entry(PaneEntryPtr entry);

    // An unknown id is ignored.
    void unregister(const std::string& pane_id);

    // The registered entry, or null.
    PaneEntryPtr get(const std::string& pane_id) const;

    // A new list, filtered by region and by kind when given (exact
    // comparison, never validated: an unknown value gives an empty list) and
    // sorted by order, then pane_id. Computed afresh on every call.
    std::vector<PaneEntryPtr> entries(std::optional<std::string_view> region = std::nullopt,
                                      std::optional<std::string_view> kind = std::nullopt) const;

    void clear() noexcept;

    // A copy of the current id-to-entry pairs.
    PaneEntryMap snapshot() const;
    // Replaces everything with the entries of `taken`, each under its own key,
    // unchecked and without warnings.
    void restore(const PaneEntryMap& taken);

  private:
    core::NamedRegistry<PaneEntryPtr,
                        core::RegistryPolicy{.order = core::RegistryOrder::name,
                                             .duplicate = core::OnDuplicate::keep_first}>
        entries_;
};

// The one registry of the process, empty until discovery runs.
PaneRegistry& pane_registry();

struct DiscoverPanesOptions {
    // Prefix of the bare unit names; absent or empty: the bare name is the
    // unit's full name.
    std::optional<std::string> package = std::string(BUILTIN_PANE_PACKAGE);
    // Absent: BUILTIN_PANE_MODULES.
    std::optional<std::vector<std::string>> module_names = std::nullopt;
    // Full unit name -> loader; absent: the built-in table
    // (builtin::builtin_pane_module_table()).
    const core::ModuleTable* table = nullptr;
    core::DiscoveryLog log = {};  // empty: the discovery's own warning log
};

// Loads each named unit and calls its registration; a unit that cannot be
// found or loaded, lacks a registration or whose registration throws is
// logged (as "builtin pane <full name>") and skipped. Never fails.
void discover_builtin_panes(const DiscoverPanesOptions& options = {});

// With plug-ins switched on, loads every hook of `group` and calls it (a
// function without arguments that registers its entries on pane_registry());
// off, the group is not even looked at. Never fails.
void discover_entry_point_panes(std::string_view group = ENTRY_POINT_GROUP,
                                const core::LoadEntryPointOptions& options = {});

}  // namespace kelvara_ide::ui::panes
