#include "kelvara_ide/ui/dialogs/merge_editor.hpp"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/editor_chrome.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"

namespace kelvara_ide::ui::dialogs {

using i18n::qtr;

MergeEditorDialog::MergeEditorDialog(const MergeEditorArgs& args, QWidget* parent)
    : QDialog(parent), merged_surface_(args.merged_surface) {
    const QString title = qtr("dialog.merge.title");
    setWindowTitle(title);
    setModal(true);
    setAccessibleName(title);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(make_surface_label(
        qtr("dialog.merge.surface_label", {{"surface", merged_surface_}}), this));

    auto* form = new QFormLayout();
    pinyin_ = new QLineEdit(QString::fromStdString(args.initial_pinyin), this);
    pinyin_->setPlaceholderText(qtr("dialog.merge.pinyin_placeholder"));
    widgets::buddy_row(form, qtr("dialog.merge.pinyin_label"), pinyin_, this);
    note_ = new QLineEdit(QString::fromStdString(args.note), this);
    note_->setPlaceholderText(qtr("dialog.merge.note_placeholder"));
    widgets::buddy_row(form, qtr("dialog.merge.note_label"), note_, this);
    layout->addLayout(form);

    to_dictionary_ = new QCheckBox(qtr("dialog.merge.to_dictionary"), this);
    to_dictionary_->setObjectName("MergeToDictionary");
    to_dictionary_->setAccessibleName(to_dictionary_->text());
    to_dictionary_->setToolTip(qtr("dialog.merge.to_dictionary_hint"));
    layout->addWidget(to_dictionary_);

    layout->addWidget(ok_cancel_button_box(this));
    // Its fields are short: without this the dialog opened narrower than
    // its own title.
    fit_width_to_title(this);
    pinyin_->setFocus(Qt::PopupFocusReason);
}

std::string MergeEditorDialog::result_pinyin() const { return trimmed_text(pinyin_->text()); }

std::string MergeEditorDialog::result_note() const { return trimmed_text(note_->text()); }

bool MergeEditorDialog::result_add_to_dictionary() const { return to_dictionary_->isChecked(); }

}  // namespace kelvara_ide::ui::dialogs
