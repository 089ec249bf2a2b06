#pragma once
// The block-level memory of incremental compilation: compiled top-level
// blocks stored by their cache key, evicted by recency alone (least recently
// used first), with counters of what happened.
//
// The cache never interprets a key; block_cache_key builds the one the
// compile coordinator uses (the engine's block hash, then "|" and each active
// override id), so any change of text, structure, profile, configuration or
// overrides gives another key.
//
// Locking: one mutex guards the map, the recency order, the cap and the
// counters, so a cache may be shared between the GUI thread and a worker.
// Every operation is constant time (a hash map over a doubly linked recency
// order), so the lock is held only briefly. Entries are held by shared
// pointer and never copied; one released under the lock is plain data.
//
// A key is not stored beside its entry: the map and the recency order read
// it from the entry's own source_hash, which cannot change while the cache
// holds the entry (it is const). A long document's keys were otherwise held
// twice.
#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvara_ide/core/cache_key.hpp"
#include "kelvara_ide/core/release_beside.hpp"

namespace kelvara_ide::core {

// What a stored entry must offer: a field `source_hash`, the key under which
// it was compiled (the engine's CompiledBlock and the studio's CachedBlock
// both have one): a string, or a CacheKey, whose packed bytes the index then
// compares (a key looked up is packed the same way). The field itself, not
// something converted: the cache keeps views of it.
template <typename T>
concept HasSourceHash = requires(const T& entry) {
    { entry.source_hash } -> std::same_as<const std::string&>;
}
|| requires(const T& entry) {
    { entry.source_hash } -> std::same_as<const CacheKey&>;
};

// Counters of one cache, in this order: hits, misses, evictions, puts.
struct BlockCacheStats {
    std::int64_t hits = 0;
    std::int64_t misses = 0;
    std::int64_t evictions = 0;
    std::int64_t puts = 0;

    void reset() noexcept { *this = BlockCacheStats{}; }
    friend bool operator==(const BlockCacheStats&, const BlockCacheStats&) = default;
};

// Throws kelvara::core::ValueError "max_entries must be >= 1, got {value}"
// when `max_entries` is below 1.
void check_max_entries(std::int64_t max_entries);

// The coordinator's key: `block_hash`, then "|" and each override id.
std::string block_cache_key(std::string_view block_hash,
                            const std::vector<std::string>& override_ids = {});

template <HasSourceHash T>
class BlockCache {
    // No place: the end of the recency order.
    static constexpr std::uint32_t NONE = static_cast<std::uint32_t>(-1);

    // One place of the table of entries: the entry stored there (its key its
    // own source_hash), the stamp it was stored with (0: the place is free)
    // and its neighbours in the recency order. The order is linked through
    // the table by place, not through nodes of their own: renewing a long
    // document's entries reads and writes places stored side by side (most
    // were stored in document order), not nodes strewn over the heap.
    struct Item {
        std::shared_ptr<const T> second;
        std::uint64_t stamp = 0;
        std::uint32_t prev = NONE;
        std::uint32_t next = NONE;
    };

    static constexpr bool PACKED_KEYS = std::same_as<decltype(T::source_hash), CacheKey>;
    // The bytes the index holds for an entry, and for a key looked up.
    static std::string_view stored_key(const T& entry) noexcept {
        if constexpr (PACKED_KEYS) {
            return entry.source_hash.bytes();
        } else {
            return entry.source_hash;
        }
    }
    static std::string_view looked_up(std::string_view key, CacheKey::Room& room) {
        if constexpr (PACKED_KEYS) {
            return CacheKey::bytes_of(key, room);
        } else {
            return key;
        }
    }

  public:
    using EntryPtr = std::shared_ptr<const T>;

    // Where a stored key sits, for a caller that looks the same keys up pass
    // after pass: get() by handle skips the key's hash lookup. A handle names
    // its key for as long as that key stays stored; once it has left (evicted,
    // or the cache cleared) the handle is refused, never followed. Other keys
    // leaving do not touch it: a full cache evicts on every new key, and the
    // handles of the keys it keeps must stay good. Only the cache that gave a
    // handle may take it back.
    // A long document keeps one per block, and one more per block while a
    // pass plans: two words (the stamp of the entry it names, never 0 for a
    // named one, stands for the generation of its place and the clears
    // before it). No address is kept: the table moves when it grows, and
    // an address taken before then sent every prefetch of a long document's
    // later passes astray.
    class Handle {
        friend class BlockCache;
        std::size_t slot_ = 0;
        std::uint64_t stamp_ = 0;
    };

    static constexpr std::int64_t DEFAULT_MAX_ENTRIES = 1024;

    explicit BlockCache(std::int64_t max_entries = DEFAULT_MAX_ENTRIES) : max_(max_entries) {
        check_max_entries(max_entries);
    }
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;

    // The entry stored under `source_hash`, or null. A hit makes the key the
    // most recently used and counts a hit; a miss counts a miss.
    EntryPtr get(std::string_view source_hash) {
        Handle unused;
        return get(source_hash, unused);
    }

    // The same, and on a hit `handle` names the key.
    EntryPtr get(std::string_view source_hash, Handle& handle) {
        CacheKey::Room room;
        const std::string_view key = looked_up(source_hash, room);
        std::lock_guard lock(mutex_);
        auto found = index_.find(key);
        if (found == index_.end()) {
            ++stats_.misses;
            return nullptr;
        }
        name(handle, found->second);
        return hit(found->second);
    }

    // Exactly get() of the key `handle` names (a hit: its entry, made the
    // most recently used, a hit counted), or null with nothing done when the
    // handle may no longer name a stored key; the caller then asks by key.
    EntryPtr get(const Handle& handle) {
        std::lock_guard lock(mutex_);
        if (!names_stored_key(handle)) return nullptr;
        return hit(static_cast<std::uint32_t>(handle.slot_));
    }

    // get(handle) of the handles `handle_of(0)`, `handle_of(1)` ... in that
    // order, under one lock, while each names a stored key whose entry is
    // `expected_of(i)` (a pointer compared by address): each such one is a
    // hit as get() makes it. Stops before the first that does not, or at
    // `count`, with nothing done for the rest; returns how many were hit.
    // For a caller that already holds the entries and only renews them: no
    // entry is handed out, so none is shared once more per key.
    // Keys that already follow one another in the recency order, as the
    // kept blocks of one pass follow each other into the next, move to the
    // most recent end together, as one stretch: the same order as moving
    // them one by one.
    template <typename HandleOf, typename ExpectedOf>
    std::size_t renew_while(std::size_t count, HandleOf&& handle_of, ExpectedOf&& expected_of) {
        std::lock_guard lock(mutex_);
        // The stretch [first, last] not yet moved; none when first is NONE.
        std::uint32_t first = NONE;
        std::uint32_t last = NONE;
        std::size_t i = 0;
        for (; i < count; ++i) {
            const Handle& handle = handle_of(i);
            if (!names_stored_key(handle) || items_[handle.slot_].second.get() != expected_of(i)) {
                break;
            }
            const auto at = static_cast<std::uint32_t>(handle.slot_);
            if (first != NONE && at == items_[last].next) {
                last = at;
            } else {
                move_to_end(first, last);
                first = at;
                last = at;
            }
        }
        move_to_end(first, last);
        stats_.hits += static_cast<std::int64_t>(i);
        return i;
    }

    // Asks the processor to fetch what get(handle) will read, ahead of a
    // run of such lookups; changes nothing and takes no lock. The place is
    // found from where the table stood when last changed (an address only,
    // never followed: a stale handle or a table moved since only wastes the
    // hint).
    void prefetch(const Handle& handle) const noexcept {
        const std::uintptr_t base = table_at_.load(std::memory_order_relaxed);
        if (handle.stamp_ != 0 && base != 0) {
            __builtin_prefetch(reinterpret_cast<const void*>(base + handle.slot_ * sizeof(Item)));
        }
    }

    // Stores `compiled` under its own source_hash. An existing key is
    // replaced in place and becomes the most recently used (nothing is
    // evicted); a new key goes to the most recently used end, then the
    // coldest entries leave until the cap holds. A null entry is ignored.
    void put(EntryPtr compiled) {
        Handle unused;
        put(std::move(compiled), unused);
    }

    // The same, and `handle` then names the stored key (left as it was for
    // a null entry).
    void put(EntryPtr compiled, Handle& handle) {
        if (!compiled) {
            return;
        }
        std::lock_guard lock(mutex_);
        auto found = index_.find(stored_key(*compiled));
        std::uint32_t at = NONE;
        if (found != index_.end()) {
            // The map's key is a view of the entry it replaces: it is made a
            // view of the new entry's key before the old entry may go.
            at = found->second;
            auto node = index_.extract(found);
            node.key() = stored_key(*compiled);
            items_[at].second = std::move(compiled);
            index_.insert(std::move(node));
            move_to_end(at, at);
        } else {
            at = take_slot();
            items_[at].second = std::move(compiled);
            link_at_end(at);
            index_.emplace(stored_key(*items_[at].second), at);
            // The newest entry is never the one evicted: the cap is at least 1.
            evict_if_full();
        }
        ++stats_.puts;
        name(handle, at);
    }

    // The entry stored under `source_hash`, or null, and on a hit `handle`
    // names the key; touches neither recency nor counters.
    EntryPtr peek(std::string_view source_hash, Handle& handle) const {
        CacheKey::Room room;
        const std::string_view key = looked_up(source_hash, room);
        std::lock_guard lock(mutex_);
        auto found = index_.find(key);
        if (found == index_.end()) return nullptr;
        name(handle, found->second);
        return items_[found->second].second;
    }

    // Whether the key is cached; touches neither recency nor counters.
    bool contains(std::string_view source_hash) const {
        CacheKey::Room room;
        const std::string_view key = looked_up(source_hash, room);
        std::lock_guard lock(mutex_);
        return index_.find(key) != index_.end();
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return index_.size();
    }

    // Drops every entry; the counters and the cap stay.
    void clear() {
        std::lock_guard lock(mutex_);
        index_.clear();
        items_.clear();
        free_slots_.clear();
        head_ = NONE;
        tail_ = NONE;
        note_table();
    }

    // As clear(), the entries themselves freed on the release helper: a
    // long document's cache holds a record per block, and its owner may be
    // the GUI thread.
    void clear_beside() {
        struct Entries {
            std::vector<Item> items;
            std::unordered_map<std::string_view, std::uint32_t, KeyHash, std::equal_to<>> index;
        };
        auto entries = std::make_shared<Entries>();
        {
            std::lock_guard lock(mutex_);
            entries->index.swap(index_);
            entries->items.swap(items_);
            free_slots_.clear();
            head_ = NONE;
            tail_ = NONE;
            note_table();
        }
        release_beside(std::move(entries));
    }

    // New cap; a value below 1 is refused before anything changes. A lower
    // cap evicts the coldest entries (each counted); the same or a higher
    // cap changes nothing.
    void set_max_entries(std::int64_t max_entries) {
        check_max_entries(max_entries);
        std::lock_guard lock(mutex_);
        max_ = max_entries;
        evict_if_full();
    }

    std::int64_t max_entries() const {
        std::lock_guard lock(mutex_);
        return max_;
    }

    // Room for `keys` keys in all (at most the cap), so that storing up to
    // that many grows neither the index nor the table on the way: a long
    // document's open stored a key per block on the GUI thread, and each
    // growth of the index rehashed every key before it (70 ms at half a
    // million). Changes no entry, order or counter.
    void reserve(std::size_t keys) {
        std::lock_guard lock(mutex_);
        // One more than the cap: a new key is stored before the coldest goes.
        keys = std::min(keys, static_cast<std::size_t>(max_) + 1);
        index_.reserve(keys);
        items_.reserve(keys);
        note_table();
    }

    // A copy of the keys, least recently used first.
    std::vector<std::string> keys() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        out.reserve(index_.size());
        for (std::uint32_t at = head_; at != NONE; at = items_[at].next) {
            const T& entry = *items_[at].second;
            if constexpr (PACKED_KEYS) {
                out.push_back(entry.source_hash.str());
            } else {
                out.emplace_back(stored_key(entry));
            }
        }
        return out;
    }

    // A consistent copy of the counters.
    BlockCacheStats stats() const {
        std::lock_guard lock(mutex_);
        return stats_;
    }

    // Zeroes the counters; the entries stay.
    void reset_stats() {
        std::lock_guard lock(mutex_);
        stats_.reset();
    }

  private:
    // Caller holds mutex_.
    EntryPtr hit(std::uint32_t at) {
        move_to_end(at, at);
        ++stats_.hits;
        return items_[at].second;
    }
    // Looks keys up by view, so a lookup makes no string. Deliberately not
    // noexcept: the standard library then keeps each node's hash code, so a
    // lookup compares codes instead of re-hashing and comparing the long
    // keys of the nodes it walks past.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const {
            return std::hash<std::string_view>{}(key);
        }
    };

    // Caller holds mutex_. Place `at` (linked nowhere) becomes the most
    // recently used.
    void link_at_end(std::uint32_t at) {
        Item& item = items_[at];
        item.prev = tail_;
        item.next = NONE;
        if (tail_ != NONE) {
            items_[tail_].next = at;
        } else {
            head_ = at;
        }
        tail_ = at;
    }
    // Caller holds mutex_. The places from `first` to `last` (linked one
    // after another, in order) become the most recently used, in their
    // order; nothing for first NONE.
    void move_to_end(std::uint32_t first, std::uint32_t last) {
        if (first == NONE || last == tail_) return;
        const std::uint32_t before = items_[first].prev;
        const std::uint32_t after = items_[last].next;
        if (before != NONE) {
            items_[before].next = after;
        } else {
            head_ = after;
        }
        items_[after].prev = before;
        items_[tail_].next = first;
        items_[first].prev = tail_;
        items_[last].next = NONE;
        tail_ = last;
    }
    // Caller holds mutex_. Takes place `at` out of the order.
    void unlink(std::uint32_t at) {
        Item& item = items_[at];
        if (item.prev != NONE) {
            items_[item.prev].next = item.next;
        } else {
            head_ = item.next;
        }
        if (item.next != NONE) {
            items_[item.next].prev = item.prev;
        } else {
            tail_ = item.prev;
        }
        item.prev = NONE;
        item.next = NONE;
    }

    // Caller holds mutex_.
    void evict_if_full() {
        while (static_cast<std::int64_t>(index_.size()) > max_) {
            const std::uint32_t coldest = head_;
            index_.erase(stored_key(*items_[coldest].second));
            unlink(coldest);
            release_slot(coldest);
            ++stats_.evictions;
        }
    }

    // Caller holds mutex_. A free place in the table, with a stamp no entry
    // had before.
    std::uint32_t take_slot() {
        std::uint32_t slot = 0;
        if (!free_slots_.empty()) {
            slot = free_slots_.back();
            free_slots_.pop_back();
        } else {
            items_.emplace_back();
            slot = static_cast<std::uint32_t>(items_.size() - 1);
            note_table();
        }
        items_[slot].stamp = ++last_stamp_;
        return slot;
    }
    // Caller holds mutex_. The entry at `slot` has left: handles naming it
    // no longer match.
    void release_slot(std::uint32_t slot) {
        items_[slot].stamp = 0;
        items_[slot].second.reset();
        free_slots_.push_back(slot);
    }
    // Caller holds mutex_. Where the table now stands, for prefetch().
    void note_table() noexcept {
        table_at_.store(reinterpret_cast<std::uintptr_t>(items_.data()), std::memory_order_relaxed);
    }
    // Caller holds mutex_.
    void name(Handle& handle, std::uint32_t at) const {
        handle.slot_ = at;
        handle.stamp_ = items_[at].stamp;
    }
    // Caller holds mutex_. Stamps only grow, through clears too, so a stamp
    // found at the handle's place is its entry's.
    bool names_stored_key(const Handle& handle) const {
        return handle.stamp_ != 0 && handle.slot_ < items_.size() &&
               items_[handle.slot_].stamp == handle.stamp_;
    }

    mutable std::mutex mutex_;
    std::int64_t max_;
    // By place; the recency order runs from head_ (least recently used) to
    // tail_ through the places' links.
    std::vector<Item> items_;
    // items_.data() as of its last change, read without the lock.
    std::atomic<std::uintptr_t> table_at_{0};
    std::uint32_t head_ = NONE;
    std::uint32_t tail_ = NONE;
    // Keyed by views of the keys of the stored entries: an entry is replaced
    // only with the view moved over to the new one, and its key is erased
    // here before it leaves its place (no copy of any key).
    std::unordered_map<std::string_view, std::uint32_t, KeyHash, std::equal_to<>> index_;
    BlockCacheStats stats_;
    // The places free for the next new key; the last stamp given.
    std::vector<std::uint32_t> free_slots_;
    std::uint64_t last_stamp_ = 0;
};

}  // namespace kelvara_ide::core
