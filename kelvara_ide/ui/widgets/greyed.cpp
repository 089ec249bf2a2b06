#include "kelvara_ide/ui/widgets/greyed.hpp"

#include <QEvent>
#include <QKeyEvent>
#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace kelvara_ide::ui::widgets {

namespace {

constexpr const char* GREYED_PROPERTY = "kelvara_greyed";
constexpr const char* KEPT_PALETTE_PROPERTY = "kelvara_greyed_palette";
constexpr const char* KEPT_DESCRIPTION_PROPERTY = "kelvara_greyed_description";
constexpr const char* GUARD_NAME = "kelvara_greyed_guard";

// Keys that leave the control or belong to its window pass: moving on,
// closing or accepting the dialog, and chords (access keys, shortcuts).
bool passes(const QKeyEvent& key) {
    switch (key.key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return true;
        default:
            return (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier)) != 0 &&
                   key.key() != Qt::Key_Down && key.key() != Qt::Key_Up;
    }
}

// Eats the input that would change a greyed control.
class Guard final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!is_greyed(qobject_cast<QWidget*>(watched))) return false;
        switch (event->type()) {
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
                if (passes(*static_cast<QKeyEvent*>(event))) return false;
                event->accept();
                return true;
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::ContextMenu:
                event->accept();
                return true;
            default:
                return false;
        }
    }
};

}  // namespace

bool is_greyed(const QWidget* control) {
    return control != nullptr && control->property(GREYED_PROPERTY).toBool();
}

void set_greyed(QWidget* control, bool greyed, const QString& reason) {
    if (control == nullptr) return;
    if (control->findChild<QObject*>(QString::fromLatin1(GUARD_NAME), Qt::FindDirectChildrenOnly) ==
        nullptr) {
        auto* guard = new Guard(control);
        guard->setObjectName(QString::fromLatin1(GUARD_NAME));
        control->installEventFilter(guard);
    }
    if (greyed) {
        if (!is_greyed(control)) {
            control->setProperty(KEPT_PALETTE_PROPERTY, QVariant::fromValue(control->palette()));
            control->setProperty(KEPT_DESCRIPTION_PROPERTY, control->accessibleDescription());
            // The disabled colours in the active and inactive groups: the
            // look of a greyed control that can still hold the focus.
            QPalette palette = control->palette();
            for (int role = 0; role < QPalette::NColorRoles; ++role) {
                const auto which = static_cast<QPalette::ColorRole>(role);
                const QBrush brush = palette.brush(QPalette::Disabled, which);
                palette.setBrush(QPalette::Active, which, brush);
                palette.setBrush(QPalette::Inactive, which, brush);
            }
            control->setProperty(GREYED_PROPERTY, true);
            control->setPalette(palette);
        }
        control->setAccessibleDescription(reason);
        return;
    }
    if (!is_greyed(control)) return;
    control->setProperty(GREYED_PROPERTY, false);
    control->setPalette(control->property(KEPT_PALETTE_PROPERTY).value<QPalette>());
    control->setAccessibleDescription(control->property(KEPT_DESCRIPTION_PROPERTY).toString());
}

}  // namespace kelvara_ide::ui::widgets
