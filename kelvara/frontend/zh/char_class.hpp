#pragma once
// A class of characters asked about the characters of every word of a run:
// one bit for each character below U+10000, in words of 64 bits held only
// from the first to the last word the class has a character in (a class of
// hanzi takes about 2.5 KiB, not 8), the characters beyond kept sorted. The joining rules and
// the rule language both read their character classes through it.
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

    // Inline for the characters below U+10000, as nearly all are: a
    // compare with the held words and one load, without a call.
    [[gnu::always_inline]] bool contains(char32_t c) const noexcept {
        if (c < 0x10000) [[likely]] {
            const std::uint32_t at = (c >> 6) - first_word_;
            return at < word_count_ && (bits_[at] >> (c & 63u) & 1u) != 0;
        }
        return contains_wide(c);
    }

  private:
    static constexpr std::size_t WORDS = 0x10000 / 64;
    bool contains_wide(char32_t c) const noexcept;

    // The words held, from word `first_word_` of the whole table on (none
    // when no character is below U+10000), in memory `own_` keeps, which
    // copies share and a pool's classes share among them.
    const std::uint64_t* bits_ = nullptr;
    std::uint32_t first_word_ = 0;
    std::uint32_t word_count_ = 0;
    std::shared_ptr<const std::uint64_t[]> own_;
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
    // The memory the words of new classes are placed in, one after another:
    // a table reads a hundred classes or more, and memory of its own for
    // each would be pages the system must first fault in.
    std::shared_ptr<std::uint64_t[]> block_;
    std::size_t block_used_ = 0;
    std::size_t block_size_ = 0;
};

}  // namespace kelvara::frontend::zh
