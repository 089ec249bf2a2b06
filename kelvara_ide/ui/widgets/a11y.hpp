#pragma once
// The accessibility moves every window needs: speak a transient result
// without moving focus, tell the screen reader that a list was rebuilt,
// bind a form label to its field, make a read-only label reachable and
// readable, and keep a status line that is spoken at once and readable
// later. GUI thread only; nothing here keeps state of its own except the
// live-region labels that carry announcements on Qt before 6.8.
#include <QItemSelectionModel>
#include <QString>
#include <QStringList>

class QAbstractItemView;
class QAccessibleEvent;
class QFormLayout;
class QLabel;
class QLineEdit;
class QObject;
class QWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace kelvara_ide::ui::widgets {

struct AnnounceOptions {
    // What the announcement is about; without one, the focused widget, else
    // the active window. Flows pass the dialog or window whose outcome they
    // report, since focus often sits on an unrelated field by then.
    QObject* source = nullptr;
    // Interrupts the current readout instead of queueing behind it.
    bool assertive = false;
};

// Speaks `message` through the screen reader. An empty message, or no
// source while nothing has focus and no window is active, sends nothing.
// Sent unconditionally otherwise: with no assistive technology listening
// the toolkit drops it. A notice from inside a dialog that stands over a
// window is raised in that window, so that it is not read with the dialog's
// name before it.
void announce(const QString& message, const AnnounceOptions& options = {});

// Tells the accessibility layer that the rows of the item view `widget` were
// rebuilt (a model reset), which the toolkit does not raise for a rebuild
// followed by a programmatic expand. A null widget does nothing.
void notify_table_reset(QObject* widget);

// Reports the item view `view` itself as focused, to a screen reader that
// holds one of its rows: the reader reads no move onto the row object it
// already holds, so a row refilled in place with another command and moved
// to again is reached through its list, which the reader reads with the
// current row. A null view does nothing.
void report_view_focus(QAbstractItemView* view);

// Reports `widget` as focused to a screen reader, as the toolkit does when
// the focus moves to it. A null widget does nothing.
void report_focus(QWidget* widget);

// Reports the caret of the text widget `widget` where it is, as the toolkit
// does when the caret moves. A screen reader acts only on the newest caret
// report of a widget it has not handled yet, so this one, raised after a
// focus move, makes one raised before the move (a text filled in) stale. A
// null widget, or one without text, does nothing.
void report_caret(QWidget* widget);

// While one is alive, the text changes the program makes in `widget` are
// not reported to assistive technology as edits: a whole text set into a
// pane that held the keyboard focus (a file loaded into the blank tab the
// user was in) was taken for typed-in text, and Orca read the file out after
// its first line. Whoever sets the text says what happened in its own words;
// the widget's other reports (caret, focus) go on. Hold one only around the
// widget's own synchronous change of its text. Null does nothing.
class QuietTextChanges {
  public:
    explicit QuietTextChanges(QObject* widget);
    ~QuietTextChanges();
    QuietTextChanges(const QuietTextChanges&) = delete;
    QuietTextChanges& operator=(const QuietTextChanges&) = delete;

  private:
    QObject* widget_;
};

// Names the item view `view` by `name`, or by `empty_name` while it has no
// rows: an empty view is otherwise spoken as its bare role. A view emptied
// while it holds focus (its last row removed) is reported as focused anew, so
// the screen reader leaves the gone row and says the empty name.
void name_by_rows(QAbstractItemView* view, const QString& name, const QString& empty_name);

// Makes `index` the current row of `view`, selecting as `command` says. While the
// view does not hold the keyboard focus the move is silent: the view sends
// the screen reader no focus event and its own current-row signals stay
// quiet, so a pane rebuilt or synced in the background never pulls the
// screen reader away from where the user works; the row is reported when
// the user comes to the view (a moment after the view takes focus it names
// its current row, which the toolkit alone does not). With focus it is an
// ordinary move.
void set_current_quietly(
    QAbstractItemView* view, const QModelIndex& index,
    QItemSelectionModel::SelectionFlags command = QItemSelectionModel::NoUpdate);

// Has `view` speak a row's new tick when a key or a click in the view ticks
// or clears it: "<row> checked" or "<row> not checked". On Qt 6.4 the
// toolkit tells a screen reader nothing when a row's tick changes, and a
// state change raised for the row is read by Orca 43 as nothing, so the user
// could not tell what Space had done. A tick the program sets (a Select all
// button, rows rebuilt) is not spoken. What others announce while the tick
// is handled (a notice the change brings up) is said after the tick, not
// before it. Follows the model the view has at the call; a null view, or a
// second call for the same view, does nothing.
void speak_ticks(QAbstractItemView* view);

// Makes every non-editable combo box tell screen readers its value, on focus
// and as it changes (Orca read "<label> combo box" and nothing more on Qt
// 6.4): its accessible face offers the shown entry as text. Call before the
// first combo box is made; further calls do nothing.
void report_combo_values();

// Makes the page stack of every tab widget a plain container to screen
// readers, not a layered pane, which Orca named aloud on the way into each
// page. Call before the first tab widget is made; further calls do nothing.
void keep_tab_pages_unspoken();

// Appends the row (label, widget) to `form`: a new QLabel with `label_text`
// (already translated) and `parent`, its buddy `widget`. Returns the label
// so that the caller can re-translate it.
QLabel* buddy_row(QFormLayout* form, const QString& label_text, QWidget* widget,
                  QWidget* parent = nullptr);

// Keyboard- and mouse-selectable text, then StrongFocus (in that order: the
// interaction flags reset the focus policy to click focus). A screen reader
// then reaches the label with Tab and reads its text.
void make_readonly_focusable(QLabel* label);

// An empty, word-wrapped, read-only focusable status label with the given
// object name. While it holds no text it stays out of the Tab chain (a stop
// that reads nothing and has no name); set_status_text puts it back.
QLabel* make_status_label(QWidget* parent, const QString& object_name);

// Shows `text` in `label`, mirrors it into the accessible description (so it
// can be read again later) and announces it politely; a line named with
// name_status_line is renamed instead. A null label does nothing at all; an
// empty text clears both and announces nothing.
void set_status_text(QLabel* label, const QString& text, QObject* source = nullptr);

// Names the status line `label` by `name` and, while the line has the
// keyboard, by `name` with what it shows ("Find status: Found 'cat'."): a
// screen reader arriving by Tab says a label's name and role, never its
// description, so the result was lost. Elsewhere the name stays short, since
// a screen reader reads a long name of a loose line with its dialog each time
// the dialog opens. Clears the description. A null label does nothing.
void name_status_line(QLabel* label, const QString& name);

// Shows `text` in the status line `label` named by name_status_line and
// names it anew; announces nothing. A null label does nothing.
void show_status_line(QLabel* label, const QString& text);

// Keeps the toolkit from telling a screen reader that `window` became
// active again when one of the application's popup menus takes the keyboard
// from it: the native window reports each focus change of its own as an
// activation, so Orca names the whole window right after the menu's first
// entry. The window stays the active one while the menu is open, and its
// native window does nothing else with that focus loss. The focus coming
// back when the menu closes is not reported either (Orca named the window,
// and the panes around the focused row, after Escape); focus that went from
// the menu to another window or program comes back as usual. Watches the native
// window `window` has (call it once the window is shown); a second call, a
// null window or one without a native window does nothing.
void keep_window_quiet_under_popups(QWidget* window);

// Gives `window` back the activation the toolkit loses when a file dialog
// over it closes: the window manager hands the keyboard around the closing
// dialog (to the window, then the dying dialog, then the window) and the
// toolkit, seeing the dialog's focus only once it is gone, ends with no
// active window while the keyboard is in `window`, so Orca heard neither the
// window nor its focused pane and stayed on the dialog's field. Call it right
// after such a dialog returns: when the application is then left with no
// active window, `window` is made active again, which says the window and
// its focused widget as the closing of any dialog does. It stops watching at
// the first key or mouse press, or after a few seconds. A null or hidden window
// does nothing.
void regain_activation_after_dialog(QWidget* window);

// Sees every accessibility event this module raises, as it is raised, also
// while no assistive technology is listening (the toolkit then drops the
// events before its own update handler would see them, as on the offscreen
// platform). For tests; null removes it. Returns the previous observer.
using AccessibilityObserver = void (*)(QAccessibleEvent* event);
AccessibilityObserver set_accessibility_observer(AccessibilityObserver observer);

// A new tree row (a child of `parent`, or top-level-less when null) with
// `cells` as its column texts and each cell's accessible text "<header>
// <text>". A screen reader reads a row it arrives at cell by cell, so each
// cell says its own column once; the whole row in the first cell's name was
// heard and then its other cells again.
QTreeWidgetItem* new_spoken_row(const QStringList& headers, const QStringList& cells,
                                QTreeWidget* parent = nullptr);

// Has `field` select its whole text the first time it is focused in a shown
// window, on the next turn of the event loop, after the toolkit has reported
// the focus; typing then replaces the text handed in. Selecting in a dialog's
// constructor instead reports the selection while the dialog is still
// hidden, and a screen reader speaks it before the dialog's name. A null
// field does nothing.
void select_all_when_focused(QLineEdit* field);

// Object name of the live-region label that carries announcements on Qt
// before 6.8 (one per window).
inline constexpr const char* ANNOUNCER_OBJECT_NAME = "kelvara_announcer";

}  // namespace kelvara_ide::ui::widgets
