#include "kelvara_ide/ui/panes/context_menu.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QString>
#include <QTextEdit>
#include <QWidget>
#include <optional>

#include "kelvara_ide/i18n/i18n.hpp"

namespace kelvara_ide::ui::panes {
namespace {

std::optional<std::string_view> key_of_action(const QString& object_name) {
    const std::string name = object_name.toStdString();
    for (const StdTextActionKey& entry : STD_TEXT_ACTION_KEYS) {
        if (entry.object_name == name) {
            return entry.key;
        }
    }
    return std::nullopt;
}

// Whether the platform sends a keyboard context-menu event of its own for
// this key (ahead of the key press, so the menu is already open and takes the
// key); a second one from us would only repeat the request.
bool platform_opens_menu_for(const QKeyEvent& event) {
    const QString platform = QGuiApplication::platformName();
    if (event.key() == Qt::Key_Menu) {
        return platform == QLatin1String("xcb") || platform == QLatin1String("windows");
    }
    return platform == QLatin1String("windows");  // Shift+F10
}

}  // namespace

void retranslate_text_context_menu(QMenu* menu) {
    if (menu == nullptr) {
        return;
    }
    for (QAction* action : menu->actions()) {
        const auto key = key_of_action(action->objectName());
        if (!key) {
            continue;
        }
        QString label = i18n::qtr(*key);
        const QString current = action->text();
        if (const qsizetype tab = current.indexOf(QLatin1Char('\t')); tab >= 0) {
            label += current.mid(tab);
        }
        action->setText(label);
    }
}

QMenu* build_localized_text_context_menu(QPlainTextEdit* widget) {
    QMenu* menu = widget->createStandardContextMenu();
    retranslate_text_context_menu(menu);
    return menu;
}

QMenu* build_localized_text_context_menu(QTextEdit* widget) {
    QMenu* menu = widget->createStandardContextMenu();
    retranslate_text_context_menu(menu);
    return menu;
}

bool is_context_menu_key(const QKeyEvent* event) {
    if (event == nullptr) {
        return false;
    }
    const Qt::KeyboardModifiers held = event->modifiers() & ~Qt::KeypadModifier;
    return (event->key() == Qt::Key_Menu && held == Qt::NoModifier) ||
           (event->key() == Qt::Key_F10 && held == Qt::ShiftModifier);
}

bool open_context_menu_from_key(QWidget* widget, QKeyEvent* event) {
    if (widget == nullptr || !is_context_menu_key(event)) {
        return false;
    }
    event->accept();
    if (platform_opens_menu_for(*event)) {
        return true;
    }
    const QPoint pos = widget->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    QContextMenuEvent request(QContextMenuEvent::Keyboard, pos, widget->mapToGlobal(pos),
                              event->modifiers());
    QCoreApplication::sendEvent(widget, &request);
    return true;
}

}  // namespace kelvara_ide::ui::panes
