#pragma once
// The project storage folder, where the file dialogs of Save As and the
// graphic and tactile exports start: the `storage_dir` preference, or the
// folder "projects" in the portable data folder when that is blank. Also the
// workspace record and the personal workspace over a local folder, which
// nothing in the studio builds yet. No state; any thread.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "kelvara_ide/domain/preferences.hpp"
#include "kelvara_ide/storage/storage.hpp"

namespace kelvara_ide::domain {

inline constexpr std::string_view DEFAULT_PROJECTS_SUBDIR = "projects";
inline constexpr std::string_view PERSONAL_WORKSPACE_ID = "personal-local";

// A named pairing of an id, a display name and a store of projects. A value
// record: build a new one to change a field.
struct Workspace {
    std::string workspace_id;
    std::string display_name;
    std::shared_ptr<storage::StorageProvider> storage;

    bool operator==(const Workspace&) const = default;
};

// The trimmed `storage_dir` with a leading "~" expanded, otherwise as typed
// (a relative value stays relative); when blank, portable_dir() joined with
// DEFAULT_PROJECTS_SUBDIR. Touches no disk.
std::filesystem::path resolve_storage_dir(const Preferences& prefs);

// resolve_storage_dir after creating the folder and its parents. A folder
// that cannot be created is logged as a warning and the path returned all
// the same; nothing is raised for it.
std::filesystem::path ensure_storage_dir(const Preferences& prefs);

// Workspace "personal-local", "Personal", over a LocalFolderStorage of
// `storage_dir`; neither created on disk nor registered anywhere.
Workspace default_personal_workspace(const std::filesystem::path& storage_dir);

}  // namespace kelvara_ide::domain
