#include "kelvara_ide/domain/ids.hpp"

#include <QRandomGenerator>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr.hpp"

namespace kelvara_ide::domain {
namespace {

using kelvara::core::repr;

std::string known_prefixes() {
    std::vector<std::string> printed;
    printed.reserve(ID_PREFIXES.size());
    for (auto prefix : ID_PREFIXES) printed.push_back(repr(prefix));
    return kelvara::core::join_list(printed);
}

// A version 7 UUID (RFC 9562): 48 bits of Unix milliseconds, the version
// nibble, 74 random bits and the variant bits. Qt 6.4 has no generator of its
// own, so we make it here from the system's secure random source.
std::array<std::uint8_t, 16> uuid_v7() {
    std::array<std::uint8_t, 16> bytes{};
    std::array<quint32, 4> random{};
    QRandomGenerator::system()->fillRange(random.data(), random.size());
    for (std::size_t i = 0; i < 16; ++i) {
        bytes[i] = static_cast<std::uint8_t>(random[i / 4] >> (8 * (i % 4)));
    }
    const auto millis =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    for (int i = 0; i < 6; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(millis >> (8 * (5 - i)));
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x70);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return bytes;
}

}  // namespace

bool is_registered_prefix(std::string_view prefix) noexcept {
    return std::find(ID_PREFIXES.begin(), ID_PREFIXES.end(), prefix) != ID_PREFIXES.end();
}

std::string new_id(std::string_view prefix) {
    if (!is_registered_prefix(prefix)) {
        throw kelvara::core::ValueError("unknown ID prefix " + repr(prefix) +
                                        "; known: " + known_prefixes());
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out(prefix);
    out.push_back('_');
    for (auto byte : uuid_v7()) {
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 0x0F]);
    }
    return out;
}

std::pair<std::string, std::string> parse_id(std::string_view id_str) {
    const auto sep = id_str.find('_');
    if (sep == std::string_view::npos) {
        throw kelvara::core::ValueError("malformed ID " + repr(id_str) +
                                        " (missing prefix separator)");
    }
    const auto prefix = id_str.substr(0, sep);
    if (!is_registered_prefix(prefix)) {
        throw kelvara::core::ValueError("unknown ID prefix in " + repr(id_str) + ": " +
                                        repr(prefix) + "; known: " + known_prefixes());
    }
    return {std::string(prefix), std::string(id_str.substr(sep + 1))};
}

bool is_valid_id(std::string_view id_str) noexcept {
    const auto sep = id_str.find('_');
    return sep != std::string_view::npos && is_registered_prefix(id_str.substr(0, sep));
}

}  // namespace kelvara_ide::domain
