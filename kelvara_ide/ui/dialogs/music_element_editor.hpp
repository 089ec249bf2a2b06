#pragma once
// MusicElementEditorDialog: the modal editor of one note of a score (pitch
// step, octave, duration, accidental, dots, fingering) and a private remark.
// Every field is a closed dropdown whose items carry the MusicXML value as
// item data; a value the lists do not know (an octave "8", a "256th") is
// appended, shown raw, selected and kept.
//
// The dialog knows nothing of overrides or trees. It is given the note's
// score values (the note as the score writes it, before any correction) and
// the change set of the correction being edited, which seeds the fields; it
// returns the fields whose chosen value differs from the score values, so a
// re-edit keeps every earlier change still standing and drops a field the
// user set back to the score's value. It validates nothing: OK is always
// enabled, OK accepts, Cancel and Escape reject. Texts are looked up once,
// at construction. GUI thread only.
#include <QDialog>
#include <QString>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kelvara_ide::ui::dialogs {

// Field key -> MusicXML value, keys in the order of NOTE_FIELDS.
using NoteChanges = std::vector<std::pair<std::string, std::string>>;

// The six field keys, in form and result order.
inline constexpr std::array<std::string_view, 6> NOTE_FIELDS = {
    "step", "octave", "type", "accidental", "dots", "fingering"};

struct MusicElementEditorOptions {
    // Read-only description of the note; no row for it when empty.
    std::string descriptor{};
    std::optional<std::string> step = std::nullopt;
    std::optional<std::string> octave = std::nullopt;
    std::optional<std::string> type_name = std::nullopt;
    std::optional<std::string> accidental = std::nullopt;
    // The number of the note's dots, as decimal text.
    std::optional<std::string> dots = std::nullopt;
    std::optional<std::string> fingering = std::nullopt;
    // The change set of the correction being edited; seeds the fields.
    std::optional<NoteChanges> changes = std::nullopt;
    // Initial remark.
    std::string note{};
};

class MusicElementEditorDialog : public QDialog {
    Q_OBJECT

  public:
    explicit MusicElementEditorDialog(const MusicElementEditorOptions& options = {},
                                      QWidget* parent = nullptr);

    // The fields whose chosen value differs from the score values, in the
    // order of NOTE_FIELDS; empty when nothing differs. An empty accidental
    // or fingering means "remove it"; dots "0" means no dots.
    NoteChanges result_changes() const;
    // The remark, trimmed at both ends.
    std::string result_note() const;

    // The score values the result is measured against, every field present
    // ("0" for no dots; the accidental in its list spelling).
    const NoteChanges& score_values() const noexcept { return orig_; }
    // The dropdown of one field key, or null for a key that is none.
    QComboBox* combo(std::string_view key) const;
    QLabel* descriptor_label() const noexcept { return descriptor_; }
    QPlainTextEdit* note_edit() const noexcept { return note_edit_; }
    QPushButton* ok_button() const noexcept { return ok_button_; }
    QPushButton* cancel_button() const noexcept { return cancel_button_; }

  private:
    QComboBox* make_combo(const std::vector<std::pair<QString, std::string>>& pairs,
                          const std::string& current, const char* accessible_key);

    NoteChanges orig_;
    std::array<QComboBox*, NOTE_FIELDS.size()> combos_{};
    QLabel* descriptor_ = nullptr;
    QPlainTextEdit* note_edit_ = nullptr;
    QPushButton* ok_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
};

}  // namespace kelvara_ide::ui::dialogs
