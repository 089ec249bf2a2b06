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
    // False for a service with no user behind it: flows then skip the
    // questions they may skip, and the crash box is not shown.
    virtual bool has_user() const { return true; }

  protected:
    PromptService() = default;
    PromptService(const PromptService&) = default;
    PromptService& operator=(const PromptService&) = default;
};

// A service with no user behind it, for programs that run the studio with
// nobody to answer (test runners, benchmarks): every dialog is answered
// Rejected at once.
class HeadlessPromptService final : public PromptService {
  public:
    int exec(QDialog&) override { return QDialog::Rejected; }
    bool has_user() const override { return false; }
};

// The service in use: the installed one, else the fallback.
PromptService& prompt_service();

// The service used while none is installed: the exec() one unless a program
// with nobody to answer puts its own in its place (null puts exec() back).
// Call before any dialog runs. GUI thread.
void set_fallback_prompt_service(std::shared_ptr<PromptService> service);

// Installs `service`; null puts the exec() service back. Returns the service
// that was installed before (null when it was the exec() one). GUI thread.
std::shared_ptr<PromptService> set_prompt_service(std::shared_ptr<PromptService> service);

// Runs `dialog` through the prompt service and returns the result code. Its
// deleteLater is scheduled whether the run returns or throws (an exception
// reaches the caller afterwards); a dialog already destroyed meanwhile is
// left alone.
int run_modal(QDialog* dialog);

}  // namespace kelvara_ide::ui::dialogs
