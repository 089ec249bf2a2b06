#include "kelvara_ide/ui/dialogs/insert_space_editor.hpp"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/editor_chrome.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"

namespace kelvara_ide::ui::dialogs {

using i18n::qtr;

std::string_view to_string(SpacePosition position) noexcept {
    return position == SpacePosition::after ? "after" : "before";
}

std::optional<SpacePosition> space_position_from_text(std::string_view text) noexcept {
    if (text == "before") return SpacePosition::before;
    if (text == "after") return SpacePosition::after;
    return std::nullopt;
}

InsertSpaceEditorDialog::InsertSpaceEditorDialog(const InsertSpaceEditorArgs& args, QWidget* parent)
    : QDialog(parent) {
    const QString title = qtr("dialog.insert_space.title");
    setWindowTitle(title);
    setModal(true);
    setAccessibleName(title);
    auto* layout = new QVBoxLayout(this);

    layout->addWidget(make_surface_label(
        qtr("dialog.insert_space.surface_label", {{"surface", args.surface}}), this));

    // The group's title is a label above an untitled group named by it: a
    // titled group also labels each of its buttons, and a screen reader said
    // the title twice (the group, then the label of the buttons' group).
    const QString position_title = qtr("dialog.insert_space.position_label");
    layout->addWidget(new QLabel(position_title, this));
    auto* group = new QGroupBox(this);
    group->setAccessibleName(position_title);
    auto* group_layout = new QVBoxLayout(group);
    before_ = new QRadioButton(qtr("dialog.insert_space.position_before"), group);
    before_->setAccessibleName(before_->text());
    after_ = new QRadioButton(qtr("dialog.insert_space.position_after"), group);
    after_->setAccessibleName(after_->text());
    group_layout->addWidget(before_);
    group_layout->addWidget(after_);
    QRadioButton* checked = args.initial_position == SpacePosition::after ? after_ : before_;
    checked->setChecked(true);
    layout->addWidget(group);

    auto* form = new QFormLayout();
    note_ = new QLineEdit(QString::fromStdString(args.note), this);
    note_->setPlaceholderText(qtr("dialog.insert_space.note_placeholder"));
    widgets::buddy_row(form, qtr("dialog.insert_space.note_label"), note_, this);
    layout->addLayout(form);

    layout->addWidget(ok_cancel_button_box(this));
    checked->setFocus(Qt::PopupFocusReason);
}

SpacePosition InsertSpaceEditorDialog::result_position() const {
    return after_->isChecked() ? SpacePosition::after : SpacePosition::before;
}

std::string InsertSpaceEditorDialog::result_note() const { return trimmed_text(note_->text()); }

}  // namespace kelvara_ide::ui::dialogs
