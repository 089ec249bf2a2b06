#pragma once
// Input prompts with the shape and the (value, accepted) result of the
// toolkit's static getters, but with OK and Cancel labelled by the studio
// (dialog.button.ok, dialog.button.cancel). `accepted` is true exactly when
// the dialog ended with a non-zero code; on cancel the value is whatever the
// field then held, so use it only when accepted. Each dialog is run through
// run_modal and disposed of afterwards. GUI thread only.
#include <QString>
#include <QStringList>
#include <utility>

class QWidget;

namespace kelvara_ide::ui::dialogs {

// A number between min_value and max_value, starting at value.
std::pair<int, bool> get_int(QWidget* parent, const QString& title, const QString& label, int value,
                             int min_value, int max_value);

// One line of text.
std::pair<QString, bool> get_text(QWidget* parent, const QString& title, const QString& label,
                                  const QString& text = QString());

// Several lines. Tab moves on to the buttons (Enter inserts a line break),
// so keyboard users are never trapped in the field.
std::pair<QString, bool> get_multiline_text(QWidget* parent, const QString& title,
                                            const QString& label, const QString& text = QString());

struct ItemOptions {
    // The item shown first; outside the list, none is preselected.
    int current = 0;
    // Let the user type a text of their own.
    bool editable = false;
};

// One of `items` (or the typed text when editable).
std::pair<QString, bool> get_item(QWidget* parent, const QString& title, const QString& label,
                                  const QStringList& items, const ItemOptions& options = {});

}  // namespace kelvara_ide::ui::dialogs
