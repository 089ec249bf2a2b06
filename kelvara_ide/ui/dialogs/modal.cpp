#include "kelvara_ide/ui/dialogs/modal.hpp"

#include <QPointer>
#include <QString>
#include <QtGlobal>
#include <utility>

namespace kelvara_ide::ui::dialogs {

namespace {

class ExecPromptService final : public PromptService {
  public:
    int exec(QDialog& dialog) override { return dialog.exec(); }
};

std::shared_ptr<PromptService>& installed_service() {
    static std::shared_ptr<PromptService> service;
    return service;
}

std::shared_ptr<PromptService>& fallback_service() {
    static std::shared_ptr<PromptService> service = std::make_shared<ExecPromptService>();
    return service;
}

// Schedules the deletion when the run ends, however it ends.
class DeleteLaterOnExit {
  public:
    explicit DeleteLaterOnExit(QDialog* dialog) : dialog_(dialog) {}
    ~DeleteLaterOnExit() {
        if (!dialog_.isNull()) dialog_->deleteLater();
    }
    DeleteLaterOnExit(const DeleteLaterOnExit&) = delete;
    DeleteLaterOnExit& operator=(const DeleteLaterOnExit&) = delete;

  private:
    // A window closed during the nested event loop may take the dialog
    // with it; the pointer then reads null instead of dangling.
    QPointer<QDialog> dialog_;
};

}  // namespace

PromptService& prompt_service() {
    const std::shared_ptr<PromptService>& service = installed_service();
    return service ? *service : *fallback_service();
}

void set_fallback_prompt_service(std::shared_ptr<PromptService> service) {
    fallback_service() = service ? std::move(service) : std::make_shared<ExecPromptService>();
}

std::shared_ptr<PromptService> set_prompt_service(std::shared_ptr<PromptService> service) {
    return std::exchange(installed_service(), std::move(service));
}

int run_modal(QDialog* dialog) {
    DeleteLaterOnExit dispose(dialog);
    // Held for the whole run, so a service replaced meanwhile stays alive.
    const std::shared_ptr<PromptService> service =
        installed_service() ? installed_service() : fallback_service();
    return service->exec(*dialog);
}

}  // namespace kelvara_ide::ui::dialogs
