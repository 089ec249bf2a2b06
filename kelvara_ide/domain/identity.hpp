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
//
// An identity that could not be written is remembered for the rest of the
// process: a later call for the same path (while no readable file stands
// there) returns that same identity and tries once more to write it, so one
// run never signs its records as two different users. Thread-safe.
Identity load_or_create_local_identity(const std::filesystem::path& path);

// As above; an absent or empty path means default_identity_path().
Identity load_or_create_identity(const std::optional<std::filesystem::path>& path = std::nullopt);

// Why a newly made identity could not be kept on disk: the identity file's
// path and the file system's reason.
struct IdentityPersistFailure {
    std::filesystem::path path;
    std::string error;

    bool operator==(const IdentityPersistFailure&) const = default;
};

// The failure to persist an identity that nobody has been told about yet,
// handed out once and then forgotten: the studio reads it after loading the
// identity and tells the user. Each path is reported at most once per
// process, however often its write fails. Thread-safe.
std::optional<IdentityPersistFailure> take_identity_persist_failure();

}  // namespace kelvara_ide::domain
