#pragma once
// The command palette: a search field over the command registry and the
// list of matching commands, best first. Enter (or activating a row) runs
// the chosen command with the window and closes the palette; a command that
// is not enabled for the window is listed but cannot be run.
//
// GUI thread only.
#include <QDialog>
#include <vector>

#include "kelvara_ide/core/commands.hpp"

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QLabel;

namespace kelvara_ide::ui::main_window {

class CommandPaletteDialog : public QDialog {
    Q_OBJECT

  public:
    explicit CommandPaletteDialog(QWidget* window);

    // The commands listed now, in list order.
    const std::vector<core::CommandSpec>& listed() const { return listed_; }
    QLineEdit* search_field() const { return search_; }
    QListWidget* command_list() const { return list_; }

  private:
    void refill();
    void run_row(int row);

    QWidget* window_;
    QLineEdit* search_;
    QListWidget* list_;
    QLabel* count_;
    std::vector<core::CommandSpec> listed_;
};

}  // namespace kelvara_ide::ui::main_window
