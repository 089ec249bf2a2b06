#pragma once
// FindReplaceDialog: a non-modal find (and replace) box over one text
// editor, a QTextEdit or a QPlainTextEdit: whichever editor had the focus
// when Find or Replace was chosen (the source pane, a formula's box, a note
// field). The window keeps one instance (hidden on close, not deleted), so
// the last texts and options survive, and points it at another editor with
// retarget.
//
// Searching runs from the caret and wraps around once; a miss puts the
// caret back where it was. Every change goes through a text cursor of the
// editor's document, so it joins the editor's undo history and raises its
// ordinary change notifications (Replace all is one undo step). Every result
// is written to a focusable status line and announced; failures beep. Enter
// steps through the matches (Shift+Enter backwards; in the replace field it
// replaces). When the editor has been destroyed (its tab closed), the next
// action closes the dialog silently.
//
// GUI thread only.
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QTextDocument>

class QCheckBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextCursor;

namespace kelvara_ide::ui::dialogs {

// True for the widgets the dialog can search: QTextEdit, QPlainTextEdit and
// their subclasses.
bool is_text_editor(const QWidget* widget);

class FindReplaceDialog : public QDialog {
    Q_OBJECT

  public:
    // Where a selection crosses from one paragraph into the next, the
    // selected text holds this character.
    static constexpr char16_t PARAGRAPH_SEPARATOR = u'\u2029';

    // The outcome of one search.
    enum class SearchStatus { empty, found, wrapped, not_found };

    FindReplaceDialog(QWidget* target, bool replace_mode = false, QWidget* parent = nullptr);

    // The editor searched; null once it was destroyed.
    QWidget* target() const { return target_.data(); }
    // Points the dialog at `editor` and seeds the query from its selection;
    // status, options and replacement stay.
    void retarget(QWidget* editor);
    bool replace_mode() const noexcept { return replace_mode_; }
    void set_replace_mode(bool replace_mode);
    // A non-empty selection without a paragraph break becomes the query; the
    // query is then selected whole.
    void seed_from_selection();
    void focus_find_field();

    QLineEdit* find_field() const noexcept { return find_field_; }
    QLineEdit* replace_field() const noexcept { return replace_field_; }
    QCheckBox* case_check() const noexcept { return case_check_; }
    QCheckBox* whole_word_check() const noexcept { return whole_word_check_; }
    QLabel* status_label() const noexcept { return status_label_; }
    QPushButton* find_prev_button() const noexcept { return find_prev_btn_; }
    QPushButton* find_next_button() const noexcept { return find_next_btn_; }
    QPushButton* replace_button() const noexcept { return replace_btn_; }
    QPushButton* replace_all_button() const noexcept { return replace_all_btn_; }
    QPushButton* close_button() const noexcept { return close_btn_; }

    // The buttons' actions; each reports in the status line. find_next is
    // true for a match (also after a wrap), replace_one true when it
    // replaced, replace_all gives the number replaced.
    bool find_next(bool backward = false);
    bool replace_one();
    int replace_all();

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void build_ui();
    QTextDocument::FindFlags flags(bool backward) const;
    SearchStatus search(bool backward);
    void report_search(SearchStatus status);
    bool current_selection_matches(const QString& query) const;
    bool target_alive();
    // Shows and announces the text of `key` with the fields query, repl and
    // count; `beep` sounds the failure sign afterwards.
    void set_status(const char* key, int count, bool beep);
    QTextCursor target_cursor() const;
    void set_target_cursor(const QTextCursor& cursor);
    QTextDocument* target_document() const;
    bool target_read_only() const;

    QPointer<QWidget> target_;
    bool replace_mode_ = false;
    QLabel* find_label_ = nullptr;
    QLineEdit* find_field_ = nullptr;
    QLabel* replace_label_ = nullptr;
    QLineEdit* replace_field_ = nullptr;
    QCheckBox* case_check_ = nullptr;
    QCheckBox* whole_word_check_ = nullptr;
    QLabel* status_label_ = nullptr;
    QPushButton* find_prev_btn_ = nullptr;
    QPushButton* find_next_btn_ = nullptr;
    QPushButton* replace_btn_ = nullptr;
    QPushButton* replace_all_btn_ = nullptr;
    QPushButton* close_btn_ = nullptr;
};

}  // namespace kelvara_ide::ui::dialogs
