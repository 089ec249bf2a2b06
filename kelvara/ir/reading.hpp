#pragma once
// Reading: a word's phonetic annotation (pinyin, kana) in one pointer's room.
//
// Readings recur throughout a text: the common words of a long Chinese text
// come back thousands of times, and even a text of random hanzi has several
// words to each distinct syllable run. Each distinct text is therefore kept
// once, in a process-wide table that only grows and is never freed, and
// every reading of that text points there; copying such a reading copies the
// pointer and nothing else. The table is bounded: once it is full, a new
// text is held by its reading alone (a copy of its own, freed with it), so
// memory never grows without limit in a long-running process.
//
// The table serves only while sharing is on (reading_sharing.hpp: a process
// that keeps its compiled blocks turns it on); otherwise every reading holds
// a copy of its own, or borrows a text that its maker keeps beside it (see
// borrowing), so that a run which drops each block allocates nothing per word.
//
// Reads behave as std::optional<std::string> does (absent or a text), and a
// reading converts to that type wherever one is asked for. Thread-safe: the
// table is read without a lock and filled with a compare-and-swap.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvara/api/export.hpp"

namespace kelvara::ir {

class KELVARA_API Reading {
  public:
    Reading() noexcept = default;
    Reading(std::nullopt_t) noexcept {}
    Reading(std::string_view text);
    Reading(const std::string& text) : Reading(std::string_view(text)) {}
    Reading(const char* text) : Reading(std::string_view(text)) {}
    Reading(const std::optional<std::string>& text);
    // The same, taking the text over where the reading keeps one of its own.
    Reading(std::optional<std::string>&& text);
    Reading(const std::optional<std::string_view>& text);

    Reading(const Reading& other);
    Reading(Reading&& other) noexcept : bits_(other.bits_) { other.bits_ = 0; }
    Reading& operator=(const Reading& other);
    Reading& operator=(Reading&& other) noexcept;
    // Only a text of the reading's own is freed; the others (shared,
    // borrowed, absent) are settled here without a call.
    ~Reading() {
        if ((bits_ & owned_bit) != 0) release();
    }

    bool has_value() const noexcept { return bits_ != 0; }
    explicit operator bool() const noexcept { return bits_ != 0; }

    // The text; the reading must be present.
    const std::string& operator*() const noexcept { return *text(); }
    const std::string* operator->() const noexcept { return text(); }
    // The text; std::bad_optional_access when absent.
    const std::string& value() const;
    std::string value_or(std::string_view fallback) const;

    void reset() noexcept;

    // A reading of `text` that neither copies nor owns it: `text` must outlive
    // the reading and whatever it is moved into. A copy of such a reading takes
    // its text as a new reading would, so only the borrowed one depends on the
    // holder (an array of words that keeps their texts beside them).
    static Reading borrowing(const std::string& text) noexcept {
        Reading made;
        made.bits_ = reinterpret_cast<std::uintptr_t>(&text) | borrowed_bit;
        return made;
    }

    // The reading as the optional text it stands for.
    operator std::optional<std::string>() const;
    std::optional<std::string_view> view() const noexcept;

    friend KELVARA_API bool operator==(const Reading& a, const Reading& b) noexcept;
    friend bool operator==(const Reading& a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend KELVARA_API bool operator==(const Reading& a, std::string_view b) noexcept;
    friend bool operator==(const Reading& a, const std::string& b) noexcept {
        return a == std::string_view(b);
    }
    friend bool operator==(const Reading& a, const char* b) noexcept {
        return a == std::string_view(b);
    }
    friend KELVARA_API bool operator==(const Reading& a,
                                       const std::optional<std::string>& b) noexcept;

    // How many distinct texts the shared table holds, and at most takes.
    static std::size_t shared_count() noexcept;
    static constexpr std::size_t shared_capacity = std::size_t{1} << 19;

  private:
    // The low bit marks a text of the reading's own, the next a borrowed one;
    // the rest is the text's address (strings are at least pointer-aligned).
    static constexpr std::uintptr_t owned_bit = 1;
    static constexpr std::uintptr_t borrowed_bit = 2;
    static constexpr std::uintptr_t mark_bits = owned_bit | borrowed_bit;

    const std::string* text() const noexcept {
        return reinterpret_cast<const std::string*>(bits_ & ~mark_bits);
    }
    void release() noexcept;

    std::uintptr_t bits_ = 0;
};

}  // namespace kelvara::ir
