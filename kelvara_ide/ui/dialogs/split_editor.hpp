#pragma once
// SplitEditorDialog: the modal editor in which the proofreader divides one
// word into two or more pieces. One check box per gap between the word's
// characters (code points: a character outside the Basic Multilingual Plane
// is one), a live preview of the pieces that is announced politely on every
// change (not while the dialog is built), an optional note, and a request to
// pin the same division in the personal dictionary.
//
// A split offset k (1 <= k <= n - 1) cuts after the k-th character: N ticked
// gaps give N + 1 pieces, and the pieces joined give the word back. The
// dialog only collects the choice; it validates nothing (OK with nothing
// ticked is allowed and yields no offsets) and touches neither the document
// nor the dictionary. GUI thread only.
#include <QDialog>
#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace kelvara_ide::ui::dialogs {

struct SplitEditorArgs {
    // The word to split.
    std::string surface = {};
    // The gaps ticked at start; order and repeats do not matter, and a value
    // that names no gap is dropped.
    std::vector<std::int64_t> initial_offsets = {};
    std::string note = {};
};

// The pieces `offsets` (ascending, each inside the surface) cut `surface`
// into; one piece, the whole surface, without offsets.
std::vector<std::string> split_pieces(const std::u32string& surface,
                                      const std::vector<std::int64_t>& offsets);

class SplitEditorDialog : public QDialog {
    Q_OBJECT

  public:
    explicit SplitEditorDialog(const SplitEditorArgs& args, QWidget* parent = nullptr);

    // The ticked gaps in check-box order: ascending, without repeats.
    std::vector<std::int64_t> result_offsets() const;
    // The division those gaps describe.
    std::vector<std::string> result_pieces() const;
    bool result_add_to_dictionary() const;
    // The note without white space at either end.
    std::string result_note() const;

    // The gap check boxes; the one at position i stands for offset i + 1.
    const std::vector<QCheckBox*>& gap_boxes() const noexcept { return checkboxes_; }
    QLabel* preview() const noexcept { return preview_; }
    QLineEdit* note_field() const noexcept { return note_; }
    QCheckBox* dictionary_box() const noexcept { return to_dictionary_; }

  private:
    void refresh_preview();

    std::u32string surface_;
    // Off while the dialog is built, so the first render is not spoken.
    bool announce_preview_ = false;
    std::vector<QCheckBox*> checkboxes_;
    QLabel* preview_ = nullptr;
    QLineEdit* note_ = nullptr;
    QCheckBox* to_dictionary_ = nullptr;
};

}  // namespace kelvara_ide::ui::dialogs
