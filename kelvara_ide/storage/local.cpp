#include "kelvara_ide/storage/local.hpp"

#include <QLoggingCategory>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara_ide/core/providers.hpp"
#include "kelvara_ide/core/user_paths.hpp"
#include "kelvara_ide/domain/project.hpp"

Q_LOGGING_CATEGORY(local_storage_category, "kelvara_ide.storage.local", QtWarningMsg)

namespace kelvara_ide::storage {
namespace {

namespace fs = std::filesystem;
namespace project = domain::project;

void log_warning(const std::string& message) {
    qCWarning(local_storage_category).noquote() << QString::fromStdString(message);
}

// A file-system failure as the engine's OS error kinds, its message naming
// the path and the system's reason.
[[noreturn]] void throw_os_error(const std::error_code& error, const fs::path& path) {
    const std::string message = error.message() + ": " + kelvara::core::repr(path.string());
    if (error == std::errc::no_such_file_or_directory) {
        throw kelvara::core::FileNotFoundError(message);
    }
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
        throw kelvara::core::PermissionError(message);
    }
    throw kelvara::core::OSError(message);
}

// Whether anything is at `path` (a link counts by its target). A failure
// other than "not there" is an OS error, not a free slot.
bool something_at(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error && error != std::errc::no_such_file_or_directory &&
        error != std::errc::not_a_directory) {
        throw_os_error(error, path);
    }
    return fs::exists(status);
}

bool ends_with_suffix(const std::string& name) {
    const std::string_view suffix = project::KVR_SUFFIX;
    return name.size() >= suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

domain::DateTime modification_time(const fs::path& path, std::error_code& error) {
    const fs::file_time_type written = fs::last_write_time(path, error);
    if (error) {
        return {};
    }
    const auto system = std::chrono::file_clock::to_sys(written);
    return domain::utc_from_time_point(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            std::chrono::round<std::chrono::microseconds>(system)));
}

}  // namespace

LocalFolderStorage::LocalFolderStorage(const fs::path& root) {
    std::error_code error;
    fs::path absolute = fs::absolute(root, error);
    if (error) {
        throw_os_error(error, root);
    }
    fs::path resolved = fs::weakly_canonical(absolute, error);
    // A folder that cannot be resolved yet (a component not readable) is
    // kept in its lexical normal form.
    root_ = error ? absolute.lexically_normal() : resolved.lexically_normal();
    // "a/missing/.." resolves to "a/": the same folder, written without the
    // trailing separator so that paths and comparisons stay plain.
    if (root_.has_relative_path() && !root_.has_filename()) {
        root_ = root_.parent_path();
    }
}

fs::path LocalFolderStorage::path_for(const std::string& project_id) const {
    const std::string_view component = core::final_component(project_id);
    // A NUL byte would cut the name short at the system call: refused like
    // an empty name.
    if (component.empty() || component.find('\0') != std::string_view::npos) {
        throw kelvara::core::ValueError("invalid project_id " + kelvara::core::repr(project_id));
    }
    return root_ / (std::string(component) + std::string(project::KVR_SUFFIX));
}

std::string LocalFolderStorage::free_project_id(const std::string& base) const {
    if (!something_at(path_for(base))) {
        return base;
    }
    for (std::uint64_t n = 2;; ++n) {
        std::string candidate = base + "-" + std::to_string(n);
        if (!something_at(path_for(candidate))) {
            return candidate;
        }
    }
}

std::vector<ProjectMeta> LocalFolderStorage::list_projects() {
    std::vector<ProjectMeta> rows;
    std::error_code error;
    if (!fs::is_directory(root_, error)) {
        return rows;
    }
    fs::directory_iterator entries(root_, error);
    if (error) {
        throw_os_error(error, root_);
    }
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!ends_with_suffix(name)) {
            continue;
        }
        std::string id = name.substr(0, name.size() - project::KVR_SUFFIX.size());
        // A file named just ".kvr" has no id that would address it again.
        if (id.empty()) {
            continue;
        }
        std::error_code stat_error;
        domain::DateTime when = modification_time(entry.path(), stat_error);
        std::optional<domain::DateTime> modified_at;
        if (stat_error) {
            log_warning("stat failed for " + entry.path().string() + ": " + stat_error.message());
        } else {
            modified_at = when;
        }
        rows.push_back(
            ProjectMeta{.project_id = id, .display_name = id, .modified_at = modified_at});
    }
    const auto key = [](const ProjectMeta& row) {
        return row.modified_at ? domain::to_unix_micros(*row.modified_at)
                               : std::numeric_limits<std::int64_t>::min();
    };
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const ProjectMeta& a, const ProjectMeta& b) { return key(a) > key(b); });
    return rows;
}

project::Project LocalFolderStorage::load_project(const std::string& project_id) {
    const fs::path path = path_for(project_id);
    if (!something_at(path)) {
        throw core::NotFoundError(project_id);
    }
    return project::load_project(path);
}

std::string LocalFolderStorage::save_project(const project::Project& project,
                                             const std::optional<std::string>& project_id) {
    const std::string id = project_id ? *project_id : free_project_id(derive_project_id(project));
    project::save_project(project, path_for(id));
    return id;
}

void LocalFolderStorage::delete_project(const std::string& project_id) {
    const fs::path path = path_for(project_id);
#ifdef _WIN32
    std::error_code error;
    fs::remove(path, error);
#else
    // unlink(2), not remove(3): a folder that happens to carry the name is
    // not the project's file and is left alone, with the system's error.
    const std::error_code error = ::unlink(path.c_str()) == 0
                                      ? std::error_code()
                                      : std::error_code(errno, std::generic_category());
#endif
    if (error && error != std::errc::no_such_file_or_directory) {
        throw_os_error(error, path);
    }
}

std::string derive_project_id(const project::Project& project) {
    if (project.filename_hint && !project.filename_hint->empty()) {
        const std::string_view stem = core::stem_of(core::final_component(*project.filename_hint));
        if (!stem.empty()) {
            return std::string(stem);
        }
    }
    const domain::DateTime when = project.modified_at ? *project.modified_at : domain::utc_now();
    char text[64];
    std::snprintf(text, sizeof text, "untitled-%04d%02d%02d-%02d%02d%02d-%06d", when.year,
                  when.month, when.day, when.hour, when.minute, when.second, when.microsecond);
    return text;
}

void register_module() {}

}  // namespace kelvara_ide::storage
