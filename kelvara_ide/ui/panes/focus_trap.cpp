#include "kelvara_ide/ui/panes/focus_trap.hpp"

#include <QKeyEvent>
#include <QPlainTextEdit>

namespace kelvara_ide::ui::panes {

bool tab_trapped_for_text_pane(QPlainTextEdit* widget, QKeyEvent* event) {
    if (widget == nullptr || event == nullptr) {
        return false;
    }
    if (event->key() != Qt::Key_Tab && event->key() != Qt::Key_Backtab) {
        return false;
    }
    // Read at every key press: the source pane switches between the two.
    if (!widget->isReadOnly()) {
        // An editable pane inserts a tab character for Tab. It has nothing to
        // do for Backtab and would leave the key unaccepted, so that it
        // travelled on to the parent and carried the focus out of the pane.
        if (event->key() == Qt::Key_Backtab) {
            event->accept();
            return true;
        }
        return false;
    }
    event->accept();
    return true;
}

}  // namespace kelvara_ide::ui::panes
