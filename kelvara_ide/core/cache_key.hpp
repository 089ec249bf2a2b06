#pragma once
// A block cache key held in little room. The common key is a block hash as
// the engine writes it (64 lowercase hex digits, SHA-256): it is held as its
// 32 bytes, where a string of it took 32 bytes and a heap copy of 65 more. A
// long document's cache holds one key per block. Any other text (a hash
// salted with override ids, a test's short key) is held as it is, out of
// line.
//
// The cache's index compares `bytes()`, one run of bytes per key text: equal
// for equal texts, different for different ones. A packed hash is a marker
// byte 0xFF and its 32 bytes; any other text is itself, or, when it begins
// with 0xFE or 0xFF (never the case in UTF-8), 0xFE and itself, so that no
// other text reads as a packed hash.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kelvara_ide::core {

// A block hash as the engine writes it read into its 32 bytes; false (and
// `out` left undefined) for any other text.
bool pack_block_hash(std::string_view text, std::span<std::uint8_t, 32> out) noexcept;
// The 64 lowercase hex digits of a hash's 32 bytes.
void write_block_hash(std::span<const std::uint8_t, 32> bytes, std::span<char, 64> out) noexcept;

class CacheKey {
  public:
    // Where bytes_of writes the bytes of a looked-up text.
    struct Room {
        std::array<std::uint8_t, 33> packed{};
        std::string escaped;
    };

    // The empty text.
    CacheKey() = default;
    explicit CacheKey(std::string_view text);
    CacheKey(const CacheKey& other) : CacheKey(other.str()) {}
    CacheKey(CacheKey&&) noexcept = default;
    CacheKey& operator=(const CacheKey& other) {
        if (this != &other) *this = CacheKey(other.str());
        return *this;
    }
    CacheKey& operator=(CacheKey&&) noexcept = default;
    ~CacheKey() = default;

    // The bytes the index compares; a view into this key.
    std::string_view bytes() const noexcept;
    // The bytes of a key made from `text`, written into `room` when they
    // are not `text` itself.
    static std::string_view bytes_of(std::string_view text, Room& room);
    // The text the key was made from.
    std::string str() const;
    bool packed() const noexcept { return other_ == nullptr && packed_[0] != 0; }

    friend bool operator==(const CacheKey& key, std::string_view text) {
        Room room;
        return key.bytes() == bytes_of(text, room);
    }

  private:
    // The marker and the hash's bytes; all zero for the empty text.
    std::array<std::uint8_t, 33> packed_{};
    // Any other text, in its index form.
    std::unique_ptr<std::string> other_;
};

}  // namespace kelvara_ide::core
