#pragma once
// Writing a project file that several open tabs share.
//
// A project file may hold several documents; each openable one that the
// window opens becomes a tab bound to the file, and those tabs form the
// file's project group. Every project-file save of the window goes through
// write_kvr_bundle: it snapshots the group's tabs, merges the snapshots over
// the documents the file already holds (so documents without a tab survive),
// writes the whole file in one atomic pass and only then tells every member
// that it was saved. Saving any tab of a group saves and cleans the group.
//
// Nothing the user wrote is lost by a save:
// - a member whose snapshot cannot be taken stops the save before anything
//   is read or written;
// - an in-place save over a file that exists but that this build cannot
//   carry over whole (unreadable, malformed, too large, a newer schema, a
//   document or a kind it does not know) is refused with
//   BundleSaveRefusedError and the file is left untouched, instead of
//   replacing it by the open tabs alone; only a missing file is simply
//   written anew;
// - the write is atomic; when it fails no member is marked saved.
//
// Pairing of file documents and member snapshots: the k-th openable document
// of the file takes the k-th member's snapshot, graphic documents keep their
// slots, leftovers of either side are kept or appended. When fewer members
// are open than the file has openable documents, position alone cannot tell
// which tab was closed; then every snapshot that names its document
// unambiguously (by a non-empty document name, else by its creation time)
// goes back to that document's slot, and position is used only when they do
// not.
//
// Free of widgets; GUI thread, but for write_prepared_bundle.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kelvara_ide/domain/project.hpp"
#include "kelvara_ide/ui/main_window/tab_titles.hpp"
#include "kelvara_ide/ui/shared/tab_session.hpp"

namespace kelvara_ide::ui::main_window {

// Whether a document of a project file opens as a tab: every kind except
// "graphic".
bool is_openable_document(const domain::project::Project& project);

// An in-place save refused because the file holds something that writing
// the group would drop. The file is untouched; the members stay unsaved.
class BundleSaveRefusedError final : public domain::project::ProjectFormatError {
  public:
    explicit BundleSaveRefusedError(std::string message);
};

// The positions (into `tab_paths`, tab order) of the tabs whose documents a
// save of tab `saved` to `path` writes: in place, every tab bound to `path`
// in tab order; otherwise the saved tab alone.
std::vector<std::size_t> bundle_members_for_save(std::span<const OptionalPath> tab_paths,
                                                 std::size_t saved,
                                                 const std::filesystem::path& path);

// The documents to write for an in-place save: the file's documents in file
// order with the members' snapshots put into the openable slots (see the
// pairing above), then the snapshots left over. A snapshot that carries no
// members unknown to this build takes those of the document it replaces.
std::vector<domain::project::Project> merge_preserving_retired(
    const std::vector<domain::project::Project>& existing_docs,
    const std::vector<domain::project::Project>& member_projects);

// What a save writes: the snapshots alone, or for an in-place save over an
// existing file the merge with its documents. Throws BundleSaveRefusedError
// when the existing file cannot be carried over whole.
domain::project::ProjectBundle bundle_to_write(
    const std::filesystem::path& path, bool in_place,
    const std::vector<domain::project::Project>& member_projects);

// A project-file write of a group taken apart, so that the read and the
// write of a long document can leave the GUI thread: the members' snapshots,
// taken on the GUI thread, and what the write needs besides. Nothing in it
// points into a tab but `members`, which only the GUI thread may follow.
template <class Session>
struct PreparedBundle {
    std::filesystem::path path;
    bool in_place = false;
    std::vector<Session*> members{};
    std::vector<domain::project::Project> snapshots{};
};

// The first step of a save of `session` to `path`: the group's members and
// their snapshots. `all_sessions` is the window's tab list in tab order
// (pointer-like entries); `Session` offers current_path() and to_project().
// An error of a snapshot propagates before anything is read or written.
template <class Session, class Range>
PreparedBundle<Session> prepare_kvr_bundle(const Range& all_sessions, Session& session,
                                           const std::filesystem::path& path) {
    std::vector<Session*> tabs;
    std::vector<OptionalPath> paths;
    std::optional<std::size_t> saved;
    for (const auto& entry : all_sessions) {
        Session& listed = *entry;
        if (&listed == &session) saved = tabs.size();
        tabs.push_back(&listed);
        paths.push_back(listed.current_path());
    }
    if (!saved) {
        saved = tabs.size();
        tabs.push_back(&session);
        paths.push_back(session.current_path());
    }
    PreparedBundle<Session> prepared;
    prepared.path = path;
    const std::vector<std::size_t> members = bundle_members_for_save(paths, *saved, path);
    prepared.members.reserve(members.size());
    prepared.snapshots.reserve(members.size());
    for (const std::size_t index : members) {
        prepared.members.push_back(tabs[index]);
        prepared.snapshots.push_back(tabs[index]->to_project());
    }
    prepared.in_place = paths[*saved] && same_document_path(*paths[*saved], path);
    return prepared;
}

// The second step: the merge with the file's documents and the atomic
// write. Touches no tab, so it may run on any thread. Errors propagate.
template <class Session>
void write_prepared_bundle(const PreparedBundle<Session>& prepared) {
    domain::project::save_bundle(
        bundle_to_write(prepared.path, prepared.in_place, prepared.snapshots), prepared.path);
}

// Saves `session` to the project file `path`, writing its whole group, in
// one go on the calling thread. `Session` also offers
// note_kvr_saved(path, project). Errors of the snapshot, the read and the
// write propagate, and then no member is marked saved.
template <class Session, class Range>
void write_kvr_bundle(const Range& all_sessions, Session& session,
                      const std::filesystem::path& path) {
    PreparedBundle<Session> prepared = prepare_kvr_bundle(all_sessions, session, path);
    write_prepared_bundle(prepared);
    // Written: only now does any member's bookkeeping change.
    for (std::size_t k = 0; k < prepared.members.size(); ++k) {
        prepared.members[k]->note_kvr_saved(path, prepared.snapshots[k]);
    }
}

}  // namespace kelvara_ide::ui::main_window
