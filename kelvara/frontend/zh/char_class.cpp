#include "kelvara/frontend/zh/char_class.hpp"

#include <algorithm>

namespace kelvara::frontend::zh {

CharClass::CharClass(std::u32string_view chars) {
    std::uint32_t low = UINT32_MAX;
    std::uint32_t high = 0;
    for (const char32_t c : chars) {
        if (c < 0x10000) {
            low = std::min(low, static_cast<std::uint32_t>(c >> 6));
            high = std::max(high, static_cast<std::uint32_t>(c >> 6));
        } else {
            wide_.push_back(c);
        }
    }
    std::sort(wide_.begin(), wide_.end());
    if (low > high) return;
    const std::uint32_t count = high - low + 1;
    auto bits = std::make_shared<std::uint64_t[]>(count);
    for (const char32_t c : chars)
        if (c < 0x10000) bits[(c >> 6) - low] |= std::uint64_t{1} << (c & 63u);
    bits_ = bits.get();
    first_word_ = low;
    word_count_ = count;
    own_ = std::move(bits);
}

CharClass::Pool::Pool() : scratch_(std::make_unique<std::array<std::uint64_t, WORDS>>()) {}

CharClass CharClass::Pool::of(std::u32string_view chars) {
    std::array<std::uint64_t, WORDS>& bits = *scratch_;
    CharClass out;
    touched_.clear();
    std::uint32_t low = UINT32_MAX;
    std::uint32_t high = 0;
    for (const char32_t c : chars) {
        if (c < 0x10000) {
            std::uint64_t& word = bits[c >> 6];
            if (word == 0) {
                touched_.push_back(static_cast<std::uint16_t>(c >> 6));
                low = std::min(low, static_cast<std::uint32_t>(c >> 6));
                high = std::max(high, static_cast<std::uint32_t>(c >> 6));
            }
            word |= std::uint64_t{1} << (c & 63u);
        } else {
            out.wide_.push_back(c);
        }
    }
    std::sort(out.wide_.begin(), out.wide_.end());
    out.wide_.erase(std::unique(out.wide_.begin(), out.wide_.end()), out.wide_.end());
    // Summed, so that the order the characters came in does not count.
    std::uint64_t hash = out.wide_.size();
    for (const std::uint16_t at : touched_) {
        std::uint64_t h = (bits[at] ^ (std::uint64_t{at} << 48)) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
        hash += h * 0xBF58476D1CE4E5B9ull;
    }
    for (const char32_t c : out.wide_) hash += (std::uint64_t{c} + 1) * 0x94D049BB133111EBull;
    const auto clear = [&] {
        for (const std::uint16_t at : touched_) bits[at] = 0;
    };
    const std::uint32_t count = touched_.empty() ? 0 : high - low + 1;
    const auto [from, to] = made_.equal_range(hash);
    for (auto it = from; it != to; ++it) {
        const CharClass& made = it->second;
        // The held words run from the first to the last word with a bit, so
        // equal sets hold the same words.
        const bool same_bits =
            made.word_count_ == count &&
            (count == 0 || (made.first_word_ == low &&
                            std::equal(made.bits_, made.bits_ + count, bits.begin() + low)));
        if (same_bits && made.wide_ == out.wide_) {
            clear();
            return made;
        }
    }
    if (count != 0) {
        if (block_size_ - block_used_ < count) {
            // 4,096 words (32 KiB) a block, or the class alone where it is
            // wider; the rest of a block a wide class would leave is not
            // worth keeping. Left unset: each class writes all the words it
            // holds before any is read.
            block_size_ = std::max<std::size_t>(count, 4096);
            block_ = std::make_shared_for_overwrite<std::uint64_t[]>(block_size_);
            block_used_ = 0;
        }
        std::uint64_t* placed = block_.get() + block_used_;
        std::copy(bits.begin() + low, bits.begin() + low + count, placed);
        block_used_ += count;
        out.bits_ = placed;
        out.first_word_ = low;
        out.word_count_ = count;
        out.own_ = block_;
    }
    clear();
    return made_.emplace(hash, std::move(out))->second;
}

std::size_t CharClass::Pool::tables() const noexcept {
    std::size_t count = 0;
    for (const auto& entry : made_) count += entry.second.word_count_ != 0 ? 1 : 0;
    return count;
}

bool CharClass::contains_wide(char32_t c) const noexcept {
    return std::binary_search(wide_.begin(), wide_.end(), c);
}

}  // namespace kelvara::frontend::zh
