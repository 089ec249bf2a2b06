#include "kelvara_ide/ui/dialogs/save_file_dialog.hpp"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include "kelvara_ide/ui/dialogs/modal.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"

namespace kelvara_ide::ui::dialogs {

SaveFileChoice get_save_file_name(QWidget* parent, const QString& caption, const QString& proposed,
                                  const QString& filters) {
    auto* dialog = new QFileDialog(parent, caption);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters(filters.split(QStringLiteral(";;"), Qt::SkipEmptyParts));
    const QFileInfo info(proposed);
    dialog->setDirectory(info.absolutePath());
    dialog->selectFile(info.fileName());
    dialog->setProperty(PROPOSED_PATH_PROPERTY, proposed);
    dialog->setAccessibleName(caption);
    const int answer = run_modal(dialog);
    widgets::regain_activation_after_dialog(parent);
    if (answer != QDialog::Accepted) return {};
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty()) return {};
    return {.path = chosen.front(), .selected_filter = dialog->selectedNameFilter()};
}

QString get_existing_directory(QWidget* parent, const QString& caption, const QString& start) {
    auto* dialog = new QFileDialog(parent, caption, start);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setAccessibleName(caption);
    const int answer = run_modal(dialog);
    widgets::regain_activation_after_dialog(parent);
    if (answer != QDialog::Accepted) return {};
    const QStringList chosen = dialog->selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.front();
}

bool no_user_to_answer() { return !prompt_service().has_user(); }

}  // namespace kelvara_ide::ui::dialogs
