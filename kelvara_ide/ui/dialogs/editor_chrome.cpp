#include "kelvara_ide/ui/dialogs/editor_chrome.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <algorithm>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"

namespace kelvara_ide::ui::dialogs {

QLabel* make_surface_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Selection flags first, then the focus policy: the flags reset it to
    // click focus.
    widgets::make_readonly_focusable(label);
    return label;
}

std::string trimmed_text(const QString& text) {
    // QChar::isSpace is the White_Space set: the separator categories and
    // the control blanks.
    return text.trimmed().toStdString();
}

QDialogButtonBox* ok_cancel_button_box(QDialog* dialog) {
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    box->button(QDialogButtonBox::Ok)->setText(i18n::qtr("dialog.button.ok"));
    box->button(QDialogButtonBox::Cancel)->setText(i18n::qtr("dialog.button.cancel"));
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

OwnButtons own_ok_cancel_buttons(QDialog* dialog) {
    auto* box = new QDialogButtonBox(dialog);
    auto* ok = new QPushButton(i18n::qtr("dialog.button.ok"), box);
    ok->setDefault(true);
    box->addButton(ok, QDialogButtonBox::AcceptRole);
    auto* cancel = new QPushButton(i18n::qtr("dialog.button.cancel"), box);
    box->addButton(cancel, QDialogButtonBox::RejectRole);
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return {box, ok, cancel};
}

namespace {

// The window icon and the minimise, maximise and close buttons: about one
// title-bar height square each.
constexpr int TITLE_BAR_CONTROLS = 4;

}  // namespace

int title_min_width(const QString& title, const QWidget* widget) {
    const QFontMetrics title_font(QFontDatabase::systemFont(QFontDatabase::TitleFont));
    int text = title_font.horizontalAdvance(title);
    int height = title_font.height();
    if (widget != nullptr) {
        // Some window managers draw the title in the application's font,
        // which the user may have made larger than the title font.
        const QFontMetrics own = widget->fontMetrics();
        text = std::max(text, own.horizontalAdvance(title));
        height = std::max(height, own.height());
        height = std::max(height,
                          widget->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, widget));
    }
    return text + TITLE_BAR_CONTROLS * height;
}

void fit_width_to_title(QDialog* dialog) {
    const int wanted = title_min_width(dialog->windowTitle(), dialog);
    if (dialog->minimumWidth() < wanted) dialog->setMinimumWidth(wanted);
}

}  // namespace kelvara_ide::ui::dialogs
