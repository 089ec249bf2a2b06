#pragma once
// The command palette: a search field over the process-wide command registry
// and the matching commands below it, best match first.
//
// Focus stays in the search field; Up and Down move the list's current row
// (wrapping) and Return or Enter runs it. A command whose enabled test fails
// is listed greyed: Up and Down stop on it and say it is unavailable, and it
// never runs. A rebuild makes only an enabled row current. The palette raises
// no notice for the row Up or Down reaches: the screen reader reads that
// row itself, and a greyed row's spoken text says that it is unavailable.
// Once the typing pauses for COUNT_PAUSE_MS it announces the number of
// matches (naming them when all are greyed). A new query refills the rows in
// place, keeping the row object the screen reader was left on.
//
// One palette per opening: it starts at most one command, after hiding
// itself, so a command that opens a dialog opens it over the window. A
// callback that throws is logged and goes no further.
//
// GUI thread only.
#include <QDialog>
#include <string>

#include "kelvara_ide/core/commands.hpp"

class QKeyEvent;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QTimer;

namespace kelvara_ide::ui::dialogs {

class CommandPaletteDialog : public QDialog {
    Q_OBJECT

  public:
    static constexpr int DEFAULT_WIDTH = 600;
    static constexpr int DEFAULT_HEIGHT = 400;
    // How long the query must stay unchanged before its count is spoken.
    static constexpr int COUNT_PAUSE_MS = 500;
    // The item-data role that holds a row's command id.
    static constexpr int ROLE_COMMAND_ID = Qt::UserRole + 1;

    // `window` is the parent and the one argument of every enabled test and
    // callback.
    explicit CommandPaletteDialog(QWidget* window);

    QLineEdit* search_field() const { return search_; }
    QListWidget* command_list() const { return list_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void populate(const QString& query);
    void fill_row(QListWidgetItem& item, const core::CommandEntry& command) const;
    bool is_enabled(const core::CommandEntry& command) const;
    void on_search_changed(const QString& text);
    void announce_count();
    void move_to_row(int row);
    void on_item_activated(QListWidgetItem* item);
    void execute(const std::string& command_id);

    QWidget* window_;
    bool executed_ = false;
    QLineEdit* search_;
    QListWidget* list_;
    QTimer* count_pause_;
    // The row Up or Down last reached (the one the screen reader holds), or
    // null; always a row of list_.
    QListWidgetItem* heard_ = nullptr;
    // heard_ was refilled since the reader reached it.
    bool heard_refilled_ = false;
};

// Builds a palette over `window`, shows it without waiting (it is modal all
// the same) and hands it to the caller to drive.
CommandPaletteDialog* open_command_palette(QWidget* window);

}  // namespace kelvara_ide::ui::dialogs
