#pragma once
// MusicAnnotateEditorDialog: the modal editor of a free-text annotation put
// into a score before one note (an expression word, a teaching remark), and
// of the proofreader's private note, which never reaches the braille. Both
// fields take several lines (Enter breaks the line, Tab moves on) and are
// returned trimmed at both ends; line breaks inside stay. The dialog knows
// nothing of overrides or trees and validates nothing: OK is always
// enabled, OK accepts, Cancel and Escape reject. Texts are looked up once,
// at construction. GUI thread only.
#include <QDialog>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kelvara_ide::ui::dialogs {

struct MusicAnnotateEditorOptions {
    // Read-only description of the note; no row for it when empty.
    std::string descriptor{};
    // Initial annotation, shown as given (not trimmed).
    std::string text{};
    // Initial private note.
    std::string note{};
};

class MusicAnnotateEditorDialog : public QDialog {
    Q_OBJECT

  public:
    explicit MusicAnnotateEditorDialog(const MusicAnnotateEditorOptions& options = {},
                                       QWidget* parent = nullptr);

    // The annotation, trimmed; empty when left blank.
    std::string result_text() const;
    // The private note, trimmed; empty when left blank.
    std::string result_note() const;

    QLabel* descriptor_label() const noexcept { return descriptor_; }
    QPlainTextEdit* text_edit() const noexcept { return text_edit_; }
    QPlainTextEdit* note_edit() const noexcept { return note_edit_; }
    QPushButton* ok_button() const noexcept { return ok_button_; }
    QPushButton* cancel_button() const noexcept { return cancel_button_; }

  private:
    QLabel* descriptor_ = nullptr;
    QPlainTextEdit* text_edit_ = nullptr;
    QPlainTextEdit* note_edit_ = nullptr;
    QPushButton* ok_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
};

}  // namespace kelvara_ide::ui::dialogs
