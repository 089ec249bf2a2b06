#pragma once
// A prompt service for tests: answers each modal dialog at once through a
// function of the test's choosing, and keeps the dialogs it was asked to run
// (until their deferred deletion).
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "kelvara_ide/ui/dialogs/modal.hpp"

namespace kelvara_test {

class FakePrompt : public kelvara_ide::ui::dialogs::PromptService {
  public:
    using Answer = std::function<int(QDialog&)>;
    explicit FakePrompt(Answer answer) : answer_(std::move(answer)) {}

    int exec(QDialog& dialog) override {
        asked.emplace_back(&dialog);
        return answer_(dialog);
    }

    std::vector<QPointer<QDialog>> asked;

  private:
    Answer answer_;
};

// Installs a FakePrompt for the scope and puts the previous service back.
class ScopedPrompt {
  public:
    explicit ScopedPrompt(FakePrompt::Answer answer)
        : fake_(std::make_shared<FakePrompt>(std::move(answer))),
          previous_(kelvara_ide::ui::dialogs::set_prompt_service(fake_)) {}
    ~ScopedPrompt() { kelvara_ide::ui::dialogs::set_prompt_service(previous_); }
    ScopedPrompt(const ScopedPrompt&) = delete;
    ScopedPrompt& operator=(const ScopedPrompt&) = delete;

    FakePrompt& fake() { return *fake_; }

  private:
    std::shared_ptr<FakePrompt> fake_;
    std::shared_ptr<kelvara_ide::ui::dialogs::PromptService> previous_;
};

// Runs the deletions scheduled with deleteLater.
inline void flush_deferred_deletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace kelvara_test
