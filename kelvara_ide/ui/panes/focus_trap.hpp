#pragma once
// Panes are focus islands: they are entered with Ctrl+1..N, F6 or a click,
// and Tab or Shift+Tab never carries the focus out of them (in the main
// window the next stop would be the bar of document tabs). Two routes lead
// out and each has its guard:
//  - the toolkit offers Tab to focusNextPrevChild before the widget sees the
//    key: FocusTrapMixin answers that there is nowhere to go;
//  - a read-only text edit leaves Tab unaccepted, and the key then travels to
//    the parent, which would move the focus on:
//    tab_trapped_for_text_pane swallows it there.
// An editable text pane keeps the text edit's own Tab, which inserts a tab
// character; its Shift+Tab is swallowed, since the text edit would let that
// travel on to the parent as well. Stateless; GUI thread only.
#include <utility>

class QKeyEvent;
class QPlainTextEdit;

namespace kelvara_ide::ui::panes {

// Put in front of the toolkit base class of a pane: class IrPane : public
// FocusTrapMixin<QTreeWidget>. The base's constructors are inherited.
template <class Base>
class FocusTrapMixin : public Base {
  public:
    using Base::Base;

  protected:
    // Never a neighbour to move to, in either direction.
    bool focusNextPrevChild(bool next) override {
        static_cast<void>(next);
        return false;
    }
};

// For a text pane's keyPressEvent, before anything else: true (and the event
// accepted) for Tab or Backtab, whatever modifiers are held, while `widget`
// is read-only at this moment; while it is editable, true for Backtab only
// (Tab goes on to the text edit, which inserts a tab character). False for
// every other key.
bool tab_trapped_for_text_pane(QPlainTextEdit* widget, QKeyEvent* event);

}  // namespace kelvara_ide::ui::panes
