#pragma once
// OverrideHistoryDialog: a read-only view of one override's versions (its
// supersession chain, root first), one row each with status, payload, time
// and author, the focused version's row current. "Restore this version"
// emits restore_requested with the id of the current row and accepts; with
// no current row, or a row without an id, it emits nothing and the dialog
// stays open. Enter or a double click on a row restores that version; Esc
// or Close rejects. Every row carries its whole content in its accessible
// text. The dialog changes nothing itself. GUI thread only.
#include <QDialog>
#include <string>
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
    // under this role.
    static constexpr int ID_ROLE = Qt::UserRole;

    OverrideHistoryDialog(std::vector<domain::Override> chain, const std::string& focused_id,
                          QWidget* parent = nullptr);

    QTreeWidget* versions() const noexcept { return versions_; }
    QPushButton* restore_button() const noexcept { return restore_; }
    // The restore button's action on the current row.
    void restore_current();

  Q_SIGNALS:
    void restore_requested(const std::string& override_id);

  private:
    QTreeWidget* versions_ = nullptr;
    QPushButton* restore_ = nullptr;
};

}  // namespace kelvara_ide::ui::dialogs
