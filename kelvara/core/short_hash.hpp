#pragma once
// The hash of the in-process tables keyed by short texts (a character, a
// syllable, a word, a table key): FNV-1a, inline, since those keys are a few
// bytes and the library's general string hash is a call that costs more than
// the lookup around it. Its values never leave the process.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvara::core {

inline std::size_t short_text_hash(std::string_view text) noexcept {
    std::uint64_t h = 0xCBF29CE484222325ULL;
    for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
    return static_cast<std::size_t>(h ^ (h >> 32));
}

// For unordered containers keyed by std::string and searched by view.
// Deliberately not noexcept: the standard library then keeps each key's hash
// in its node, so that a lookup compares stored hashes as it walks a bucket
// instead of hashing every key it passes (most lookups here are misses: a
// character with no entry of its own).
struct ShortTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return short_text_hash(text); }
};

}  // namespace kelvara::core
