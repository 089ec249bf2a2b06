#pragma once
// Who made a change: the author of overrides and projects, the actor of case
// events. The same JSON object form is used in the identity file and wherever
// an identity is nested in a project file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kelvara/core/json.hpp"

namespace kelvara_ide::domain {

struct Identity {
    std::string user_id;
    std::string display_name;
    std::optional<std::string> email;
    bool is_local = true;

    bool operator==(const Identity&) const = default;

    // {"user_id", "display_name", "is_local"[, "email"]} in that order.
    kelvara::core::Json to_dict() const;
    // KeyError when "user_id" or "display_name" is missing; TypeError when
    // `raw` is no object or a text member is no string. "is_local" counts by
    // its truth value; a missing one is true; a null "email" is absent.
    static Identity from_dict(const kelvara::core::Json& raw);
};

inline constexpr std::string_view PORTABLE_IDENTITY_FILENAME = "identity.json";
inline constexpr std::string_view DEV_IDENTITY_FILENAME = ".kelvara_ide_identity.json";
inline constexpr std::string_view LOCAL_DISPLAY_NAME = "local user";

// The identity file beside the program (packaged build) or in the working
// directory (development run).
std::filesystem::path default_identity_path();

// The identity stored at `path`, or a new local one (written there). Never
// throws on a missing, unreadable, malformed or unwritable file: a malformed
// file is moved aside as "<name>.corrupt", "<name>.corrupt.1", ... and every
// file problem is logged on "kelvara_ide.domain.identity".
Identity load_or_create_local_identity(const std::filesystem::path& path);

// As above; an absent or empty path means default_identity_path().
Identity load_or_create_identity(const std::optional<std::filesystem::path>& path = std::nullopt);

}  // namespace kelvara_ide::domain
