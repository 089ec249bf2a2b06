#pragma once
// PinyinEditorDialog: the modal editor of one word's reading. The proofreader
// picks a candidate, types a reading, or asks the injected assistant for one;
// chooses how far it reaches (this word, every same word of the document, or
// the personal dictionary when the caller allows it); and adds a note. The
// caller reads result_pinyin, result_scope and result_note after Accepted.
// OK is always enabled; for a Chinese document it refuses a reading the
// braille cannot write (not pinyin, a syllable the profile has no cells
// for, or not one syllable per character),
// which would come out as blank cells, and for a Japanese document one with
// a mora its kana braille cannot write (a path, Latin letters); it says why
// in a status line, keeping the reading in the field.
//
// With an assist the dialog shows an assistant button and a status row and
// shuts the assist down however it closes, so a late answer never reaches
// it; without one neither exists. GUI thread only.
#include <QDialog>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvara_ide/ui/features/llm_assist.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kelvara_ide::ui::dialogs {

// The scope values, in the order of the scope choices.
inline constexpr const char* PINYIN_SCOPE_NODE = "node";
inline constexpr const char* PINYIN_SCOPE_DOCUMENT = "document";
inline constexpr const char* PINYIN_SCOPE_DICTIONARY = "dictionary";

struct PinyinEditorOptions {
    // Shown read-only; the only argument without a default.
    std::string surface;
    // The reading to start from; empty: the first candidate, if any.
    std::string current_pinyin = {};
    // Shown verbatim in this order, duplicates kept.
    std::vector<std::string> candidates = {};
    std::string note = {};
    // Preselected when offered; otherwise "node".
    std::string scope = PINYIN_SCOPE_NODE;
    // Shown on the document choice when 1 or more.
    std::optional<std::int64_t> occurrence_count = std::nullopt;
    bool allow_dictionary = false;
    // The document profile's language tag ("ja-JP"): names the reading.
    std::string text_language = {};
    // The document's profile ("cn_current"): a Chinese reading is refused
    // when its tables have no cells for one of its syllables; no such check
    // without one.
    std::string profile = {};
    // Bound to this word already; the dialog takes it as a child.
    std::unique_ptr<features::LLMAssist> assist = nullptr;
    QWidget* parent = nullptr;
};

class PinyinEditorDialog : public QDialog {
    Q_OBJECT

  public:
    explicit PinyinEditorDialog(PinyinEditorOptions options);

    // The reading field trimmed of white space at both ends (the ideographic
    // space included); nothing else is changed.
    std::string result_pinyin() const;
    // "node", "document" or "dictionary"; "node" for an index out of range.
    std::string result_scope() const;
    // The note trimmed at both ends; inner line breaks stay.
    std::string result_note() const;

    QComboBox* candidate_combo() const noexcept { return combo_; }
    QLineEdit* pinyin_edit() const noexcept { return pinyin_edit_; }
    QComboBox* scope_combo() const noexcept { return scope_combo_; }
    QPlainTextEdit* note_edit() const noexcept { return note_edit_; }
    // Null without an assist.
    features::LLMAssist* assist() const noexcept { return assist_; }
    QPushButton* ai_button() const noexcept { return ai_button_; }
    QLabel* ai_status() const noexcept { return ai_status_; }
    QPushButton* ok_button() const noexcept { return ok_button_; }
    QPushButton* cancel_button() const noexcept { return cancel_button_; }
    // Says why OK was last refused; empty while nothing was.
    QLabel* refusal() const noexcept { return refusal_; }

    // Closes with Accepted unless the reading is refused (see above).
    void accept() override;

  private:
    // The first syllable of `reading` the profile's braille cannot write;
    // empty when there is none or nothing to check against.
    std::string first_unwritable_syllable(const std::string& reading) const;
    // The same for a Japanese document's kana reading: the first mora the
    // profile's kana table cannot write.
    std::string first_unwritable_mora(const std::string& reading) const;
    // Keeps the dialog open on the reading, selected, and says why.
    void refuse(const QString& why);
    void on_candidate_picked(int index);
    void on_ai_clicked();
    void on_ai_started();
    void on_ai_succeeded(const features::AssistResult& result);
    void on_ai_no_result();
    void on_ai_failed(const QString& message);
    void status(const QString& text);
    void enable_ai_button();
    void replace_reading(const QString& text);

    std::string surface_;
    std::string profile_;
    std::vector<std::string> candidate_list_;
    features::LLMAssist* assist_ = nullptr;
    QComboBox* combo_ = nullptr;
    QLineEdit* pinyin_edit_ = nullptr;
    QComboBox* scope_combo_ = nullptr;
    std::vector<std::string> scope_values_;
    QPushButton* ai_button_ = nullptr;
    QLabel* ai_status_ = nullptr;
    QPlainTextEdit* note_edit_ = nullptr;
    QPushButton* ok_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QLabel* refusal_ = nullptr;
    // Readings are checked as pinyin: the document is Chinese.
    bool check_pinyin_ = false;
    // Readings are checked as kana: the document is Japanese.
    bool check_kana_ = false;
};

}  // namespace kelvara_ide::ui::dialogs
