#include "kelvara/frontend/zh/char_class.hpp"

#include <algorithm>

namespace kelvara::frontend::zh {

CharClass::CharClass(std::u32string_view chars) {
    std::shared_ptr<std::array<std::uint64_t, WORDS>> bits;
    for (const char32_t c : chars) {
        if (c < 0x10000) {
            if (!bits) bits = std::make_shared<std::array<std::uint64_t, WORDS>>();
            (*bits)[c >> 6] |= std::uint64_t{1} << (c & 63u);
        } else {
            wide_.push_back(c);
        }
    }
    std::sort(wide_.begin(), wide_.end());
    if (bits) {
        bits_ = bits->data();
        own_ = std::move(bits);
    }
}

CharClass::Pool::Pool() : scratch_(std::make_unique<std::array<std::uint64_t, WORDS>>()) {}

CharClass CharClass::Pool::of(std::u32string_view chars) {
    std::array<std::uint64_t, WORDS>& bits = *scratch_;
    CharClass out;
    touched_.clear();
    for (const char32_t c : chars) {
        if (c < 0x10000) {
            std::uint64_t& word = bits[c >> 6];
            if (word == 0) touched_.push_back(static_cast<std::uint16_t>(c >> 6));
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
    const auto [from, to] = made_.equal_range(hash);
    for (auto it = from; it != to; ++it) {
        const CharClass& made = it->second;
        const bool same_bits =
            touched_.empty() ? made.own_ == nullptr : made.own_ != nullptr && *made.own_ == bits;
        if (same_bits && made.wide_ == out.wide_) {
            clear();
            return made;
        }
    }
    if (!touched_.empty()) {
        auto own = std::make_shared<const std::array<std::uint64_t, WORDS>>(bits);
        out.bits_ = own->data();
        out.own_ = std::move(own);
    }
    clear();
    return made_.emplace(hash, std::move(out))->second;
}

std::size_t CharClass::Pool::tables() const noexcept {
    std::size_t count = 0;
    for (const auto& entry : made_) count += entry.second.own_ != nullptr ? 1 : 0;
    return count;
}

bool CharClass::contains_wide(char32_t c) const noexcept {
    return std::binary_search(wide_.begin(), wide_.end(), c);
}

}  // namespace kelvara::frontend::zh
