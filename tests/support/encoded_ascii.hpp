#pragma once
// ASCII text as the bytes of a wide Unicode encoding, for byte-level fixtures
// that would be unreadable as escaped literals.
#include <cstddef>
#include <string>
#include <string_view>

namespace kelvara_test {

// Each character as one code unit of `width` bytes (2 or 4) in the given order.
inline std::string wide_ascii_bytes(std::string_view ascii, std::size_t width, bool big_endian) {
    std::string out;
    out.reserve(ascii.size() * width);
    const std::string padding(width - 1, '\0');
    for (char c : ascii) {
        if (big_endian) out += padding;
        out.push_back(c);
        if (!big_endian) out += padding;
    }
    return out;
}

inline std::string utf16_bytes(std::string_view ascii, bool big_endian) {
    return wide_ascii_bytes(ascii, 2, big_endian);
}

inline std::string utf32_bytes(std::string_view ascii, bool big_endian) {
    return wide_ascii_bytes(ascii, 4, big_endian);
}

}  // namespace kelvara_test
