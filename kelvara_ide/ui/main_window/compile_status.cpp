#include "kelvara_ide/ui/main_window/compile_status.hpp"

#include <QTimer>
#include <utility>

#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/main_window/context.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"

namespace kelvara_ide::ui::main_window {

// One wait on the tab's compile: the first end runs `then` and deletes it,
// which takes its connection and timers away. The status's only children.
class CompileStatus::Wait final : public QObject {
  public:
    Wait(CompileStatus& status, std::function<void(bool)> then)
        : QObject(&status), status_(status), then_(std::move(then)) {}

    bool still_open() const { return status_.controller_ != nullptr && !status_.closed_; }
    // In front the wait ends with the batch, behind once the tab has also
    // assembled what it shows (as the blocking waits do).
    bool done() const {
        const controllers::ProjectController& controller = *status_.controller_;
        return !controller.is_compiling() && !controller.is_planning() &&
               (status_.in_front_() || !controller.is_busy());
    }
    bool pending() const { return static_cast<bool>(then_); }
    void check() {
        if (!still_open()) {
            end(false);
        } else if (done()) {
            end(true);
        }
    }
    void end(bool open) {
        if (!then_) return;
        std::function<void(bool)> call = std::exchange(then_, nullptr);
        deleteLater();
        call(open);
    }

  private:
    CompileStatus& status_;
    std::function<void(bool)> then_;
};

CompileStatus::CompileStatus(controllers::ProjectController& controller,
                             std::function<bool()> in_front)
    : controller_(&controller), in_front_(std::move(in_front)) {
    connect(&controller, &controllers::ProjectController::compile_started, this,
            &CompileStatus::on_started);
    connect(&controller, &controllers::ProjectController::compile_finished, this,
            &CompileStatus::on_finished);
}

CompileStatus::~CompileStatus() = default;

void CompileStatus::on_started() noexcept {
    running_ = true;
    result_shown_ = false;
}

void CompileStatus::on_finished() noexcept {
    // The next batch has already begun: this one has not ended for the user.
    if (controller_ != nullptr && controller_->is_compiling()) return;
    running_ = false;
}

void CompileStatus::note_shown(bool compiling_message) noexcept {
    if (running_ && !compiling_message) result_shown_ = true;
}

bool CompileStatus::take_result_shown() noexcept { return std::exchange(result_shown_, false); }

void CompileStatus::when_compiled(std::function<void(bool)> then) {
    auto* wait = new Wait(*this, std::move(then));
    if (!wait->still_open() || wait->done()) {
        wait->end(wait->still_open());
        return;
    }
    connect(controller_.data(), &controllers::ProjectController::compile_finished, wait,
            [wait] { wait->check(); });
    auto* poll = new QTimer(wait);
    poll->setInterval(COMPILE_WAIT_POLL_MS);
    connect(poll, &QTimer::timeout, wait, [wait] { wait->check(); });
    poll->start();
    auto* limit = new QTimer(wait);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, wait, [wait] { wait->end(wait->still_open()); });
    limit->start(DEFAULT_COMPILE_WAIT_MS);
}

int CompileStatus::pending_waits() const noexcept {
    int pending = 0;
    for (const QObject* child : children()) {
        if (static_cast<const Wait*>(child)->pending()) ++pending;
    }
    return pending;
}

void CompileStatus::close() {
    if (std::exchange(closed_, true)) return;
    running_ = false;
    // Queued: the close runs inside the window's own tab handling, which the
    // waits' followers must not reenter; a wait deleted first is not called.
    for (QObject* child : children()) {
        auto* wait = static_cast<Wait*>(child);
        QMetaObject::invokeMethod(
            wait, [wait] { wait->check(); }, Qt::QueuedConnection);
    }
}

}  // namespace kelvara_ide::ui::main_window
