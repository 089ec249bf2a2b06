#pragma once
// The frame the simple override editors (insert space, split, merge) share:
// a read-only surface label a keyboard and screen-reader user can reach with
// Tab, read and copy, and an OK / Cancel box whose texts come from the
// program's own translations, so a Chinese interface never shows the
// toolkit's English ones. Stateless factories; the widgets belong to their
// Qt parent. GUI thread only.
#include <QString>
#include <string>

class QDialog;
class QDialogButtonBox;
class QLabel;
class QPushButton;
class QWidget;

namespace kelvara_ide::ui::dialogs {

// A label showing `text` (already translated, shown unchanged), selectable
// by keyboard and mouse and in the Tab chain. The caller lays it out.
QLabel* make_surface_label(const QString& text, QWidget* parent = nullptr);

// The editors' trim of a typed note or reading: white space off both ends
// (every Unicode space separator, the ideographic space U+3000 included, and
// the control blanks), as UTF-8. Nothing inside the text changes.
std::string trimmed_text(const QString& text);

// OK and Cancel, parented to `dialog` and wired to its accept and reject.
// The texts are read once, here. The caller lays it out.
QDialogButtonBox* ok_cancel_button_box(QDialog* dialog);

// The editors that keep their own buttons (pinyin, formula, note and
// annotation): OK, the default button, with the accept role and Cancel with
// the reject role, as push buttons in a box wired to the dialog's accept and
// reject. The buttons are handed back for the caller's Tab chain.
struct OwnButtons {
    QDialogButtonBox* box;
    QPushButton* ok;
    QPushButton* cancel;
};
OwnButtons own_ok_cancel_buttons(QDialog* dialog);

// The narrowest width at which a window manager can show `title` whole: its
// advance in the system's title-bar font (or in `widget`'s font, when
// wider), plus room for the icon and the title bar's buttons. Measured with
// the current fonts and style.
int title_min_width(const QString& title, const QWidget* widget = nullptr);

// Raises the dialog's minimum width to title_min_width of its window title,
// so that a short form does not open too narrow to read what it is. Call
// after setWindowTitle; a wider layout keeps its own width.
void fit_width_to_title(QDialog* dialog);

}  // namespace kelvara_ide::ui::dialogs
