#pragma once
// GotoHeadingDialog: a modal picker over a document's headings. A filter
// field narrows the list of rows "Level {level}: {text}"; Enter or a
// double-click on a row hands that entry's token to `on_select` and accepts;
// Esc rejects. GUI thread only.
#include <QDialog>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QLineEdit;
class QListWidget;

namespace kelvara_ide::ui::dialogs {

struct HeadingEntry {
    std::int64_t level = 1;
    std::string text;
    // Opaque to the dialog; handed back unchanged.
    std::size_t token = 0;
};

class GotoHeadingDialog : public QDialog {
    Q_OBJECT

  public:
    GotoHeadingDialog(std::vector<HeadingEntry> entries, std::function<void(std::size_t)> on_select,
                      QWidget* parent = nullptr);

    QLineEdit* filter_field() const noexcept { return filter_; }
    QListWidget* list() const noexcept { return list_; }
    // Picks the visible row at `row` (the Enter and double-click path).
    void pick_row(int row);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void refilter();

    std::vector<HeadingEntry> entries_;
    std::function<void(std::size_t)> on_select_;
    QLineEdit* filter_ = nullptr;
    QListWidget* list_ = nullptr;
};

}  // namespace kelvara_ide::ui::dialogs
