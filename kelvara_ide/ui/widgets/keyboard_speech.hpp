#pragma once
// What a screen reader hears of menus and tree rows driven from the
// keyboard, where the toolkit's accessibility bridge on Qt 6.4 says nothing
// or too little:
//  - A menu opened from the keyboard (Shift+F10, the Menu key, a menu bar's
//    access key or F10) makes its first enabled entry active, so that the
//    reader hears the menu and that entry at once; the toolkit reports an
//    entry only once one is active, which was the first Down. A menu opened
//    with the mouse is left as it was.
//  - A menu entry offers its shortcut as the accelerator part of its key
//    binding ("<mnemonic>;<path>;<accelerator>", the form screen readers
//    split), so that the reader speaks the entry with its shortcut; the
//    toolkit gave the bare shortcut, which readers took for a key path and
//    did not speak.
//  - A tree's current row expanded or collapsed by a key says "expanded" or
//    "collapsed" (the toolkit tells the reader of the rows added or taken
//    away, not of the row's own state).
//  - A text field reached by Tab, Shift+Tab or its access key selects its
//    text just after it is reported focused, not before: the earlier caret
//    report made the reader move to it silently, and the first Tab into
//    "Replace with" said nothing.
// GUI thread only.
class QAbstractItemView;

namespace kelvara_ide::ui::widgets {

// Installs all of the above for the whole application. Call once a
// QApplication exists and before the first menu is made; further calls do
// nothing.
void speak_keyboard_moves();

// Has `view` report its current row again on the next turn of the event
// loop, while it still has the focus: after a rebuild of the rows under the
// user (a correction took a row away, a dialog's change came back), which a
// screen reader hears as a reset of the whole view and a silent current row.
// A null view, or one without a current row by then, says nothing.
void speak_current_row(QAbstractItemView* view);

}  // namespace kelvara_ide::ui::widgets
