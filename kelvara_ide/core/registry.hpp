#pragma once
// NamedRegistry<Item, Policy>: the storage of every studio registry (themes,
// translators, storage, language-model and update providers, exporters,
// input adapters, panes, quick-fix providers, override handlers). A name maps
// to one item; the registries built on it add their own checks, messages and
// lookups (a default item, a suffix index, a sort by an entry's order).
//
// What differs between registries is a policy, fixed at compile time:
//   order      the order of iteration: `registration` (the order each name
//              was first added since it was last removed) or `name`
//              (ascending by byte, which is code-point order for UTF-8);
//   duplicate  what adding a present name does: `replace` (the new item
//              takes the old one's place) or `keep_first` (nothing changes).
// add() says which happened, so a registry can log or refuse a duplicate in
// its own words. Two optional rules: one default name, resolved at each
// lookup (replacing the item under that name replaces the default), and a
// protected set, the names present when protect_existing() ran, which no
// later add may replace (built-ins that plug-ins must not shadow).
//
// Items are held as given (a shared pointer is shared, never copied through).
// No lock: the studio's registries are filled on the GUI thread at start-up
// and only read afterwards; a registry that needs more says so itself.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvara_ide::core {

enum class RegistryOrder { registration, name };
enum class OnDuplicate { replace, keep_first };

struct RegistryPolicy {
    RegistryOrder order = RegistryOrder::registration;
    OnDuplicate duplicate = OnDuplicate::replace;
};

// What add() did.
enum class Added { added, replaced, kept_first, refused_protected };

template <class Item, RegistryPolicy Policy = RegistryPolicy{}>
class NamedRegistry {
  public:
    using Entry = std::pair<std::string, Item>;
    // The entries in iteration order, detached from the registry.
    using Entries = std::vector<Entry>;

    // Everything a registry holds, put aside by snapshot().
    struct Snapshot {
        Entries entries;
        std::optional<std::string> default_name;
    };

    static constexpr RegistryPolicy policy = Policy;

    Added add(std::string name, Item item) {
        if (is_protected(name)) return Added::refused_protected;
        const auto [place, present] = locate(name);
        if (present) {
            if constexpr (Policy.duplicate == OnDuplicate::keep_first) {
                return Added::kept_first;
            } else {
                place->second = std::move(item);
                return Added::replaced;
            }
        }
        entries_.emplace(place, std::move(name), std::move(item));
        return Added::added;
    }

    // False when `name` is absent (no error). The default name and the
    // protected set stay.
    bool remove(std::string_view name) {
        const auto [place, present] = locate(name);
        if (!present) return false;
        entries_.erase(place);
        return true;
    }

    // The item under `name`, or null.
    const Item* find(std::string_view name) const {
        const auto [place, present] = locate(name);
        return present ? &place->second : nullptr;
    }
    Item* find(std::string_view name) {
        const auto [place, present] = locate(name);
        return present ? &place->second : nullptr;
    }
    bool contains(std::string_view name) const { return find(name) != nullptr; }

    const Entries& entries() const noexcept { return entries_; }
    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        out.reserve(entries_.size());
        for (const auto& entry : entries_) out.push_back(entry.first);
        return out;
    }
    std::vector<Item> items() const {
        std::vector<Item> out;
        out.reserve(entries_.size());
        for (const auto& entry : entries_) out.push_back(entry.second);
        return out;
    }

    // The default is a name, unchecked here: a registry checks it against
    // its items where its rules say so.
    void set_default(std::string name) { default_name_ = std::move(name); }
    const std::optional<std::string>& default_name() const noexcept { return default_name_; }
    // The item under the default name; null when there is none or when the
    // name is not registered.
    const Item* default_item() const { return default_name_ ? find(*default_name_) : nullptr; }

    // Protects exactly the names present now (an earlier set is dropped).
    void protect_existing() {
        protected_.clear();
        for (const auto& entry : entries_) protected_.push_back(entry.first);
    }
    bool is_protected(std::string_view name) const {
        return std::find(protected_.begin(), protected_.end(), name) != protected_.end();
    }

    // Empties the entries, the default name and the protected set.
    void clear() noexcept {
        entries_.clear();
        default_name_.reset();
        protected_.clear();
    }

    Snapshot snapshot() const { return Snapshot{entries_, default_name_}; }

    // Empties the registry (nothing stays protected), then adds the entries
    // of `taken` in their order under the policy (so a repeated name is
    // treated as a repeated add) and takes its default name unchecked.
    void restore(const Snapshot& taken) {
        restore_entries(taken.entries);
        default_name_ = taken.default_name;
    }
    // The same for bare entries; the default name is cleared.
    void restore_entries(const Entries& taken) {
        clear();
        for (const auto& [name, item] : taken) add(name, item);
    }

  private:
    using Iterator = typename Entries::iterator;
    using ConstIterator = typename Entries::const_iterator;

    // Where `name` is, or (in name order) where it would go.
    std::pair<Iterator, bool> locate(std::string_view name) {
        const auto [place, present] = std::as_const(*this).locate(name);
        return {entries_.begin() + (place - entries_.cbegin()), present};
    }
    std::pair<ConstIterator, bool> locate(std::string_view name) const {
        if constexpr (Policy.order == RegistryOrder::name) {
            const auto place = std::lower_bound(
                entries_.cbegin(), entries_.cend(), name,
                [](const Entry& entry, std::string_view key) { return entry.first < key; });
            return {place, place != entries_.cend() && place->first == name};
        } else {
            const auto place =
                std::find_if(entries_.cbegin(), entries_.cend(),
                             [&](const Entry& entry) { return entry.first == name; });
            return {place, place != entries_.cend()};
        }
    }

    Entries entries_;
    std::optional<std::string> default_name_;
    std::vector<std::string> protected_;
};

}  // namespace kelvara_ide::core
