#include "kelvara/core/digest.hpp"

#include <openssl/evp.h>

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

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
        throw RuntimeError("SHA-256 is not available from libcrypto");
    }
}

Sha256::~Sha256() = default;

Sha256& Sha256::update(std::string_view bytes) {
    if (!bytes.empty() && EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) != 1) {
        throw RuntimeError("SHA-256 update failed");
    }
    return *this;
}

std::string Sha256::raw() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(state_->ctx, out.data(), &size) != 1) {
        throw RuntimeError("SHA-256 final failed");
    }
    return std::string(reinterpret_cast<const char*>(out.data()), size);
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

}  // namespace kelvara::core
