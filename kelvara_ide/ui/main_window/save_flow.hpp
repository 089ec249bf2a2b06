#pragma once
// SaveFlow: the file-state life of a braille tab in the main window, written
// against the window context.
//
//  - Save and Save As, routed by the document's persistence mode: a ".kvr"
//    project keeps source, overrides, profile and metadata; any other target
//    keeps the source text alone; a document converted on opening (a Word
//    file, compressed MusicXML) is never written back over its file: Save
//    turns into Save As.
//  - The warning before a source-format save drops the overrides, and the
//    overwrite question for a name the flow extended itself.
//  - The unsaved-changes prompt the window asks before a tab goes away.
//  - Closing the active document's file while keeping its tab.
//  - The window title, the unsaved mark and autosave. An autosave takes the
//    tabs' snapshots on the GUI thread and reads and writes the project file
//    on the flow's one writer thread (a long document's read and write took
//    hundreds of milliseconds a tick); the tabs are marked saved back on the
//    GUI thread, and only a tab that has not changed since its snapshot.
//    An explicit save first waits for the autosaves under way, so the newer
//    text always lands last. A Save in place of a long project is written
//    the same way, queued behind them, and reported when it has landed; a
//    prompt about unsaved changes first waits for it.
//  - A project save the reader could not read back (a picture or the file
//    over its limit) is refused before anything is written and reported
//    like any failed save; pictures an opened project could not read are
//    reported, and kept.
//
// The flow keeps nothing but the context: every decision reads the active
// controller at the moment of the call. Graphic tabs never reach it.
//
// With nobody to answer (dialogs::no_user_to_answer) no box is shown: the
// overwrite question goes on, the overrides warning cancels and the unsaved
// prompt discards.
//
// GUI thread only, but for the writer thread, which touches no tab. Boxes
// and the file dialog run through the prompt service.
#include <QString>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara_ide::ui::main_window {

class DocumentSession;
class WindowContext;

struct SaveToPathOptions {
    // Put the target at the front of the Recent list (Save As only).
    bool push_recent = false;
};

class SaveFlow {
  public:
    // The three answers of the overrides-lost warning.
    static constexpr std::string_view OVERRIDES_LOST_SAVE_TEXT = "save_text";
    static constexpr std::string_view OVERRIDES_LOST_SAVE_AS = "save_as";
    static constexpr std::string_view OVERRIDES_LOST_CANCEL = "cancel";
    // The name proposed for an untitled document.
    static constexpr std::string_view DEFAULT_FILE_NAME = "untitled.kvr";
    // A project whose source is at least this long is saved in place on the
    // writer thread: its read and write took hundreds of milliseconds of the
    // GUI thread (the 20 MiB text about 400 ms), a short one's a few.
    static constexpr std::size_t BACKGROUND_SAVE_BYTES = std::size_t{1} << 20;

    explicit SaveFlow(WindowContext& ctx);
    // Waits for the project writes under way.
    ~SaveFlow();
    SaveFlow(const SaveFlow&) = delete;
    SaveFlow& operator=(const SaveFlow&) = delete;

    // File -> Save: Save As for an untitled or converted document, else a
    // write to the bound path (even when clean). A long project is written
    // on the writer thread (by Save As too), reported when it has landed.
    void on_save_triggered();
    // The source length from which a Save in place leaves the GUI thread.
    void set_background_save_bytes(std::size_t bytes) noexcept { background_save_bytes_ = bytes; }
    // File -> Save As. True when a save happened.
    bool on_save_as_triggered();
    // Before Save writes over the bound file: when another program wrote
    // it since this document read or wrote it, asks whether to replace that
    // (No is the default); true: go on.
    bool confirm_write_over_changed(const std::filesystem::path& path);
    // The overwrite question for a name the flow extended; true: go on.
    bool confirm_overwrite(const std::filesystem::path& path);
    // The warning before a source-format save drops the overrides; one of
    // the OVERRIDES_LOST_* values.
    std::string_view confirm_overrides_lost(const std::filesystem::path& path);
    // The one write path of explicit saves; true when the save happened
    // (or, for a long project, was queued on the writer).
    bool save_to_path(const std::filesystem::path& path, const SaveToPathOptions& options = {});
    // Detaches the active document from its file, keeping the tab.
    void on_close_file_triggered();
    // The unsaved-changes prompt; true: the caller may go on.
    bool confirm_discard_if_dirty();
    // Whether a save of the active document would open Save As.
    bool save_needs_save_as();
    // Slots of the active controller's dirty_changed and path_changed.
    void on_dirty_changed(bool dirty);
    void on_path_changed();
    void refresh_window_title(bool dirty);
    // Stops the autosave timer for an interval of 0 or less, else (re)starts
    // it at that many seconds.
    void apply_autosave_pref();
    // Writes every dirty braille tab bound to a ".kvr" project, on the
    // writer thread; a tab whose file is still being written is left for
    // the next tick.
    void maybe_autosave();
    // Waits for the writer's project writes under way (autosaves and Saves
    // of long projects) and settles them now: tabs marked saved, the outcome
    // in the status bar.
    void finish_writes();
    // Whether the writer is writing the file `session` is bound to.
    bool write_pending(const DocumentSession& session) const;
    // Called after the writes of a tick are settled when one of them failed
    // (the window then writes recovery copies at once).
    void set_after_failed_autosave(std::function<void()> callback);
    // Called once a save the user asked for has landed (the window then
    // drops the recovery copies of what it made clean at once, not a tick
    // later, so that a run ended in between offers no saved work back).
    void set_after_saved(std::function<void()> callback);
    // Tells the user that the project at `path` holds pictures `names` that
    // could not be read, and that they are kept and written back on save.
    void report_held_assets(const std::optional<std::filesystem::path>& path,
                            const std::vector<std::string>& names);

  private:
    struct Writes;
    struct Write;
    // Whether a save of the active document to `path` leaves the GUI
    // thread: a project file, with a long source.
    bool saves_in_background(const std::filesystem::path& path);
    // Save or Save As of a long project: snapshots now, the write on the
    // writer thread, the outcome reported when it has landed (and a tab
    // saved to another file bound to it then).
    void save_in_background(DocumentSession& session, const std::filesystem::path& path,
                            const SaveToPathOptions& options);
    // Waits for the Save As of `session` under way, if any: until it lands
    // the tab is bound to its old file.
    void finish_rebinding(const DocumentSession* session);
    void start_write(Write job);
    // The box and the status of a failed save; false. An error no save
    // reports is rethrown, unless it comes from the writer thread.
    bool report_save_failure(const std::exception_ptr& error, const std::filesystem::path& path,
                             bool from_writer = false);
    // Marks the tabs of the finished writes saved and reports them.
    void settle_writes();

    WindowContext& ctx_;
    std::unique_ptr<Writes> writes_;
    std::size_t background_save_bytes_ = BACKGROUND_SAVE_BYTES;
};

// The window title for a document at `path` (absent: untitled).
QString window_title_for(const std::optional<std::filesystem::path>& path, bool dirty);

}  // namespace kelvara_ide::ui::main_window
