#include "kelvara_ide/core/cache_key.hpp"

namespace kelvara_ide::core {

namespace {

constexpr std::uint8_t PACKED_MARK = 0xff;
constexpr char ESCAPE_MARK = '\xfe';
constexpr std::size_t HASH_BYTES = 32;
constexpr char HEX_DIGITS[] = "0123456789abcdef";

// The value of a lowercase hex digit, or -1.
int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The marker and the bytes of `text` written into `out` when it is a hash
// as the engine writes it.
bool pack(std::string_view text, std::array<std::uint8_t, 33>& out) noexcept {
    if (!pack_block_hash(text, std::span<std::uint8_t, HASH_BYTES>(out.data() + 1, HASH_BYTES))) {
        return false;
    }
    out[0] = PACKED_MARK;
    return true;
}

std::string_view as_text(const std::array<std::uint8_t, 33>& packed) noexcept {
    return std::string_view(reinterpret_cast<const char*>(packed.data()), packed.size());
}

bool needs_escape(std::string_view text) noexcept {
    return !text.empty() &&
           (static_cast<std::uint8_t>(text.front()) == PACKED_MARK || text.front() == ESCAPE_MARK);
}

}  // namespace

bool pack_block_hash(std::string_view text, std::span<std::uint8_t, 32> out) noexcept {
    if (text.size() != 2 * out.size()) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = hex_value(text[2 * i]);
        const int low = hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

void write_block_hash(std::span<const std::uint8_t, 32> bytes, std::span<char, 64> out) noexcept {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = HEX_DIGITS[bytes[i] >> 4];
        out[2 * i + 1] = HEX_DIGITS[bytes[i] & 0xf];
    }
}

CacheKey::CacheKey(std::string_view text) {
    if (pack(text, packed_)) return;
    packed_ = {};
    if (text.empty()) return;
    if (needs_escape(text)) {
        other_ = std::make_unique<std::string>(1, ESCAPE_MARK);
        other_->append(text);
    } else {
        other_ = std::make_unique<std::string>(text);
    }
}

std::string_view CacheKey::bytes() const noexcept {
    if (other_) return *other_;
    if (packed_[0] == 0) return {};
    return as_text(packed_);
}

std::string_view CacheKey::bytes_of(std::string_view text, Room& room) {
    if (pack(text, room.packed)) return as_text(room.packed);
    if (!needs_escape(text)) return text;
    room.escaped.assign(1, ESCAPE_MARK);
    room.escaped.append(text);
    return room.escaped;
}

std::string CacheKey::str() const {
    if (other_) return needs_escape(*other_) ? other_->substr(1) : *other_;
    if (packed_[0] == 0) return {};
    std::string text(2 * HASH_BYTES, '0');
    write_block_hash(std::span<const std::uint8_t, HASH_BYTES>(packed_.data() + 1, HASH_BYTES),
                     std::span<char, 2 * HASH_BYTES>(text.data(), text.size()));
    return text;
}

}  // namespace kelvara_ide::core
