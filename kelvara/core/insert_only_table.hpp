#pragma once
// A bounded, insert-only table of immutable entries shared by every thread
// of the process without a lock.
//
// Open-addressed with twice the capacity of slots, so a probe stays short and
// always meets an empty slot. A slot, once filled, never changes, and its
// entry is complete before the slot is published, so readers probe without a
// lock; writers publish with a compare-and-swap, so threads adding entries at
// once never wait for one another, and the loser of a race for one key drops
// its copy and takes the winner's. The slots are zero-filled memory touched
// only where an entry lands, so a table that stays small pays for the few
// pages it uses. Tables are meant to live for the process: entries handed out
// may outlive every static object.
#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace kelvara::core {

template <class Entry, std::size_t Capacity>
class InsertOnlyTable {
    static constexpr std::size_t slot_count = 2 * Capacity;
    static_assert((slot_count & (slot_count - 1)) == 0, "the capacity is a power of two");

  public:
    InsertOnlyTable() = default;
    // Frees the slots, never the entries: they are their makers' to keep.
    ~InsertOnlyTable() { std::free(static_cast<void*>(slots_)); }
    InsertOnlyTable(const InsertOnlyTable&) = delete;
    InsertOnlyTable& operator=(const InsertOnlyTable&) = delete;

    // Whether the slots could be allocated.
    bool ready() const noexcept { return slots_ != nullptr; }
    std::size_t size() const noexcept { return size_.load(std::memory_order_acquire); }

    // The entry `matches` accepts on the probe from `hash`, or null.
    template <class Matches>
    const Entry* find(std::size_t hash, const Matches& matches) const {
        for (std::size_t i = hash;; ++i) {
            const Entry* entry = slot(i).load(std::memory_order_acquire);
            if (entry == nullptr) return nullptr;
            if (matches(*entry)) return entry;
        }
    }

    // Takes room for one entry that `publish` will place; false when the
    // table is full.
    bool reserve() noexcept {
        if (size_.load(std::memory_order_acquire) >= Capacity) return false;
        if (size_.fetch_add(1, std::memory_order_acq_rel) >= Capacity) {
            size_.fetch_sub(1, std::memory_order_acq_rel);
            return false;
        }
        return true;
    }

    // Places `made` (room reserved) on the probe from `hash` and returns it,
    // or returns the entry another thread placed first that `matches`
    // accepts; the reserved room is then given back, and `made` stays the
    // caller's to drop.
    template <class Matches>
    const Entry* publish(std::size_t hash, const Entry* made, const Matches& matches) {
        for (std::size_t i = hash;; ++i) {
            const std::atomic_ref<const Entry*> at = slot(i);
            const Entry* seen = nullptr;
            if (at.compare_exchange_strong(seen, made, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
                return made;
            }
            if (matches(*seen)) {
                size_.fetch_sub(1, std::memory_order_acq_rel);
                return seen;
            }
        }
    }

  private:
    std::atomic_ref<const Entry*> slot(std::size_t i) const noexcept {
        return std::atomic_ref<const Entry*>(slots_[i & (slot_count - 1)]);
    }

    std::atomic<std::size_t> size_{0};
    // Read and published through std::atomic_ref.
    const Entry** slots_ =
        static_cast<const Entry**>(std::calloc(slot_count, sizeof(const Entry*)));
};

}  // namespace kelvara::core
