#pragma once
// Running one-shot modal dialogs, and the one seam through which every
// modal dialog of these helpers is run.
//
// run_modal runs a dialog and schedules its deletion on every path: a
// dialog parented to the window is owned by the window, so without this
// every dialog ever opened would stay alive, hidden, for the window's life
// (and keep what was typed into it). The deletion happens at the next
// return to the event loop, so the caller can still read the dialog's
// results right after run_modal returns.
#include <QDialog>
#include <memory>

namespace kelvara_ide::ui::dialogs {

// Runs a modal dialog to its end and returns its result code. The studio's
// service calls exec(); a test installs one that answers at once without a
// nested event loop and records what was asked.
class PromptService {
  public:
    virtual ~PromptService() = default;
    virtual int exec(QDialog& dialog) = 0;

  protected:
    PromptService() = default;
    PromptService(const PromptService&) = default;
    PromptService& operator=(const PromptService&) = default;
};

// The service in use (the exec() one unless another is installed).
PromptService& prompt_service();

// Installs `service`; null puts the exec() service back. Returns the service
// that was installed before (null when it was the exec() one). GUI thread.
std::shared_ptr<PromptService> set_prompt_service(std::shared_ptr<PromptService> service);

// True while a service other than the exec() one is installed.
bool prompt_service_installed();

// Runs `dialog` through the prompt service and returns the result code. Its
// deleteLater is scheduled whether the run returns or throws (an exception
// reaches the caller afterwards); a dialog already destroyed meanwhile is
// left alone.
int run_modal(QDialog* dialog);

}  // namespace kelvara_ide::ui::dialogs
