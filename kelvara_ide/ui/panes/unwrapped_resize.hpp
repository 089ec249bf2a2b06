#pragma once
// Resizing the unwrapped text panes without laying out every block.
//
// A QPlainTextEdit whose width changes hands the new width to its document
// layout, which then makes a layout object for every block of the document,
// shown or not: for a long source of a hundred thousand lines that was tens
// of megabytes held for blocks nobody looks at. Without line wrapping the
// width decides no line break, so the panes keep the width the layout
// already has; blocks are laid out as they come into view, as on any other
// change. The horizontal scroll range still follows the widest line laid
// out so far.
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <optional>

namespace kelvara_ide::ui::panes {

// The old size a pane that does not wrap its lines hands on with `event`'s
// new size instead of the event's own: its width equal to the new one, so
// that the edit leaves its document layout alone. Absent when `event` is to
// be passed on as it is (the pane wraps, or the width did not change).
inline std::optional<QSize> unwrapped_old_size(const QPlainTextEdit& edit,
                                               const QResizeEvent& event) {
    if (edit.lineWrapMode() != QPlainTextEdit::NoWrap ||
        event.oldSize().width() == event.size().width()) {
        return std::nullopt;
    }
    return QSize(event.size().width(), event.oldSize().height());
}

// Hands `event` to `pass` (the pane's base resizeEvent), with the old size
// above where there is one.
template <class Pass>
void pass_unwrapped_resize(const QPlainTextEdit& edit, QResizeEvent* event, Pass&& pass) {
    if (const std::optional<QSize> old = unwrapped_old_size(edit, *event)) {
        QResizeEvent kept(event->size(), *old);
        pass(&kept);
        return;
    }
    pass(event);
}

}  // namespace kelvara_ide::ui::panes
