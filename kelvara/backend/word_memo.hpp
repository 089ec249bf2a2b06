#pragma once
// A thread's memo of the cells of words met before, for the backends that
// write a word's cells from its text, a short key and the profile alone (a
// Chinese word and its reading, a Latin word and the sign state it meets):
// a word's cells are kept with the spans of its characters laid from 0, and
// a later occurrence copies them moved to its own span. Not thread-safe: one
// memo a thread and profile.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/ir/braille.hpp"

namespace kelvara::backend {

namespace word_memo {

// Eight bytes at a time: the key is a few dozen bytes, looked up for
// every word of a text (and always inlined: a call per word cost more than
// the hash). The tail is read in reads of fixed size (a text
// and its size tell its bytes apart), so that no copy of a length known
// only at run time (a call of memcpy) is made per word.
[[gnu::always_inline]] inline std::uint64_t mix(std::uint64_t h, std::string_view text) noexcept {
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15ULL;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, 8);
        h = (h ^ word) * k;
        h ^= h >> 29;
    }
    std::uint64_t rest = 0;
    if (i < text.size()) {
        const char* const data = text.data();
        const std::size_t size = text.size();
        if (size >= 8) {
            std::memcpy(&rest, data + size - 8, 8);
        } else if (size >= 4) {
            // Two four-byte reads that meet or overlap cover the text.
            std::uint32_t low = 0;
            std::uint32_t high = 0;
            std::memcpy(&low, data, 4);
            std::memcpy(&high, data + size - 4, 4);
            rest = low | (static_cast<std::uint64_t>(high) << 32);
        } else {
            rest = static_cast<unsigned char>(data[0]) |
                   (static_cast<std::uint64_t>(static_cast<unsigned char>(data[size / 2])) << 8) |
                   (static_cast<std::uint64_t>(static_cast<unsigned char>(data[size - 1])) << 16);
        }
    }
    h = (h ^ rest ^ (static_cast<std::uint64_t>(text.size()) << 56)) * k;
    return h ^ (h >> 32);
}

// The surface alone: a surface nearly always comes with one reading (or
// state), so hashing that too would cost a second pass per word for almost
// no spread. The few readings of one surface share its probe chain, and
// the memos compare the readings too.
[[gnu::always_inline]] inline std::uint32_t hash_of(std::string_view surface) noexcept {
    return static_cast<std::uint32_t>(mix(0xCBF29CE484222325ULL, surface));
}

// Whether the `size` bytes at `a` and `b` are the same, read as mix reads
// them: a key is a few dozen bytes, and a comparison through the library
// (a call, then a call of memcmp) cost more than the rest of a lookup.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b,
                                              std::size_t size) noexcept {
    const auto eight = [](const char* at) {
        std::uint64_t word = 0;
        std::memcpy(&word, at, 8);
        return word;
    };
    if (size >= 8) {
        for (std::size_t i = 0; i + 8 < size; i += 8) {
            if (eight(a + i) != eight(b + i)) return false;
        }
        // The last eight bytes, overlapping those compared before.
        return eight(a + size - 8) == eight(b + size - 8);
    }
    if (size >= 4) {
        std::uint32_t a_low = 0;
        std::uint32_t b_low = 0;
        std::uint32_t a_high = 0;
        std::uint32_t b_high = 0;
        std::memcpy(&a_low, a, 4);
        std::memcpy(&b_low, b, 4);
        std::memcpy(&a_high, a + size - 4, 4);
        std::memcpy(&b_high, b + size - 4, 4);
        return a_low == b_low && a_high == b_high;
    }
    // Bytes 0, size / 2 and size - 1 are every byte of a text of one to three.
    return size == 0 || (a[0] == b[0] && a[size / 2] == b[size / 2] && a[size - 1] == b[size - 1]);
}

// The longest word (in bytes, and in cells) that a memo keeps.
constexpr std::size_t WORD_MEMO_MAX_BYTES = 48;
constexpr std::size_t WORD_MEMO_MAX_CELLS = 64;

inline bool keepable(std::string_view surface, std::string_view reading) noexcept {
    return surface.size() <= WORD_MEMO_MAX_BYTES && reading.size() <= 2 * WORD_MEMO_MAX_BYTES;
}

}  // namespace word_memo

// A word's cells follow from its surface, its reading (for a Latin word:
// the sign state it meets) and the profile alone (its span only moves them), and a long text
// repeats its words: the cells of a word that wrote no warning are kept, with the spans of its
// characters laid from 0, and a later occurrence copies them moved to its own span instead of
// reading the syllables and building each cell again. All cells are held in
// one array; the memo is emptied whole once it holds WORD_MEMO_LIMIT words.
class WordMemo {
  public:
    // A kept word's cells and how they may be copied.
    struct Found {
        std::span<const ir::BrailleCell> cells;
        ir::BrailleCell::CopyPlan plan{{}};
    };

    // The kept cells of the word, or empty cells (a word written with no
    // cell at all is not kept). A word too long to be kept is not tested
    // for that here: no slot holds its sizes, which are compared in full.
    // Always inlined: it is asked for every word of a text, and its call
    // cost more than the probe.
    [[gnu::always_inline]] Found find(std::string_view surface, std::string_view reading) const {
        if (slots_.empty()) return {};
        const std::size_t mask = slots_.size() - 1;
        const std::uint32_t hash = word_memo::hash_of(surface);
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (slot.cell_count == 0) return {};
            if (slot.hash == hash && holds(slot, surface, reading))
                return {std::span<const ir::BrailleCell>(cells_).subspan(slot.cells_at,
                                                                         slot.cell_count),
                        slot.plan};
        }
    }

    // Keeps `cells`, written for the word at `start`; the word is not kept yet.
    void keep(std::string_view surface, std::string_view reading,
              std::span<const ir::BrailleCell> cells, std::int64_t start) {
        if (cells.empty() || cells.size() > word_memo::WORD_MEMO_MAX_CELLS ||
            !word_memo::keepable(surface, reading))
            return;
        if (slots_.empty()) slots_.resize(FIRST_SLOT_COUNT);
        if (words_ >= WORD_MEMO_LIMIT) {
            clear();
        } else if (2 * (words_ + 1) > slots_.size()) {
            grow();
        }
        const std::size_t mask = slots_.size() - 1;
        const std::uint32_t hash = word_memo::hash_of(surface);
        std::size_t at = hash & mask;
        while (slots_[at].cell_count != 0) at = (at + 1) & mask;
        const std::size_t cells_at = cells_.size();
        ir::BrailleCell::append_moved(cells_, cells, -start);
        slots_[at] = Slot{.hash = hash,
                          .key_at = static_cast<std::uint32_t>(keys_.size()),
                          .surface_size = static_cast<std::uint8_t>(surface.size()),
                          .reading_size = static_cast<std::uint8_t>(reading.size()),
                          .cell_count = static_cast<std::uint16_t>(cells.size()),
                          .cells_at = static_cast<std::uint32_t>(cells_at),
                          .plan = ir::BrailleCell::CopyPlan(
                              std::span<const ir::BrailleCell>(cells_).subspan(cells_at))};
        keys_.append(surface);
        keys_.append(reading);
        ++words_;
    }

    void clear() {
        std::fill(slots_.begin(), slots_.end(), Slot{});
        keys_.clear();
        cells_.clear();
        words_ = 0;
    }

  private:
    // One kept word: where its key (surface, then reading) and its cells lie.
    // An empty slot has no cells.
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t key_at = 0;
        std::uint8_t surface_size = 0;
        std::uint8_t reading_size = 0;
        std::uint16_t cell_count = 0;
        std::uint32_t cells_at = 0;
        // How its cells, their spans laid from 0, may be copied.
        ir::BrailleCell::CopyPlan plan{{}};
    };

    // A long text brings thousands of words (a 300 kB slice of messages some
    // eight thousand with their readings, a megabyte some eleven thousand):
    // a memo emptied after fewer builds most of them again and again.
    static constexpr std::size_t WORD_MEMO_LIMIT = 16384;
    // Open addressing at most half full: a probe mostly ends at its first
    // slot. The slots grow, twice as many at a time, with the words kept, so
    // that a short text takes little room.
    static constexpr std::size_t SLOT_COUNT = 2 * WORD_MEMO_LIMIT;
    static constexpr std::size_t FIRST_SLOT_COUNT = 1024;
    static_assert(std::has_single_bit(FIRST_SLOT_COUNT) && FIRST_SLOT_COUNT <= SLOT_COUNT);
    // Twice the slots, each kept word moved to its place among them.
    void grow() {
        std::vector<Slot> grown(std::min(2 * slots_.size(), SLOT_COUNT));
        const std::size_t mask = grown.size() - 1;
        for (const Slot& slot : slots_) {
            if (slot.cell_count == 0) continue;
            std::size_t at = slot.hash & mask;
            while (grown[at].cell_count != 0) at = (at + 1) & mask;
            grown[at] = slot;
        }
        slots_ = std::move(grown);
    }
    bool holds(const Slot& slot, std::string_view surface, std::string_view reading) const {
        if (slot.surface_size != surface.size() || slot.reading_size != reading.size())
            return false;
        const char* const key = keys_.data() + slot.key_at;
        return word_memo::same_bytes(key, surface.data(), surface.size()) &&
               word_memo::same_bytes(key + surface.size(), reading.data(), reading.size());
    }

    std::vector<Slot> slots_;
    std::string keys_;
    std::vector<ir::BrailleCell> cells_;
    std::size_t words_ = 0;
};

// A thread's WordMemo for one profile at a time. A profile that no shared
// pointer owns cannot be told apart from a later one at the same address, so
// its words are not kept.
template <class Profile>
struct ProfileWords {
    const Profile* profile = nullptr;
    std::weak_ptr<const Profile> owner;
    WordMemo words;

    // Whether words can be kept for `of`. The memo is emptied when it held
    // another profile's words, and then `renewed` (when given) is set.
    bool hold(const Profile& of, bool* renewed = nullptr) {
        if (profile == &of && !owner.expired()) return true;
        std::weak_ptr<const Profile> owned = of.weak_from_this();
        if (owned.expired()) return false;
        profile = &of;
        owner = std::move(owned);
        words.clear();
        if (renewed != nullptr) *renewed = true;
        return true;
    }
};

}  // namespace kelvara::backend
