#pragma once
// A control greyed for a reason: it stays in the Tab chain, looks greyed,
// refuses the user's changes and carries the reason as its accessible
// description, and its accessible face (a combo box's) says it is
// unavailable. A disabled widget cannot take the keyboard focus, so a
// keyboard user could reach the explanation of a greyed control but never
// the control it explains. GUI thread only.
#include <QString>

class QWidget;

namespace kelvara_ide::ui::widgets {

// Greys `control` (true) with `reason` as its accessible description, or
// gives it back its look, its description and the user's changes (false).
// The control keeps its value either way. A null control does nothing.
void set_greyed(QWidget* control, bool greyed, const QString& reason = {});

// Whether set_greyed greyed `control` (false for null).
bool is_greyed(const QWidget* control);

}  // namespace kelvara_ide::ui::widgets
