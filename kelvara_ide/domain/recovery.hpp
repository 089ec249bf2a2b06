#pragma once
// Recovery copies: what keeps an open document's unsaved work when the studio
// does not end cleanly (a crash, a kill, a power loss).
//
// Every dirty document gets a copy in the recovery folder, a folder beside
// the settings file: "<id>.kvr", a project file of the document as it stands
// (source text, overrides, profile), and "<id>.json", a small index record
// saying where the document came from (its file, how it is saved, its
// title, the time of the copy and the process that wrote it). The id is the
// document's own and fresh per open document, so two documents of the same
// file name never share a copy. Both files are written through the engine's
// atomic writer, the copy first: a copy without its index record still
// counts (as an untitled document), an index record without its copy is
// dropped.
//
// A copy left in the folder at start, by a process that is no longer
// running, is work that a previous run did not save.
//
// The same module clears away the temporary files of writes that were
// interrupted, recognised by the atomic writer's own naming rule only.
//
// Qt-free. A store keeps no state beyond its folder; any thread may use one,
// and writes of different ids do not meet.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara_ide/domain/project.hpp"

namespace kelvara_ide::domain::recovery {

// The folder's name beside the packaged build's settings file, and beside
// the dot-named settings file of a source run.
inline constexpr std::string_view PORTABLE_RECOVERY_DIRNAME = "recovery";
inline constexpr std::string_view DEV_RECOVERY_DIRNAME = ".kelvara_ide_recovery";
inline constexpr std::string_view COPY_SUFFIX = ".kvr";
inline constexpr std::string_view INDEX_SUFFIX = ".json";
// The index record's format version.
inline constexpr std::int64_t INDEX_VERSION = 1;

// The recovery folder that belongs with the settings file at
// `preferences_path`: beside it, named as the settings file's own naming
// says (a dot-named settings file gets the dot-named folder). Nothing is
// created.
std::filesystem::path recovery_dir_for(const std::filesystem::path& preferences_path);

// What the index record says about one copy.
struct RecoveryRecord {
    // The stem of both files.
    std::string id;
    // The file the document was opened from or saved to; absent: untitled.
    std::optional<std::filesystem::path> original_path = std::nullopt;
    // How Save treated that file: domain::FORMAT_KVR, FORMAT_TEXT or
    // FORMAT_NONE.
    std::string source_kind{"none"};
    // "braille" or "graphic".
    std::string session_kind{"braille"};
    // False for a document converted on opening (a Word file): Save then
    // never writes over the file.
    bool save_in_place = true;
    // The tab's title when the copy was written.
    std::string title{};
    // Seconds since the epoch, UTC.
    std::int64_t saved_at = 0;
    // The process that wrote the copy; 0 when unknown.
    std::int64_t pid = 0;

    bool operator==(const RecoveryRecord&) const = default;
};

// The index record's JSON text, and its reader. The reader takes what it can
// (a member of the wrong type keeps its default) and answers absent only for
// text that is not a JSON object; the id always comes from the file name.
std::string index_text(const RecoveryRecord& record);
std::optional<RecoveryRecord> parse_index(std::string_view text, const std::string& id);

// True when a process with this id is running now (a process of another
// user included); false for 0 and where the platform cannot tell.
bool process_alive(std::int64_t pid) noexcept;
std::int64_t current_pid() noexcept;

class RecoveryStore {
  public:
    explicit RecoveryStore(std::filesystem::path folder);

    const std::filesystem::path& folder() const noexcept { return folder_; }
    std::filesystem::path copy_path(const std::string& id) const;
    std::filesystem::path index_path(const std::string& id) const;

    // Writes the copy of `project`, then the index record, creating the
    // folder when missing. Throws what the writers throw (OSError,
    // ProjectTooLargeError); a failed write leaves the previous copy.
    void write(const RecoveryRecord& record, const project::Project& project) const;
    // Removes the copy, then its index record; a missing file is no error and
    // nothing is thrown.
    void remove(const std::string& id) const noexcept;
    // The copies in the folder, oldest first: those whose writer is this
    // process or no longer runs. An index record without its copy is removed;
    // a copy without a readable index record is listed as untitled, with the
    // copy's time.
    std::vector<RecoveryRecord> leftovers() const;
    // The document of a copy; throws what load_project throws.
    project::Project load(const RecoveryRecord& record) const;

  private:
    std::filesystem::path folder_;
};

// A name pattern of the atomic writer's temporary files: prefix + random
// part + suffix.
struct TemporaryPattern {
    std::string_view prefix;
    std::string_view suffix;
};

// The temporary files the studio's writers stage: documents and projects,
// exports, the settings, identity and personal dictionary files.
inline constexpr TemporaryPattern STUDIO_TEMPORARY_PATTERNS[] = {
    {".tmp-", ".tmp"},        {".kvr-", ".tmp"},           {".export-", ".tmp"},
    {".prefs-", ".json.tmp"}, {".identity-", ".json.tmp"}, {".userdict-", ".json.tmp"},
};

// A write in progress, in this studio or another, holds its temporary file
// (kelvara::core::temporary_file_in_use) and is left alone; a temporary no
// write holds is the remains of an interrupted one once it is this old (the
// instant between a write's close and its rename holds no lock).
inline constexpr std::chrono::seconds STALE_TEMPORARY_AGE{5};

struct StaleCleanOptions {
    std::chrono::seconds min_age = STALE_TEMPORARY_AGE;
};

// Removes, from each folder (not below it), the regular files whose name
// matches one of STUDIO_TEMPORARY_PATTERNS, that no write in progress holds
// and that were last written at least `min_age` ago. Links, folders and every other name are never
// touched; a folder that is missing or unreadable is passed over. Returns
// the files removed. Never throws.
std::vector<std::filesystem::path> remove_stale_temporaries(
    const std::vector<std::filesystem::path>& folders, const StaleCleanOptions& options = {});

}  // namespace kelvara_ide::domain::recovery
