#pragma once
// LocalFolderStorage: one folder on disk as a store of projects. Project
// `id` is the file <root>/<final component of id>.kvr; there is no index and
// no metadata besides the file system. Listing reads the folder and the
// entries' modification times and never opens a project file; loading and
// saving go through the project file reader and writer.
//
// No id reaches outside the root: only the id's final component names the
// file, and that file always lies directly inside the root.
//
// The provider holds only its root and caches nothing, so an instance may be
// used from any thread. Choosing a free id and writing are separate steps:
// two saves without id into one folder must not run at the same time.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kelvara_ide/storage/storage.hpp"

namespace kelvara_ide::storage {

class LocalFolderStorage : public StorageProvider {
  public:
    // `root` made absolute against the working folder of this moment and
    // normalised with links resolved; the folder need not exist and is not
    // created.
    explicit LocalFolderStorage(const std::filesystem::path& root);

    std::string name() const override { return "local"; }
    const std::filesystem::path& root() const noexcept { return root_; }

    // The projects of the root, newest first; rows without a known time
    // last, in folder order. A missing root, or a file, lists as empty.
    std::vector<ProjectMeta> list_projects() override;

    // ValueError for an invalid id, NotFoundError (carrying the id) when no
    // file stands at its path; the reader's errors pass through.
    domain::project::Project load_project(const std::string& project_id) override;

    // Without an id, the first free id of the series stem, stem-2, stem-3...
    // for the project's derived stem; a given id is used as passed and
    // overwrites. Returns the id. The writer creates missing folders.
    std::string save_project(const domain::project::Project& project,
                             const std::optional<std::string>& project_id = std::nullopt) override;

    // Removes the file; a missing one is no error.
    void delete_project(const std::string& project_id) override;

    // The file of `project_id`, or ValueError "invalid project_id '<id>'"
    // when its final component is empty.
    std::filesystem::path path_for(const std::string& project_id) const;

    // The first id of base, base-2, base-3, ... with nothing at its path.
    std::string free_project_id(const std::string& base) const;

  private:
    std::filesystem::path root_;
};

// The id stem of a save without id: the stem of the project's filename_hint
// when that gives one, else "untitled-" and its modified_at (or the current
// UTC time) as YYYYmmdd-HHMMSS-ffffff.
std::string derive_project_id(const domain::project::Project& project);

// The module's registration hook; it registers nothing. Builtin storage
// discovery loads the module without calling it.
void register_module();

}  // namespace kelvara_ide::storage
