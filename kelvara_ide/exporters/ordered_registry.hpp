#pragma once
// OrderedRegistry<T>: exporter id -> exporter, kept in the order each id was
// first added since it was last removed, so that every list of formats shows
// the same formats in the same order (built-ins first, plug-ins after).
//
// The registry holds the very objects it is given and hands them out shared,
// never copied. Registering an id that is present replaces its exporter in
// place, silently: a plug-in may deliberately take over a built-in format.
//
// No lock: the registries are filled on the GUI thread at start-up and only
// read afterwards, on the same thread.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"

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
        if (auto found = find(id); found != entries_.end()) {
            found->second = std::move(exporter);
            return;
        }
        entries_.emplace_back(std::move(id), std::move(exporter));
    }

    // An absent id is no error.
    void unregister(const std::string& id) {
        if (auto found = find(id); found != entries_.end()) entries_.erase(found);
    }

    // Null for an absent id.
    Item get(const std::string& id) const {
        const auto found = find(id);
        return found == entries_.end() ? nullptr : found->second;
    }

    std::vector<Item> all() const {
        std::vector<Item> out;
        out.reserve(entries_.size());
        for (const auto& entry : entries_) out.push_back(entry.second);
        return out;
    }

    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        out.reserve(entries_.size());
        for (const auto& entry : entries_) out.push_back(entry.first);
        return out;
    }

    void clear() noexcept { entries_.clear(); }

    Entries snapshot() const { return entries_; }

    // Empties the registry, then adds the entries of `taken` in order, each
    // under the key it is given there (a repeated key keeps its first place
    // and its last exporter, as repeated registration would).
    void restore(const Entries& taken) {
        entries_.clear();
        for (const auto& [id, exporter] : taken) {
            if (auto found = find(id); found != entries_.end()) {
                found->second = exporter;
            } else {
                entries_.emplace_back(id, exporter);
            }
        }
    }

  private:
    typename Entries::iterator find(const std::string& id) {
        return std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry& entry) { return entry.first == id; });
    }
    typename Entries::const_iterator find(const std::string& id) const {
        return std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry& entry) { return entry.first == id; });
    }

    Entries entries_;
};

}  // namespace kelvara_ide::exporters
