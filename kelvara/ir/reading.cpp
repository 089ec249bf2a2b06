#include "kelvara/ir/reading.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <vector>

#include "kelvara/core/insert_only_table.hpp"
#include "kelvara/ir/reading_sharing.hpp"

namespace kelvara::ir {

namespace {

// Distinct texts the shared table takes; a text arriving once it is full is
// held by its reading alone. The readings of a 20 MiB text of random hanzi
// about fill it; a text in a real language has far fewer.
constexpr std::size_t SHARED_CAPACITY = Reading::shared_capacity;

// Insert-only (core/insert_only_table.hpp): readers probe without a lock,
// and the loser of a race for one text drops its copy and takes the
// winner's. Never destroyed: readings may outlive every static object.
class SharedTexts {
  public:
    // The shared copy of the text, or null when the table is full.
    const std::string* find_or_add(std::string_view text, std::size_t hash) {
        const auto same = [text](const std::string& entry) {
            return std::string_view(entry) == text;
        };
        if (const std::string* found = table_.find(hash, same)) return found;
        if (!table_.reserve()) return nullptr;
        std::string* made = new (place()) std::string(text);
        const std::string* placed = table_.publish(hash, made, same);
        // Another thread published this text first; its place in the chunk
        // stays unused.
        if (placed != made) made->~basic_string();
        return placed;
    }

    std::size_t size() const noexcept { return table_.size(); }
    bool ready() const noexcept { return table_.ready(); }

  private:
    // Texts are placed in chunks of their own thread, so that each costs
    // its string and no allocation of its own; chunks are never freed, as
    // the texts in them never are.
    static constexpr std::size_t texts_per_chunk = 2048;

    static void* place() {
        struct Chunk {
            std::string* next = nullptr;
            std::string* end = nullptr;
        };
        thread_local Chunk chunk;
        if (chunk.next == chunk.end) {
            chunk.next =
                static_cast<std::string*>(::operator new(texts_per_chunk * sizeof(std::string)));
            chunk.end = chunk.next + texts_per_chunk;
            // Every chunk stays listed, so that one whose thread ended
            // before any of its texts was published is still held.
            const std::lock_guard<std::mutex> hold(chunks_lock());
            chunks().push_back(chunk.next);
        }
        return chunk.next++;
    }

    static std::mutex& chunks_lock() {
        static auto* const lock = new std::mutex;
        return *lock;
    }
    static std::vector<void*>& chunks() {
        static auto* const list = new std::vector<void*>;
        return *list;
    }

    core::InsertOnlyTable<std::string, SHARED_CAPACITY> table_;
};

SharedTexts& shared_texts() {
    static SharedTexts* const table = [] {
        auto* made = new SharedTexts;
        if (!made->ready()) throw std::bad_alloc();
        return made;
    }();
    return *table;
}

static_assert(alignof(std::string) > 2, "the owned and borrowed marks need two free low bits");

// The texts each thread met last, by hash: the common readings of a text
// come back every few words, and finding them here spares a probe of the
// large table. A short text is kept beside its pointer, so that a hit reads
// nothing beyond its own entry.
constexpr std::size_t RECENT_TEXTS = 1024;
struct RecentText {
    const std::string* text = nullptr;
    std::uint8_t size = 0;
    char head[23] = {};
};
static_assert(sizeof(RecentText) == 32);
struct RecentTexts {
    RecentText at[RECENT_TEXTS];
};
thread_local RecentTexts recent_texts{};

bool matches(const RecentText& recent, std::string_view text) noexcept {
    if (recent.text == nullptr) return false;
    if (text.size() <= sizeof(recent.head)) {
        return recent.size == text.size() &&
               std::memcmp(recent.head, text.data(), text.size()) == 0;
    }
    return std::string_view(*recent.text) == text;
}

const std::string* shared_text(std::string_view text) {
    const std::size_t hash = std::hash<std::string_view>{}(text);
    RecentText& recent = recent_texts.at[hash & (RECENT_TEXTS - 1)];
    if (matches(recent, text)) return recent.text;
    const std::string* shared = shared_texts().find_or_add(text, hash);
    if (shared != nullptr) {
        recent.text = shared;
        recent.size = static_cast<std::uint8_t>(std::min(text.size(), sizeof(recent.head) + 1));
        std::memcpy(recent.head, text.data(), std::min(text.size(), sizeof(recent.head)));
    }
    return shared;
}

std::atomic<bool> sharing_on{false};

}  // namespace

void set_reading_sharing(bool enabled) noexcept {
    sharing_on.store(enabled, std::memory_order_relaxed);
}
bool reading_sharing() noexcept { return sharing_on.load(std::memory_order_relaxed); }

Reading::Reading(std::string_view text) {
    if (sharing_on.load(std::memory_order_relaxed)) {
        if (const std::string* shared = shared_text(text)) {
            bits_ = reinterpret_cast<std::uintptr_t>(shared);
            return;
        }
    }
    bits_ = reinterpret_cast<std::uintptr_t>(new std::string(text)) | owned_bit;
}

Reading::Reading(const std::optional<std::string>& text) {
    if (text) *this = Reading(std::string_view(*text));
}

Reading::Reading(std::optional<std::string>&& text) {
    if (!text) return;
    if (sharing_on.load(std::memory_order_relaxed)) {
        *this = Reading(std::string_view(*text));
        return;
    }
    bits_ = reinterpret_cast<std::uintptr_t>(new std::string(std::move(*text))) | owned_bit;
}

Reading::Reading(const std::optional<std::string_view>& text) {
    if (text) *this = Reading(*text);
}

Reading::Reading(const Reading& other) : bits_(other.bits_) {
    if ((bits_ & owned_bit) != 0) {
        bits_ = reinterpret_cast<std::uintptr_t>(new std::string(*other.text())) | owned_bit;
    } else if ((bits_ & borrowed_bit) != 0) {
        // The copy may outlive the borrowed text's holder.
        bits_ = 0;
        *this = Reading(std::string_view(*other.text()));
    }
}

Reading& Reading::operator=(const Reading& other) {
    if (this != &other) *this = Reading(other);
    return *this;
}

Reading& Reading::operator=(Reading&& other) noexcept {
    if (this != &other) {
        release();
        bits_ = other.bits_;
        other.bits_ = 0;
    }
    return *this;
}

void Reading::release() noexcept {
    if ((bits_ & owned_bit) != 0) delete text();
    bits_ = 0;
}

void Reading::reset() noexcept { release(); }

const std::string& Reading::value() const {
    if (!has_value()) throw std::bad_optional_access();
    return *text();
}

std::string Reading::value_or(std::string_view fallback) const {
    return has_value() ? *text() : std::string(fallback);
}

Reading::operator std::optional<std::string>() const {
    if (!has_value()) return std::nullopt;
    return *text();
}

std::optional<std::string_view> Reading::view() const noexcept {
    if (!has_value()) return std::nullopt;
    return std::string_view(*text());
}

bool operator==(const Reading& a, const Reading& b) noexcept {
    // Shared texts are unique, so equal addresses settle most comparisons.
    if (a.bits_ == b.bits_) return true;
    if (!a.has_value() || !b.has_value()) return false;
    return std::string_view(*a.text()) == std::string_view(*b.text());
}

bool operator==(const Reading& a, std::string_view b) noexcept {
    return a.has_value() && std::string_view(*a.text()) == b;
}

bool operator==(const Reading& a, const std::optional<std::string>& b) noexcept {
    if (!a.has_value() || !b) return a.has_value() == b.has_value();
    return std::string_view(*a.text()) == std::string_view(*b);
}

std::size_t Reading::shared_count() noexcept { return shared_texts().size(); }

}  // namespace kelvara::ir
