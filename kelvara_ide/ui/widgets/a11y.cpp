#include "kelvara_ide/ui/widgets/a11y.hpp"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVariant>
#include <QWidget>
#include <QWindow>
#include <QtGlobal>
#include <algorithm>
#include <utility>
#include <vector>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/widgets/accessible_factories.hpp"
#include "kelvara_ide/ui/widgets/greyed.hpp"
#include "kelvara_ide/ui/widgets/keyboard_speech.hpp"

namespace kelvara_ide::ui::widgets {

namespace {

// Marks labels made by make_status_label, whose Tab stop follows their text.
constexpr const char* STATUS_LABEL_PROPERTY = "kelvara_status_label";

// The short name of a line named by name_status_line.
constexpr const char* STATUS_LINE_NAME_PROPERTY = "kelvara_status_line_name";

void rename_status_line(QLabel* label) {
    const QString name = label->property(STATUS_LINE_NAME_PROPERTY).toString();
    label->setAccessibleName(
        label->hasFocus() && !label->text().isEmpty()
            ? i18n::qtr("dialog.status_line.focused",
                        {{"name", name.toStdString()}, {"status", label->text().toStdString()}})
            : name);
}

// Renames its line on focus changes, before the toolkit tells the screen
// reader where the focus is.
class StatusLineNamer final : public QObject {
  public:
    explicit StatusLineNamer(QLabel* label) : QObject(label), label_(label) {
        label->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == label_ &&
            (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
            rename_status_line(label_);
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QLabel* label_;
};

AccessibilityObserver observer = nullptr;

// Every event of this module leaves through here.
void raise_event(QAccessibleEvent* event) {
    if (observer != nullptr) observer(event);
    QAccessible::updateAccessibility(event);
}

// The widget whose window an announcement about `target` belongs to: the
// target itself or its nearest widget ancestor.
QWidget* host_widget(QObject* target) {
    for (QObject* object = target; object != nullptr; object = object->parent()) {
        if (auto* widget = qobject_cast<QWidget*>(object)) return widget;
    }
    return nullptr;
}

#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)

// Set on a live region while it carries an assertive announcement.
constexpr const char* ASSERTIVE_PROPERTY = "kelvara_assertive";

// The live region's accessible face: a notification whose name is the
// message. Screen readers speak a notification when it is shown; Orca, for
// one, drops name changes of a plain label that does not hold focus.
class LiveRegionAccessible : public QAccessibleWidget {
  public:
    explicit LiveRegionAccessible(QWidget* region)
        : QAccessibleWidget(region, QAccessible::Notification) {}
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return widget()->accessibleName();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* live_region_factory(const QString& /*class_name*/, QObject* object) {
    if (object == nullptr || !object->isWidgetType()) return nullptr;
    if (object->objectName() != QLatin1String(ANNOUNCER_OBJECT_NAME)) return nullptr;
    return new LiveRegionAccessible(static_cast<QWidget*>(object));
}

// Installed before the first region exists, so that no other interface is
// cached for it.
void install_live_region_factory() { install_accessible_factories_once<&live_region_factory>(); }

// How many live regions a window keeps. A screen reader reads a region's
// name when it handles the region's show event, later than the event was
// raised: two announcements in one pass through one region (a combo's new
// value, then the preview it changed) would both be read as the second.
// Each announcement takes the window's next region in turn, so the ones
// raised together are each read as they were written.
constexpr int LIVE_REGIONS_PER_WINDOW = 4;
constexpr const char* NEXT_REGION_PROPERTY = "kelvara_next_live_region";

QLabel* make_live_region(QWidget* window) {
    auto* region = new QLabel(window);
    region->setObjectName(QString::fromLatin1(ANNOUNCER_OBJECT_NAME));
    if (window == nullptr) return region;
    region->setFocusPolicy(Qt::NoFocus);
    region->setAttribute(Qt::WA_TransparentForMouseEvents);
    region->setGeometry(0, 0, 0, 0);
    // Shown by its first announcement, once it carries the message.
    region->hide();
    return region;
}

// The live-region label for the next announcement of `target`'s window:
// zero-sized so it shows nothing on screen, but present in the accessibility
// tree; made on first use, up to LIVE_REGIONS_PER_WINDOW per window and then
// taken in turn. A target without any widget ancestor shares parentless ones.
QLabel* live_region_for(QObject* target) {
    install_live_region_factory();
    QWidget* host = host_widget(target);
    QWidget* window = host != nullptr ? host->window() : nullptr;
    if (window == nullptr) {
        static QPointer<QLabel> shared[LIVE_REGIONS_PER_WINDOW];
        static int next = 0;
        QPointer<QLabel>& slot = shared[next];
        next = (next + 1) % LIVE_REGIONS_PER_WINDOW;
        if (slot.isNull()) slot = make_live_region(nullptr);
        return slot.data();
    }
    const QList<QLabel*> regions = window->findChildren<QLabel*>(
        QString::fromLatin1(ANNOUNCER_OBJECT_NAME), Qt::FindDirectChildrenOnly);
    const int next = window->property(NEXT_REGION_PROPERTY).toInt();
    window->setProperty(NEXT_REGION_PROPERTY, (next + 1) % LIVE_REGIONS_PER_WINDOW);
    if (next < regions.size()) return regions[next];
    return make_live_region(window);
}

#endif

// The one place an announcement reaches the accessibility layer.
//
// Qt 6.8 and later: the announcement event on the target, with its
// politeness. Before 6.8 there is no such event, so the message becomes the
// text and accessible name of the window's live region, a notification, and
// the region is reported as shown again, which a screen reader speaks at
// once. That path cannot queue a polite message behind the current readout;
// the politeness is kept on the region for whoever inspects it.
void deliver_announcement(QObject* target, const QString& message, bool assertive) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent event(target, message);
    event.setPoliteness(assertive ? QAccessible::AnnouncementPoliteness::Assertive
                                  : QAccessible::AnnouncementPoliteness::Polite);
    raise_event(&event);
#else
    // Labels need a widget application; without one nobody listens.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
    QLabel* region = live_region_for(target);
    region->setText(message);
    region->setAccessibleName(message);
    region->setProperty(ASSERTIVE_PROPERTY, assertive);
    QAccessibleEvent event(region, QAccessible::ObjectShow);
    if (region->parentWidget() != nullptr && region->isHidden()) {
        // A new region: showing it raises the toolkit's own show event, which
        // already reads the message; a second one would be spoken twice.
        region->show();
        if (observer != nullptr) observer(&event);
        return;
    }
    raise_event(&event);
#endif
}

// The accessible face of a non-editable combo box. Besides what the toolkit
// reports (role, states, the press and show-menu actions), the shown entry is
// offered as read-only text: a screen reader reads a combo's value from its
// selected child or its text, and the toolkit's own face offers neither on
// Qt before 6.7, so Orca said "<label> combo box" and stopped. The popup
// list is a window of its own and stays out of the children, as it does for
// the toolkit.
class ComboAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    explicit ComboAccessible(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {
        // Without a selection interface (Qt 6.7) a screen reader cannot tell
        // which entry a change chose, so the new value of a combo the user is
        // in is announced. Made once per combo: the face is cached with it.
        QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [combo] {
            if (combo->hasFocus()) announce(combo->currentText(), {.source = combo});
        });
    }

    QComboBox* combo() const { return static_cast<QComboBox*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override {
        // The name is the shown entry too, as the toolkit has it on Linux:
        // the label comes through the labelled-by relation.
        if (kind == QAccessible::Value || kind == QAccessible::Name) return combo()->currentText();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State st = QAccessibleWidget::state();
        st.expandable = true;
        st.expanded = combo()->view() != nullptr && combo()->view()->isVisible();
        st.editable = false;
        st.readOnly = true;
        // Greyed but reachable: the reader says it is unavailable.
        if (is_greyed(combo())) st.disabled = true;
        return st;
    }
    QStringList actionNames() const override {
        return {QAccessibleActionInterface::showMenuAction(),
                QAccessibleActionInterface::pressAction()};
    }
    void doAction(const QString& action) override {
        if (action == QAccessibleActionInterface::showMenuAction() ||
            action == QAccessibleActionInterface::pressAction()) {
            combo()->showPopup();
        }
    }

    // The shown entry as text without a caret or selections.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override {
        const QString shown = combo()->currentText();
        start = qBound(0, start, shown.size());
        end = end < 0 ? shown.size() : qBound(start, end, shown.size());
        return shown.mid(start, end - start);
    }
    int characterCount() const override { return combo()->currentText().size(); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return {};
    }
};

QAccessibleInterface* combo_factory(const QString& /*class_name*/, QObject* object) {
    auto* combo = qobject_cast<QComboBox*>(object);
    // An editable combo has its line edit as a child that carries the text.
    if (combo == nullptr || combo->isEditable()) return nullptr;
    return new ComboAccessible(combo);
}

}  // namespace

void report_combo_values() { install_accessible_factories_once<&combo_factory>(); }

namespace {

// The stack of a tab widget's pages, as a plain container: Orca speaks every
// layered pane it passes on the way to a focused control ("layered pane"
// before the first field of a page, and after the window's name), which
// tells the user nothing; the page is already named by its tab. The pages
// stay in the order of their tabs (the shown one is last among the widget's
// children).
class TabPagesAccessible : public QAccessibleWidget {
  public:
    explicit TabPagesAccessible(QStackedWidget* stack)
        : QAccessibleWidget(stack, QAccessible::Client) {}
    int childCount() const override { return stack()->count(); }
    QAccessibleInterface* child(int index) const override {
        QWidget* page = stack()->widget(index);
        return page != nullptr ? QAccessible::queryAccessibleInterface(page) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr || child->object() == nullptr || !child->object()->isWidgetType()) {
            return -1;
        }
        return stack()->indexOf(static_cast<QWidget*>(child->object()));
    }

  private:
    QStackedWidget* stack() const { return static_cast<QStackedWidget*>(object()); }
};

QAccessibleInterface* tab_pages_factory(const QString& /*class_name*/, QObject* object) {
    auto* stack = qobject_cast<QStackedWidget*>(object);
    if (stack == nullptr || qobject_cast<QTabWidget*>(stack->parentWidget()) == nullptr) {
        return nullptr;
    }
    return new TabPagesAccessible(stack);
}

}  // namespace

void keep_tab_pages_unspoken() { install_accessible_factories_once<&tab_pages_factory>(); }

namespace {

constexpr const char* POPUP_QUIET_OBJECT_NAME = "kelvara_popup_quiet";

// Drops a native window's focus loss while a popup of the application is
// open, and the focus coming back from that popup (see
// keep_window_quiet_under_popups).
class PopupQuiet : public QObject {
  public:
    explicit PopupQuiet(QWindow* native) : QObject(native), native_(native) {
        setObjectName(QLatin1String(POPUP_QUIET_OBJECT_NAME));
        connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* now) {
            // The focus went on elsewhere than to a popup (another program,
            // a dialog): the window lost it for real, and gets it back so.
            if (now != native_ && (now == nullptr || now->type() != Qt::Popup)) held_ = false;
        });
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusOut && QApplication::activePopupWidget() != nullptr) {
            held_ = true;
            return true;
        }
        if (event->type() == QEvent::FocusIn && held_) {
            // Back from the popup to a window that never said it lost the
            // focus: reported, it made Orca name the whole window, and the
            // panes around the focused row, after every menu closed.
            held_ = false;
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QWindow* native_;
    // A focus loss was dropped and the focus has since been only in popups.
    bool held_ = false;
};

}  // namespace

void keep_window_quiet_under_popups(QWidget* window) {
    if (window == nullptr || window->windowHandle() == nullptr) return;
    QWindow* native = window->windowHandle();
    if (native->findChild<PopupQuiet*>(QLatin1String(POPUP_QUIET_OBJECT_NAME),
                                       Qt::FindDirectChildrenOnly) != nullptr) {
        return;
    }
    native->installEventFilter(new PopupQuiet(native));
}

namespace {

// How long after a dialog closes its late focus events may still arrive.
constexpr int REGAIN_WATCH_MS = 3000;

// Watches, for regain_activation_after_dialog, the application's activation
// after a dialog over `window` closed.
class ActivationRegain : public QObject {
  public:
    explicit ActivationRegain(QWidget* window) : QObject(window), window_(window) {
        qApp->installEventFilter(this);
        connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] { check_soon(); });
        QTimer::singleShot(REGAIN_WATCH_MS, this, [this] { deleteLater(); });
        check_soon();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:
            case QEvent::MouseButtonPress:
                // The user acts: what is active now is theirs to choose.
                stop();
                break;
            case QEvent::WindowDeactivate:
                if (watched == window_.data()) check_soon();
                break;
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    // After the toolkit has handled the activation change under way.
    void check_soon() {
        if (queued_ || stopped_) return;
        queued_ = true;
        QTimer::singleShot(0, this, [this] {
            queued_ = false;
            regain();
        });
    }
    void regain() {
        if (stopped_ || window_.isNull() || !window_->isVisible() || window_->isMinimized()) return;
        if (QApplication::activePopupWidget() != nullptr ||
            QApplication::modalWindow() != nullptr) {
            return;
        }
        // A dialog already hidden but not yet deleted counts as none.
        QWidget* active = QApplication::activeWindow();
        if (active != nullptr && active->isVisible()) return;
        QApplication::setActiveWindow(window_.data());
    }
    void stop() {
        if (std::exchange(stopped_, true)) return;
        qApp->removeEventFilter(this);
        deleteLater();
    }

    QPointer<QWidget> window_;
    bool queued_ = false;
    bool stopped_ = false;
};

}  // namespace

void regain_activation_after_dialog(QWidget* window) {
    if (window == nullptr || !window->isVisible()) return;
    new ActivationRegain(window->window());
}

AccessibilityObserver set_accessibility_observer(AccessibilityObserver next) {
    const AccessibilityObserver previous = observer;
    observer = next;
    return previous;
}

namespace {

// The window a notice about `target` is raised in: a notice raised inside a
// dialog was read by Orca with the dialog's name before it, every time,
// though the focus never left the dialog, so one from a dialog that stands
// over another window (or over another dialog, and so on) is raised in the
// window beneath them all, and is read alone.
QObject* said_through(QObject* target) {
    QWidget* host = host_widget(target);
    if (host == nullptr) return target;
    QWidget* window = host->window();
    QWidget* beneath = nullptr;
    while (window->windowType() == Qt::Dialog && window->parentWidget() != nullptr) {
        window = window->parentWidget()->window();
        beneath = window;
    }
    return beneath != nullptr ? beneath : target;
}

// A notice raised while a tick the user makes in a list is being handled,
// kept to be said after the tick: a dialog's own handler of the change (a
// profile mismatch, a new preview) runs before the list's tick speech, and
// the tick, the result of the key, was heard after it or lost under it.
struct HeldNotice {
    QPointer<QObject> target;
    QString message;
    bool assertive = false;
};

// Ticks marked and not yet spoken or given up.
int ticks_pending = 0;

std::vector<HeldNotice>& held_notices() {
    static std::vector<HeldNotice> held;
    return held;
}

void release_held_notices() {
    std::vector<HeldNotice> held;
    held.swap(held_notices());
    for (const HeldNotice& notice : held) {
        if (notice.target.isNull()) continue;
        deliver_announcement(notice.target.data(), notice.message, notice.assertive);
    }
}

}  // namespace

void announce(const QString& message, const AnnounceOptions& options) {
    if (message.isEmpty()) return;
    QObject* target = options.source;
    if (target == nullptr) target = QApplication::focusWidget();
    if (target == nullptr) target = QApplication::activeWindow();
    if (target == nullptr) return;
    if (ticks_pending > 0) {
        // Where it is to be said is settled now, while its source is there.
        held_notices().push_back({said_through(target), message, options.assertive});
        return;
    }
    deliver_announcement(said_through(target), message, options.assertive);
}

void notify_table_reset(QObject* widget) {
    if (widget == nullptr) return;
    QAccessibleTableModelChangeEvent event(widget, QAccessibleTableModelChangeEvent::ModelReset);
    raise_event(&event);
}

void report_view_focus(QAbstractItemView* view) {
    if (view == nullptr) return;
    QAccessibleEvent event(view, QAccessible::Focus);
    raise_event(&event);
}

void report_focus(QWidget* widget) {
    if (widget == nullptr) return;
    QAccessibleEvent event(widget, QAccessible::Focus);
    raise_event(&event);
}

void report_caret(QWidget* widget) {
    if (widget == nullptr) return;
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    if (face == nullptr || face->textInterface() == nullptr) return;
    QAccessibleTextCursorEvent event(widget, face->textInterface()->cursorPosition());
    raise_event(&event);
}

namespace {

// The widgets whose text changes are held back, one entry per hold.
std::vector<QObject*>& quiet_widgets() {
    static std::vector<QObject*> widgets;
    return widgets;
}

// The update handler that was there before the first hold.
QAccessible::UpdateHandler outer_handler = nullptr;

// Drops the text changes of a quiet widget and passes every other event on:
// to the handler that was there before, or to the platform as if no handler
// were installed (the toolkit gives an event to a handler instead).
void quiet_handler(QAccessibleEvent* event) {
    const QAccessible::Event type = event->type();
    if ((type == QAccessible::TextInserted || type == QAccessible::TextRemoved ||
         type == QAccessible::TextUpdated) &&
        std::find(quiet_widgets().begin(), quiet_widgets().end(), event->object()) !=
            quiet_widgets().end()) {
        return;
    }
    if (outer_handler != nullptr) {
        outer_handler(event);
        return;
    }
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&quiet_handler);
}

}  // namespace

QuietTextChanges::QuietTextChanges(QObject* widget) : widget_(widget) {
    if (widget_ == nullptr) return;
    if (quiet_widgets().empty()) outer_handler = QAccessible::installUpdateHandler(&quiet_handler);
    quiet_widgets().push_back(widget_);
}

QuietTextChanges::~QuietTextChanges() {
    if (widget_ == nullptr) return;
    std::vector<QObject*>& held = quiet_widgets();
    held.erase(std::find(held.begin(), held.end(), widget_));
    if (held.empty()) QAccessible::installUpdateHandler(std::exchange(outer_handler, nullptr));
}

void name_by_rows(QAbstractItemView* view, const QString& name, const QString& empty_name) {
    if (view == nullptr) return;
    const QAbstractItemModel* model = view->model();
    const bool empty = model == nullptr || model->rowCount(view->rootIndex()) == 0;
    // Only the step from rows to none moves the focus; a new name for a view
    // already empty (the language changed) is left to the name change.
    const bool emptied = empty && view->accessibleName() == name;
    view->setAccessibleName(empty ? empty_name : name);
    if (!emptied || !view->hasFocus()) return;
    QAccessibleEvent event(view, QAccessible::Focus);
    raise_event(&event);
}

namespace {

constexpr const char* SPEAKS_CURRENT_PROPERTY = "kelvara_speaks_current_on_focus";

// The toolkit tells a screen reader of an item view's current row only when
// the row changes while the view has focus; arriving at a view says "list"
// and nothing of the row the user lands on. This reports the current row a
// moment after focus comes (once the view's own focus handling has run),
// through the view's own current-row notice, so the item is named exactly as
// a row change would name it.
class SpeakCurrentOnFocus final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn) {
            speak_current_row(qobject_cast<QAbstractItemView*>(watched));
        }
        return false;
    }
};

void speak_current_on_focus(QAbstractItemView* view) {
    if (view->property(SPEAKS_CURRENT_PROPERTY).toBool()) return;
    view->setProperty(SPEAKS_CURRENT_PROPERTY, true);
    view->installEventFilter(new SpeakCurrentOnFocus(view));
}

}  // namespace

void set_current_quietly(QAbstractItemView* view, const QModelIndex& index,
                         QItemSelectionModel::SelectionFlags command) {
    if (view == nullptr) return;
    QItemSelectionModel* selection = view->selectionModel();
    if (selection == nullptr) return;
    speak_current_on_focus(view);
    if (view->hasFocus()) {
        selection->setCurrentIndex(index, command);
        return;
    }
    {
        // The view raises its accessibility focus event from the selection
        // model's signal; without the signal only the painting is left to do.
        const QSignalBlocker quiet(selection);
        selection->setCurrentIndex(index, command);
    }
    view->viewport()->update();
}

namespace {

constexpr const char* TICK_SPEECH_OBJECT_NAME = "kelvara_tick_speech";

// Marks the row a tick key or a click in the view is for (the current row,
// the row under the pointer), so that only a tick the user made is spoken: the
// view ticks the row synchronously inside that handling, which runs right
// after this filter, and the mark is gone by the next turn of the event loop.
class TickSpeech final : public QObject {
  public:
    explicit TickSpeech(QAbstractItemView* view) : QObject(view), view_(view) {
        setObjectName(QLatin1String(TICK_SPEECH_OBJECT_NAME));
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
        if (view->model() != nullptr) {
            connect(view->model(), &QAbstractItemModel::dataChanged, this,
                    [this](const QModelIndex& first, const QModelIndex& last,
                           const QList<int>& roles) { on_data_changed(first, last, roles); });
        }
    }
    // The view goes, perhaps with its dialog: the notices held are said on
    // the next turn, in the windows they were raised for that are still
    // there.
    ~TickSpeech() override { stop_holding(false); }
    TickSpeech(const TickSpeech&) = delete;
    TickSpeech& operator=(const TickSpeech&) = delete;

  protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress: {
                // The keys with which an item view ticks its current row.
                const int key = static_cast<QKeyEvent*>(event)->key();
                if (key == Qt::Key_Space || key == Qt::Key_Select) mark(view_->currentIndex());
                break;
            }
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick: {
                const auto* mouse = static_cast<QMouseEvent*>(event);
                // The viewport's own coordinates, as the view's rows have them.
                const QPoint at =
                    view_->viewport()->mapFromGlobal(mouse->globalPosition().toPoint());
                mark(view_->indexAt(at));
                break;
            }
            default:
                break;
        }
        return false;
    }

  private:
    void mark(const QModelIndex& row) {
        if (!row.isValid()) return;
        const bool pending = marked_.isValid();
        marked_ = row;
        if (!holding_) {
            holding_ = true;
            ++ticks_pending;
        }
        if (!pending) {
            QTimer::singleShot(0, this, [this] {
                marked_ = QPersistentModelIndex();
                stop_holding();
            });
        }
    }

    // The notices held behind this view's tick are said now (or on the next
    // turn of the event loop), unless another view's tick is still to come.
    void stop_holding(bool now = true) {
        if (!std::exchange(holding_, false)) return;
        if (--ticks_pending != 0) return;
        if (now) {
            release_held_notices();
            return;
        }
        QTimer::singleShot(0, qApp, [] {
            if (ticks_pending == 0) release_held_notices();
        });
    }

    void on_data_changed(const QModelIndex& first, const QModelIndex& last,
                         const QList<int>& roles) {
        if (!marked_.isValid() || marked_.parent() != first.parent()) return;
        if (marked_.row() < first.row() || marked_.row() > last.row()) return;
        // No roles named means any of them may have changed.
        if (!roles.isEmpty() && !roles.contains(Qt::CheckStateRole)) return;
        const QModelIndex index = marked_;
        if (!(index.flags() & Qt::ItemIsUserCheckable)) return;
        const QVariant state = index.data(Qt::CheckStateRole);
        if (!state.isValid()) return;
        // Named as the screen reader names the row.
        QString name = index.data(Qt::AccessibleTextRole).toString();
        if (name.isEmpty()) name = index.data(Qt::DisplayRole).toString();
        const bool checked = state.value<Qt::CheckState>() == Qt::Checked;
        // Said at once, ahead of what the change made others say.
        deliver_announcement(said_through(view_),
                             i18n::qtr(checked ? "status.list.checked" : "status.list.unchecked",
                                       {{"name", name.toStdString()}}),
                             false);
        stop_holding();
    }

    QAbstractItemView* view_;
    QPersistentModelIndex marked_;
    bool holding_ = false;
};

}  // namespace

void speak_ticks(QAbstractItemView* view) {
    if (view == nullptr) return;
    if (view->findChild<TickSpeech*>(QLatin1String(TICK_SPEECH_OBJECT_NAME),
                                     Qt::FindDirectChildrenOnly) != nullptr) {
        return;
    }
    new TickSpeech(view);
}

QLabel* buddy_row(QFormLayout* form, const QString& label_text, QWidget* widget, QWidget* parent) {
    auto* label = new QLabel(label_text, parent);
    label->setBuddy(widget);
    form->addRow(label, widget);
    return label;
}

void make_readonly_focusable(QLabel* label) {
    label->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    label->setFocusPolicy(Qt::StrongFocus);
}

QLabel* make_status_label(QWidget* parent, const QString& object_name) {
    auto* label = new QLabel(QString(), parent);
    label->setObjectName(object_name);
    make_readonly_focusable(label);
    label->setWordWrap(true);
    label->setProperty(STATUS_LABEL_PROPERTY, true);
    // Nothing to read yet: no Tab stop without a name.
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

void set_status_text(QLabel* label, const QString& text, QObject* source) {
    if (label == nullptr) return;
    label->setText(text);
    if (label->property(STATUS_LINE_NAME_PROPERTY).isValid()) {
        rename_status_line(label);
    } else {
        label->setAccessibleDescription(text);
    }
    if (label->property(STATUS_LABEL_PROPERTY).toBool()) {
        label->setFocusPolicy(text.isEmpty() ? Qt::NoFocus : Qt::StrongFocus);
    }
    announce(text, {.source = source, .assertive = false});
}

void name_status_line(QLabel* label, const QString& name) {
    if (label == nullptr) return;
    const bool first = !label->property(STATUS_LINE_NAME_PROPERTY).isValid();
    label->setProperty(STATUS_LINE_NAME_PROPERTY, name);
    if (first) new StatusLineNamer(label);
    label->setAccessibleDescription(QString());
    rename_status_line(label);
}

void show_status_line(QLabel* label, const QString& text) {
    if (label == nullptr) return;
    label->setText(text);
    rename_status_line(label);
}

QTreeWidgetItem* new_spoken_row(const QStringList& headers, const QStringList& cells,
                                QTreeWidget* parent) {
    auto* row = parent != nullptr ? new QTreeWidgetItem(parent, cells) : new QTreeWidgetItem(cells);
    for (qsizetype column = 0; column < cells.size(); ++column) {
        const QString header = column < headers.size() ? headers[column] : QString();
        row->setData(static_cast<int>(column), Qt::AccessibleTextRole,
                     header + QLatin1Char(' ') + cells[column]);
    }
    return row;
}

namespace {

void select_all_next_turn(QLineEdit* field);

bool focused_in_active_window(const QLineEdit* field) {
    return field->isVisible() && field->hasFocus() && field->isActiveWindow();
}

class SelectAllWhenFocused final : public QObject {
  public:
    explicit SelectAllWhenFocused(QLineEdit* field) : QObject(field), field_(field) {
        field->installEventFilter(this);
        window_ = field->window();
        if (window_ != field) window_->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        static_cast<void>(watched);
        if (event->type() != QEvent::FocusIn && event->type() != QEvent::WindowActivate) {
            return false;
        }
        if (!focused_in_active_window(field_)) return false;
        select_all_next_turn(field_);
        field_->removeEventFilter(this);
        if (window_ != nullptr) window_->removeEventFilter(this);
        deleteLater();
        return false;
    }

  private:
    QLineEdit* field_;
    QPointer<QWidget> window_;
};

// Selects on the next turn of the event loop, after the toolkit has reported
// the focus (and the window it is in); a field left by then selects when the
// focus comes back, as the toolkit's own Tab selection would have stayed.
void select_all_next_turn(QLineEdit* field) {
    QTimer::singleShot(0, field, [field] {
        if (field->hasSelectedText()) return;
        if (field->hasFocus()) {
            field->selectAll();
        } else {
            new SelectAllWhenFocused(field);
        }
    });
}

}  // namespace

void select_all_when_focused(QLineEdit* field) {
    if (field == nullptr) return;
    // A hidden dialog's field may hold the focus before its window is
    // active; the focus the screen reader hears of comes with the window.
    if (focused_in_active_window(field)) {
        select_all_next_turn(field);
    } else {
        new SelectAllWhenFocused(field);
    }
}

}  // namespace kelvara_ide::ui::widgets
