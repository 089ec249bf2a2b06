#pragma once
// FindReplaceDialog: a non-modal find (and replace) box over one text
// editor, a QTextEdit or a QPlainTextEdit. It is kept (hidden on close, not
// deleted) so the last query and options survive closing and reopening;
// the window points it at another editor with retarget.
//
// Searching wraps around the end; replacing is refused on a read-only
// editor. A destroyed editor (its tab closed) reads as no target.
//
// GUI thread only.
#include <QDialog>
#include <QPointer>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kelvara_ide::ui::dialogs {

// True for the widgets the dialog can search: QTextEdit and QPlainTextEdit.
bool is_text_editor(const QWidget* widget);

class FindReplaceDialog : public QDialog {
    Q_OBJECT

  public:
    FindReplaceDialog(QWidget* target, bool replace_mode = false, QWidget* parent = nullptr);

    // The editor searched; null once it was destroyed.
    QWidget* target() const { return target_.data(); }
    // Points the dialog at `editor` and seeds the query from its selection.
    void retarget(QWidget* editor);
    bool replace_mode() const noexcept { return replace_mode_; }
    void set_replace_mode(bool replace_mode);
    // A selection without a paragraph break becomes the query, all selected.
    void seed_from_selection();
    void focus_find_field();

    QLineEdit* find_field() const noexcept { return find_; }
    QLineEdit* replace_field() const noexcept { return replace_; }
    QLabel* status_label() const noexcept { return status_; }

    // The buttons' operations; each reports in the status line.
    bool find_next(bool backward = false);
    bool replace_one();
    int replace_all();

  private:
    QPointer<QWidget> target_;
    bool replace_mode_ = false;
    QLineEdit* find_ = nullptr;
    QLineEdit* replace_ = nullptr;
    QLabel* replace_label_ = nullptr;
    QCheckBox* case_sensitive_ = nullptr;
    QCheckBox* whole_word_ = nullptr;
    QPushButton* replace_button_ = nullptr;
    QPushButton* replace_all_button_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace kelvara_ide::ui::dialogs
