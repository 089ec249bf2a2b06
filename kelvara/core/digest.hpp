#pragma once
// The one place for SHA-256, base64 and Ed25519, all over OpenSSL's
// libcrypto: every digest of the engine and the studio (pipeline keys, asset
// identities, update and model checks), every base64 text (project assets,
// data URIs) and every signature check (the signed update channel).
//
// Base64 is the standard alphabet of RFC 4648 (letters, digits, '+', '/')
// with '=' padding; the encoder writes no line breaks. Two decoders:
// - base64_decode is strict: only the alphabet, the length a multiple of
//   four, at most two '=' and only at the very end. ValueError otherwise.
// - base64_decode_lenient skips every ASCII character outside the alphabet
//   (line breaks, blanks) and stops at the first '=' that completes a group;
//   a character outside ASCII or an unfinished last group is a ValueError.
//
// Pure functions; safe from any thread.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "kelvara/api/export.hpp"

namespace kelvara::core {

inline constexpr std::size_t SHA256_SIZE = 32;

// Parts fed one after another into one SHA-256 computation.
class KELVARA_API Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    Sha256& update(std::string_view bytes);
    // The digest as 64 lower-case hex digits, or as its 32 raw bytes; the
    // object may not be fed or finished again afterwards.
    std::string hex();
    std::string raw();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

KELVARA_API std::string sha256_hex(std::string_view bytes);
KELVARA_API std::string sha256_hex(std::initializer_list<std::string_view> parts);
KELVARA_API std::string sha256_raw(std::string_view bytes);

// Lower-case hexadecimal digits of `bytes`, two a byte.
KELVARA_API std::string hex_digits(std::string_view bytes);

KELVARA_API std::string base64_encode(std::string_view bytes);
KELVARA_API std::string base64_decode(std::string_view text);
KELVARA_API std::string base64_decode_lenient(std::string_view text);

// The decoded size of a base64 text, exact for well-formed text: three bytes
// per four characters, less one per trailing '=' (at most two counted).
KELVARA_API std::int64_t base64_decoded_size(std::string_view text) noexcept;

// Pure Ed25519 (RFC 8032 section 5.1: no context, no pre-hashing): 32-byte
// public keys and secret seeds, detached 64-byte signatures R || S.
inline constexpr std::size_t ED25519_KEY_SIZE = 32;
inline constexpr std::size_t ED25519_SIGNATURE_SIZE = 64;

// True exactly when `signature` is valid for `public_key` and `message`
// ([S]B = R + [k]A). False, never an exception, for anything malformed: a
// key of another length than 32 bytes or a signature of another length than
// 64, S not below the group order L (never reduced), a key or R whose y is
// written as p or more, one that encodes x = 0 with the sign bit set, or one
// that is no curve point.
KELVARA_API bool ed25519_verify(std::string_view public_key, std::string_view message,
                                std::string_view signature) noexcept;
// The deterministic signature of `message` under the 32-byte secret seed,
// and the seed's public key; ValueError "secret_key must be exactly 32
// bytes" for another length. For release tooling and tests: nothing in the
// programs holds a secret key.
KELVARA_API std::string ed25519_sign(std::string_view secret_key, std::string_view message);
KELVARA_API std::string ed25519_public_key(std::string_view secret_key);

}  // namespace kelvara::core
