#pragma once
// The widgets a screen reader would reach without a name: every enabled,
// visible widget under `top` (itself included) that takes keyboard focus and
// whose accessible interface has an empty name, described by class and
// object name for the failure message. The name is read the way an assistive
// technology reads it, so a buddy label or an accessible name both count.
#include <QAccessible>
#include <QWidget>
#include <string>
#include <vector>

namespace kelvara_test {

inline std::vector<std::string> unnamed_focusable_widgets(QWidget& top) {
    std::vector<std::string> found;
    QList<QWidget*> all = top.findChildren<QWidget*>();
    all.prepend(&top);
    for (QWidget* widget : all) {
        if (widget->focusPolicy() == Qt::NoFocus || !widget->isEnabled() ||
            !widget->isVisibleTo(&top)) {
            continue;
        }
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        const QString name = face != nullptr ? face->text(QAccessible::Name) : QString();
        if (name.trimmed().isEmpty()) {
            found.push_back(std::string(widget->metaObject()->className()) + " '" +
                            widget->objectName().toStdString() + "'");
        }
    }
    return found;
}

}  // namespace kelvara_test
