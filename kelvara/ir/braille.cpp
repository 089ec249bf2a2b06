#include "kelvara/ir/braille.hpp"

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#define KELVARA_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVARA_LEAK_CHECKED 1
#endif
#endif
#ifndef KELVARA_LEAK_CHECKED
#define KELVARA_LEAK_CHECKED 0
#endif
#if KELVARA_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json_integer.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"
#include "kelvara/core/span_json.hpp"
#include "kelvara/core/thread_cache.hpp"
#include "kelvara/ir/music_roles.hpp"
#include "kelvara/ir/serde.hpp"
#include "kelvara/ir/serialize.hpp"

namespace kelvara::ir {

namespace {

using core::Json;
using core::repr;
using core::ValueError;

constexpr std::string_view cell_what = "braille cell";
constexpr std::string_view sequence_what = "braille sequence";
constexpr std::string_view block_what = "braille block";
constexpr std::string_view document_what = "braille document";

const serde::WireTypes& cell_wire_types() {
    static const serde::WireTypes table{
        {"dots", serde::wire::tuple},
        {"role", serde::wire::optional_string},
        {"source_span", serde::wire::optional_span},
        {"source_text", serde::wire::optional_string},
    };
    return table;
}

const serde::WireTypes& block_wire_types() {
    static const serde::WireTypes table{
        {"block_type", serde::wire::string},     {"cells", serde::wire::list},
        {"id", serde::wire::optional_string},    {"heading_level", serde::wire::optional_integer},
        {"align", serde::wire::optional_string}, {"quote_depth", serde::wire::optional_integer},
    };
    return table;
}

// Loosely typed dots: every element must be a genuine integer. A boolean would
// convert to dot 1 and a real such as 2.0 would pass the range test, so both
// are refused instead of being converted.
std::uint8_t mask_of_values(const Json& dots) {
    if (!dots.is_array()) {
        throw ValueError("braille cell field 'dots' must be a list, got " + core::kind_name(dots));
    }
    const auto printed = [&dots] {
        std::vector<std::string> out;
        out.reserve(dots.size());
        for (const Json& item : dots) out.push_back(repr(item));
        return out;
    };
    const auto as_passed = [&printed] { return core::join_tuple(printed()); };
    for (const Json& item : dots) {
        if (item.is_boolean()) {
            throw ValueError("invalid dot " + repr(item) + " in " + as_passed() +
                             ": dot positions must be integers 1..8, not bool");
        }
        if (!item.is_number_integer()) {
            throw ValueError("invalid dot " + repr(item) + " in " + as_passed() +
                             ": dot positions must be integers 1..8, not " + core::kind_name(item));
        }
    }
    // Every dot is an integer now. One too large for a signed value stands in
    // the checked list as 0, out of range like itself; each refusal quotes the
    // JSON values, so the stand-in is never printed.
    std::vector<std::int64_t> plain;
    plain.reserve(dots.size());
    for (const Json& item : dots) plain.push_back(core::json_int64(item).value_or(0));
    const core::DotCheck check = core::check_dots(plain);
    if (check.ok()) return check.mask;
    detail::refuse_dots(check, printed());
}

BrailleCell control_cell(CellRole role, std::optional<Span> source_span) {
    return BrailleCell::labelled(0, role, source_span, std::string_view());
}

std::optional<std::string> optional_string(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return value.get<std::string>();
}

// The value under `key`, null when the key is absent.
const Json& entry_or_null(const Json& payload, const char* key) {
    static const Json null_value;
    const auto it = payload.find(key);
    return it == payload.end() ? null_value : *it;
}

std::vector<BrailleCell> cells_from(const Json& payload, std::string_view what) {
    const Json& entries = serde::payload_list(payload, "cells", what);
    std::vector<BrailleCell> cells;
    cells.reserve(entries.size());
    for (const Json& entry : entries) cells.push_back(braille_cell_from_dict(entry));
    return cells;
}

Json cells_to_json(const std::vector<BrailleCell>& cells) {
    Json out = Json::array();
    for (const BrailleCell& cell : cells) out.push_back(to_dict(cell));
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// CellLabels

namespace {

using LabelRep = detail::CellLabels::Rep;

// A pair looked up in the pool, by views of the caller's strings.
struct LabelKey {
    std::optional<std::string_view> role;
    std::optional<std::string_view> text;
    std::size_t hash;
};

std::optional<std::string_view> view_of(const std::optional<std::string>& value) noexcept {
    if (!value) return std::nullopt;
    return std::string_view(*value);
}

// Both texts a machine word at a time, each closed by its length, so that
// an absent text and an empty one differ: the texts are short (a role, a
// character or a word), where this costs a fraction of the library's
// general string hash, and the value is only used inside this process.
[[gnu::always_inline]] inline std::uint64_t mix_text(
    std::uint64_t h, std::optional<std::string_view> text) noexcept {
    constexpr std::uint64_t K = 0x9E3779B97F4A7C15ULL;
    if (!text) return (h ^ 0xA5A5A5A5A5A5A5A5ULL) * K;
    const char* p = text->data();
    std::size_t n = text->size();
    for (; n > 16; p += 8, n -= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * K;
        h ^= h >> 31;
    }
    // The last sixteen bytes or fewer with at most two loads of fixed size
    // (a copy of a length known only here would be a call for every text):
    // two overlapping halves from four bytes on, else the first, middle and
    // last byte, which are all there are. The length mixed in below tells
    // apart the texts that the overlap would mix up.
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (n >= 8) {
        std::memcpy(&first, p, 8);
        std::memcpy(&last, p + n - 8, 8);
    } else if (n >= 4) {
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + n - 4, 4);
        first = low;
        last = high;
    } else if (n > 0) {
        first = std::uint64_t{static_cast<unsigned char>(p[0])} |
                std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
                std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16;
    }
    h = (h ^ first) * K;
    h ^= h >> 31;
    h = (h ^ last ^ (std::uint64_t{text->size()} << 56)) * K;
    return h ^ (h >> 29);
}

[[gnu::always_inline]] inline std::size_t label_hash(
    std::optional<std::string_view> role, std::optional<std::string_view> text) noexcept {
    const std::uint64_t h = mix_text(mix_text(0x6A09E667F3BCC908ULL, role), text);
    // Slots are picked by the low bits: fold the high ones in.
    return static_cast<std::size_t>(h ^ (h >> 32));
}

// Spelled out (length, then bytes) so that the test made for every cell
// stays inline: whole words, then the last sixteen bytes or fewer with loads
// of fixed size that may overlap, as the hash reads them.
[[gnu::always_inline]] inline bool same_text(const std::optional<std::string>& held,
                                             std::optional<std::string_view> wanted) noexcept {
    if (!held || !wanted) return !held && !wanted;
    std::size_t n = held->size();
    if (n != wanted->size()) return false;
    const char* a = held->data();
    const char* b = wanted->data();
    const auto same = [](const char* x, const char* y, auto width) {
        decltype(width) u = 0;
        decltype(width) v = 0;
        std::memcpy(&u, x, sizeof u);
        std::memcpy(&v, y, sizeof v);
        return u == v;
    };
    for (; n > 16; a += 8, b += 8, n -= 8) {
        if (!same(a, b, std::uint64_t{})) return false;
    }
    if (n >= 8) return same(a, b, std::uint64_t{}) && same(a + n - 8, b + n - 8, std::uint64_t{});
    if (n >= 4) return same(a, b, std::uint32_t{}) && same(a + n - 4, b + n - 4, std::uint32_t{});
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

[[gnu::always_inline]] inline bool same_labels(const LabelRep& rep, const LabelKey& key) noexcept {
    return rep.hash == key.hash && same_text(rep.role, key.role) && same_text(rep.text, key.text);
}

// Fresh zero pages from the system, or null; never given back. The label
// tables are large: zeroed by hand (as calloc does here) they would be
// written word by word at the first cell of every run. Shared, so that a
// page a probe reads first is made then, not read as the system's zero page
// and copied at the first write (a second fault, and a flush on every core
// the process's threads run on). A short run (a word, a line) adds a few
// entries and touches a few pages; see map_in_rest for a longer one.
void* zeroed_pages(std::size_t bytes) noexcept {
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
#if KELVARA_LEAK_CHECKED
    // The leak checker looks for pointers in the heap, not in mapped pages:
    // the entries these tables hold are reachable through them.
    __lsan_register_root_region(memory, bytes);
#endif
    return memory;
}

// Called by a table's writer, under its lock, with its count of entries
// after each add: once it has added as many as a sixteenth of its pages,
// the system maps in the pages left in one call. The entries land by hash,
// so a text of a few kilobytes meets nearly every page, and a fault each
// costs more than a page mapped in with the others (where the system cannot
// map them so, they still come a fault at a time).
void map_in_rest(void* memory, std::size_t bytes, std::size_t entries) noexcept {
    if (entries != (bytes + 4095) / 4096 / 16) return;
#ifdef MADV_POPULATE_WRITE
    (void)madvise(memory, bytes, MADV_POPULATE_WRITE);
#endif
}

// The interned pairs, in an insert-only open-addressed table of fixed size
// (twice the pool's capacity, so a probe stays short). Readers probe it
// without the lock: a slot, once filled, never changes, and its entry is
// complete before the slot is published. Writers add under the lock. Never
// destroyed: cells with static storage and the per-thread caches point into
// it until the process ends.
struct LabelPool {
    static constexpr std::size_t slot_count = 2 * detail::CELL_LABEL_POOL_CAPACITY;
    static_assert((slot_count & (slot_count - 1)) == 0);

    std::mutex lock;
    std::atomic<std::size_t> size{0};
    // Plain pointers read and published through std::atomic_ref.
    LabelRep** slots = static_cast<LabelRep**>(zeroed_pages(slot_count * sizeof(LabelRep*)));

    // The entry for the key, or the empty slot where it would go.
    LabelRep*& probe(const LabelKey& key, LabelRep*& found) const noexcept {
        for (std::size_t i = key.hash;; ++i) {
            LabelRep*& slot = slots[i & (slot_count - 1)];
            found = std::atomic_ref<LabelRep*>(slot).load(std::memory_order_acquire);
            if (found == nullptr || same_labels(*found, key)) return slot;
        }
    }
};

LabelPool& label_pool() {
    static LabelPool* const pool = [] {
        auto* made = new LabelPool;
        if (made->slots == nullptr) throw std::bad_alloc();
        return made;
    }();
    return *pool;
}

// Each thread remembers the entries it met last in a small direct-mapped
// table, so that the cells of a block (a handful of roles, a syllable's text
// repeated over its cells) intern without probing the pool.
// A slot keeps the entry's hash beside it, so that a slot holding another
// pair is passed over without reading its entry.
constexpr std::size_t recent_slots = 512;
struct RecentLabel {
    std::size_t hash = 0;
    LabelRep* rep = nullptr;
};
KELVARA_THREAD_CACHE std::array<RecentLabel, recent_slots> recent_labels{};

// Most pairs are short (a role of a few letters, a character or a word),
// and a short pair packed into three machine words, lengths included, is
// its own exact key. The pooled entries of such pairs are also kept under
// those keys, so that one is found without hashing its texts byte by byte
// or reading the entry to compare it.
struct PackedLabels {
    // The role's first eight bytes; then its further bytes, with the two
    // lengths and a bit for each present text in the top sixteen bits (never
    // 0 for a pair that is interned, so an empty slot matches nothing); then
    // the text.
    std::uint64_t role_head = 0;
    std::uint64_t role_tail_and_shape = 0;
    std::uint64_t text = 0;
    friend bool operator==(const PackedLabels&, const PackedLabels&) = default;
};
constexpr std::size_t PACKED_ROLE_MAX = 14;
constexpr std::size_t PACKED_TEXT_MAX = 8;

// Up to eight bytes as one word, every byte read: loads of fixed size that
// may overlap, told apart by the length kept beside them.
[[gnu::always_inline]] inline std::uint64_t packed_bytes(const char* p, std::size_t n) noexcept {
    if (n == 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, 8);
        return word;
    }
    if (n >= 4) {
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + n - 4, 4);
        return std::uint64_t{low} | std::uint64_t{high} << 32;
    }
    if (n == 0) return 0;
    return std::uint64_t{static_cast<unsigned char>(p[0])} |
           std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
           std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16;
}

// False when the pair is too long to be packed. An absent text is given
// as an empty one, with its bit in `present` cleared (bit 0 the role's, bit 1
// the text's).
[[gnu::always_inline]] inline bool pack_labels(std::string_view role, std::string_view text,
                                               unsigned present, PackedLabels& out) noexcept {
    const std::size_t role_size = role.size();
    const std::size_t text_size = text.size();
    if (role_size > PACKED_ROLE_MAX || text_size > PACKED_TEXT_MAX) return false;
    std::uint64_t role_tail = 0;
    if (role_size > 8) {
        // Bytes 8 and on, at most six: the top of the last eight.
        std::uint64_t last = 0;
        std::memcpy(&out.role_head, role.data(), 8);
        std::memcpy(&last, role.data() + role_size - 8, 8);
        role_tail = last >> ((16 - role_size) * 8);
    } else {
        out.role_head = packed_bytes(role.data(), role_size);
    }
    const std::uint64_t shape = role_size | text_size << 4 | std::uint64_t{present} << 8;
    out.role_tail_and_shape = role_tail | shape << 48;
    out.text = packed_bytes(text.data(), text_size);
    return true;
}

// The packed keys of pooled entries, in one insert-only open-addressed table
// shared by every thread (one copy per process, not per thread, and read far
// more often than written). A reader loads a slot's entry first and its key
// only when the entry is there: the key is written before the entry is
// published. Writers add under a lock, up to half the slots, so that a
// probe stays short and always meets an empty slot; the pairs past that take
// the general path. The slots are zeroed pages (zeroed_pages). Never
// destroyed, like the pool.
struct PackedTable {
    static constexpr unsigned slot_bits = 13;
    static constexpr std::size_t slot_count = std::size_t{1} << slot_bits;
    static constexpr std::size_t capacity = slot_count / 2;
    struct Slot {
        PackedLabels key;
        LabelRep* rep;  // read and published through std::atomic_ref
    };
    // An aggregate of plain words, so that zero-filled memory holds empty slots.
    static_assert(sizeof(Slot) == 32 && std::is_trivially_copyable_v<Slot> &&
                  std::is_trivially_destructible_v<Slot>);

    std::mutex lock;
    std::size_t size = 0;  // under the lock
    Slot* slots = static_cast<Slot*>(zeroed_pages(slot_count * sizeof(Slot)));

    static std::size_t home(const PackedLabels& key) noexcept {
        std::uint64_t h = (key.role_head * 0x9E3779B97F4A7C15ULL) ^
                          (key.role_tail_and_shape * 0xC2B2AE3D27D4EB4FULL) ^
                          (key.text * 0x165667B19E3779F9ULL);
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ULL;
        return static_cast<std::size_t>(h >> (64 - slot_bits));
    }

    // The pooled entry under the key, or null.
    [[gnu::always_inline]] LabelRep* find(const PackedLabels& key) const noexcept {
        for (std::size_t i = home(key);; ++i) {
            Slot& slot = slots[i & (slot_count - 1)];
            LabelRep* rep = std::atomic_ref<LabelRep*>(slot.rep).load(std::memory_order_acquire);
            if (rep == nullptr || slot.key == key) return rep;
        }
    }

    void add(const PackedLabels& key, LabelRep* rep) {
        const std::lock_guard guard(lock);
        if (size >= capacity) return;
        for (std::size_t i = home(key);; ++i) {
            Slot& slot = slots[i & (slot_count - 1)];
            std::atomic_ref<LabelRep*> published(slot.rep);
            if (published.load(std::memory_order_relaxed) == nullptr) {
                slot.key = key;
                published.store(rep, std::memory_order_release);
                map_in_rest(slots, slot_count * sizeof(Slot), ++size);
                return;
            }
            if (slot.key == key) return;  // another thread added it first
        }
    }
};

// Made on first use. Readers take the published pointer, so that the lookup
// made for every cell needs no guarded static (whose set-up would be paid
// on every call); the pointer is constant-initialised, so cells made while
// the program starts find it too.
std::atomic<PackedTable*> packed_table_made{nullptr};

[[gnu::noinline]] PackedTable* make_packed_table() {
    static PackedTable* const table = [] {
        auto* made = new PackedTable;
        if (made->slots == nullptr) throw std::bad_alloc();
        packed_table_made.store(made, std::memory_order_release);
        return made;
    }();
    return table;
}

[[gnu::always_inline]] inline PackedTable* packed_table() {
    if (PackedTable* table = packed_table_made.load(std::memory_order_acquire)) [[likely]] {
        return table;
    }
    return make_packed_table();
}

std::size_t byte_size(std::optional<std::string_view> value) noexcept {
    return value ? value->size() : 0;
}

// A new entry for the pair; `fill` gives it its strings.
template <class Fill>
std::unique_ptr<LabelRep> new_rep(const LabelKey& key, Fill&& fill) {
    // Read off the key before `fill` moves the strings the key views.
    auto rep = std::make_unique<LabelRep>();
    rep->hash = key.hash;
    rep->role_class = role_class_of(key.role);
    fill(*rep);
    return rep;
}

// The pooled entry for the pair, or null when the pair is too long or the
// pool is full (`fill` is then not called).
template <class Fill>
LabelRep* intern(const LabelKey& key, Fill&& fill) {
    if (byte_size(key.role) + byte_size(key.text) > detail::CELL_LABEL_POOLED_MAX_BYTES) {
        return nullptr;
    }
    RecentLabel& recent = recent_labels[key.hash % recent_slots];
    if (recent.rep != nullptr && recent.hash == key.hash && same_labels(*recent.rep, key)) {
        return recent.rep;
    }
    LabelPool& pool = label_pool();
    LabelRep* found = nullptr;
    pool.probe(key, found);
    if (found == nullptr) {
        // A full pool takes nothing more, so a miss then needs no lock.
        if (pool.size.load(std::memory_order_acquire) >= detail::CELL_LABEL_POOL_CAPACITY) {
            return nullptr;
        }
        const std::lock_guard guard(pool.lock);
        LabelRep*& slot = pool.probe(key, found);
        if (found == nullptr) {
            if (pool.size.load(std::memory_order_relaxed) >= detail::CELL_LABEL_POOL_CAPACITY) {
                return nullptr;
            }
            auto rep = new_rep(key, fill);
            rep->pooled = true;
            found = rep.release();
            std::atomic_ref<LabelRep*>(slot).store(found, std::memory_order_release);
            map_in_rest(pool.slots, LabelPool::slot_count * sizeof(LabelRep*),
                        pool.size.fetch_add(1, std::memory_order_release) + 1);
        }
    }
    recent = {key.hash, found};
    return found;
}

constexpr std::string_view SENTINEL_ROLE_NAMES[] = {"hang_open",
                                                    "hang_close",
                                                    "cases_open",
                                                    "cases_close",
                                                    "cases_palette",
                                                    MUSIC_LAYOUT_TITLE,
                                                    MUSIC_LAYOUT_COMPOSER,
                                                    MUSIC_LAYOUT_PART_NAME,
                                                    MUSIC_LAYOUT_PART_ABBREVIATION,
                                                    MUSIC_LAYOUT_MEASURE_NUMBER,
                                                    MUSIC_LAYOUT_OCTAVE,
                                                    MUSIC_LAYOUT_HYPHEN,
                                                    MUSIC_LAYOUT_HAND_SIGN,
                                                    MUSIC_LAYOUT_MEASURE_REST,
                                                    MUSIC_LAYOUT_REST_MEASURE_SEP,
                                                    MUSIC_LAYOUT_REST_PREFIX};

constexpr std::string_view ROLE_NAMES[] = {
#define KELVARA_CELL_ROLE_NAME(name) #name,
    KELVARA_CELL_ROLES(KELVARA_CELL_ROLE_NAME)
#undef KELVARA_CELL_ROLE_NAME
};
constexpr std::size_t ROLE_COUNT = std::size(ROLE_NAMES);
// The first two numbers are none and custom; the names follow in order.
constexpr std::size_t FIRST_NAMED_ROLE = 2;
static_assert(ROLE_COUNT + FIRST_NAMED_ROLE <= 256);

constexpr std::uint32_t role_text_hash(std::string_view text) noexcept {
    std::uint32_t h = 2166136261u;
    for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

// The names' numbers in an open-addressed table made at compile time, so
// that a role given as text finds its number with one hash and, nearly
// always, one comparison. 0 marks an empty slot.
struct RoleSlots {
    static constexpr std::size_t count = 512;
    std::array<std::uint8_t, count> slot{};
};
static_assert(RoleSlots::count >= 2 * ROLE_COUNT);

constexpr RoleSlots make_role_slots() {
    RoleSlots slots;
    for (std::size_t i = 0; i < ROLE_COUNT; ++i) {
        std::size_t at = role_text_hash(ROLE_NAMES[i]) & (RoleSlots::count - 1);
        while (slots.slot[at] != 0) at = (at + 1) & (RoleSlots::count - 1);
        slots.slot[at] = static_cast<std::uint8_t>(i + FIRST_NAMED_ROLE);
    }
    return slots;
}
constexpr RoleSlots ROLE_SLOTS = make_role_slots();

}  // namespace

CellRole cell_role_of(std::string_view text) noexcept {
    for (std::size_t at = role_text_hash(text) & (RoleSlots::count - 1);;
         at = (at + 1) & (RoleSlots::count - 1)) {
        const std::uint8_t value = ROLE_SLOTS.slot[at];
        if (value == 0) return CellRole::custom;
        if (ROLE_NAMES[value - FIRST_NAMED_ROLE] == text) return static_cast<CellRole>(value);
    }
}

std::string_view cell_role_name(CellRole role) noexcept {
    const auto value = static_cast<std::size_t>(role);
    if (value < FIRST_NAMED_ROLE || value >= FIRST_NAMED_ROLE + ROLE_COUNT) return {};
    return ROLE_NAMES[value - FIRST_NAMED_ROLE];
}

const std::optional<std::string>& detail::known_role_text(CellRole role) noexcept {
    // Made once; every cell of a role of the set hands out this one text.
    static const auto* const texts = [] {
        auto* made = new std::array<std::optional<std::string>, 256>();
        for (std::size_t i = 0; i < ROLE_COUNT; ++i) {
            (*made)[i + FIRST_NAMED_ROLE] = std::string(ROLE_NAMES[i]);
        }
        return made;
    }();
    return (*texts)[static_cast<std::size_t>(role)];
}

RoleClass role_class_of(std::optional<std::string_view> role) noexcept {
    if (!role) return RoleClass::none;
    if (*role == "space") return RoleClass::space;
    if (*role == "line_break") return RoleClass::line_break;
    if (*role == "punct") return RoleClass::punct;
    for (const std::string_view sentinel : SENTINEL_ROLE_NAMES) {
        if (*role == sentinel) return RoleClass::sentinel;
    }
    return RoleClass::other;
}

// The shared labels, the span's start, its length and the dots.
static_assert(sizeof(void*) != 8 || sizeof(BrailleCell) == 16);

namespace {
// The shared entry for the pair, or a new one of its own; `fill` gives a new
// entry its strings. A pooled entry is kept in `slot` under `packed`. Out of
// line, so that the packed lookup before it stays small.
template <class Fill>
[[gnu::noinline]] LabelRep* labels_for(std::optional<std::string_view> role,
                                       std::optional<std::string_view> text, bool packable,
                                       const PackedLabels& packed, Fill&& fill) {
    const LabelKey key{role, text, label_hash(role, text)};
    if (LabelRep* pooled = intern(key, fill)) {
        if (packable) packed_table()->add(packed, pooled);
        return pooled;
    }
    return new_rep(key, fill).release();
}
}  // namespace

detail::CellLabels::CellLabels(std::optional<std::string>&& role,
                               std::optional<std::string>&& text) {
    if (!role && !text) return;
    const std::string_view role_view = role ? std::string_view(*role) : std::string_view();
    const std::string_view text_view = text ? std::string_view(*text) : std::string_view();
    PackedLabels packed;
    const bool packable =
        pack_labels(role_view, text_view, (role ? 1u : 0u) | (text ? 2u : 0u), packed);
    if (packable) {
        if (LabelRep* found = packed_table()->find(packed)) {
            rep_ = pooled_handle(found);
            return;
        }
    }
    rep_ = handle_of(labels_for(view_of(role), view_of(text), packable, packed, [&](Rep& rep) {
        rep.role = std::move(role);
        rep.text = std::move(text);
    }));
}

namespace {
// A pair given as views that the packed table does not hold yet (or that is
// too long to be packed): rare, so kept out of the lookup made for every
// cell, and packed again here rather than handed over from it.
[[gnu::noinline]] LabelRep* labels_of_views(std::string_view role, std::string_view text) {
    PackedLabels packed;
    const bool packable = pack_labels(role, text, 3u, packed);
    return labels_for(role, text, packable, packed, [&](LabelRep& rep) {
        rep.role = std::string(role);
        rep.text = std::string(text);
    });
}
}  // namespace

detail::CellLabels::CellLabels(std::string_view role, std::string_view text) {
    PackedLabels packed;
    if (pack_labels(role, text, 3u, packed)) [[likely]] {
        if (LabelRep* found = packed_table()->find(packed)) [[likely]] {
            rep_ = pooled_handle(found);
            return;
        }
    }
    rep_ = handle_of(labels_of_views(role, text));
}

namespace {
[[gnu::noinline]] LabelRep* labels_of_text(std::string_view text) {
    PackedLabels packed;
    const bool packable = pack_labels(std::string_view(), text, 2u, packed);
    return labels_for(std::nullopt, text, packable, packed,
                      [&](LabelRep& rep) { rep.text = std::string(text); });
}
}  // namespace

namespace {
// The pooled entries of short texts without a role that a thread met last,
// under the text packed into one word and its length: a syllable's or a
// mark's cells repeat a few texts, found here with one compare.
struct RecentText {
    std::uint64_t word = 0;
    std::uint64_t size = ~std::uint64_t{0};  // matches no text until filled
    LabelRep* rep = nullptr;
};
constexpr unsigned recent_text_bits = 8;
KELVARA_THREAD_CACHE std::array<RecentText, std::size_t{1} << recent_text_bits> recent_texts{};
}  // namespace

detail::CellLabels::CellLabels(std::string_view text) {
    if (text.size() <= PACKED_TEXT_MAX) [[likely]] {
        const std::uint64_t word = packed_bytes(text.data(), text.size());
        const std::uint64_t h = (word ^ text.size()) * 0x9E3779B97F4A7C15ULL;
        RecentText* const recent = &recent_texts[h >> (64 - recent_text_bits)];
        if (recent->size == text.size() && recent->word == word) [[likely]] {
            rep_ = pooled_handle(recent->rep);
            return;
        }
        PackedLabels packed;
        pack_labels(std::string_view(), text, 2u, packed);
        if (LabelRep* found = packed_table()->find(packed)) [[likely]] {
            *recent = {word, text.size(), found};
            rep_ = pooled_handle(found);
            return;
        }
    }
    rep_ = handle_of(labels_of_text(text));
}

detail::CellLabels::CellLabels(std::optional<std::string>&& role, std::optional<std::string>&& text,
                               Span span) {
    const LabelKey key{view_of(role), view_of(text), label_hash(view_of(role), view_of(text))};
    auto rep = new_rep(key, [&](Rep& made) {
        made.role = std::move(role);
        made.text = std::move(text);
    });
    rep->span = span;
    rep_ = handle_of(rep.release());
}

std::size_t detail::cell_label_pool_size() {
    return label_pool().size.load(std::memory_order_acquire);
}

// ---------------------------------------------------------------------------
// BrailleCell

void detail::refuse_dots(const core::DotCheck& check, const std::vector<std::string>& printed) {
    if (check.first_out_of_range) {
        throw ValueError("invalid dot " + printed.at(*check.first_out_of_range) + "; must be 1..8");
    }
    throw ValueError("duplicate dots in " + core::join_tuple(printed));
}

BrailleCell::BrailleCell(Trusted, std::uint8_t mask, std::optional<std::string> role,
                         std::optional<Span> source_span, std::optional<std::string> source_text)
    : length_and_mask_(mask) {
    // A role of the set is kept as its number, and only a text outside it
    // goes with the labels.
    if (role) {
        const CellRole id = cell_role_of(*role);
        length_and_mask_ |= role_bits(id);
        if (id != CellRole::custom) role.reset();
    }
    if (!source_span) {
        labels_ = detail::CellLabels(std::move(role), std::move(source_text));
    } else if (source_span->start() < SPAN_IN_LABELS &&
               source_span->length() <= MAX_INLINE_LENGTH) {
        labels_ = detail::CellLabels(std::move(role), std::move(source_text));
        span_start_ = static_cast<std::uint32_t>(source_span->start());
        length_and_mask_ |= static_cast<std::uint32_t>(source_span->length()) << LENGTH_SHIFT;
    } else {
        labels_ = detail::CellLabels(std::move(role), std::move(source_text), *source_span);
        span_start_ = SPAN_IN_LABELS;
    }
}

BrailleCell braille_cell_from_values(const Json& dots, std::optional<std::string> role,
                                     std::optional<Span> source_span,
                                     std::optional<std::string> source_text) {
    return BrailleCell::from_mask(mask_of_values(dots), std::move(role), source_span,
                                  std::move(source_text));
}

BrailleCell BrailleCell::from_mask(std::uint8_t mask, std::optional<std::string> role,
                                   std::optional<Span> source_span,
                                   std::optional<std::string> source_text) {
    return BrailleCell(Trusted{}, mask, std::move(role), source_span, std::move(source_text));
}

namespace {
// A span too long or too far in for a cell's own fields: the cell gets an
// entry of its own. Out of line, so that the common case stays small.
[[gnu::noinline]] BrailleCell labelled_with_own_span(std::uint8_t mask,
                                                     std::optional<std::string> role,
                                                     Span source_span,
                                                     std::string_view source_text) {
    return BrailleCell::from_mask(mask, std::move(role), source_span, std::string(source_text));
}
}  // namespace

BrailleCell BrailleCell::labelled(std::uint8_t mask, std::string_view role,
                                  std::optional<Span> source_span, std::string_view source_text) {
    const CellRole id = cell_role_of(role);
    if (id != CellRole::custom) return labelled(mask, id, source_span, source_text);
    const std::uint32_t fields = role_bits(id) | mask;
    if (!source_span) return BrailleCell(detail::CellLabels(role, source_text), NO_SPAN, fields);
    const std::int64_t start = source_span->start();
    const std::int64_t length = source_span->length();
    if (!(start < SPAN_IN_LABELS && length <= MAX_INLINE_LENGTH)) [[unlikely]] {
        return labelled_with_own_span(mask, std::string(role), *source_span, source_text);
    }
    // Built from its stored fields: the general constructor's optional
    // strings cost more than the rest of a cell.
    return BrailleCell(detail::CellLabels(role, source_text), static_cast<std::uint32_t>(start),
                       static_cast<std::uint32_t>(length) << LENGTH_SHIFT | fields);
}

BrailleCell BrailleCell::labelled(std::uint8_t mask, CellRole role, std::optional<Span> source_span,
                                  std::string_view source_text) {
    const std::uint32_t fields = role_bits(role) | mask;
    if (!source_span) return BrailleCell(detail::CellLabels(source_text), NO_SPAN, fields);
    const std::int64_t start = source_span->start();
    const std::int64_t length = source_span->length();
    if (!(start < SPAN_IN_LABELS && length <= MAX_INLINE_LENGTH)) [[unlikely]] {
        std::optional<std::string> text;
        if (role != CellRole::none) text = std::string(cell_role_name(role));
        return labelled_with_own_span(mask, std::move(text), *source_span, source_text);
    }
    return BrailleCell(detail::CellLabels(source_text), static_cast<std::uint32_t>(start),
                       static_cast<std::uint32_t>(length) << LENGTH_SHIFT | fields);
}

BrailleCell BrailleCell::with_mask(std::uint8_t mask) const {
    if (labels_.owns_span()) return from_mask(mask, role(), source_span(), source_text());
    BrailleCell cell = *this;
    cell.length_and_mask_ = (length_and_mask_ & ~std::uint32_t{0xFF}) | mask;
    return cell;
}

BrailleCell BrailleCell::with_role_and_mask(CellRole role, std::uint8_t mask) const {
    // A role outside the set lives in the labels, and so does a span that
    // the cell's fields cannot hold: such a cell gets labels of its own.
    if (labels_.owns_span() || role_id() == CellRole::custom) [[unlikely]] {
        return from_mask(mask, detail::known_role_text(role), source_span(), source_text());
    }
    BrailleCell cell = *this;
    cell.length_and_mask_ =
        (length_and_mask_ & ~std::uint32_t{0xFFFF}) | role_bits(role) | std::uint32_t{mask};
    return cell;
}

BrailleCell BrailleCell::with_span_rebuilt(std::int64_t offset) const {
    const Span span = *source_span();
    return from_mask(dot_mask(), role(), Span(span.start() + offset, span.end() + offset),
                     source_text());
}

BrailleCell BrailleCell::rebuilt_with_span(const std::optional<Span>& span) const {
    return from_mask(dot_mask(), role(), span, source_text());
}

template <bool EverySpanned>
class BrailleCell::MovedCopies {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = BrailleCell;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = BrailleCell;

    MovedCopies() noexcept = default;
    MovedCopies(const BrailleCell* at, std::uint32_t shift) noexcept : at_(at), shift_(shift) {}
    BrailleCell operator*() const noexcept {
        if constexpr (EverySpanned) {
            return BrailleCell(detail::CellLabels::uncounted(at_->labels_),
                               at_->span_start_ + shift_, at_->length_and_mask_);
        } else {
            return BrailleCell(*at_, shift_, Uncounted{});
        }
    }
    MovedCopies& operator++() noexcept {
        ++at_;
        return *this;
    }
    MovedCopies operator++(int) noexcept {
        MovedCopies before = *this;
        ++at_;
        return before;
    }
    difference_type operator-(const MovedCopies& other) const noexcept { return at_ - other.at_; }
    bool operator==(const MovedCopies& other) const noexcept { return at_ == other.at_; }

  private:
    const BrailleCell* at_ = nullptr;
    std::uint32_t shift_ = 0;
};

void BrailleCell::append_moved(std::vector<BrailleCell>& out, std::span<const BrailleCell> cells,
                               std::int64_t offset, const CopyPlan& plan) {
    if (!plan.writes_fields(offset)) [[unlikely]] {
        append_moved(out, cells, offset);
        return;
    }
    const std::size_t wanted = out.size() + cells.size();
    if (wanted > out.capacity()) out.reserve(std::max(wanted, 2 * out.capacity()));
    // Every moved span is in range, so the addition modulo 2^32 is the move
    // itself.
    const auto shift = static_cast<std::uint32_t>(offset);
    const BrailleCell* const first = cells.data();
    const BrailleCell* const last = first + cells.size();
    // The copies as a range of known length, so that the vector checks its
    // room once for the word rather than once for each cell; where every
    // cell has a span, no cell is tested for one.
    if (plan.every_cell_spanned()) {
        out.insert(out.end(), MovedCopies<true>(first, shift), MovedCopies<true>(last, shift));
    } else {
        out.insert(out.end(), MovedCopies<false>(first, shift), MovedCopies<false>(last, shift));
    }
}

std::vector<int> BrailleCell::dots() const {
    std::vector<int> out;
    for (int dot = core::MIN_DOT; dot <= core::MAX_DOT; ++dot) {
        if (dot_mask() & core::dot_bit(dot)) out.push_back(dot);
    }
    return out;
}

Json to_dict(const BrailleCell& cell) {
    Json out = Json::object();
    Json dots = Json::array();
    for (int dot = core::MIN_DOT; dot <= core::MAX_DOT; ++dot) {
        if (cell.dot_mask() & core::dot_bit(dot)) dots.push_back(dot);
    }
    out["dots"] = std::move(dots);
    if (cell.role()) out["role"] = *cell.role();
    if (const std::optional<Span> span = cell.source_span())
        out["source_span"] = core::span_to_json(*span);
    if (cell.source_text()) out["source_text"] = *cell.source_text();
    return out;
}

BrailleCell braille_cell_from_dict(const Json& payload) {
    serde::require_payload_object(payload, cell_what);
    const Json& dots = serde::payload_list(payload, "dots", cell_what);
    std::optional<Span> span;
    if (const Json& raw_span = entry_or_null(payload, "source_span"); !raw_span.is_null()) {
        span = core::span_from_tuple(raw_span);
    }
    const std::uint8_t mask = mask_of_values(dots);
    const Json& role = entry_or_null(payload, "role");
    const Json& text = entry_or_null(payload, "source_text");
    serde::check_wire_value(cell_wire_types(), "role", role, cell_what);
    serde::check_wire_value(cell_wire_types(), "source_text", text, cell_what);
    return BrailleCell::from_mask(mask, optional_string(role), span, optional_string(text));
}

// ---------------------------------------------------------------------------
// Control cells

const BrailleCell BLANK_CELL = BrailleCell::from_mask(0, std::string("space"));
const BrailleCell LINE_BREAK_CELL = BrailleCell::from_mask(0, std::string("line_break"));
const BrailleCell HANG_OPEN_CELL = BrailleCell::from_mask(0, std::string("hang_open"));
const BrailleCell HANG_CLOSE_CELL = BrailleCell::from_mask(0, std::string("hang_close"));
const BrailleCell CASES_OPEN_CELL = BrailleCell::from_mask(0, std::string("cases_open"));
const BrailleCell CASES_CLOSE_CELL = BrailleCell::from_mask(0, std::string("cases_close"));

const std::set<std::string, std::less<>> SENTINEL_ROLES{"hang_open",
                                                        "hang_close",
                                                        "cases_open",
                                                        "cases_close",
                                                        "cases_palette",
                                                        std::string(MUSIC_LAYOUT_TITLE),
                                                        std::string(MUSIC_LAYOUT_COMPOSER),
                                                        std::string(MUSIC_LAYOUT_PART_NAME),
                                                        std::string(MUSIC_LAYOUT_PART_ABBREVIATION),
                                                        std::string(MUSIC_LAYOUT_MEASURE_NUMBER),
                                                        std::string(MUSIC_LAYOUT_OCTAVE),
                                                        std::string(MUSIC_LAYOUT_HYPHEN),
                                                        std::string(MUSIC_LAYOUT_HAND_SIGN),
                                                        std::string(MUSIC_LAYOUT_MEASURE_REST),
                                                        std::string(MUSIC_LAYOUT_REST_MEASURE_SEP),
                                                        std::string(MUSIC_LAYOUT_REST_PREFIX)};

BrailleCell blank_cell(std::optional<Span> source_span) {
    return control_cell(CellRole::space, source_span);
}
BrailleCell line_break_cell(std::optional<Span> source_span) {
    return control_cell(CellRole::line_break, source_span);
}
BrailleCell hang_open_cell(std::optional<Span> source_span) {
    return control_cell(CellRole::hang_open, source_span);
}
BrailleCell hang_close_cell(std::optional<Span> source_span) {
    return control_cell(CellRole::hang_close, source_span);
}
BrailleCell cases_open_cell(std::optional<Span> source_span) {
    return control_cell(CellRole::cases_open, source_span);
}
BrailleCell cases_close_cell(std::optional<Span> source_span) {
    return control_cell(CellRole::cases_close, source_span);
}
BrailleCell cases_palette_cell(std::initializer_list<std::int64_t> dots,
                               std::optional<Span> source_span) {
    return BrailleCell(dots, std::string("cases_palette"), source_span, std::string());
}

// ---------------------------------------------------------------------------
// BrailleSequence

void BrailleSequence::extend(const std::vector<BrailleCell>& other) {
    // Indexing after the reserve keeps a self-extension well defined: the
    // cells present when the call starts are appended once.
    const std::size_t count = other.size();
    cells.reserve(cells.size() + count);
    for (std::size_t i = 0; i < count; ++i) cells.push_back(other[i]);
}

void BrailleSequence::extend(const BrailleSequence& other) { extend(other.cells); }

Json to_dict(const BrailleSequence& sequence) {
    Json out = Json::object();
    out["type"] = "braille_sequence";
    out["cells"] = cells_to_json(sequence.cells);
    return out;
}

BrailleSequence braille_sequence_from_dict(const Json& payload) {
    serde::require_payload_type(payload, "braille_sequence", sequence_what);
    return BrailleSequence{cells_from(payload, sequence_what)};
}

// ---------------------------------------------------------------------------
// BrailleBlock

Json to_dict(const BrailleBlock& block) {
    Json out = Json::object();
    out["type"] = "braille_block";
    out["block_type"] = block.block_type;
    out["cells"] = cells_to_json(block.cells);
    if (block.id) out["id"] = *block.id;
    if (block.heading_level) out["heading_level"] = *block.heading_level;
    if (block.align) out["align"] = *block.align;
    if (block.quote_depth) out["quote_depth"] = *block.quote_depth;
    return out;
}

BrailleBlock braille_block_from_dict(const Json& payload) {
    serde::require_payload_type(payload, "braille_block", block_what);
    static const Json paragraph = "paragraph";
    const auto type_it = payload.find("block_type");
    const Json& block_type = type_it == payload.end() ? paragraph : *type_it;
    std::vector<BrailleCell> cells = cells_from(payload, block_what);
    const Json& id = entry_or_null(payload, "id");
    const Json& heading_level = entry_or_null(payload, "heading_level");
    const Json& align = entry_or_null(payload, "align");
    const Json& quote_depth = entry_or_null(payload, "quote_depth");

    const serde::WireTypes& types = block_wire_types();
    serde::check_wire_value(types, "block_type", block_type, block_what);
    serde::check_wire_value(types, "id", id, block_what);
    serde::check_wire_value(types, "heading_level", heading_level, block_what);
    serde::check_wire_value(types, "align", align, block_what);
    serde::check_wire_value(types, "quote_depth", quote_depth, block_what);

    // The wire check left an integer or null; an integer beyond what the
    // field can hold cannot be kept as given.
    const auto whole_number = [](const Json& value,
                                 std::string_view field) -> std::optional<std::int64_t> {
        if (value.is_null()) return std::nullopt;
        const std::optional<std::int64_t> number = core::json_int64(value);
        if (!number) {
            throw ValueError("braille block field '" + std::string(field) +
                             "' is out of range, got " + repr(value));
        }
        return number;
    };
    const std::optional<std::int64_t> level = whole_number(heading_level, "heading_level");
    const std::optional<std::int64_t> depth = whole_number(quote_depth, "quote_depth");
    return BrailleBlock{block_type.get<std::string>(), std::move(cells),
                        optional_string(id),           level,
                        optional_string(align),        depth};
}

// ---------------------------------------------------------------------------
// BrailleDocument

std::vector<BrailleCell> BrailleDocument::all_cells() const {
    std::size_t total = 0;
    for (const BrailleBlock& block : blocks) total += block.cells.size();
    std::vector<BrailleCell> out;
    out.reserve(total);
    for (const BrailleBlock& block : blocks) {
        out.insert(out.end(), block.cells.begin(), block.cells.end());
    }
    return out;
}

std::vector<CellPosition> BrailleDocument::validate_traceability() const {
    std::vector<CellPosition> missing;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const auto& cells = blocks[b].cells;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (!cells[c].source_span()) missing.emplace_back(b, c);
        }
    }
    return missing;
}

Json to_dict(const BrailleDocument& document) {
    Json out = Json::object();
    out["type"] = "braille_document";
    const Json& fields = document.metadata.get();
    if (!fields.is_object()) {
        // The reader refuses anything but an object here, so writing it would
        // produce a payload that does not load back.
        throw ValueError("braille document metadata must be an object, got " +
                         core::kind_name(fields));
    }
    out["metadata"] = fields;
    Json written = Json::array();
    for (const BrailleBlock& block : document.blocks) written.push_back(to_dict(block));
    out["blocks"] = std::move(written);
    return out;
}

BrailleDocument braille_document_from_dict(const Json& payload) {
    serde::require_payload_type(payload, "braille_document", document_what);
    Json metadata = serde::payload_mapping(payload, "metadata", document_what);
    const Json& entries = serde::payload_list(payload, "blocks", document_what);
    std::vector<BrailleBlock> blocks;
    blocks.reserve(entries.size());
    for (const Json& entry : entries) blocks.push_back(braille_block_from_dict(entry));
    return BrailleDocument{std::move(metadata), std::move(blocks)};
}

bool operator==(const BrailleDocument& a, const BrailleDocument& b) {
    return a.blocks == b.blocks &&
           nlohmann::json(a.metadata.get()) == nlohmann::json(b.metadata.get());
}

}  // namespace kelvara::ir

std::size_t std::hash<kelvara::ir::BrailleCell>::operator()(
    const kelvara::ir::BrailleCell& cell) const noexcept {
    std::size_t h = cell.dot_mask();
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(cell.role() ? std::hash<std::string>()(*cell.role()) : 0x1);
    mix(cell.source_span() ? std::hash<kelvara::core::Span>()(*cell.source_span()) : 0x2);
    mix(cell.source_text() ? std::hash<std::string>()(*cell.source_text()) : 0x3);
    return h;
}
