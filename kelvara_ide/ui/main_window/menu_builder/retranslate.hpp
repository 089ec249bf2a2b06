#pragma once
// Relabels everything the window's builders labelled, after a switch of the
// interface language: the menus, the profile and page-number entries, the
// toolbar, the Recent submenu, the pane captions, the window title, the
// ready line and the tab titles.
//
// One fixed walk over the same key tables the builders read (labels.hpp,
// toolbar_keys.hpp), so every text comes back from the key that built it.
// Data-derived labels are recomputed by their own rule: profile entries by
// profile_label, page-number corners by their id. Ids, check states,
// current items and shortcuts stay as they are.
//
// GUI thread only; runs from the window's language-change handling.
#include <QString>
#include <functional>
#include <vector>

#include "kelvara_ide/ui/main_window/menu_builder/window_actions.hpp"

class QMainWindow;

namespace kelvara_ide::ui::main_window {

class DocumentSession;

// What the relabelling needs of the window beyond its menus and toolbar.
// Each is optional: a missing one is skipped.
struct RetranslateHooks {
    // Rebuilds the Recent submenu (right after its title is set).
    std::function<void()> refresh_recent_menu = nullptr;
    // The open braille tabs in tab order; their pane captions and the panes'
    // own relabelling hooks run in that order.
    std::function<std::vector<DocumentSession*>()> braille_sessions = nullptr;
    // Re-titles the window for the active tab, dirty mark included.
    std::function<void()> refresh_window_title = nullptr;
    // The ready text the window last showed; when the status bar still shows
    // it, both take the new language's ready text.
    QString* last_ready_text = nullptr;
    // Re-titles every tab.
    std::function<void()> refresh_tab_titles = nullptr;
};

void retranslate_ui(QMainWindow& window, WindowActions& actions,
                    const RetranslateHooks& hooks = {});

}  // namespace kelvara_ide::ui::main_window
