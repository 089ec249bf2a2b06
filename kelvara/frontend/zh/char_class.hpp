#pragma once
// A class of characters asked about the characters of every word of a run:
// one bit for each character below U+10000 (a flat table of 8 KiB), the
// characters beyond kept sorted. The joining rules and the rule language
// both read their character classes through it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvara::frontend::zh {

class CharClass {
  public:
    CharClass() = default;
    explicit CharClass(std::u32string_view chars);

    // The classes made while one table is read, one for each set of
    // characters: a table names the same class many times over (the rules
    // and the indexes built from them), and each would otherwise take a
    // table of its own. The classes it gives share their tables, which
    // nothing changes once made.
    class Pool;

    // Inline for the characters below U+10000, as nearly all are: one load
    // of the table, which is never absent, without a call.
    [[gnu::always_inline]] bool contains(char32_t c) const noexcept {
        if (c < 0x10000) [[likely]]
            return (bits_[c >> 6] >> (c & 63u) & 1u) != 0;
        return contains_wide(c);
    }

  private:
    static constexpr std::size_t WORDS = 0x10000 / 64;
    static constexpr std::array<std::uint64_t, WORDS> NONE{};
    bool contains_wide(char32_t c) const noexcept;

    // The table in use: NONE when no character is below U+10000, else the
    // one `own_` holds, shared by copies.
    const std::uint64_t* bits_ = NONE.data();
    std::shared_ptr<const std::array<std::uint64_t, WORDS>> own_;
    std::u32string wide_;
};

class CharClass::Pool {
  public:
    Pool();
    CharClass of(std::u32string_view chars);
    // The classes made, and how many tables they hold among them.
    std::size_t size() const noexcept { return made_.size(); }
    std::size_t tables() const noexcept;

  private:
    // The table being made, kept clear between calls but for the words
    // `touched_` names, so that a class already made costs no table.
    std::unique_ptr<std::array<std::uint64_t, CharClass::WORDS>> scratch_;
    std::vector<std::uint16_t> touched_;
    // By a hash of their characters.
    std::unordered_multimap<std::uint64_t, CharClass> made_;
};

}  // namespace kelvara::frontend::zh
