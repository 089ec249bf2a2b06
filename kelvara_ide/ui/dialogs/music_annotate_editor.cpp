#include "kelvara_ide/ui/dialogs/music_annotate_editor.hpp"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "kelvara/core/text.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/editor_chrome.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"

namespace kelvara_ide::ui::dialogs {

using i18n::qtr;

namespace {

QPlainTextEdit* text_field(QWidget* parent, const char* object_name, const std::string& text,
                           const char* placeholder_key, const char* label_key, int height) {
    auto* field = new QPlainTextEdit(parent);
    field->setObjectName(object_name);
    field->setPlainText(QString::fromStdString(text));
    field->setPlaceholderText(qtr(placeholder_key));
    field->setFixedHeight(height);
    field->setTabChangesFocus(true);
    field->setAccessibleName(qtr(label_key));
    return field;
}

std::string trimmed(const QPlainTextEdit& field) {
    const std::string text = field.toPlainText().toStdString();
    return std::string(kelvara::core::strip_white_space(text));
}

}  // namespace

MusicAnnotateEditorDialog::MusicAnnotateEditorDialog(const MusicAnnotateEditorOptions& options,
                                                     QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(qtr("dialog.music_annotate.title"));
    setModal(true);
    resize(440, 320);

    auto* outer = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    outer->addLayout(form);

    if (!options.descriptor.empty()) {
        descriptor_ = new QLabel(QString::fromStdString(options.descriptor), this);
        descriptor_->setObjectName("MusicAnnotateDescriptor");
        widgets::make_readonly_focusable(descriptor_);
        widgets::buddy_row(form, qtr("dialog.music_annotate.element_label"), descriptor_, this);
    }

    text_edit_ = text_field(this, "MusicAnnotateText", options.text,
                            "dialog.music_annotate.text_placeholder",
                            "dialog.music_annotate.text_label", 72);
    widgets::buddy_row(form, qtr("dialog.music_annotate.text_label"), text_edit_, this);
    note_edit_ = text_field(this, "MusicAnnotateNote", options.note,
                            "dialog.music_annotate.note_placeholder",
                            "dialog.music_annotate.note_label", 64);
    widgets::buddy_row(form, qtr("dialog.music_annotate.note_label"), note_edit_, this);

    const OwnButtons buttons = own_ok_cancel_buttons(this);
    ok_button_ = buttons.ok;
    cancel_button_ = buttons.cancel;
    outer->addWidget(buttons.box);

    setTabOrder(text_edit_, note_edit_);
    setTabOrder(note_edit_, ok_button_);
    setTabOrder(ok_button_, cancel_button_);
    text_edit_->setFocus(Qt::OtherFocusReason);
}

std::string MusicAnnotateEditorDialog::result_text() const { return trimmed(*text_edit_); }

std::string MusicAnnotateEditorDialog::result_note() const { return trimmed(*note_edit_); }

}  // namespace kelvara_ide::ui::dialogs
