#pragma once
// Message boxes whose standard buttons carry the studio's own texts
// (dialog.button.ok, .yes, .no in the active language), in place of the
// toolkit's static convenience calls, which would label them in the
// toolkit's built-in English. Titles and texts come translated from the
// caller. Each box is run through run_modal (so the prompt service) and
// disposed of afterwards. GUI thread only.
#include <QString>

class QWidget;

namespace kelvara_ide::ui::dialogs {

// One OK button, the default; icon Information, Warning or Critical.
void information(QWidget* parent, const QString& title, const QString& text);
void warning(QWidget* parent, const QString& title, const QString& text);
void critical(QWidget* parent, const QString& title, const QString& text);

struct QuestionOptions {
    // Make Yes the default button. Off by default, so that an accidental
    // Enter never confirms a destructive action.
    bool default_yes = false;
};

// Yes and No; true exactly when Yes was picked (Escape and closing the
// window give false).
bool question(QWidget* parent, const QString& title, const QString& text,
              const QuestionOptions& options = {});

}  // namespace kelvara_ide::ui::dialogs
