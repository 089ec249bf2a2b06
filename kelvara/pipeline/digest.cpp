#include "kelvara/pipeline/digest.hpp"

#include <openssl/rand.h>

#include <array>

#include "kelvara/core/builtin_errors.hpp"

namespace kelvara::pipeline {

std::string random_uuid4_hex() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw core::RuntimeError("no random bytes available for a UUID");
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    return core::hex_digits(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace kelvara::pipeline
