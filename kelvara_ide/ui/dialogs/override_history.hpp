#pragma once
// OverrideHistoryDialog: a read-only view of one override's versions (its
// supersession chain, oldest first, as given), one row each with author,
// last-modified time, status and its change in words; the focused
// version's row is current, else the first. "Restore this version" is
// enabled on every row but the version in force; it emits restore_requested
// with the row's id and accepts. Enter or a double click on a restorable row
// does the same. Close or Escape rejects. Every row carries its whole
// content, each cell after its header, in its accessible text. The dialog
// changes nothing itself. GUI thread only.
#include <QDialog>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara_ide/domain/overrides.hpp"

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kelvara_ide::ui::dialogs {

class OverrideHistoryDialog : public QDialog {
    Q_OBJECT

  public:
    // Each row keeps its version's override id (a QString) in column 0
    // under this role...
    static constexpr int ID_ROLE = Qt::UserRole;
    // ...and its raw status text in column 2 under this one.
    static constexpr int STATUS_ROLE = Qt::UserRole + 1;

    OverrideHistoryDialog(std::vector<domain::Override> chain, const std::string& focused_id,
                          QWidget* parent = nullptr);

    QTreeWidget* versions() const noexcept { return versions_; }
    QPushButton* restore_button() const noexcept { return restore_; }
    // The restore button's action on the current row; nothing without a
    // current row or on one whose id is not text.
    void restore_current();

  Q_SIGNALS:
    void restore_requested(const std::string& override_id);

  private:
    void refresh_restore_button(const QTreeWidgetItem* current);

    QTreeWidget* versions_ = nullptr;
    QPushButton* restore_ = nullptr;
};

// The cells' texts, for the tests of the row layout.
// An ISO 8601 time to whole seconds with its offset; "—" without a time.
std::string format_history_time(const std::optional<domain::DateTime>& time);
// The status's interface text; the raw status when it has none.
std::string format_history_status(std::string_view status);
// The version's change in words, as the overrides pane's Change column
// says it (change_in_words).
std::string format_history_payload(const domain::Override& version);

}  // namespace kelvara_ide::ui::dialogs
