#include "kelvara_ide/ui/dialogs/input_dialog.hpp"

#include <QInputDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <utility>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"

namespace kelvara_ide::ui::dialogs {

namespace {

using i18n::qtr;

void relabel(QInputDialog* dialog) {
    dialog->setOkButtonText(qtr("dialog.button.ok"));
    dialog->setCancelButtonText(qtr("dialog.button.cancel"));
}

// A plain-text editor takes Tab as a character by default, and Enter is a
// line break, so Escape would be the only way out of the field.
void free_tab_from_plain_text_edit(QInputDialog* dialog) {
    if (auto* editor = dialog->findChild<QPlainTextEdit*>()) editor->setTabChangesFocus(true);
}

// In the multi-line mode the toolkit leaves the caption bound to its hidden
// one-line field, so the screen reader would announce the editor without a
// name; the caption is bound to the editor instead.
void bind_caption_to_plain_text_edit(QInputDialog* dialog) {
    auto* editor = dialog->findChild<QPlainTextEdit*>();
    if (editor == nullptr) return;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->text() == dialog->labelText()) label->setBuddy(editor);
    }
}

QInputDialog* make_dialog(QWidget* parent) { return new QInputDialog(parent); }

// Runs the dialog and reads its value afterwards. A window closed during
// the nested event loop may have destroyed the dialog with it; there is then
// no value to read, so the caller's starting value comes back, not accepted.
template <class Value, class Read>
std::pair<Value, bool> run_and_read(QInputDialog* dialog, Value fallback, Read read) {
    const QPointer<QInputDialog> alive(dialog);
    const bool accepted = run_modal(dialog) != 0;
    if (alive.isNull()) return {std::move(fallback), false};
    return {read(*alive), accepted};
}

}  // namespace

std::pair<int, bool> get_int(QWidget* parent, const QString& title, const QString& label, int value,
                             int min_value, int max_value) {
    QInputDialog* dialog = make_dialog(parent);
    dialog->setInputMode(QInputDialog::IntInput);
    dialog->setWindowTitle(title);
    dialog->setLabelText(label);
    dialog->setIntRange(min_value, max_value);
    dialog->setIntValue(value);
    relabel(dialog);
    return run_and_read(dialog, value, [](QInputDialog& done) { return done.intValue(); });
}

std::pair<QString, bool> get_text(QWidget* parent, const QString& title, const QString& label,
                                  const QString& text) {
    QInputDialog* dialog = make_dialog(parent);
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setWindowTitle(title);
    dialog->setLabelText(label);
    dialog->setTextValue(text);
    relabel(dialog);
    return run_and_read(dialog, text, [](QInputDialog& done) { return done.textValue(); });
}

std::pair<QString, bool> get_multiline_text(QWidget* parent, const QString& title,
                                            const QString& label, const QString& text) {
    QInputDialog* dialog = make_dialog(parent);
    dialog->setOption(QInputDialog::UsePlainTextEditForTextInput);
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setWindowTitle(title);
    dialog->setLabelText(label);
    dialog->setTextValue(text);
    relabel(dialog);
    free_tab_from_plain_text_edit(dialog);
    bind_caption_to_plain_text_edit(dialog);
    return run_and_read(dialog, text, [](QInputDialog& done) { return done.textValue(); });
}

std::pair<QString, bool> get_item(QWidget* parent, const QString& title, const QString& label,
                                  const QStringList& items, const ItemOptions& options) {
    QInputDialog* dialog = make_dialog(parent);
    const QStringList list = items;
    dialog->setComboBoxItems(list);
    dialog->setComboBoxEditable(options.editable);
    dialog->setWindowTitle(title);
    dialog->setLabelText(label);
    if (options.current >= 0 && options.current < list.size()) {
        dialog->setTextValue(list.at(options.current));
    }
    relabel(dialog);
    const QString preselected = dialog->textValue();
    return run_and_read(dialog, preselected, [](QInputDialog& done) { return done.textValue(); });
}

}  // namespace kelvara_ide::ui::dialogs
