#pragma once
// The public key that release channels and manifests must be signed with.
// It is a build setting (KELVARA_UPDATE_PUBLIC_KEY, 64 hex digits of the
// raw 32-byte Ed25519 key), empty in a development build: then no signed
// channel is checked and the no-op provider stays the default. A setting
// that is not a well-formed key is reported as malformed, so that a packaged
// build never presents a broken key as "up to date". The program carries no
// secret key.
#include <string>
#include <string_view>

namespace kelvara_ide::updates {

enum class SigningKeyState { absent, malformed, usable };

struct SigningKey {
    SigningKeyState state = SigningKeyState::absent;
    std::string bytes = {};  // the 32 raw bytes when usable
};

// Blanks around the text are ignored; empty is absent; anything but 64
// hexadecimal digits (either case) is malformed.
SigningKey parse_signing_key(std::string_view hex) noexcept;

// The key this build was configured with, and the setting's text itself.
SigningKey update_signing_key() noexcept;
std::string_view configured_update_key_text() noexcept;

}  // namespace kelvara_ide::updates
