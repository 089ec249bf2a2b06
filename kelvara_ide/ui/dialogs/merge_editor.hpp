#pragma once
// MergeEditorDialog: the modal editor that confirms folding a run of
// adjacent words into one word. It shows the merged surface (fixed by the
// selection, not editable here), takes an optional pinyin reading and note,
// and a request to treat the merged word as one word in the personal
// dictionary. Nothing is validated and nothing is previewed; the caller reads
// the results after an accepted run. GUI thread only.
#include <QDialog>
#include <string>
#include <vector>

class QCheckBox;
class QLineEdit;

namespace kelvara_ide::ui::dialogs {

struct MergeEditorArgs {
    // The selected words' surfaces joined without separator.
    std::string merged_surface = {};
    std::string initial_pinyin = {};
    std::string note = {};
};

class MergeEditorDialog : public QDialog {
    Q_OBJECT

  public:
    explicit MergeEditorDialog(const MergeEditorArgs& args, QWidget* parent = nullptr);

    // The reading without white space at either end, otherwise as typed
    // (case, inner spaces, tone digits); empty for no reading.
    std::string result_pinyin() const;
    std::string result_note() const;
    const std::string& result_merged_surface() const noexcept { return merged_surface_; }
    bool result_add_to_dictionary() const;
    // One piece, the merged surface: the division the dictionary pins, in
    // the shape of the split editor's pieces.
    std::vector<std::string> result_pieces() const { return {merged_surface_}; }

    QLineEdit* pinyin_field() const noexcept { return pinyin_; }
    QLineEdit* note_field() const noexcept { return note_; }
    QCheckBox* dictionary_box() const noexcept { return to_dictionary_; }

  private:
    std::string merged_surface_;
    QLineEdit* pinyin_ = nullptr;
    QLineEdit* note_ = nullptr;
    QCheckBox* to_dictionary_ = nullptr;
};

}  // namespace kelvara_ide::ui::dialogs
