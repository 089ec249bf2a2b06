#include "kelvara/core/digest.hpp"

// The SHA-256 functions are marked deprecated in OpenSSL 3 in favour of EVP,
// and kept there; see Sha256::State for why they are used.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <climits>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr.hpp"

namespace kelvara::core {

namespace {

int alphabet_value(unsigned char c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Decodes whole groups of four alphabet characters (the last one possibly
// padded with `padding` '=' signs, 0..2) and drops the bytes the padding
// stands for: EVP_DecodeBlock always writes three bytes a group.
std::string decode_groups(std::string_view groups, std::size_t padding) {
    std::string out;
    // EVP_DecodeBlock takes an int length; feed long text in whole groups.
    constexpr std::size_t PIECE = std::size_t{INT_MAX} / 4 * 4;
    out.reserve(groups.size() / 4 * 3);
    for (std::size_t at = 0; at < groups.size(); at += PIECE) {
        const std::string_view piece = groups.substr(at, PIECE);
        const std::size_t start = out.size();
        out.resize(start + piece.size() / 4 * 3);
        const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + start),
                                            reinterpret_cast<const unsigned char*>(piece.data()),
                                            static_cast<int>(piece.size()));
        if (written < 0 || static_cast<std::size_t>(written) != piece.size() / 4 * 3) {
            throw ValueError("invalid base64 text " + repr(std::string(groups.substr(0, 40))));
        }
    }
    out.resize(out.size() - padding);
    return out;
}

}  // namespace

// The digest is worked out by libcrypto's SHA-256 functions themselves, not
// through an EVP context: the first EVP digest of a process sets up the
// library's provider tables (a couple of milliseconds and of megabytes),
// which a command-line run would pay at every start for one digest of its
// profile.
struct Sha256::State {
    SHA256_CTX ctx{};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (SHA256_Init(&state_->ctx) != 1)
        throw RuntimeError("SHA-256 is not available from libcrypto");
}

Sha256::~Sha256() = default;

Sha256& Sha256::update(std::string_view bytes) {
    if (!bytes.empty() && SHA256_Update(&state_->ctx, bytes.data(), bytes.size()) != 1) {
        throw RuntimeError("SHA-256 update failed");
    }
    return *this;
}

std::string Sha256::raw() {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> out{};
    if (SHA256_Final(out.data(), &state_->ctx) != 1) throw RuntimeError("SHA-256 final failed");
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

std::string Sha256::hex() { return hex_digits(raw()); }

std::string sha256_hex(std::string_view bytes) { return Sha256().update(bytes).hex(); }

std::string sha256_hex(std::initializer_list<std::string_view> parts) {
    Sha256 hash;
    for (auto part : parts) hash.update(part);
    return hash.hex();
}

std::string sha256_raw(std::string_view bytes) { return Sha256().update(bytes).raw(); }

std::string hex_digits(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0f]);
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    // EVP_EncodeBlock takes an int length; whole groups of three per call
    // keep the pieces joinable without padding in between.
    constexpr std::size_t PIECE = std::size_t{INT_MAX} / 4 / 3 * 3;
    for (std::size_t at = 0; at < bytes.size(); at += PIECE) {
        const std::string_view piece = bytes.substr(at, PIECE);
        const std::size_t start = out.size();
        out.resize(start + (piece.size() + 2) / 3 * 4 + 1);
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start),
                                            reinterpret_cast<const unsigned char*>(piece.data()),
                                            static_cast<int>(piece.size()));
        out.resize(start + static_cast<std::size_t>(std::max(written, 0)));
    }
    return out;
}

std::string base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        throw ValueError("base64 length " + std::to_string(text.size()) +
                         " is not a multiple of 4");
    }
    std::size_t padding = 0;
    while (padding < text.size() && padding < 3 && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    const std::string_view body = text.substr(0, text.size() - padding);
    const bool clean = padding <= 2 && std::all_of(body.begin(), body.end(), [](char c) {
                           return alphabet_value(static_cast<unsigned char>(c)) >= 0;
                       });
    if (!clean) throw ValueError("invalid base64 text " + repr(std::string(text.substr(0, 40))));
    return decode_groups(text, padding);
}

std::string base64_decode_lenient(std::string_view text) {
    // The alphabet characters up to the end, or up to the padding that
    // completes a group of two or three of them.
    std::string kept;
    kept.reserve(text.size());
    std::size_t padding = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            throw ValueError("string argument should contain only ASCII characters");
        }
        if (c == '=') {
            if (kept.size() % 4 >= 2) {
                padding = 4 - kept.size() % 4;
                break;
            }
            continue;
        }
        if (alphabet_value(byte) >= 0) kept.push_back(c);
    }
    if (padding == 0) {
        if (kept.size() % 4 == 1) {
            throw ValueError("invalid base64 data: a last group of a single character");
        }
        if (kept.size() % 4 != 0) throw ValueError("incorrect base64 padding");
    }
    kept.append(padding, '=');
    return decode_groups(kept, padding);
}

std::int64_t base64_decoded_size(std::string_view text) noexcept {
    std::int64_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
    const auto whole = static_cast<std::int64_t>(text.size() / 4 * 3 + text.size() % 4 * 3 / 4);
    return std::max<std::int64_t>(0, whole - padding);
}

namespace {

using Bytes32 = std::array<unsigned char, 32>;

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr Bytes32 GROUP_ORDER = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                 0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

const unsigned char* bytes_of(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Little-endian a < b over 32 bytes.
bool less_than(const unsigned char* a, const Bytes32& b) {
    for (int i = 31; i >= 0; --i) {
        if (a[i] != b[static_cast<std::size_t>(i)]) return a[i] < b[static_cast<std::size_t>(i)];
    }
    return false;
}

// The encodings that the decoding of RFC 8032 section 5.1.3 refuses before
// any curve arithmetic: y (bits 0..254) of p = 2^255 - 19 or more, and x = 0
// (y = 1 or y = p - 1) asked for with the sign bit set. libcrypto would
// reduce or accept some of these; they are refused here first.
bool refused_encoding(const unsigned char* point) {
    bool high_all_ones = (point[31] & 0x7f) == 0x7f;
    for (int i = 1; i < 31 && high_all_ones; ++i) high_all_ones = point[i] == 0xff;
    if (high_all_ones && point[0] >= 0xed) return true;  // y >= p
    if ((point[31] & 0x80) == 0) return false;
    bool y_is_one = point[0] == 1 && (point[31] & 0x7f) == 0;
    for (int i = 1; i < 31 && y_is_one; ++i) y_is_one = point[i] == 0;
    const bool y_is_minus_one = high_all_ones && point[0] == 0xec;
    return y_is_one || y_is_minus_one;
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

Pkey secret_pkey(std::string_view secret_key) {
    if (secret_key.size() != ED25519_KEY_SIZE)
        throw ValueError("secret_key must be exactly 32 bytes");
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes_of(secret_key),
                                          secret_key.size()));
    if (!key) throw RuntimeError("Ed25519 is not available in libcrypto");
    return key;
}

}  // namespace

bool ed25519_verify(std::string_view public_key, std::string_view message,
                    std::string_view signature) noexcept {
    if (public_key.size() != ED25519_KEY_SIZE || signature.size() != ED25519_SIGNATURE_SIZE)
        return false;
    const unsigned char* sig = bytes_of(signature);
    if (!less_than(sig + 32, GROUP_ORDER)) return false;
    if (refused_encoding(bytes_of(public_key)) || refused_encoding(sig)) return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(public_key),
                                         public_key.size()));
    if (!key) return false;
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), sig, signature.size(), bytes_of(message), message.size()) ==
           1;
}

std::string ed25519_sign(std::string_view secret_key, std::string_view message) {
    const Pkey key = secret_pkey(secret_key);
    MdCtx ctx(EVP_MD_CTX_new());
    std::string out(ED25519_SIGNATURE_SIZE, '\0');
    std::size_t size = out.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                       bytes_of(message), message.size()) != 1 ||
        size != ED25519_SIGNATURE_SIZE)
        throw RuntimeError("Ed25519 signing failed in libcrypto");
    return out;
}

std::string ed25519_public_key(std::string_view secret_key) {
    const Pkey key = secret_pkey(secret_key);
    std::string out(ED25519_KEY_SIZE, '\0');
    std::size_t size = out.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()),
                                    &size) != 1 ||
        size != ED25519_KEY_SIZE)
        throw RuntimeError("Ed25519 key derivation failed in libcrypto");
    return out;
}

}  // namespace kelvara::core
