#pragma once
// InsertSpaceEditorDialog: the modal editor of an "insert_space" override.
// It shows the anchored node's surface for confirmation, the side of the
// node the space goes on as two radio buttons in a titled group (a screen
// reader names the group when the user arrows into it), an optional note,
// and OK / Cancel. The menu entry that opens it already implies a side; the
// user may still change it, so the same dialog serves to edit an existing
// insertion. It validates nothing (OK is always enabled) and never touches
// the document or the overrides: the caller reads the results after an
// accepted run. GUI thread only.
#include <QDialog>
#include <optional>
#include <string>
#include <string_view>

class QLineEdit;
class QRadioButton;

namespace kelvara_ide::ui::dialogs {

// The side of the anchored node the space goes on.
enum class SpacePosition { before, after };

// "before" / "after".
std::string_view to_string(SpacePosition position) noexcept;
// The side a stored or requested text names; absent for any other text.
std::optional<SpacePosition> space_position_from_text(std::string_view text) noexcept;

struct InsertSpaceEditorArgs {
    // The anchored node's surface.
    std::string surface = {};
    SpacePosition initial_position = SpacePosition::before;
    std::string note = {};
};

class InsertSpaceEditorDialog : public QDialog {
    Q_OBJECT

  public:
    explicit InsertSpaceEditorDialog(const InsertSpaceEditorArgs& args, QWidget* parent = nullptr);

    // The checked side.
    SpacePosition result_position() const;
    // The note without white space at either end (U+3000 included); empty
    // for no note.
    std::string result_note() const;

    QRadioButton* before_button() const noexcept { return before_; }
    QRadioButton* after_button() const noexcept { return after_; }
    QLineEdit* note_field() const noexcept { return note_; }

  private:
    QRadioButton* before_ = nullptr;
    QRadioButton* after_ = nullptr;
    QLineEdit* note_ = nullptr;
};

}  // namespace kelvara_ide::ui::dialogs
