#include "kelvara_ide/ui/main_window/menu_builder/retranslate.hpp"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QSpinBox>
#include <QStatusBar>
#include <QToolBar>
#include <QVariant>
#include <span>
#include <string>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/main_window/menu_builder/entry.hpp"
#include "kelvara_ide/ui/main_window/menu_builder/labels.hpp"
#include "kelvara_ide/ui/main_window/menu_builder/profiles_ui.hpp"
#include "kelvara_ide/ui/main_window/menu_builder/toolbar_keys.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/widgets/widgets.hpp"

namespace kelvara_ide::ui::main_window {

namespace {

using i18n::qtr;

void relabel(QAction* action, const char* text_key, const char* tip_key) {
    if (action == nullptr) return;
    action->setText(qtr(text_key));
    if (tip_key != nullptr) action->setStatusTip(qtr(tip_key));
}

void relabel_all(const WindowActions& actions, std::span<const labels::ActionKeys> table) {
    for (const labels::ActionKeys& keys : table) {
        relabel(actions.*(keys.member), keys.text_key, keys.tip_key);
    }
}

void retitle(QMenu* menu, const char* key) {
    if (menu != nullptr) menu->setTitle(qtr(key));
}

// A corner id's label, for a menu entry or a combo item.
QString corner_label(const QString& corner) {
    return qtr(menu_entry::position_key(corner.toStdString()));
}

void relabel_menus(WindowActions& actions, const RetranslateHooks& hooks) {
    // File, with the Recent submenu rebuilt right after its title.
    for (const labels::ActionKeys& keys : labels::FILE_ACTIONS) {
        relabel(actions.*(keys.member), keys.text_key, keys.tip_key);
        if (keys.member == &WindowActions::open_action) {
            retitle(actions.recent_menu, labels::RECENT_MENU_TITLE);
            if (hooks.refresh_recent_menu) hooks.refresh_recent_menu();
        }
    }
    relabel_all(actions, labels::EDIT_ACTIONS);
    for (std::size_t i = 0; i < FOCUS_SHORTCUT_COUNT; ++i) {
        relabel(actions.focus_actions[i], labels::FOCUS_ACTIONS[i].text_key,
                labels::FOCUS_ACTIONS[i].tip_key);
    }
    relabel_all(actions, labels::REGION_ACTIONS);
    relabel_all(actions, labels::NAVIGATE_ACTIONS);

    if (actions.profile_menu != nullptr) {
        actions.profile_menu->setTitle(qtr(labels::PROFILE_MENU_TITLE));
        actions.profile_menu->menuAction()->setStatusTip(qtr(labels::PROFILE_MENU_TIP));
    }
    for (const auto& [id, action] : actions.profile_actions) {
        if (action != nullptr) action->setText(profile_label(id));
    }
    relabel_all(actions, labels::TOOLS_ACTIONS);
    for (const labels::MenuKeys& keys : labels::LAYOUT_SUBMENUS) {
        retitle(actions.*(keys.member), keys.title_key);
    }
    for (const auto& [corner, action] : actions.page_number_position_actions) {
        if (action != nullptr) action->setText(corner_label(QString::fromStdString(corner)));
    }
}

// Item texts by each item's data; data, order and the current item stay, so
// no change handler runs.
void relabel_items(QComboBox* combo, const std::function<QString(const QString&)>& label_of) {
    if (combo == nullptr) return;
    for (int i = 0; i < combo->count(); ++i) {
        const QVariant data = combo->itemData(i);
        if (data.typeId() != QMetaType::QString) continue;
        combo->setItemText(i, label_of(data.toString()));
    }
}

void relabel_spin(QLabel* label, QSpinBox* spin, const toolbar_keys::SpinKeys& keys) {
    if (label == nullptr) return;
    const QString text = qtr(keys.text_key);
    label->setText(text);
    if (spin == nullptr) return;
    spin->setToolTip(qtr(keys.tip_key));
    toolbar_keys::name_spin(*spin, text);
}

void relabel_toolbar(const WindowActions& actions) {
    if (actions.toolbar != nullptr) actions.toolbar->setWindowTitle(qtr(toolbar_keys::TITLE));
    if (actions.profile_label != nullptr) {
        actions.profile_label->setText(qtr(toolbar_keys::PROFILE_LABEL));
    }
    if (QComboBox* combo = actions.profile_combo) {
        combo->setToolTip(qtr(toolbar_keys::PROFILE_TIP));
        combo->setAccessibleName(qtr(toolbar_keys::PROFILE_LABEL));
        relabel_items(combo,
                      [](const QString& id) { return profile_label(id.toStdString(), false); });
    }
    if (actions.page_number_position_label != nullptr) {
        actions.page_number_position_label->setText(qtr(toolbar_keys::POSITION_LABEL));
    }
    if (QComboBox* combo = actions.page_number_position_combo) {
        combo->setToolTip(qtr(toolbar_keys::POSITION_TIP));
        combo->setAccessibleName(qtr(toolbar_keys::POSITION_LABEL));
        relabel_items(combo, corner_label);
    }
    relabel_spin(actions.line_width_label, actions.line_width_spin, toolbar_keys::LINE_WIDTH);
    relabel_spin(actions.page_height_label, actions.page_height_spin, toolbar_keys::PAGE_HEIGHT);
    relabel_spin(actions.paragraph_indent_label, actions.paragraph_indent_spin,
                 toolbar_keys::PARAGRAPH_INDENT);
    if (QCheckBox* check = actions.show_page_numbers_check) {
        check->setText(qtr(toolbar_keys::SHOW_PAGE_NUMBERS));
        check->setToolTip(qtr(toolbar_keys::SHOW_PAGE_NUMBERS_TIP));
    }
    if (QLabel* workspace = actions.workspace_label) {
        workspace->setText(qtr(toolbar_keys::WORKSPACE_LABEL));
        workspace->setToolTip(qtr(toolbar_keys::WORKSPACE_TIP));
        workspace->setAccessibleName(qtr(toolbar_keys::WORKSPACE_ACCESSIBLE));
    }
}

void relabel_panes(const std::vector<DocumentSession*>& sessions) {
    for (DocumentSession* session : sessions) {
        if (session != nullptr) session->retranslate_panes();
    }
}

}  // namespace

void retranslate_ui(QMainWindow& window, WindowActions& actions, const RetranslateHooks& hooks) {
    relabel_menus(actions, hooks);
    relabel_toolbar(actions);
    if (actions.file_menu != nullptr) {
        for (const labels::MenuKeys& keys : labels::TOP_MENUS) {
            retitle(actions.*(keys.member), keys.title_key);
        }
    }
    if (hooks.braille_sessions) relabel_panes(hooks.braille_sessions());
    if (hooks.refresh_window_title) hooks.refresh_window_title();
    if (hooks.last_ready_text != nullptr) {
        QStatusBar* status = window.statusBar();
        if (status->currentMessage() == *hooks.last_ready_text) {
            *hooks.last_ready_text = qtr("status.ready");
            status->showMessage(*hooks.last_ready_text);
        }
    }
    if (hooks.refresh_tab_titles) hooks.refresh_tab_titles();
}

}  // namespace kelvara_ide::ui::main_window
