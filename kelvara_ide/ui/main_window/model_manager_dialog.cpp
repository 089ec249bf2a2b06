#include "kelvara_ide/ui/main_window/model_manager_dialog.hpp"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"

namespace kelvara_ide::ui::main_window {

using i18n::qtr;

ModelManagerDialog::ModelManagerDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(qtr("dialog.model_manager.title"));
    auto* empty = new QLabel(qtr("dialog.model_manager.empty"), this);
    widgets::make_readonly_focusable(empty);
    empty->setAccessibleName(qtr("dialog.model_manager.empty"));
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* close =
        buttons->addButton(qtr("dialog.model_manager.btn_close"), QDialogButtonBox::RejectRole);
    close->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(empty);
    layout->addWidget(buttons);
}

}  // namespace kelvara_ide::ui::main_window
