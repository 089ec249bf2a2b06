#pragma once
// The boundary passes by language subtag: after the nodes of every segment of
// one prose text are joined, the handler of the profile's language inserts
// the separators that depend on both sides of a segment boundary.
//
// The table's generation feeds the configuration fingerprint, so it moves
// only when the contents change: a key added or removed, or a key bound to a
// handler object other than the one it held (handlers compare by identity).
// Each operation moves it by at most one. A mutex guards the entries and the
// generation is atomic, so compile threads may read while another thread
// registers a handler.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/ir/inline.hpp"

namespace kelvara::core::config {
class BrailleProfile;
}

namespace kelvara::pipeline {

using BoundaryFunction = std::function<std::vector<ir::InlinePtr>(
    std::vector<ir::InlinePtr> nodes, const core::config::BrailleProfile& profile)>;
// A handler is held by pointer so that its identity can be compared; null is
// an absent handler (what `setdefault` without a default stores).
using BoundaryHandler = std::shared_ptr<const BoundaryFunction>;

BoundaryHandler make_boundary_handler(BoundaryFunction function);

class BoundaryRegistry {
  public:
    using Entry = std::pair<std::string, BoundaryHandler>;

    BoundaryRegistry() = default;
    BoundaryRegistry(const BoundaryRegistry&) = delete;
    BoundaryRegistry& operator=(const BoundaryRegistry&) = delete;

    std::uint64_t generation() const noexcept {
        return generation_.load(std::memory_order_acquire);
    }

    // Readers. `at` fails with KeyError for an absent key; `get` answers null.
    BoundaryHandler at(const std::string& key) const;
    BoundaryHandler get(const std::string& key) const;
    bool contains(const std::string& key) const;
    std::size_t size() const;
    std::vector<std::string> keys() const;
    std::vector<Entry> items() const;

    // Item assignment.
    void set(const std::string& key, BoundaryHandler handler);
    // Item removal; KeyError for an absent key.
    void erase(const std::string& key);
    // KeyError for an absent key.
    BoundaryHandler pop(const std::string& key);
    BoundaryHandler pop(const std::string& key, BoundaryHandler fallback);
    // The most recently inserted pair; KeyError on an empty table.
    Entry popitem();
    void clear();
    void update(const std::vector<Entry>& entries);
    BoundaryRegistry& operator|=(const std::vector<Entry>& entries) {
        update(entries);
        return *this;
    }
    BoundaryHandler setdefault(const std::string& key, BoundaryHandler fallback = nullptr);

  private:
    // Caller holds the lock.
    std::vector<Entry>::iterator find(const std::string& key);
    std::vector<Entry>::const_iterator find(const std::string& key) const;
    void bump() { generation_.fetch_add(1, std::memory_order_acq_rel); }
    void bump_if_changed(const std::vector<Entry>& before);

    mutable std::mutex lock_;
    std::vector<Entry> entries_;
    std::atomic<std::uint64_t> generation_{0};
};

// The process-wide table, filled on first use with "zh" then "ja"
// (generation 2 afterwards).
BoundaryRegistry& boundary_registry();

// The Chinese handler: the cross-kind separators with the profile's compound
// lexicon (the "compounds" record of its language slot; empty without one).
std::vector<ir::InlinePtr> zh_boundary(std::vector<ir::InlinePtr> nodes,
                                       const core::config::BrailleProfile& profile);

// Runs the handler registered for `lang`; without one, returns `nodes` as given.
std::vector<ir::InlinePtr> apply_boundary(std::vector<ir::InlinePtr> nodes, const std::string& lang,
                                          const core::config::BrailleProfile& profile);

}  // namespace kelvara::pipeline
