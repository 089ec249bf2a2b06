#include "kelvara_ide/ui/main_window/save_flow.hpp"

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <exception>
#include <string>

#include "kelvara_ide/domain/document_model.hpp"
#include "kelvara_ide/domain/project.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"
#include "kelvara_ide/ui/main_window/context.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"

namespace kelvara_ide::ui::main_window {

namespace {

Q_LOGGING_CATEGORY(save_flow_log, "kelvara_ide.ui.main_window.save_flow")

using i18n::qtr;

bool is_project_path(const std::filesystem::path& path) {
    return QString::fromStdString(path.extension().string()).toLower() ==
           QString::fromUtf8(domain::project::KVR_SUFFIX.data(),
                             static_cast<qsizetype>(domain::project::KVR_SUFFIX.size()));
}

}  // namespace

QString window_title_for(const std::optional<std::filesystem::path>& path, bool dirty) {
    if (!path) return qtr("app.title");
    const std::string name = path->filename().string();
    return qtr(dirty ? "app.title_dirty_with_file" : "app.title_with_file", {{"name", name}});
}

SaveFlow::SaveFlow(WindowContext& ctx) : ctx_(ctx) {}

bool SaveFlow::confirm_discard_if_dirty() {
    DocumentSession* session = ctx_.active_session();
    if (session == nullptr || !session->is_dirty()) return true;
    const OptionalPath path = session->current_path();
    const bool needs_save_as = !path || !ctx_.controller().can_save_in_place();
    auto* box = new QMessageBox(ctx_.dialog_parent());
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(qtr("dialog.unsaved.title"));
    box->setText(path ? qtr("dialog.unsaved.body", {{"name", path->filename().string()}})
                      : qtr("dialog.unsaved.body_untitled"));
    box->setStandardButtons(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    box->button(QMessageBox::Save)
        ->setText(qtr(needs_save_as ? "dialog.unsaved.save_as_btn" : "dialog.unsaved.save_btn"));
    box->button(QMessageBox::Discard)->setText(qtr("dialog.unsaved.discard_btn"));
    box->button(QMessageBox::Cancel)->setText(qtr("dialog.unsaved.cancel_btn"));
    box->setDefaultButton(QMessageBox::Save);
    box->setEscapeButton(QMessageBox::Cancel);
    switch (dialogs::run_modal(box)) {
        case QMessageBox::Save:
            (needs_save_as ? save_as() : save());
            return !session->is_dirty();
        case QMessageBox::Discard:
            return true;
        default:
            return false;
    }
}

bool SaveFlow::save() {
    DocumentSession* session = ctx_.active_session();
    if (session == nullptr) return false;
    const OptionalPath path = session->current_path();
    if (!path || !ctx_.controller().can_save_in_place()) return save_as();
    return save_to(*path);
}

bool SaveFlow::save_as() {
    if (ctx_.active_session() == nullptr) return false;
    // Run through the prompt service like every other modal question.
    auto* dialog = new QFileDialog(ctx_.dialog_parent(), qtr("menu.file.save_as").remove('&'));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (dialogs::run_modal(dialog) != QDialog::Accepted) return false;
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) return false;
    return save_to(std::filesystem::path(chosen.front().toStdString()));
}

bool SaveFlow::save_to(const std::filesystem::path& path) {
    DocumentSession* session = ctx_.active_session();
    if (session == nullptr) return false;
    try {
        if (is_project_path(path)) {
            ctx_.write_kvr_bundle(*session, path);
        } else {
            session->save_to_path(path);
        }
    } catch (const std::exception& error) {
        qCWarning(save_flow_log) << "save failed:" << error.what();
        ctx_.report_status(qtr("status.save_failed", {{"path", path.string()}}),
                           {.assertive = true});
        return false;
    }
    ctx_.report_status(qtr("status.saved", {{"path", path.string()}}));
    return true;
}

void SaveFlow::refresh_title() {
    DocumentSession* session = ctx_.active_session();
    QWidget* window = ctx_.dialog_parent();
    if (window == nullptr) return;
    if (session == nullptr) {
        window->setWindowTitle(qtr("app.title"));
        return;
    }
    window->setWindowTitle(window_title_for(session->current_path(), session->is_dirty()));
}

void SaveFlow::on_dirty_changed(bool dirty) {
    refresh_title();
    if (QLabel* indicator = ctx_.dirty_indicator()) {
        indicator->setText(dirty ? qtr("status.dirty_indicator") : QString());
    }
}

void SaveFlow::on_path_changed() { refresh_title(); }

void SaveFlow::apply_autosave_pref() {
    QTimer* timer = ctx_.autosave_timer();
    if (timer == nullptr) return;
    const std::int64_t seconds = ctx_.preferences().autosave_interval_sec;
    if (seconds <= 0) {
        timer->stop();
        return;
    }
    timer->setSingleShot(false);
    timer->start(static_cast<int>(seconds * 1000));
}

void SaveFlow::maybe_autosave() {
    for (DocumentSession* session : ctx_.sessions()) {
        if (!session->is_dirty() || session->current_format() != domain::FORMAT_KVR) continue;
        const OptionalPath path = session->current_path();
        if (!path) continue;
        try {
            ctx_.write_kvr_bundle(*session, *path);
            ctx_.report_status(qtr("status.autosaved"));
        } catch (const std::exception& error) {
            qCWarning(save_flow_log) << "autosave failed:" << error.what();
            ctx_.report_status(qtr("status.save_failed", {{"path", path->string()}}),
                               {.assertive = true});
        }
    }
}

}  // namespace kelvara_ide::ui::main_window
