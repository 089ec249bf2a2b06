#include "kelvara/core/text.hpp"

namespace kelvara::core {

namespace {

// Decodes one code point at `i`; advances `i`. Returns U+FFFD for a bad byte.
char32_t decode_one(std::string_view s, std::size_t& i, bool& ok) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    ok = true;
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++i;
        ok = false;
        return 0xFFFD;
    }
    if (i + static_cast<std::size_t>(len) > s.size()) {
        ++i;
        ok = false;
        return 0xFFFD;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            ok = false;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        ok = false;
        return 0xFFFD;
    }
    i += static_cast<std::size_t>(len);
    return cp;
}

}  // namespace

std::u32string to_u32(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    bool ok = true;
    while (i < utf8.size()) out.push_back(decode_one(utf8, i, ok));
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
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

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    bool ok = true;
    while (i < bytes.size()) {
        decode_one(bytes, i, ok);
        if (!ok) return false;
    }
    return true;
}

std::size_t cp_length(std::string_view utf8) {
    std::size_t n = 0;
    std::size_t i = 0;
    bool ok = true;
    while (i < utf8.size()) {
        decode_one(utf8, i, ok);
        ++n;
    }
    return n;
}

std::string cp_substr(std::string_view utf8, std::size_t start, std::size_t count) {
    std::size_t i = 0;
    std::size_t n = 0;
    bool ok = true;
    while (i < utf8.size() && n < start) {
        decode_one(utf8, i, ok);
        ++n;
    }
    const std::size_t from = i;
    std::size_t taken = 0;
    while (i < utf8.size() && taken < count) {
        decode_one(utf8, i, ok);
        ++taken;
    }
    return std::string(utf8.substr(from, i - from));
}

}  // namespace kelvara::core
