#pragma once
// A map that keeps its keys in insertion order (the order a table file wrote
// them) and still finds a key in constant time. Profile tables are read in
// file order by the validator and by anyone who lists them, and looked up by
// key on every translated character.
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvara/core/short_hash.hpp"

namespace kelvara::core::config {

template <class V>
class OrderedMap {
  public:
    using value_type = std::pair<std::string, V>;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<value_type> items) {
        for (const auto& item : items) insert_or_assign(item.first, item.second);
    }

    // Replaces the value of an existing key in place (the key keeps its
    // first position), else appends.
    void insert_or_assign(std::string key, V value) {
        auto found = index_.find(key);
        if (found != index_.end()) {
            items_[found->second].second = std::move(value);
            return;
        }
        index_.emplace(key, items_.size());
        items_.emplace_back(std::move(key), std::move(value));
    }

    // Lookups by view build no std::string: the index hashes and compares
    // views, so a lookup while translating allocates nothing.
    const V* find(std::string_view key) const {
        auto found = index_.find(key);
        return found == index_.end() ? nullptr : &items_[found->second].second;
    }
    V* find(std::string_view key) {
        auto found = index_.find(key);
        return found == index_.end() ? nullptr : &items_[found->second].second;
    }
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // The value of `key`; std::out_of_range when it is missing.
    const V& at(std::string_view key) const {
        if (const V* value = find(key)) return *value;
        throw std::out_of_range("OrderedMap::at: no key " + std::string(key));
    }

    std::size_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    const_iterator begin() const noexcept { return items_.begin(); }
    const_iterator end() const noexcept { return items_.end(); }
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        out.reserve(items_.size());
        for (const auto& item : items_) out.push_back(item.first);
        return out;
    }

    // Equal when both hold the same keys in the same order with equal values.
    friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
        return a.items_ == b.items_;
    }

  private:
    std::vector<value_type> items_;
    std::unordered_map<std::string, std::size_t, core::ShortTextHash, std::equal_to<>> index_;
};

}  // namespace kelvara::core::config
