#include "kelvara/core/text.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kelvara/core/chars.hpp"

namespace kelvara::core {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

std::uint8_t byte_at(std::string_view s, std::size_t i) noexcept {
    return static_cast<std::uint8_t>(s[i]);
}

Utf8Step fault(std::size_t length, Utf8Fault kind) noexcept { return {REPLACEMENT, length, kind}; }

Utf8Step decode_at(std::string_view bytes, std::size_t i) noexcept;

// Walks the text and hands each code point to `sink`; on a fault either
// raises or hands U+FFFD. Every whole-text function goes through here.
template <class Sink>
void walk(std::string_view utf8, OnInvalidUtf8 on_invalid, Sink&& sink) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        // The inline decoder: the compiler leaves decode_at out of line here,
        // and a call a character costs more than the common forms' decoding.
        const Utf8Step step = decode_utf8_at(utf8, i);
        if (step.fault != Utf8Fault::none && on_invalid == OnInvalidUtf8::raise) {
            throw Utf8DecodeError(i, i + step.length, step.fault);
        }
        sink(step.cp);
        i += step.length;
    }
}

}  // namespace

Utf8Step detail::decode_utf8_general(std::string_view bytes, std::size_t i) noexcept {
    return decode_at(bytes, i);
}

namespace {

// The well-formed byte sequences of the Unicode standard (table 3-7): the
// first continuation byte has a narrower range after E0, ED, F0 and F4, which
// is what refuses overlong forms, surrogates and values above U+10FFFF.
// Kept in this file, where the whole-text functions walk every code point,
// so that the compiler can inline it there.
Utf8Step decode_at(std::string_view bytes, std::size_t i) noexcept {
    const std::uint8_t b0 = byte_at(bytes, i);
    if (b0 < 0x80) return {b0, 1, Utf8Fault::none};
    // Three bytes after a start byte whose continuations take the whole
    // range (E1..EC, EE, EF): most CJK text, decoded without the loop.
    if (b0 >= 0xE1 && b0 != 0xED && b0 <= 0xEF && i + 2 < bytes.size()) {
        const std::uint8_t b1 = byte_at(bytes, i + 1);
        const std::uint8_t b2 = byte_at(bytes, i + 2);
        if ((b1 & 0xC0u) == 0x80u && (b2 & 0xC0u) == 0x80u) {
            return {static_cast<char32_t>((b0 & 0x0Fu) << 12 | (b1 & 0x3Fu) << 6 | (b2 & 0x3Fu)), 3,
                    Utf8Fault::none};
        }
    }
    std::size_t need = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0Fu;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07u;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return fault(1, Utf8Fault::invalid_start_byte);
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= bytes.size()) return fault(k, Utf8Fault::unexpected_end);
        const std::uint8_t b = byte_at(bytes, i + k);
        const std::uint8_t lo = k == 1 ? low : 0x80;
        const std::uint8_t hi = k == 1 ? high : 0xBF;
        if (b < lo || b > hi) return fault(k, Utf8Fault::invalid_continuation_byte);
        cp = (cp << 6) | (b & 0x3Fu);
    }
    return {cp, need + 1, Utf8Fault::none};
}

}  // namespace

std::string_view describe(Utf8Fault fault) noexcept {
    switch (fault) {
        case Utf8Fault::invalid_start_byte:
            return "invalid start byte";
        case Utf8Fault::invalid_continuation_byte:
            return "invalid continuation byte";
        case Utf8Fault::unexpected_end:
            return "unexpected end of data";
        case Utf8Fault::none:
            break;
    }
    return "valid";
}

Utf8DecodeError::Utf8DecodeError(std::size_t start, std::size_t end, Utf8Fault fault)
    : Error("text is not valid UTF-8: " + std::string(describe(fault)) + " at byte " +
            std::to_string(start)),
      start_(start),
      end_(end),
      fault_(fault) {}

std::u32string to_u32(std::string_view utf8, OnInvalidUtf8 on_invalid) {
    // Sized for the most characters the bytes can hold and written through a
    // pointer: a push_back per character checks the capacity and writes the
    // terminator every time. The unused tail is cut off at the end.
    std::u32string out(utf8.size(), U'\0');
    char32_t* at = out.data();
    walk(utf8, on_invalid, [&at](char32_t cp) { *at++ = cp; });
    out.resize(static_cast<std::size_t>(at - out.data()));
    return out;
}

namespace {
bool is_scalar_value(char32_t cp) noexcept {
    return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}
}  // namespace

std::size_t utf8_width(char32_t cp) noexcept {
    if (!is_scalar_value(cp)) cp = REPLACEMENT;
    if (cp < 0x80) return 1;
    if (cp < 0x800) return 2;
    if (cp < 0x10000) return 3;
    return 4;
}

void append_utf8(std::string& out, char32_t cp) {
    if (!is_scalar_value(cp)) cp = REPLACEMENT;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
        return;
    }
    // The bytes made first, then added at once: one test of the capacity.
    char bytes[4];
    std::size_t n = 0;
    if (cp < 0x800) {
        bytes[n++] = static_cast<char>(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
        bytes[n++] = static_cast<char>(0xE0 | (cp >> 12));
        bytes[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    } else {
        bytes[n++] = static_cast<char>(0xF0 | (cp >> 18));
        bytes[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        bytes[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    bytes[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    out.append(bytes, n);
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) append_utf8(out, cp);
    return out;
}

std::string to_utf8(char32_t cp) {
    std::string out;
    append_utf8(out, cp);
    return out;
}

namespace {

#if defined(__SSE2__)
constexpr char byte_of(unsigned value) { return static_cast<char>(value); }
// The leads of five three-byte forms in sixteen bytes: bytes 0, 3, 6, 9, 12.
constexpr int THREE_BYTE_LEADS = 1 << 0 | 1 << 3 | 1 << 6 | 1 << 9 | 1 << 12;
#endif

// Steps over the text and counts its characters: ASCII eight bytes at a
// time while it lasts, the open three-byte forms (is_open_three_byte) two or
// one to a word read, everything else through decode_at. At an ill-formed
// subpart `on_fault(i, step)` says whether to go on (counting the subpart as
// one character, as replacement does) or stop; the count walked so far is
// returned either way.
template <class OnFault>
std::size_t scan(std::string_view bytes, OnFault&& on_fault) {
    const char* const data = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    std::size_t count = 0;
#if defined(__SSE2__)
    // Five open three-byte forms in the first fifteen bytes of sixteen: each
    // lead's high nibble E and each continuation's top bits 10 (the last
    // lane passes, masked to nothing), and the leads' low nibbles, which are
    // neither 0 (E0) nor D (ED).
    const __m128i form_mask =
        _mm_setr_epi8(byte_of(0xF0), byte_of(0xC0), byte_of(0xC0), byte_of(0xF0), byte_of(0xC0),
                      byte_of(0xC0), byte_of(0xF0), byte_of(0xC0), byte_of(0xC0), byte_of(0xF0),
                      byte_of(0xC0), byte_of(0xC0), byte_of(0xF0), byte_of(0xC0), byte_of(0xC0), 0);
    const __m128i form_bits =
        _mm_setr_epi8(byte_of(0xE0), byte_of(0x80), byte_of(0x80), byte_of(0xE0), byte_of(0x80),
                      byte_of(0x80), byte_of(0xE0), byte_of(0x80), byte_of(0x80), byte_of(0xE0),
                      byte_of(0x80), byte_of(0x80), byte_of(0xE0), byte_of(0x80), byte_of(0x80), 0);
    const __m128i low_mask =
        _mm_setr_epi8(0x0F, 0, 0, 0x0F, 0, 0, 0x0F, 0, 0, 0x0F, 0, 0, 0x0F, 0, 0, 0);
#endif
    while (i < size) {
        if (byte_at(bytes, i) < 0x80) {
            ++i;
            ++count;
            while (i + 8 <= size) {
                std::uint64_t word = 0;
                std::memcpy(&word, data + i, sizeof word);
                if ((word & 0x8080808080808080ULL) != 0) break;
                i += 8;
                count += 8;
            }
            continue;
        }
#if defined(__SSE2__)
        // Five at a time while sixteen bytes remain, tested as
        // is_open_three_byte tests each, all lanes at once.
        while (i + 16 <= size) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            const __m128i forms = _mm_cmpeq_epi8(_mm_and_si128(block, form_mask), form_bits);
            const __m128i low = _mm_and_si128(block, low_mask);
            const int zero_leads = _mm_movemask_epi8(_mm_cmpeq_epi8(low, _mm_setzero_si128()));
            const int d_leads = _mm_movemask_epi8(_mm_cmpeq_epi8(low, _mm_set1_epi8(0x0D)));
            if (_mm_movemask_epi8(forms) != 0xFFFF || (zero_leads & THREE_BYTE_LEADS) != 0 ||
                d_leads != 0)
                break;
            i += 15;
            count += 5;
        }
#endif
        // Two at a time while eight bytes remain (bytes 0..2 and 3..5 of the
        // word read), then one at a time: a hanzi text is mostly such forms.
        while (std::endian::native == std::endian::little && i + 8 <= size) {
            std::uint64_t word = 0;
            std::memcpy(&word, data + i, sizeof word);
            if (!is_open_three_byte(static_cast<std::uint32_t>(word))) break;
            if (!is_open_three_byte(static_cast<std::uint32_t>(word >> 24))) {
                i += 3;
                ++count;
                break;
            }
            i += 6;
            count += 2;
        }
        while (std::endian::native == std::endian::little && i + 4 <= size) {
            std::uint32_t word = 0;
            std::memcpy(&word, data + i, sizeof word);
            if (!is_open_three_byte(word)) break;
            i += 3;
            ++count;
        }
        // Anything else (and a character in the last three bytes) is
        // decoded; an ASCII byte goes round again.
        if (i >= size || byte_at(bytes, i) < 0x80) continue;
        const Utf8Step step = decode_at(bytes, i);
        if (step.fault != Utf8Fault::none && !on_fault(i, step)) return count;
        ++count;
        i += step.length;
    }
    return count;
}

}  // namespace

std::size_t first_invalid_utf8(std::string_view bytes) noexcept {
    std::size_t bad = std::string_view::npos;
    scan(bytes, [&bad](std::size_t at, const Utf8Step&) {
        bad = at;
        return false;
    });
    return bad;
}

bool is_valid_utf8(std::string_view bytes) noexcept {
    return first_invalid_utf8(bytes) == std::string_view::npos;
}

std::size_t valid_cp_length(std::string_view valid) noexcept {
    const char* const data = valid.data();
    const std::size_t size = valid.size();
    std::size_t continuations = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: a continuation byte (80..BF) is below -64 as
    // a signed byte. Each lane counts up to 255 blocks before the lanes are
    // summed.
    const __m128i below = _mm_set1_epi8(-64);
    while (i + 16 <= size) {
        __m128i lanes = _mm_setzero_si128();
        const std::size_t blocks = std::min<std::size_t>((size - i) / 16, 255);
        for (std::size_t b = 0; b < blocks; ++b, i += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            lanes = _mm_sub_epi8(lanes, _mm_cmplt_epi8(bytes, below));
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        continuations += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                         static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    }
#endif
    for (; i < size; ++i) continuations += (static_cast<std::uint8_t>(data[i]) & 0xC0u) == 0x80u;
    return size - continuations;
}

bool is_three_byte_utf8(std::string_view bytes) noexcept {
    const std::size_t size = bytes.size();
    if (size % 3 != 0) return false;
    const char* const data = bytes.data();
    std::size_t i = 0;
    while (i < size) {
        // Bytes 0..2 and 3..5 of the word read: two open three-byte forms.
        while (std::endian::native == std::endian::little && i + 8 <= size) {
            std::uint64_t word = 0;
            std::memcpy(&word, data + i, sizeof word);
            if (!is_open_three_byte(static_cast<std::uint32_t>(word)) ||
                !is_open_three_byte(static_cast<std::uint32_t>(word >> 24))) {
                break;
            }
            i += 6;
        }
        if (i >= size) break;
        // The last characters and those after E0 or ED are decoded.
        const Utf8Step step = decode_at(bytes, i);
        if (step.fault != Utf8Fault::none || step.length != 3) return false;
        i += 3;
    }
    return true;
}

std::size_t cp_length(std::string_view utf8, OnInvalidUtf8 on_invalid) {
    return scan(utf8, [on_invalid](std::size_t at, const Utf8Step& step) {
        if (on_invalid == OnInvalidUtf8::raise) {
            throw Utf8DecodeError(at, at + step.length, step.fault);
        }
        return true;
    });
}

std::string cp_substr(std::string_view utf8, std::size_t start, std::size_t count,
                      OnInvalidUtf8 on_invalid) {
    std::size_t i = 0;
    // Steps over one code point; strict mode refuses an ill-formed one.
    const auto step_over = [&] {
        const Utf8Step step = decode_utf8_at(utf8, i);
        if (step.fault != Utf8Fault::none && on_invalid == OnInvalidUtf8::raise) {
            throw Utf8DecodeError(i, i + step.length, step.fault);
        }
        i += step.length;
    };
    for (std::size_t n = 0; n < start && i < utf8.size(); ++n) step_over();
    const std::size_t from = i;
    for (std::size_t n = 0; n < count && i < utf8.size(); ++n) step_over();
    return std::string(utf8.substr(from, i - from));
}

std::string_view strip_white_space(std::string_view utf8) noexcept {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool seen = false;
    for (std::size_t i = 0; i < utf8.size();) {
        const Utf8Step step = decode_utf8_at(utf8, i);
        if (step.fault != Utf8Fault::none || !is_white_space(step.cp)) {
            if (!seen) begin = i;
            seen = true;
            end = i + step.length;
        }
        i += step.length;
    }
    return seen ? utf8.substr(begin, end - begin) : std::string_view();
}

std::size_t common_prefix(std::string_view a, std::string_view b) noexcept {
    constexpr std::size_t chunk = 256;
    const std::size_t shorter = std::min(a.size(), b.size());
    std::size_t at = 0;
    while (at + chunk <= shorter && std::memcmp(a.data() + at, b.data() + at, chunk) == 0) {
        at += chunk;
    }
    while (at < shorter && a[at] == b[at]) ++at;
    return at;
}

std::size_t common_prefix_counted(std::string_view a, std::string_view b,
                                  std::size_t& code_points) noexcept {
    const std::size_t shorter = std::min(a.size(), b.size());
    const char* const x = a.data();
    const char* const y = b.data();
    std::size_t continuations = 0;
    std::size_t at = 0;
#if defined(__SSE2__)
    // As valid_cp_length counts, over the blocks of sixteen that match.
    const __m128i below = _mm_set1_epi8(-64);
    bool differs = false;
    while (!differs && at + 16 <= shorter) {
        __m128i lanes = _mm_setzero_si128();
        const std::size_t blocks = std::min<std::size_t>((shorter - at) / 16, 255);
        for (std::size_t k = 0; k < blocks; ++k, at += 16) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + at));
            const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + at));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(p, q)) != 0xFFFF) {
                differs = true;
                break;
            }
            lanes = _mm_sub_epi8(lanes, _mm_cmplt_epi8(p, below));
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        continuations += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                         static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    }
#endif
    for (; at < shorter && x[at] == y[at]; ++at) {
        continuations += (static_cast<std::uint8_t>(x[at]) & 0xC0u) == 0x80u;
    }
    code_points += at - continuations;
    return at;
}

std::size_t common_suffix(std::string_view a, std::string_view b, std::size_t limit) noexcept {
    constexpr std::size_t chunk = 256;
    std::size_t n = 0;
    while (n + chunk <= limit && std::memcmp(a.data() + a.size() - n - chunk,
                                             b.data() + b.size() - n - chunk, chunk) == 0) {
        n += chunk;
    }
    while (n < limit && a[a.size() - 1 - n] == b[b.size() - 1 - n]) ++n;
    return n;
}

}  // namespace kelvara::core
