#include "kelvara/ir/inline_list.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvara/ir/inline.hpp"

namespace kelvara::ir {

namespace {

using Owner = std::shared_ptr<const void>;

bool same_owner(const Owner& a, const Owner& b) noexcept {
    return !a.owner_before(b) && !b.owner_before(a);
}

// Never freed, so that a node held by an object that outlives this table at
// exit still stands.
const std::vector<Space>& space_table() {
    static const std::vector<Space>* const table = [] {
        auto* spaces = new std::vector<Space>();
        spaces->reserve(static_cast<std::size_t>(SHARED_SPACE_OFFSETS));
        for (std::int64_t at = 0; at < SHARED_SPACE_OFFSETS; ++at) {
            spaces->emplace_back(std::string(), core::Span(at, at));
        }
        return spaces;
    }();
    return *table;
}

// The table's space at `offset`, or null.
const Space* table_space(std::int64_t offset) noexcept {
    if (offset < 0 || offset >= SHARED_SPACE_OFFSETS) return nullptr;
    return &space_table()[static_cast<std::size_t>(offset)];
}

// The table's spaces as owner-less pointers; never freed, like the table.
const std::vector<InlinePtr>& space_pointers() {
    static const std::vector<InlinePtr>* const pointers = [] {
        const std::vector<Space>& spaces = space_table();
        auto* made = new std::vector<InlinePtr>();
        made->reserve(spaces.size());
        for (const Space& space : spaces) made->emplace_back(InlinePtr(), &space);
        return made;
    }();
    return *pointers;
}

constexpr std::size_t GROUP = 64;

}  // namespace

InlinePtr shared_space(std::int64_t offset) {
    const Space* space = table_space(offset);
    if (space == nullptr) return nullptr;
    return InlinePtr(InlinePtr(), space);
}

std::span<const InlinePtr> shared_spaces() { return space_pointers(); }

// ---- the held form's one allocation ------------------------------------------

namespace {

struct HeldLayout {
    std::size_t entries;
    std::size_t bits;
    std::size_t counts;
    std::size_t total;
};

// A narrow entry: the node's distance from the base in 8-byte steps, shifted
// past the owner-less mark. All bits set is a null entry, which no node's
// distance reaches.
using NarrowEntry = std::uint32_t;
constexpr NarrowEntry NARROW_NULL = std::numeric_limits<NarrowEntry>::max();
constexpr std::uintptr_t NARROW_STEP = 8;
constexpr std::uintptr_t NARROW_STEPS = NARROW_NULL >> 1;

template <class Held>
HeldLayout layout_of(std::size_t stored, std::size_t groups, bool narrow) noexcept {
    HeldLayout out{};
    out.entries = sizeof(Held);
    const std::size_t entry_bytes =
        stored * (narrow ? sizeof(NarrowEntry) : sizeof(std::uintptr_t));
    // The bits that follow are read as whole words.
    out.bits = out.entries + (entry_bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t) *
                                 sizeof(std::uint64_t);
    out.counts = out.bits + groups * sizeof(std::uint64_t);
    out.total = out.counts + groups * sizeof(std::uint32_t);
    return out;
}

template <class T, class Held>
T* part(Held* held, std::size_t offset) noexcept {
    return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(held) + offset);
}

template <class T, class Held>
const T* part(const Held* held, std::size_t offset) noexcept {
    return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(held) + offset);
}

}  // namespace

void InlineList::HeldFree::operator()(Held* held) const noexcept {
    if (held == nullptr) return;
    held->~Held();
    ::operator delete(static_cast<void*>(held));
}

std::uintptr_t InlineList::held_entry(std::size_t at) const noexcept {
    const Held* held = held_.get();
    const std::uintptr_t base = held->base;
    const HeldLayout layout = layout_of<Held>(held->stored, held->groups, base != 0);
    // The tagged address of stored entry `i`.
    const auto stored = [held, base, &layout](std::size_t i) noexcept -> std::uintptr_t {
        if (base == 0) return part<std::uintptr_t>(held, layout.entries)[i];
        const NarrowEntry entry = part<NarrowEntry>(held, layout.entries)[i];
        if (entry == NARROW_NULL) return OWNERLESS;
        return (base + (static_cast<std::uintptr_t>(entry >> 1) * NARROW_STEP)) |
               static_cast<std::uintptr_t>(entry & 1U);
    };
    if (held->groups == 0) return stored(at);
    const std::uint64_t bits = part<std::uint64_t>(held, layout.bits)[at / GROUP];
    const unsigned shift = static_cast<unsigned>(at % GROUP);
    const std::size_t implied_before =
        part<std::uint32_t>(held, layout.counts)[at / GROUP] +
        static_cast<std::size_t>(std::popcount(bits & ((std::uint64_t{1} << shift) - 1)));
    if (((bits >> shift) & 1U) == 0) return stored(at - implied_before);
    // An implied space stands right after a stored node and at its end.
    const auto* node =
        reinterpret_cast<const InlineNode*>(stored(at - 1 - implied_before) & ~OWNERLESS);
    return reinterpret_cast<std::uintptr_t>(table_space(node->span->end())) | OWNERLESS;
}

InlineList::InlineList(const InlineList& other) : built_(other.built_) {
    if (!other.held_) return;
    const Held& from = *other.held_;
    const HeldLayout layout = layout_of<Held>(from.stored, from.groups, from.base != 0);
    void* memory = ::operator new(layout.total);
    Held* held = new (memory) Held{from.keeper, from.base, from.size, from.stored, from.groups};
    held_.reset(held);
    std::memcpy(reinterpret_cast<unsigned char*>(held) + layout.entries,
                reinterpret_cast<const unsigned char*>(&from) + layout.entries,
                layout.total - layout.entries);
}

InlineList& InlineList::operator=(const InlineList& other) {
    if (this != &other) *this = InlineList(other);
    return *this;
}

bool operator==(const InlineList& a, const InlineList& b) {
    if (a.size() != b.size()) return false;
    if (a.same_source(b)) return true;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a.raw(i) != b.raw(i)) return false;
    }
    return true;
}

InlinePtr InlineList::at(std::size_t at) const {
    if (at >= size()) {
        throw std::out_of_range("inline list index " + std::to_string(at) + " past its " +
                                std::to_string(size()) + " nodes");
    }
    return (*this)[at];
}

std::vector<InlinePtr> InlineList::to_vector() const {
    if (!held_) return built_;
    if (deferred()) return made().to_vector();
    std::vector<InlinePtr> nodes;
    nodes.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) nodes.push_back((*this)[i]);
    return nodes;
}

// ---- the deferred form ---------------------------------------------------------

InlineSource::~InlineSource() = default;

const InlineList& InlineSource::nodes(std::size_t size) const {
    std::uint32_t state = state_.load(std::memory_order_acquire);
    while (state != MADE) {
        if (state == MAKING) {
            state_.wait(MAKING, std::memory_order_acquire);
            state = state_.load(std::memory_order_acquire);
            continue;
        }
        if (!state_.compare_exchange_weak(state, MAKING, std::memory_order_acquire)) continue;
        // This thread makes them; the others wait above, and try again
        // themselves when the make fails.
        try {
            auto made = std::make_unique<const InlineList>(make());
            if (made->deferred() || made->size() != size) {
                throw std::logic_error("an inline source made " + std::to_string(made->size()) +
                                       (made->deferred() ? " deferred" : "") +
                                       " nodes for a list of " + std::to_string(size));
            }
            made_ = std::move(made);
        } catch (...) {
            state_.store(UNMADE, std::memory_order_release);
            state_.notify_all();
            throw;
        }
        state_.store(MADE, std::memory_order_release);
        state_.notify_all();
        break;
    }
    return *made_;
}

bool InlineSource::made() const noexcept { return state_.load(std::memory_order_acquire) == MADE; }

InlineList InlineList::deferred(std::size_t size, std::shared_ptr<const InlineSource> source) {
    InlineList out;
    if (size == 0 || size > std::numeric_limits<std::uint32_t>::max() || !source) return out;
    void* memory = ::operator new(sizeof(Held));
    out.held_.reset(new (memory)
                        Held{std::move(source), DEFERRED, static_cast<std::uint32_t>(size), 0, 0});
    return out;
}

const InlineList& InlineList::made() const {
    return static_cast<const InlineSource*>(held_->keeper.get())->nodes(held_->size);
}

bool InlineList::made_now() const noexcept {
    return !deferred() || static_cast<const InlineSource*>(held_->keeper.get())->made();
}

bool InlineList::same_source(const InlineList& other) const noexcept {
    return deferred() && other.deferred() && held_->keeper == other.held_->keeper;
}

void InlineList::unhold() {
    if (!held_) return;
    *this = to_vector();
}

void InlineList::set(std::size_t at, InlinePtr node) {
    unhold();
    built_.at(at) = std::move(node);
}

void InlineList::push_back(InlinePtr node) {
    unhold();
    built_.push_back(std::move(node));
}

void InlineList::hold() {
    const std::size_t size = built_.size();
    if (held_ || size == 0 || size > std::numeric_limits<std::uint32_t>::max()) return;
    // Which places are implied spaces: a table space right after a stored
    // node that ends where the space stands.
    std::vector<bool> implied(size, false);
    std::size_t implied_count = 0;
    for (std::size_t i = 1; i < size; ++i) {
        const InlinePtr& node = built_[i];
        if (!node || node.use_count() != 0 || implied[i - 1]) continue;
        const InlineNode* before = built_[i - 1].get();
        if (before == nullptr || !before->span) continue;
        if (node.get() != table_space(before->span->end())) continue;
        implied[i] = true;
        ++implied_count;
    }
    // The distinct owners of the nodes; runs of one owner are the rule.
    std::vector<Owner> owners;
    for (const InlinePtr& node : built_) {
        if (!node || node.use_count() == 0) continue;
        Owner owner = node;
        if (!owners.empty() && same_owner(owners.back(), owner)) continue;
        owners.push_back(std::move(owner));
    }
    std::sort(owners.begin(), owners.end(),
              [](const Owner& a, const Owner& b) { return a.owner_before(b); });
    owners.erase(std::unique(owners.begin(), owners.end(), same_owner), owners.end());
    const std::size_t stored = size - implied_count;
    const std::size_t groups = implied_count == 0 ? 0 : (size + GROUP - 1) / GROUP;
    // Four bytes an entry when the stored nodes lie near one another.
    std::uintptr_t lowest = std::numeric_limits<std::uintptr_t>::max();
    std::uintptr_t highest = 0;
    bool aligned = true;
    for (std::size_t i = 0; i < size; ++i) {
        if (implied[i] || !built_[i]) continue;
        const auto address = reinterpret_cast<std::uintptr_t>(built_[i].get());
        lowest = std::min(lowest, address);
        highest = std::max(highest, address);
        aligned = aligned && address % NARROW_STEP == 0;
    }
    const bool narrow = aligned && lowest <= highest && lowest != 0 &&
                        (highest - lowest) / NARROW_STEP < NARROW_STEPS;
    const std::uintptr_t base = narrow ? lowest : 0;
    const HeldLayout layout = layout_of<Held>(stored, groups, narrow);
    // Held only when it is the smaller: each owner beyond one costs a shared
    // pointer in the keeper.
    const std::size_t keeper_bytes = owners.size() > 1 ? owners.size() * sizeof(Owner) : 0;
    if (layout.total + keeper_bytes >= size * sizeof(InlinePtr)) return;

    Owner keeper;
    if (owners.size() == 1) {
        keeper = std::move(owners.front());
    } else if (!owners.empty()) {
        keeper = std::make_shared<const std::vector<Owner>>(std::move(owners));
    }
    void* memory = ::operator new(layout.total);
    std::unique_ptr<Held, HeldFree> held(
        new (memory) Held{std::move(keeper), base, static_cast<std::uint32_t>(size),
                          static_cast<std::uint32_t>(stored), static_cast<std::uint32_t>(groups)});
    auto* entries = part<std::uintptr_t>(held.get(), layout.entries);
    auto* narrow_entries = part<NarrowEntry>(held.get(), layout.entries);
    auto* bits = part<std::uint64_t>(held.get(), layout.bits);
    auto* counts = part<std::uint32_t>(held.get(), layout.counts);
    std::fill(bits, bits + groups, std::uint64_t{0});
    std::size_t placed = 0;
    std::uint32_t implied_so_far = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (groups != 0 && i % GROUP == 0) counts[i / GROUP] = implied_so_far;
        if (implied[i]) {
            bits[i / GROUP] |= std::uint64_t{1} << (i % GROUP);
            ++implied_so_far;
            continue;
        }
        const InlinePtr& node = built_[i];
        const auto address = reinterpret_cast<std::uintptr_t>(node.get());
        const bool ownerless = !node || node.use_count() == 0;
        if (!narrow) {
            entries[placed++] = ownerless ? address | OWNERLESS : address;
        } else if (!node) {
            narrow_entries[placed++] = NARROW_NULL;
        } else {
            const auto steps = static_cast<NarrowEntry>((address - base) / NARROW_STEP);
            narrow_entries[placed++] = (steps << 1) | (ownerless ? 1U : 0U);
        }
    }
    held_ = std::move(held);
    built_ = std::vector<InlinePtr>();
}

}  // namespace kelvara::ir
