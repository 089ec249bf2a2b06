#pragma once
// Small helpers the menu builders share; not part of their public surface.
#include <QAction>
#include <QActionGroup>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kelvara_ide/ui/main_window/menu_builder/window_actions.hpp"
#include "kelvara_ide/ui/widgets/guarded.hpp"

namespace kelvara_ide::ui::main_window::menu_entry {

Q_DECLARE_LOGGING_CATEGORY(menus_log)

// Runs `handler` with `args` when it is set; a failure is logged, never
// carried into the toolkit.
template <class... Args>
void run(const char* what, const std::function<void(Args...)>& handler,
         std::type_identity_t<Args>... args) noexcept {
    if (!handler) return;
    widgets::run_guarded(menus_log, what, [&] { handler(args...); });
}

// The label key of a page-number corner: the prefix, then the corner id with
// every "-" made "_".
inline std::string position_key(std::string_view position) {
    std::string key = "menu.tools.braille_layout.page_number_position.";
    for (const char c : position) key.push_back(c == '-' ? '_' : c);
    return key;
}

// Checks `chosen` (null: none) and unchecks every other entry, each with its
// signals blocked. An exclusive group learns which entry is checked only
// from those blocked signals, so it is told afterwards; otherwise it would
// later treat a stale entry as the checked one.
inline void check_only(QAction* chosen, const QList<QAction*>& entries) {
    for (QAction* entry : entries) {
        if (entry == nullptr) continue;
        with_signals_blocked(entry, [&](QAction& action) { action.setChecked(&action == chosen); });
    }
    if (chosen != nullptr && chosen->actionGroup() != nullptr) {
        chosen->actionGroup()->addAction(chosen);
    }
}

}  // namespace kelvara_ide::ui::main_window::menu_entry
