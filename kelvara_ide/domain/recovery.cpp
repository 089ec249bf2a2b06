#include "kelvara_ide/domain/recovery.hpp"

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "kelvara/core/atomic_file.hpp"
#include "kelvara/core/file_read.hpp"
#include "kelvara/core/json.hpp"
#include "kelvara/core/json_text.hpp"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

namespace kelvara_ide::domain::recovery {

namespace fs = std::filesystem;

namespace {

// An index record is a few hundred bytes; anything far larger is not one.
constexpr std::size_t MAX_INDEX_BYTES = 65536;
// The record is flat; nothing nests deeper in one this build writes.
constexpr std::size_t MAX_INDEX_DEPTH = 8;

std::string text_member(const nlohmann::ordered_json& doc, const char* key,
                        const std::string& fallback) {
    const auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::int64_t int_member(const nlohmann::ordered_json& doc, const char* key) {
    const auto it = doc.find(key);
    return it != doc.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

std::int64_t seconds_since_epoch(fs::file_time_type when) {
    const auto system = std::chrono::file_clock::to_sys(when);
    return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

}  // namespace

fs::path recovery_dir_for(const fs::path& preferences_path) {
    const std::string name = preferences_path.filename().string();
    const bool dot_named = !name.empty() && name.front() == '.';
    return preferences_path.parent_path() /
           std::string(dot_named ? DEV_RECOVERY_DIRNAME : PORTABLE_RECOVERY_DIRNAME);
}

std::string index_text(const RecoveryRecord& record) {
    nlohmann::ordered_json doc;
    doc["version"] = INDEX_VERSION;
    doc["original_path"] = record.original_path
                               ? nlohmann::ordered_json(record.original_path->string())
                               : nlohmann::ordered_json(nullptr);
    doc["source_kind"] = record.source_kind;
    doc["session_kind"] = record.session_kind;
    doc["save_in_place"] = record.save_in_place;
    doc["title"] = record.title;
    doc["saved_at"] = record.saved_at;
    doc["pid"] = record.pid;
    // Paths and titles that are not UTF-8 are written with replacement
    // characters rather than failing the copy.
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<RecoveryRecord> parse_index(std::string_view text, const std::string& id) {
    if (text.size() > MAX_INDEX_BYTES) return std::nullopt;
    kelvara::core::Json doc;
    if (kelvara::core::read_json_text(text, {.max_depth = MAX_INDEX_DEPTH}, doc)) {
        return std::nullopt;
    }
    if (!doc.is_object()) return std::nullopt;
    RecoveryRecord record{.id = id};
    if (const auto it = doc.find("original_path"); it != doc.end() && it->is_string()) {
        const std::string path = it->get<std::string>();
        if (!path.empty()) record.original_path = fs::path(path);
    }
    record.source_kind = text_member(doc, "source_kind", record.source_kind);
    record.session_kind = text_member(doc, "session_kind", record.session_kind);
    if (const auto it = doc.find("save_in_place"); it != doc.end() && it->is_boolean()) {
        record.save_in_place = it->get<bool>();
    }
    record.title = text_member(doc, "title", record.title);
    record.saved_at = int_member(doc, "saved_at");
    record.pid = int_member(doc, "pid");
    return record;
}

bool process_alive(std::int64_t pid) noexcept {
#ifdef _WIN32
    (void)pid;
    return false;
#else
    if (pid <= 0 || pid != static_cast<pid_t>(pid)) return false;
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
    return errno == EPERM;
#endif
}

std::int64_t current_pid() noexcept {
#ifdef _WIN32
    return 0;
#else
    return static_cast<std::int64_t>(::getpid());
#endif
}

RecoveryStore::RecoveryStore(fs::path folder) : folder_(std::move(folder)) {}

fs::path RecoveryStore::copy_path(const std::string& id) const {
    return folder_ / (id + std::string(COPY_SUFFIX));
}

fs::path RecoveryStore::index_path(const std::string& id) const {
    return folder_ / (id + std::string(INDEX_SUFFIX));
}

void RecoveryStore::write(const RecoveryRecord& record, const project::Project& project) const {
    project::save_project(project, copy_path(record.id));
    kelvara::core::write_text_atomic(index_path(record.id), index_text(record));
}

void RecoveryStore::remove(const std::string& id) const noexcept {
    std::error_code error;
    fs::remove(copy_path(id), error);
    fs::remove(index_path(id), error);
}

std::vector<RecoveryRecord> RecoveryStore::leftovers() const {
    std::vector<RecoveryRecord> found;
    std::error_code error;
    fs::directory_iterator it(folder_, error);
    if (error) return found;
    const std::int64_t own = current_pid();
    std::vector<std::string> index_only;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const fs::path& path = it->path();
        std::error_code kind_error;
        if (!fs::is_regular_file(fs::symlink_status(path, kind_error))) continue;
        const std::string stem = path.stem().string();
        if (stem.empty() || stem.front() == '.') continue;
        if (path.extension() == INDEX_SUFFIX) {
            if (!fs::exists(copy_path(stem), kind_error)) index_only.push_back(stem);
            continue;
        }
        if (path.extension() != COPY_SUFFIX) continue;
        std::optional<RecoveryRecord> record;
        try {
            record = parse_index(
                kelvara::core::read_regular_file(index_path(stem), MAX_INDEX_BYTES), stem);
        } catch (const std::exception&) {
            // Missing or unreadable: the copy still holds the work.
        }
        if (!record) {
            record = RecoveryRecord{.id = stem};
            const auto when = fs::last_write_time(path, kind_error);
            if (!kind_error) record->saved_at = seconds_since_epoch(when);
        }
        if (record->pid != own && process_alive(record->pid)) continue;
        found.push_back(std::move(*record));
    }
    // An index record whose copy is gone describes nothing.
    for (const std::string& stem : index_only) {
        std::error_code ignored;
        fs::remove(index_path(stem), ignored);
    }
    std::sort(found.begin(), found.end(), [](const RecoveryRecord& a, const RecoveryRecord& b) {
        return a.saved_at != b.saved_at ? a.saved_at < b.saved_at : a.id < b.id;
    });
    return found;
}

project::Project RecoveryStore::load(const RecoveryRecord& record) const {
    return project::load_project(copy_path(record.id));
}

std::vector<fs::path> remove_stale_temporaries(const std::vector<fs::path>& folders,
                                               const StaleCleanOptions& options) {
    std::vector<fs::path> removed;
    std::vector<fs::path> seen;
    for (const fs::path& folder : folders) {
        if (folder.empty()) continue;
        std::error_code error;
        const fs::path key = fs::weakly_canonical(folder, error);
        const fs::path& walked = error ? folder : key;
        if (std::find(seen.begin(), seen.end(), walked) != seen.end()) continue;
        seen.push_back(walked);
        for (const TemporaryPattern& pattern : STUDIO_TEMPORARY_PATTERNS) {
            for (fs::path& path : kelvara::core::remove_abandoned_temporaries(
                     walked, pattern.prefix, pattern.suffix, options.min_age)) {
                removed.push_back(std::move(path));
            }
        }
    }
    return removed;
}

}  // namespace kelvara_ide::domain::recovery
