#pragma once
// NavFlow: the Navigate menu's heading commands for a braille tab.
//
//  - Previous / Next heading are the active tab's own step
//    (DocumentSession::goto_heading) in the view the user works in: the
//    source pane when it holds the focus (the caret moves to the adjacent
//    "#" heading line), else the IR pane (the adjacent Heading row becomes
//    current, and the selection bus moves the source and braille panes).
//  - Go to heading opens a picker over every top-level heading of the IR
//    pane and jumps to the one chosen.
//
// At a boundary, and for a document without headings, the flow beeps and
// says so, so that a screen-reader user hears the boundary. No wrap-around.
// With a graphic tab active, or without the needed pane, it does nothing.
//
// GUI thread only.

namespace kelvara_ide::ui::main_window {

class WindowContext;

class NavFlow {
  public:
    explicit NavFlow(WindowContext& ctx);

    void goto_heading(bool forward);
    void open_goto_heading();

  private:
    WindowContext& ctx_;
};

}  // namespace kelvara_ide::ui::main_window
