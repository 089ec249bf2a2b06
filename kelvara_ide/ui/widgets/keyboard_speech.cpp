#include "kelvara_ide/ui/widgets/keyboard_speech.hpp"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QVariant>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"

namespace kelvara_ide::ui::widgets {

namespace {

// The menu `action` is shown in: the visible one among the menus holding it,
// else the first of them; null when no menu holds it.
QMenu* owning_menu(const QAction* action) {
    QMenu* first = nullptr;
    for (QObject* object : action->associatedObjects()) {
        auto* menu = qobject_cast<QMenu*>(object);
        if (menu == nullptr) continue;
        if (menu->isVisible()) return menu;
        if (first == nullptr) first = menu;
    }
    return first;
}

QString without_mnemonic_marks(QString text) {
    // "&&" is a literal ampersand; a lone "&" marks the access key.
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

// The accessible face of one menu entry: what the toolkit's own face shows
// (role, name, states, place, press and open actions), and its shortcut as
// the accelerator part of the key binding, which the toolkit's face gave in
// a form screen readers did not speak.
class MenuEntryAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    explicit MenuEntryAccessible(QAction* action) : action_(action) {}

    bool isValid() const override { return !action_.isNull() && owning_menu(action_) != nullptr; }
    QObject* object() const override { return action_.data(); }
    QWindow* window() const override {
        QMenu* menu = isValid() ? owning_menu(action_) : nullptr;
        return menu != nullptr && menu->window()->windowHandle() != nullptr
                   ? menu->window()->windowHandle()
                   : nullptr;
    }

    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        if (!isValid()) return nullptr;
        return QAccessible::queryAccessibleInterface(owning_menu(action_));
    }
    QAccessibleInterface* child(int index) const override {
        if (index == 0 && isValid() && action_->menu() != nullptr) {
            return QAccessible::queryAccessibleInterface(action_->menu());
        }
        return nullptr;
    }
    int childCount() const override { return isValid() && action_->menu() != nullptr ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child != nullptr && isValid() && action_->menu() != nullptr &&
                       child->object() == action_->menu()
                   ? 0
                   : -1;
    }

    QString text(QAccessible::Text kind) const override {
        if (!isValid()) return {};
        switch (kind) {
            case QAccessible::Name:
                return without_mnemonic_marks(action_->text());
            case QAccessible::Accelerator:
                return action_->shortcut().toString(QKeySequence::NativeText);
            default:
                return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        QMenu* menu = owning_menu(action_);
        const QRect local = menu->actionGeometry(action_);
        return QRect(menu->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override {
        if (!isValid()) return QAccessible::NoRole;
        return action_->isSeparator() ? QAccessible::Separator : QAccessible::MenuItem;
    }
    QAccessible::State state() const override {
        QAccessible::State st;
        if (!isValid()) {
            st.invalid = true;
            return st;
        }
        QMenu* menu = owning_menu(action_);
        if (!menu->isVisible() || !action_->isVisible()) st.invisible = true;
        if (menu->activeAction() == action_) st.focused = true;
        if (menu->style()->styleHint(QStyle::SH_Menu_MouseTracking)) st.hotTracked = true;
        if (action_->isSeparator() || !action_->isEnabled()) st.disabled = true;
        if (action_->isCheckable()) st.checkable = true;
        if (action_->isChecked()) st.checked = true;
        if (action_->menu() != nullptr) st.hasPopup = true;
        return st;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface) {
            return static_cast<QAccessibleActionInterface*>(this);
        }
        return nullptr;
    }

    QStringList actionNames() const override {
        if (!isValid() || action_->isSeparator() || !action_->isEnabled()) return {};
        if (action_->menu() != nullptr) return {showMenuAction()};
        return {pressAction()};
    }
    void doAction(const QString& name) override {
        if (!isValid() || !action_->isEnabled()) return;
        if (name == pressAction()) {
            action_->trigger();
        } else if (name == showMenuAction() && action_->menu() != nullptr) {
            QMenu* menu = owning_menu(action_);
            menu->setActiveAction(action_);
            action_->menu()->popup(menu->mapToGlobal(menu->actionGeometry(action_).topRight()));
        }
    }
    // "<mnemonic>;<path>;<accelerator>": only the accelerator is known here.
    QStringList keyBindingsForAction(const QString&) const override {
        if (!isValid()) return {};
        const QString keys = action_->shortcut().toString(QKeySequence::NativeText);
        if (keys.isEmpty()) return {};
        return {QString(), QString(), keys};
    }

  private:
    QPointer<QAction> action_;
};

QAccessibleInterface* menu_entry_factory(const QString& /*class_name*/, QObject* object) {
    auto* action = qobject_cast<QAction*>(object);
    if (action == nullptr || owning_menu(action) == nullptr) return nullptr;
    return new MenuEntryAccessible(action);
}

// The accessible face of a context menu made for a widget inside a window (a
// pane's own menu, a child of the pane): what the toolkit's own face shows,
// its entries as its children, and that widget as its parent. The toolkit
// gives every menu that is a window of its own the application as parent, so
// when the menu closed a screen reader found nothing in common between the
// entry it left and the row the focus came back to, and read the window, the
// panes and the tree again before the row.
class ContextMenuAccessible final : public QAccessibleWidget {
  public:
    explicit ContextMenuAccessible(QMenu* menu) : QAccessibleWidget(menu, QAccessible::PopupMenu) {}

    QMenu* menu() const { return static_cast<QMenu*>(widget()); }

    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(menu()->parentWidget());
    }
    int childCount() const override { return static_cast<int>(menu()->actions().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QAction*> actions = menu()->actions();
        if (index < 0 || index >= actions.size()) return nullptr;
        return QAccessible::queryAccessibleInterface(actions[index]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr) return -1;
        return static_cast<int>(menu()->actions().indexOf(qobject_cast<QAction*>(child->object())));
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        QAction* action = menu()->actionAt(menu()->mapFromGlobal(QPoint(x, y)));
        return action != nullptr ? QAccessible::queryAccessibleInterface(action) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        QAction* active = menu()->activeAction();
        return active != nullptr ? QAccessible::queryAccessibleInterface(active) : nullptr;
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return without_mnemonic_marks(menu()->title());
        return QAccessibleWidget::text(kind);
    }
};

// A menu whose parent is a widget inside a window and neither a menu bar nor
// another menu: a context menu. Menu-bar menus and submenus keep the
// toolkit's face, which hangs them under the entry that opens them.
QAccessibleInterface* context_menu_factory(const QString& /*class_name*/, QObject* object) {
    auto* menu = qobject_cast<QMenu*>(object);
    if (menu == nullptr) return nullptr;
    QWidget* owner = menu->parentWidget();
    if (owner == nullptr || owner->isWindow()) return nullptr;
    if (qobject_cast<QMenuBar*>(owner) != nullptr || qobject_cast<QMenu*>(owner) != nullptr) {
        return nullptr;
    }
    return new ContextMenuAccessible(menu);
}

// The first entry a keyboard user could take: enabled, visible, not a line.
QAction* first_entry(const QMenu& menu) {
    for (QAction* action : menu.actions()) {
        if (action->isVisible() && action->isEnabled() && !action->isSeparator()) return action;
    }
    return nullptr;
}

// Marks the key a tree is handling, so that only an expansion a key made
// is spoken and not one a rebuild makes while the tree holds the focus. The
// toolkit expands or collapses synchronously inside the key's handling,
// which runs right after the application's filter; the mark is gone by the
// next turn of the event loop. One per tree, made at its first key, which
// also connects the tree's expansion signals to speech.
constexpr const char* KEY_MARK_PROPERTY = "kelvara_key_mark";

class KeyMark final : public QObject {
  public:
    static KeyMark* of(QTreeView* view);
    bool marked() const { return marked_; }
    void mark() {
        if (marked_) return;
        marked_ = true;
        QTimer::singleShot(0, this, [this] { marked_ = false; });
    }

  private:
    using QObject::QObject;
    bool marked_ = false;
};

void say_expansion(QTreeView* view, const KeyMark* mark, const QModelIndex& index, bool expanded) {
    if (!mark->marked() || !view->hasFocus()) return;
    const QModelIndex current = view->currentIndex();
    if (!current.isValid() || current.siblingAtColumn(0) != index.siblingAtColumn(0)) return;
    announce(i18n::qtr(expanded ? "status.tree.expanded" : "status.tree.collapsed"),
             {.source = view});
}

KeyMark* KeyMark::of(QTreeView* view) {
    // Kept on the view by address: the class has no meta-object of its own
    // for a typed search among the view's children.
    const QVariant kept = view->property(KEY_MARK_PROPERTY);
    if (kept.isValid()) return static_cast<KeyMark*>(kept.value<QObject*>());
    auto* mark = new KeyMark(view);
    view->setProperty(KEY_MARK_PROPERTY, QVariant::fromValue<QObject*>(mark));
    QObject::connect(view, &QTreeView::expanded, mark, [view, mark](const QModelIndex& index) {
        say_expansion(view, mark, index, true);
    });
    QObject::connect(view, &QTreeView::collapsed, mark, [view, mark](const QModelIndex& index) {
        say_expansion(view, mark, index, false);
    });
    return mark;
}

// Tells keyboard from pointer by the last input, gives a menu shown after a
// key (and not since the pointer) its first entry, marks a tree's keys and
// lets a field reached by Tab be reported before its caret.
class KeyboardMenus final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:
                by_keyboard_ = true;
                if (auto* tree = qobject_cast<QTreeView*>(watched)) KeyMark::of(tree)->mark();
                break;
            case QEvent::ShortcutOverride:
                by_keyboard_ = true;
                break;
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                by_keyboard_ = false;
                break;
            case QEvent::FocusOut:
                note_left_for_popup(watched, static_cast<QFocusEvent*>(event));
                break;
            case QEvent::FocusIn:
                report_back_from_popup(watched, static_cast<QFocusEvent*>(event));
                return focus_field_before_selecting(qobject_cast<QLineEdit*>(watched),
                                                    static_cast<QFocusEvent*>(event));
            case QEvent::Show:
                if (by_keyboard_) activate_first_entry(qobject_cast<QMenu*>(watched));
                break;
            default:
                break;
        }
        return false;
    }

  private:
    // A field reached by Tab selects its text in its own focus handling,
    // which reports the caret and the selection before the toolkit reports
    // the focus itself; a screen reader then moves to the field on the caret
    // report without speaking it and takes the focus report for old news, so
    // an empty field reached by Tab said nothing. The field is handed the
    // focus as a program's (which selects nothing) and its text is selected
    // on the next turn of the event loop, after the focus report. True when
    // the event was handled so.
    static bool focus_field_before_selecting(QLineEdit* field, QFocusEvent* event) {
        if (field == nullptr || !field->inputMask().isEmpty()) return false;
        const Qt::FocusReason reason = event->reason();
        if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason &&
            reason != Qt::ShortcutFocusReason) {
            return false;
        }
        QFocusEvent plain(QEvent::FocusIn, Qt::OtherFocusReason);
        QCoreApplication::sendEvent(field, &plain);
        // Selected however the focus comes back, as the toolkit itself
        // selects on a Tab: a dialog's first field (a file dialog's proposed
        // name) is focused before its window is active and gets the focus
        // again later for another reason, which selects nothing. Not before
        // the window is active, though: a selection reported then was spoken
        // ahead of the dialog's name.
        select_all_when_focused(field);
        return true;
    }

    static void activate_first_entry(QMenu* menu) {
        if (menu == nullptr || !menu->isWindow()) return;
        // After the menu's own show handling, which may pick an entry itself
        // (a menu bar's menu opened from the keyboard does).
        QTimer::singleShot(0, menu, [menu] {
            if (!menu->isVisible() || menu->activeAction() != nullptr) return;
            if (QAction* first = first_entry(*menu)) menu->setActiveAction(first);
        });
    }

    // The widget a menu took the keyboard from. The toolkit leaves it the
    // focus widget while the menu is open and, when the menu closes, hands
    // the keyboard back with a bare focus-in that it reports to no screen
    // reader: Orca stayed on the closed menu's entry, or named the window.
    void note_left_for_popup(QObject* watched, const QFocusEvent* event) {
        if (event->reason() != Qt::PopupFocusReason || watched != QApplication::focusWidget()) {
            return;
        }
        left_for_popup_ = qobject_cast<QWidget*>(watched);
    }
    void report_back_from_popup(QObject* watched, const QFocusEvent* event) {
        if (event->reason() != Qt::PopupFocusReason || left_for_popup_.isNull() ||
            watched != left_for_popup_.data() || QApplication::activePopupWidget() != nullptr) {
            return;
        }
        QWidget* back = left_for_popup_.data();
        left_for_popup_.clear();
        // An item view reports its current row on every focus-in itself.
        if (qobject_cast<QAbstractItemView*>(back) != nullptr) return;
        report_focus(back);
    }

    bool by_keyboard_ = false;
    QPointer<QWidget> left_for_popup_;
};

}  // namespace

void speak_keyboard_moves() {
    static const bool installed = [] {
        QAccessible::installFactory(&menu_entry_factory);
        QAccessible::installFactory(&context_menu_factory);
        if (QCoreApplication* app = QCoreApplication::instance()) {
            app->installEventFilter(new KeyboardMenus(app));
        }
        return true;
    }();
    (void)installed;
}

void speak_current_row(QAbstractItemView* view) {
    if (view == nullptr) return;
    QPointer<QAbstractItemView> guarded(view);
    QTimer::singleShot(0, view, [guarded] {
        if (!guarded || !guarded->hasFocus()) return;
        const QModelIndex current = guarded->currentIndex();
        if (!current.isValid()) return;
        // The view's own notice of a current-row change names the row the
        // way an arrow key's move does.
        QMetaObject::invokeMethod(guarded.data(), "currentChanged", Qt::DirectConnection,
                                  Q_ARG(QModelIndex, current), Q_ARG(QModelIndex, current));
    });
}

}  // namespace kelvara_ide::ui::widgets
