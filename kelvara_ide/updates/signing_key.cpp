#include "kelvara_ide/updates/signing_key.hpp"

#ifndef KELVARA_UPDATE_PUBLIC_KEY
#define KELVARA_UPDATE_PUBLIC_KEY ""
#endif

namespace kelvara_ide::updates {
namespace {

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

SigningKey parse_signing_key(std::string_view hex) noexcept {
    const auto first = hex.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    hex = hex.substr(first, hex.find_last_not_of(" \t\r\n") - first + 1);
    if (hex.size() != 64) return {.state = SigningKeyState::malformed};
    std::string bytes;
    for (std::size_t i = 0; i < 64; i += 2) {
        const int hi = hex_value(hex[i]);
        const int lo = hex_value(hex[i + 1]);
        if (hi < 0 || lo < 0) return {.state = SigningKeyState::malformed};
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return {.state = SigningKeyState::usable, .bytes = std::move(bytes)};
}

SigningKey update_signing_key() noexcept { return parse_signing_key(KELVARA_UPDATE_PUBLIC_KEY); }

std::string_view configured_update_key_text() noexcept { return KELVARA_UPDATE_PUBLIC_KEY; }

}  // namespace kelvara_ide::updates
