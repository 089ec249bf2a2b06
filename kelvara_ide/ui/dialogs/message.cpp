#include "kelvara_ide/ui/dialogs/message.hpp"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"

namespace kelvara_ide::ui::dialogs {

namespace {

using i18n::qtr;

QMessageBox* make_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                      const QString& text) {
    auto* box = new QMessageBox(parent);
    box->setIcon(icon);
    box->setWindowTitle(title);
    box->setText(text);
    return box;
}

void exec_single_ok(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                    const QString& text) {
    QMessageBox* box = make_box(parent, icon, title, text);
    box->setStandardButtons(QMessageBox::Ok);
    box->button(QMessageBox::Ok)->setText(qtr("dialog.button.ok"));
    box->setDefaultButton(QMessageBox::Ok);
    run_modal(box);
}

}  // namespace

void information(QWidget* parent, const QString& title, const QString& text) {
    exec_single_ok(parent, QMessageBox::Information, title, text);
}

void warning(QWidget* parent, const QString& title, const QString& text) {
    exec_single_ok(parent, QMessageBox::Warning, title, text);
}

void critical(QWidget* parent, const QString& title, const QString& text) {
    exec_single_ok(parent, QMessageBox::Critical, title, text);
}

bool question(QWidget* parent, const QString& title, const QString& text,
              const QuestionOptions& options) {
    QMessageBox* box = make_box(parent, QMessageBox::Question, title, text);
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->button(QMessageBox::Yes)->setText(qtr("dialog.button.yes"));
    box->button(QMessageBox::No)->setText(qtr("dialog.button.no"));
    box->setDefaultButton(options.default_yes ? QMessageBox::Yes : QMessageBox::No);
    return run_modal(box) == QMessageBox::Yes;
}

}  // namespace kelvara_ide::ui::dialogs
