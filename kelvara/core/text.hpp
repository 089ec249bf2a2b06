#pragma once
// UTF-8 <-> code points: the engine's one UTF-8 decoder and encoder. Text
// crosses the engine's interfaces as UTF-8 std::string and every offset (Span)
// counts code points, so code that indexes text by position converts once
// with to_u32 instead of walking UTF-8 per lookup.
//
// Decoding is strict by default: bytes that are not well-formed UTF-8 (a
// stray continuation byte, a truncated sequence, an overlong form, a
// surrogate, anything above U+10FFFF) raise Utf8DecodeError. A caller that
// must go on over damaged text asks for replacement explicitly; each maximal
// ill-formed subpart then becomes one U+FFFD, as ICU and the W3C encoding
// rules count them. Scanners that need byte positions step with
// decode_utf8_at, which every function here is built on.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kelvara/api/export.hpp"
#include "kelvara/core/builtin_errors.hpp"

namespace kelvara::core {

// Why the bytes at a position are not a character.
enum class Utf8Fault {
    none,
    // A byte that cannot begin a sequence (80..C1, F5..FF).
    invalid_start_byte,
    // A byte that cannot continue the sequence begun before it; this is also
    // how overlong forms (E0 80), surrogates (ED A0) and code points above
    // U+10FFFF (F4 90) show, since their second byte is out of range.
    invalid_continuation_byte,
    // The text ends inside a sequence.
    unexpected_end,
};

// One step of decoding. On success `cp` is the code point and `length` its
// byte count (1 to 4). On a fault `cp` is U+FFFD and `length` the size of the
// maximal ill-formed subpart (1 to 3): the bytes to skip before decoding on.
struct KELVARA_API Utf8Step {
    char32_t cp;
    std::size_t length;
    Utf8Fault fault;
};

namespace detail {
// Every case of decode_utf8_at; the inline part below takes the common ones.
KELVARA_API Utf8Step decode_utf8_general(std::string_view bytes, std::size_t i) noexcept;
}  // namespace detail

// Decodes the character that starts at byte `i` (i < bytes.size()).
// Inline for ASCII and the three-byte forms whose continuations take the
// whole range (E1..EC, EE, EF: most CJK text), since scanners call it for
// every character; the rest, faults included, is decoded out of line.
// Always inlined: left to itself the compiler makes an out-of-line copy in
// the larger scanners (word joining), and the call then costs more than the
// decoding.
[[gnu::always_inline]] inline Utf8Step decode_utf8_at(std::string_view bytes,
                                                      std::size_t i) noexcept {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) return {b0, 1, Utf8Fault::none};
    if (b0 >= 0xE1 && b0 != 0xED && b0 <= 0xEF && i + 2 < bytes.size()) {
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        const auto b2 = static_cast<unsigned char>(bytes[i + 2]);
        if ((b1 & 0xC0u) == 0x80u && (b2 & 0xC0u) == 0x80u) {
            return {static_cast<char32_t>((b0 & 0x0Fu) << 12 | (b1 & 0x3Fu) << 6 | (b2 & 0x3Fu)), 3,
                    Utf8Fault::none};
        }
    }
    return detail::decode_utf8_general(bytes, i);
}

// What a whole-text decoder does with ill-formed bytes.
enum class OnInvalidUtf8 { raise, replace };

// Bytes that are not UTF-8, at byte offsets [start, end) of the text.
class KELVARA_API Utf8DecodeError : public virtual ValueError {
  public:
    Utf8DecodeError(std::size_t start, std::size_t end, Utf8Fault fault);
    std::size_t start() const noexcept { return start_; }
    std::size_t end() const noexcept { return end_; }
    Utf8Fault fault() const noexcept { return fault_; }

  private:
    std::size_t start_;
    std::size_t end_;
    Utf8Fault fault_;
};

// "invalid start byte", "invalid continuation byte", "unexpected end of data".
KELVARA_API std::string_view describe(Utf8Fault fault) noexcept;

// The text as code points. Utf8DecodeError at the first ill-formed subpart,
// unless `on_invalid` asks for U+FFFD in its place.
KELVARA_API std::u32string to_u32(std::string_view utf8,
                                  OnInvalidUtf8 on_invalid = OnInvalidUtf8::raise);

KELVARA_API std::string to_utf8(std::u32string_view text);
KELVARA_API std::string to_utf8(char32_t cp);
// Appends one code point. `cp` must be a Unicode scalar value; a surrogate or
// a value above U+10FFFF is appended as U+FFFD, so the output stays UTF-8.
KELVARA_API void append_utf8(std::string& out, char32_t cp);
// The number of bytes append_utf8 writes for `cp` (1 to 4).
KELVARA_API std::size_t utf8_width(char32_t cp) noexcept;

// True when the bytes are well-formed UTF-8.
KELVARA_API bool is_valid_utf8(std::string_view bytes) noexcept;
// Byte offset of the first ill-formed subpart, or npos when there is none.
KELVARA_API std::size_t first_invalid_utf8(std::string_view bytes) noexcept;

// Number of code points of bytes already known to be well-formed UTF-8: the
// bytes that continue no sequence, counted without decoding. On ill-formed
// bytes the count is meaningless (but the call is safe).
KELVARA_API std::size_t valid_cp_length(std::string_view valid) noexcept;

// Most of a CJK text is three-byte forms whose continuations may take their
// whole range: the lead E1..EC, EE or EF, then two bytes 10xxxxxx (E0 and ED
// limit their second byte and go through the full decoder). The four bytes
// from the lead, read as one little-endian word, tell such a form and
// decode it in a few operations.
inline bool is_open_three_byte(std::uint32_t word) noexcept {
    const std::uint32_t low = word & 0x0Fu;
    return (word & 0x00C0C0F0u) == 0x008080E0u && low != 0 && low != 0x0D;
}
// The code point of a word that is_open_three_byte accepts.
inline char32_t open_three_byte_cp(std::uint32_t word) noexcept {
    return static_cast<char32_t>((word & 0x0Fu) << 12 | ((word >> 2) & 0xFC0u) |
                                 ((word >> 16) & 0x3Fu));
}

// True when the bytes are well-formed UTF-8 of three-byte forms only (most
// runs of hanzi): the n-th character then starts at byte 3n. Two characters
// are checked a word at a time.
KELVARA_API bool is_three_byte_utf8(std::string_view bytes) noexcept;

// Number of code points; strict like to_u32.
KELVARA_API std::size_t cp_length(std::string_view utf8,
                                  OnInvalidUtf8 on_invalid = OnInvalidUtf8::raise);

// The code points [start, start + count) as UTF-8; clamps at the end. Strict
// like to_u32 over the bytes it walks.
KELVARA_API std::string cp_substr(std::string_view utf8, std::size_t start,
                                  std::size_t count = std::string::npos,
                                  OnInvalidUtf8 on_invalid = OnInvalidUtf8::raise);

// `utf8` without the engine's white-space code points (is_white_space) at
// both ends. An ill-formed byte is not white space and ends the scan.
KELVARA_API std::string_view strip_white_space(std::string_view utf8) noexcept;

// How many leading bytes two texts share. Long texts (a document's source or
// braille runs to tens of megabytes) are compared in whole chunks first.
KELVARA_API std::size_t common_prefix(std::string_view a, std::string_view b) noexcept;

// common_prefix, with the code points of `a` in the shared bytes added to
// `code_points` (a continuation byte counts none): one read of a long text
// where the two would be two. `a` is well-formed UTF-8 over those bytes.
KELVARA_API std::size_t common_prefix_counted(std::string_view a, std::string_view b,
                                              std::size_t& code_points) noexcept;

// How many trailing bytes two texts share, at most `limit` (which must not
// exceed either size).
KELVARA_API std::size_t common_suffix(std::string_view a, std::string_view b,
                                      std::size_t limit) noexcept;

}  // namespace kelvara::core
