#pragma once
// RecoveryFlow: no unsaved work is lost when the studio does not end
// cleanly.
//
//  - On every autosave tick each dirty tab, whatever its file (Markdown,
//    text, Word, a score, a figure, a project, untitled), gets a recovery
//    copy in the recovery folder (domain/recovery.hpp), under an id of its
//    own kept for the tab's life. Only the snapshot (to_project) is taken
//    on the GUI thread; turning it into text, writing and syncing run on
//    the flow's one writer thread, in order, so a removal never overtakes
//    the write before it. A tab whose snapshot equals the one last written
//    is not written again.
//  - A tab that is clean again (saved, autosaved, undone to its file) or
//    closed loses its copy at the next tick; a confirmed close of the window
//    (discard_all) removes every copy of the window.
//  - At start, offer_restore removes the temporaries that interrupted writes
//    left (in the recovery folder, the settings folder and the folders of
//    the recent files and of the copies' files), then, when copies of a run
//    that did not end cleanly remain, asks through the prompt service:
//    Restore opens each in a tab, dirty and bound to its own file; Discard
//    removes them; Later (also Escape, and always when nobody can answer)
//    keeps them for the next start. Both the offer and the outcome are
//    announced.
//
// GUI thread only, but for the writer thread, which touches nothing but
// the recovery folder.
#include <QThreadPool>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvara_ide/core/shared_text.hpp"
#include "kelvara_ide/domain/dirty_tracker.hpp"
#include "kelvara_ide/domain/project.hpp"
#include "kelvara_ide/domain/recovery.hpp"

namespace kelvara_ide::ui::main_window {

class DocumentSession;
class WindowContext;

// What the flow needs of the window beyond its context.
struct RecoveryHooks {
    // Every open tab, braille and graphic, in tab order.
    std::function<std::vector<DocumentSession*>()> all_sessions;
    // Opens a recovered document in a tab and answers it; null when no tab
    // could be made. May throw; the copy is then kept.
    std::function<DocumentSession*(const domain::project::Project&,
                                   const domain::recovery::RecoveryRecord&)>
        open_recovered;
    // Folders where the studio writes files it knows of (the settings
    // folder, the folders of the recent files).
    std::function<std::vector<std::filesystem::path>()> known_folders;
    // Whether the tab's own project file is being written by an autosave:
    // such a tab is left as it stands until that write is settled (a failed
    // one asks for the copies again). Absent: no tab is.
    std::function<bool(const DocumentSession&)> being_saved{};
};

class RecoveryFlow {
  public:
    // The three answers of the restore question.
    enum class Answer { restore, later, discard };

    RecoveryFlow(WindowContext& ctx, std::filesystem::path folder, RecoveryHooks hooks);
    // Waits for the writes already queued.
    ~RecoveryFlow();
    RecoveryFlow(const RecoveryFlow&) = delete;
    RecoveryFlow& operator=(const RecoveryFlow&) = delete;

    const std::filesystem::path& folder() const noexcept { return store_.folder(); }

    // The autosave tick: copies of the dirty tabs, removal of the copies of
    // clean and closed ones.
    void write_copies();
    // A confirmed clean close: every copy of this window goes.
    void discard_all();
    // The start: stale temporaries removed, then the restore question when
    // copies remain. Answers what was chosen (absent: nothing was left).
    std::optional<Answer> offer_restore();
    // Returns once every queued write and removal is done.
    void flush();
    // The id of the tab's copy; absent while it has none.
    std::optional<std::string> copy_id(const DocumentSession& session) const;

  private:
    struct Entry {
        std::string id;
        // The snapshot last queued for writing, without its source text
        // (shared with the writer while it writes); null: no copy on disk.
        std::shared_ptr<const domain::project::Project> written;
        // That source text, remembered by its length and digest: held until
        // the next tick, a long document's text stayed beside every newer
        // version of it, and the editor copied the text it held at its next
        // key.
        domain::CleanText written_text;
    };

    Answer ask(std::size_t count);
    // Writes `rest` with `source` as its source text; with `unless_same`,
    // not when `source` is the text it remembers (the digest of a long text
    // is taken on the writer, not here).
    void queue_write(domain::recovery::RecoveryRecord record,
                     std::shared_ptr<const domain::project::Project> rest,
                     kelvara_ide::core::SharedText source,
                     std::optional<domain::CleanText> unless_same = std::nullopt);
    // `snapshot` becomes the entry's, its source text taken out and handed back.
    static kelvara_ide::core::SharedText hold_written(Entry& entry,
                                                      domain::project::Project snapshot);
    void queue_remove(std::string id);
    void restore(const std::vector<domain::recovery::RecoveryRecord>& records);
    domain::recovery::RecoveryRecord record_for(const DocumentSession& session,
                                                const std::string& id) const;

    WindowContext& ctx_;
    domain::recovery::RecoveryStore store_;
    RecoveryHooks hooks_;
    std::map<const DocumentSession*, Entry> entries_;
    // One thread: writes and removals land in the order they were queued.
    QThreadPool writer_;
};

}  // namespace kelvara_ide::ui::main_window
