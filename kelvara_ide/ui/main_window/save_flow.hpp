#pragma once
// The window's saving and unsaved-changes chores, written against the window
// context: the question before a dirty tab goes away, Save and Save As, the
// window title and the dirty mark of the active tab, and autosave.
//
// GUI thread only. Prompts go through the prompt service (ui/dialogs/modal),
// so tests answer them without a nested event loop.
#include <QString>
#include <filesystem>
#include <optional>

namespace kelvara_ide::ui::main_window {

class WindowContext;

class SaveFlow {
  public:
    explicit SaveFlow(WindowContext& ctx);

    // True at once when the active braille tab is clean; otherwise asks Save
    // (or Save As), Discard or Cancel. Save answers whether the tab is clean
    // afterwards; Discard true; Cancel or closing the box false.
    bool confirm_discard_if_dirty();
    // Saves the active braille tab where it lives (Save As when it has no
    // place yet). True when it was saved.
    bool save();
    // Asks for a target and saves there. True when it was saved.
    bool save_as();
    // The window title and the dirty mark for the active braille tab.
    void on_dirty_changed(bool dirty);
    void on_path_changed();
    // Stops the autosave timer for an interval of 0 or less, else (re)starts
    // it at that many seconds.
    void apply_autosave_pref();
    // Saves every dirty braille tab that already lives in a project file.
    void maybe_autosave();

  private:
    // Saves the active braille tab to `path`; reports the outcome.
    bool save_to(const std::filesystem::path& path);
    void refresh_title();

    WindowContext& ctx_;
};

// The window title for a document at `path` (absent: untitled).
QString window_title_for(const std::optional<std::filesystem::path>& path, bool dirty);

}  // namespace kelvara_ide::ui::main_window
