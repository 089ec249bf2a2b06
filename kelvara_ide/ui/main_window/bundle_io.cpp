#include "kelvara_ide/ui/main_window/bundle_io.hpp"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"

namespace kelvara_ide::ui::main_window {

namespace {

using domain::project::Project;
using domain::project::ProjectBundle;
using domain::project::ProjectFormatError;
using kelvara::core::Json;

[[noreturn]] void refuse(const std::filesystem::path& path, const std::string& reason) {
    throw BundleSaveRefusedError(
        "cannot save " + kelvara::core::repr(path.string()) + " in place: " + reason +
        "; writing only the open tabs would lose what the file holds, so it was left "
        "unchanged. Use Save As to write the open documents to another file");
}

using domain::project::take_source_text;

// A document of the file as this build reads it, or a refusal when reading
// it would change its kind or drop it. `text` is its source text when
// take_source_text took it out.
Project decode_document(const std::filesystem::path& path, const Json& raw,
                        const std::string& where, std::optional<std::string> text) {
    if (!raw.is_object()) refuse(path, where + " is not a project record");
    if (const auto kind = raw.find("kind"); kind != raw.end() && !kind->is_null()) {
        const auto& kinds = domain::project::PROJECT_KINDS;
        const bool known =
            kind->is_string() && std::find(kinds.begin(), kinds.end(),
                                           kind->get_ref<const std::string&>()) != kinds.end();
        // The tolerant reader would take an unknown kind for braille, and
        // the save would then write a tab's document over it.
        if (!known) {
            refuse(path, where + " is of kind " + kelvara::core::repr(*kind) +
                             ", which this build does not know");
        }
    }
    try {
        Project project = Project::from_dict(raw);
        if (text) project.source_text = std::move(*text);
        return project;
    } catch (const ProjectFormatError& error) {
        refuse(path, where + " cannot be read (" + error.what() + ")");
    }
}

// What the file holds: its documents in file order and the envelope's
// members this build does not know.
struct ExistingFile {
    std::vector<Project> documents;
    domain::record_json::UnknownMembers envelope_members;
};

// Absent when there is no file.
std::optional<ExistingFile> read_existing_documents(const std::filesystem::path& path) {
    std::error_code status_error;
    if (std::filesystem::status(path, status_error).type() ==
        std::filesystem::file_type::not_found) {
        return std::nullopt;
    }
    Json raw;
    try {
        raw = domain::project::load_kvr_json(path);
    } catch (const kelvara::core::FileNotFoundError&) {
        return std::nullopt;
    } catch (const ProjectFormatError& error) {
        refuse(path, std::string("the file cannot be read (") + error.what() + ")");
    } catch (const kelvara::core::OSError& error) {
        refuse(path, std::string("the file cannot be read (") + error.what() + ")");
    } catch (const std::filesystem::filesystem_error& error) {
        refuse(path, std::string("the file cannot be read (") + error.what() + ")");
    }

    ExistingFile existing;
    std::vector<Project>& documents = existing.documents;
    const auto listed = raw.is_object() ? raw.find("documents") : raw.end();
    if (!raw.is_object() || listed == raw.end() || !listed->is_array()) {
        auto text = take_source_text(raw);
        documents.push_back(decode_document(path, raw, "its document", std::move(text)));
        return existing;
    }
    // The texts first, so that the envelope's reader below copies none.
    std::vector<std::optional<std::string>> texts;
    texts.reserve(listed->size());
    for (Json& element : *listed) texts.push_back(take_source_text(element));
    // The envelope's own checks (format tag, schema version) first; its
    // reader would pass over documents it cannot read, so they are walked
    // here one by one instead.
    try {
        existing.envelope_members = ProjectBundle::from_dict(raw).unknown_members();
    } catch (const ProjectFormatError& error) {
        refuse(path, std::string("the file cannot be read (") + error.what() + ")");
    }
    std::size_t number = 0;
    for (const Json& element : *listed) {
        documents.push_back(decode_document(path, element, "document " + std::to_string(number + 1),
                                            std::move(texts[number])));
        ++number;
    }
    return existing;
}

bool has_unknown_members(const Project& project) {
    return !project.unknown_members.empty() || !project.unknown_source_members.empty() ||
           !project.unknown_metadata_members.empty();
}

// The snapshot written into `slot`'s place. A snapshot that carries no
// members of its own that this build does not know keeps the slot's, so a
// tab that rebuilt its document does not drop what a newer build wrote.
Project taking_slot(const Project& slot, const Project& snapshot) {
    if (has_unknown_members(snapshot)) return snapshot;
    Project out = snapshot;
    out.unknown_members = slot.unknown_members;
    out.unknown_source_members = slot.unknown_source_members;
    out.unknown_metadata_members = slot.unknown_metadata_members;
    return out;
}

bool names_same_document(const Project& snapshot, const Project& document) {
    if (snapshot.name && !snapshot.name->empty()) return snapshot.name == document.name;
    return snapshot.created_at && snapshot.created_at == document.created_at;
}

// For each snapshot the file position of the one openable document it
// names; absent unless every snapshot names exactly one document and no
// document is named twice.
std::optional<std::vector<std::size_t>> pair_by_identity(const std::vector<Project>& existing,
                                                         const std::vector<Project>& snapshots) {
    std::vector<std::size_t> slots;
    for (const Project& snapshot : snapshots) {
        std::optional<std::size_t> found;
        for (std::size_t i = 0; i < existing.size(); ++i) {
            if (!is_openable_document(existing[i]) || !names_same_document(snapshot, existing[i])) {
                continue;
            }
            if (found) return std::nullopt;
            found = i;
        }
        if (!found || std::find(slots.begin(), slots.end(), *found) != slots.end()) {
            return std::nullopt;
        }
        slots.push_back(*found);
    }
    return slots;
}

}  // namespace

bool is_openable_document(const domain::project::Project& project) {
    return project.kind != GRAPHIC_KIND;
}

BundleSaveRefusedError::BundleSaveRefusedError(std::string message)
    : kelvara::core::Error(message), ProjectFormatError(message) {}

std::vector<std::size_t> bundle_members_for_save(std::span<const OptionalPath> tab_paths,
                                                 std::size_t saved,
                                                 const std::filesystem::path& path) {
    const OptionalPath& own = tab_paths[saved];
    if (!own || !same_document_path(*own, path)) return {saved};
    std::vector<std::size_t> members;
    for (std::size_t i = 0; i < tab_paths.size(); ++i) {
        if (tab_paths[i] && same_document_path(*tab_paths[i], path)) members.push_back(i);
    }
    return members;
}

std::vector<domain::project::Project> merge_preserving_retired(
    const std::vector<domain::project::Project>& existing_docs,
    const std::vector<domain::project::Project>& member_projects) {
    std::vector<Project> result = existing_docs;
    const auto openable = static_cast<std::size_t>(
        std::count_if(existing_docs.begin(), existing_docs.end(),
                      [](const Project& document) { return is_openable_document(document); }));
    if (member_projects.size() < openable) {
        if (const auto slots = pair_by_identity(existing_docs, member_projects)) {
            for (std::size_t k = 0; k < slots->size(); ++k) {
                result[(*slots)[k]] = taking_slot(result[(*slots)[k]], member_projects[k]);
            }
            return result;
        }
    }
    std::size_t next = 0;
    for (Project& slot : result) {
        if (!is_openable_document(slot) || next == member_projects.size()) continue;
        slot = taking_slot(slot, member_projects[next++]);
    }
    result.insert(result.end(), member_projects.begin() + static_cast<std::ptrdiff_t>(next),
                  member_projects.end());
    return result;
}

domain::project::ProjectBundle bundle_to_write(
    const std::filesystem::path& path, bool in_place,
    const std::vector<domain::project::Project>& member_projects) {
    if (in_place) {
        if (auto existing = read_existing_documents(path)) {
            return ProjectBundle(merge_preserving_retired(existing->documents, member_projects),
                                 std::move(existing->envelope_members));
        }
    }
    return ProjectBundle(member_projects);
}

}  // namespace kelvara_ide::ui::main_window
