#include "kelvara_ide/ui/main_window/menu_builder/recent.hpp"

#include <QAction>
#include <QMenu>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/main_window/menu_builder/entry.hpp"
#include "kelvara_ide/ui/main_window/menu_builder/labels.hpp"

namespace kelvara_ide::ui::main_window {

namespace {

using i18n::qtr;

std::filesystem::path path_of(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// A share named by two leading slashes of either kind (leading white space
// aside). A drive letter mapped to a share counts as local.
bool is_probably_network(std::string_view path) {
    const std::size_t start = path.find_first_not_of(" \t\n\r\f\v");
    if (start == std::string_view::npos) return false;
    const std::string_view rest = path.substr(start);
    return rest.starts_with("\\\\") || rest.starts_with("//");
}

// Listed: a network path (untouched), an existing file-system object of any
// kind, or a path whose check failed with a system error (the open reports
// the real problem later, and a good entry is not dropped).
bool reachable(const std::string& path) {
    if (is_probably_network(path)) return true;
    std::error_code error;
    const bool exists = std::filesystem::exists(path_of(path), error);
    return exists || static_cast<bool>(error);
}

// Menus read "&" as the mark of a shortcut letter; a path shows as stored.
QString menu_text(const QString& text) {
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return escaped;
}

}  // namespace

void refresh_recent_menu(WindowActions& actions, const domain::Preferences& prefs,
                         const MenuHandlers& handlers) {
    QMenu* menu = actions.recent_menu;
    if (menu == nullptr) return;
    // Disposed of later: the entry being clicked may be among them.
    for (QAction* old : menu->actions()) {
        menu->removeAction(old);
        if (old->parent() == menu) old->deleteLater();
    }
    bool any = false;
    for (const std::string& entry : prefs.recent_files) {
        if (!reachable(entry)) continue;
        any = true;
        const QString text = QString::fromStdString(entry);
        auto* action = new QAction(menu_text(text), menu);
        action->setStatusTip(text);
        QObject::connect(
            action, &QAction::triggered, menu, [run = handlers.open_recent, path = path_of(entry)] {
                menu_entry::run<const std::filesystem::path&>("open recent", run, path);
            });
        menu->addAction(action);
    }
    if (!any) {
        auto* empty = new QAction(qtr(labels::RECENT_EMPTY), menu);
        empty->setEnabled(false);
        menu->addAction(empty);
        return;
    }
    auto* separator = new QAction(menu);
    separator->setSeparator(true);
    menu->addAction(separator);
    auto* clear = new QAction(qtr(labels::RECENT_CLEAR), menu);
    QObject::connect(clear, &QAction::triggered, menu, [run = handlers.clear_recents] {
        menu_entry::run("clear recent files", run);
    });
    menu->addAction(clear);
}

}  // namespace kelvara_ide::ui::main_window
