#pragma once
// MathSourceEditorDialog: the modal editor of one formula's LaTeX source. It
// shows the formula's current surface read-only, an editable source field
// whose unfilled template slots (▢) are underlined and coloured, a picker
// that inserts common structures at the cursor with their first slot
// selected, an optional live braille preview, an optional assistant row
// that writes LaTeX from a description in words, and a note. It writes
// LaTeX only ("latex" is its one result format), touches no document and
// validates nothing: OK is always enabled, an empty source or one with
// slots left is returned as it stands.
//
// Return in the assistant's description field asks the assistant and never
// accepts the dialog: the assistant's answer lands in the source field for
// the proofreader to check against the preview before pressing OK.
//
// build_math_editor_dialog is the one way the studio opens it: it binds the
// preview to the host window's pipeline and the assistant to its settings
// (either may be missing without the other). GUI thread only.
#include <QDialog>
#include <QString>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QComboBox;
class QObject;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTextDocument;

namespace kelvara_ide::resources {
struct Theme;
}  // namespace kelvara_ide::resources

namespace kelvara_ide::ui::features {
class LLMAssist;
struct AssistResult;
}  // namespace kelvara_ide::ui::features

namespace kelvara_ide::ui::dialogs {

// The slot marker of the templates, U+25A2.
inline constexpr std::string_view PLACEHOLDER = "\u25A2";
// The one source format the editor writes.
inline constexpr std::string_view MATH_EDITOR_SOURCE_FORMAT = "latex";

// (source format, source text) -> braille text; empty: no translation. It
// may throw; the dialog takes a failure for an empty result.
using BraillePreviewFn =
    std::function<std::string(const std::string& source_format, const std::string& source_text)>;

// Underlines and colours every slot marker of a document, in the active
// theme's placeholder colour.
class PlaceholderHighlighter : public QSyntaxHighlighter {
    Q_OBJECT

  public:
    explicit PlaceholderHighlighter(QTextDocument* document);
    // Recolours the slots, those already shown included.
    void apply_theme(const resources::Theme& theme);
    const QTextCharFormat& slot_format() const noexcept { return format_; }

  protected:
    void highlightBlock(const QString& text) override;

  private:
    QTextCharFormat format_;
};

struct MathSourceEditorOptions {
    // The formula as it stands, shown read-only; it also seeds the source
    // field when current_surface_text is empty.
    std::string surface;
    std::string current_surface_text = {};
    std::string note = {};
    // With one, the preview row exists and follows the source live.
    BraillePreviewFn braille_preview = nullptr;
    // With one, the assistant rows exist; the dialog shuts it down when it
    // finishes and keeps it alive at least as long as itself.
    std::shared_ptr<features::LLMAssist> assist = nullptr;
};

class MathSourceEditorDialog : public QDialog {
    Q_OBJECT

  public:
    explicit MathSourceEditorDialog(MathSourceEditorOptions options, QWidget* parent = nullptr);
    ~MathSourceEditorDialog() override;

    // Always "latex".
    std::string result_source() const;
    // The source field's whole text, untrimmed, slots and all.
    std::string result_surface() const;
    // The note, trimmed at both ends.
    std::string result_note() const;

    // Forwards a theme change to the highlighter (which is no widget and
    // gets no event of its own).
    bool event(QEvent* event) override;

    QLabel* surface_label() const noexcept { return surface_label_; }
    QPlainTextEdit* source_edit() const noexcept { return source_text_; }
    PlaceholderHighlighter* highlighter() const noexcept { return highlighter_; }
    QLineEdit* ai_desc_edit() const noexcept { return ai_desc_edit_; }
    QPushButton* ai_button() const noexcept { return ai_button_; }
    QLabel* ai_status() const noexcept { return ai_status_; }
    QPlainTextEdit* preview_edit() const noexcept { return preview_edit_; }
    QComboBox* template_combo() const noexcept { return template_combo_; }
    QPlainTextEdit* note_edit() const noexcept { return note_edit_; }
    QPushButton* ok_button() const noexcept { return ok_button_; }
    QPushButton* cancel_button() const noexcept { return cancel_button_; }

  protected:
    // Return and Enter in the description field ask the assistant.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void on_template_picked(int index);
    void insert_fragment(const QString& fragment);
    void select_first_placeholder(int start = 0);
    void refresh_preview();
    void on_ai_clicked();
    void on_ai_started();
    void on_ai_succeeded(const features::AssistResult& result);
    void on_ai_no_result();
    void on_ai_failed(const QString& message);
    void status(const QString& text);

    BraillePreviewFn braille_preview_;
    std::shared_ptr<features::LLMAssist> assist_;
    QLabel* surface_label_ = nullptr;
    QPlainTextEdit* source_text_ = nullptr;
    PlaceholderHighlighter* highlighter_ = nullptr;
    QLineEdit* ai_desc_edit_ = nullptr;
    QPushButton* ai_button_ = nullptr;
    QLabel* ai_status_ = nullptr;
    QLabel* preview_label_widget_ = nullptr;
    QPlainTextEdit* preview_edit_ = nullptr;
    QComboBox* template_combo_ = nullptr;
    QPlainTextEdit* note_edit_ = nullptr;
    QPushButton* ok_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
};

struct MathEditorTexts {
    std::string surface = {};
    std::string current_surface_text = {};
    std::string note = {};
};

// A new, not yet shown editor over `parent`: the preview bound to the
// parent's compile pipeline when it has one (features::pipeline_from_parent),
// the assistant when its settings offer one (features::build_formula_assist).
MathSourceEditorDialog* build_math_editor_dialog(QObject* parent, const MathEditorTexts& texts);

}  // namespace kelvara_ide::ui::dialogs
