#pragma once
// The vocabulary of the update client: one released file, the answer of one
// update check, and the error that refuses to act on an unverified answer.
// Immutable values, built whole and then only read, so they cross between
// the check thread, the download thread and the GUI thread freely. None of
// them checks its values: the release-channel reader admits only well-formed
// ones, and every consumer still tests each path before it touches the disk.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"

namespace kelvara_ide::updates {

// What the client may do with a released file while the studio runs.
enum class UpdateCategory {
    binary,     // held loaded by the studio: swapped by the updater after exit
    data,       // replaced in place
    template_,  // replaced in place ("template")
    updater,    // the updater's own files, which do not run now: in place
};

// The category's word in manifests ("binary", "data", "template", "updater").
std::string_view category_word(UpdateCategory category) noexcept;
// The category of a word, or absent for any other text.
std::optional<UpdateCategory> category_from_word(std::string_view word) noexcept;

struct UpdateFile {
    std::string path;    // relative to the program folder, "/" separated, untrusted
    std::string sha256;  // 64 hex digits; compared without regard to case
    std::int64_t size;   // declared length in bytes
    std::string url;
    UpdateCategory category;
    bool restart_required;

    bool operator==(const UpdateFile&) const = default;
    auto operator<=>(const UpdateFile&) const = default;
};

struct UpdateManifest {
    bool available = false;
    std::optional<std::string> latest_version = std::nullopt;
    std::optional<std::string> notes_url = std::nullopt;
    std::optional<std::string> download_url = std::nullopt;
    // The complete file set of the release, in the manifest's order.
    std::vector<UpdateFile> files = {};
    // Paths the release removes since the one before ("delete").
    std::vector<std::string> delete_paths = {};
    // Folders the release owns wholly; files under them that `files` no
    // longer lists are swept.
    std::vector<std::string> managed_dirs = {};
    // The provider's claim that the channel and manifest signatures and the
    // manifest digest verified; nothing acts on files, deletions or managed
    // folders of a manifest without it.
    bool signature_verified = false;
    // The check did not complete (as opposed to nothing being newer).
    bool check_failed = false;
    // No check was made at all: this build has no release channel it could
    // ask (no channel configured, or no update-signing key). Nothing about
    // the newest version is known, so it is never shown as "up to date" and
    // no check time is recorded.
    bool check_unavailable = false;

    bool operator==(const UpdateManifest&) const = default;
};

// Refuses turning an unverified manifest into a plan or an action.
class UpdateIntegrityError : public kelvara::core::Error {
  public:
    explicit UpdateIntegrityError(std::string message) : kelvara::core::Error(std::move(message)) {}
};

// Refuses a whole update that would need a file where this installation
// lets no update write (outside the program folder): such an update is
// never applied in part.
class UpdateRefusedError : public kelvara::core::Error {
  public:
    explicit UpdateRefusedError(std::string message) : kelvara::core::Error(std::move(message)) {}
};

}  // namespace kelvara_ide::updates
