#pragma once
// OrderedRegistry<T>: exporter id -> exporter, kept (in a NamedRegistry in
// registration order) in the order each id was first added since it was last
// removed, so that every list of formats shows
// the same formats in the same order (built-ins first, plug-ins after).
//
// The registry holds the very objects it is given and hands them out shared,
// never copied. Registering an id that is present replaces its exporter in
// place, silently: a plug-in may deliberately take over a built-in format.
//
// No lock: the registries are filled on the GUI thread at start-up and only
// read afterwards, on the same thread.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara_ide/core/registry.hpp"

namespace kelvara_ide::exporters {

template <class T>
class OrderedRegistry {
  public:
    using Item = std::shared_ptr<T>;
    using Entry = std::pair<std::string, Item>;
    // An ordered map from id to exporter, detached from the registry.
    using Entries = std::vector<Entry>;

    OrderedRegistry() = default;
    OrderedRegistry(const OrderedRegistry&) = delete;
    OrderedRegistry& operator=(const OrderedRegistry&) = delete;

    // Reads the exporter's id once and stores the exporter under it. Nothing
    // else of the exporter is checked. A null exporter has no id to read and
    // is refused (TypeError), as reading the id of nothing fails.
    void register_exporter(Item exporter) {
        if (!exporter) throw kelvara::core::TypeError("cannot register a null exporter");
        std::string id = exporter->exporter_id();
        entries_.add(std::move(id), std::move(exporter));
    }

    // An absent id is no error.
    void unregister(const std::string& id) { entries_.remove(id); }

    // Null for an absent id.
    Item get(const std::string& id) const {
        const Item* found = entries_.find(id);
        return found ? *found : nullptr;
    }

    std::vector<Item> all() const { return entries_.items(); }

    std::vector<std::string> ids() const { return entries_.names(); }

    void clear() noexcept { entries_.clear(); }

    Entries snapshot() const { return entries_.entries(); }

    // Empties the registry, then adds the entries of `taken` in order, each
    // under the key it is given there (a repeated key keeps its first place
    // and its last exporter, as repeated registration would).
    void restore(const Entries& taken) { entries_.restore_entries(taken); }

  private:
    core::NamedRegistry<Item, core::RegistryPolicy{.order = core::RegistryOrder::registration,
                                                   .duplicate = core::OnDuplicate::replace}>
        entries_;
};

}  // namespace kelvara_ide::exporters
