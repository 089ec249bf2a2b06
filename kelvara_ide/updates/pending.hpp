#pragma once
// The queue of binary swaps that the updater program carries out after the
// studio has exited (.updates/pending.json in the program folder), and the
// marker that records why a queued update was given up
// (.updates/update_failed.txt).
//
// The queue is the one contract between the studio, which writes it, and the
// updater program, which reads it with a reader of its own: one JSON object
// with sorted keys, indented by two spaces, non-ASCII written as itself. It is
// replaced atomically, so a reader always finds a complete old or new queue.
// Reading is tolerant: whatever is on disk, a bad queue only counts as no
// update being queued, so it can never stop the studio from starting.
//
// Nothing here uses Qt's GUI or any window: the start-up hand-off runs it
// before the application object exists. No locks: the writers and readers
// run at different moments of the program's life.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/core/json.hpp"

namespace kelvara_ide::updates {

inline constexpr int PENDING_SCHEMA_VERSION = 1;
inline constexpr std::string_view UPDATES_DIRNAME = ".updates";
inline constexpr std::string_view PENDING_FILENAME = "pending.json";
inline constexpr std::string_view FAILED_MARKER_FILENAME = "update_failed.txt";
// The start-up hand-off gives a queued update up once `attempts` reaches this.
inline constexpr std::int64_t MAX_HANDOFF_ATTEMPTS = 2;
// The atomic writer's temporary files are named prefix + random + suffix.
inline constexpr std::string_view PENDING_TEMP_PREFIX = ".pending-";
inline constexpr std::string_view PENDING_TEMP_SUFFIX = ".json.tmp";

// One file to install: its cached content cache/<src_sha>.bin and where it
// goes, relative to the program folder.
struct PendingSwap {
    std::string src_sha;
    std::string dest;

    bool operator==(const PendingSwap&) const = default;
};

struct PendingUpdate {
    std::string version;
    std::vector<PendingSwap> swap = {};
    std::vector<std::string> delete_paths = {};  // "delete" in the file
    bool then_launch = true;
    std::string created_at = {};
    std::int64_t attempts = 0;

    bool operator==(const PendingUpdate&) const = default;

    // The seven keys of the file format.
    kelvara::core::Json to_dict() const;
    // A record, or absent when the payload is structurally invalid. Never
    // throws for any content of an object; a non-object gives absent.
    static std::optional<PendingUpdate> from_dict(const kelvara::core::Json& raw);
};

// <portable_dir>/.updates/pending.json; touches nothing on disk.
std::filesystem::path pending_path(const std::filesystem::path& portable_dir);
// <portable_dir>/.updates/update_failed.txt; touches nothing on disk.
std::filesystem::path failed_marker_path(const std::filesystem::path& portable_dir);

// The file's text for `pending`: sorted keys, indent 2, no final line break.
std::string serialize_pending(const PendingUpdate& pending);

// Writes the queue atomically (folders created as needed). The file
// system's error (kelvara::core::OSError) reaches the caller; the previous
// queue then stays as it was.
void write_pending(const std::filesystem::path& path, const PendingUpdate& pending);

// The queue at `path`, or absent: no file (silently), a file that cannot be
// read or is not UTF-8 JSON (warning "failed to read pending update %s:
// %s"), or no valid record (silently). Never throws.
std::optional<PendingUpdate> read_pending(const std::filesystem::path& path) noexcept;

// Removes the queue; a missing file is fine, another failure is logged
// ("failed to clear pending update %s: %s"). Never throws.
void clear_pending(const std::filesystem::path& path) noexcept;

// Writes `reason` as the marker, replacing an earlier one; a failure is
// logged ("failed to write update-failed marker: %s"). Never throws.
void write_failed_marker(const std::filesystem::path& portable_dir,
                         const std::string& reason) noexcept;

// The marker's reason (empty when it cannot be read), deleting the marker;
// absent when there is none. Never throws.
std::optional<std::string> take_failed_marker(const std::filesystem::path& portable_dir) noexcept;

}  // namespace kelvara_ide::updates
