#pragma once
// CompileStatus: what one braille tab knows of its own compiles, for the
// status line and for those who wait on them. Each braille session owns one,
// made with its controller; a graphic tab has none.
//
// The tab follows every batch of its document, in front or behind, so that a
// tab brought to the front in the middle of a batch still knows it runs. The
// window tells it of each status message shown while the tab is in front;
// when the batch ends, a message other than "Compiling…" shown meanwhile
// keeps "Compiled." from covering it.
//
// The waits on the tab's compile (when_compiled) are its children: each ends
// once, with the batch, a time limit, or the tab's close, and is gone then.
//
// GUI thread only; every connection is direct.
#include <QObject>
#include <QPointer>
#include <functional>

namespace kelvara_ide::ui::controllers {
class ProjectController;
}  // namespace kelvara_ide::ui::controllers

namespace kelvara_ide::ui::main_window {

class CompileStatus final : public QObject {
  public:
    // `in_front` says whether the tab is the window's active one now.
    CompileStatus(controllers::ProjectController& controller, std::function<bool()> in_front);
    ~CompileStatus() override;
    CompileStatus(const CompileStatus&) = delete;
    CompileStatus& operator=(const CompileStatus&) = delete;

    // Between the start of a batch and the end of the last one that follows
    // it without a pause.
    bool running() const noexcept { return running_; }
    // The status line changed while the tab is in front; `compiling_message`
    // when it now reads "Compiling…".
    void note_shown(bool compiling_message) noexcept;
    // Whether a message was shown while the batch ran (see note_shown); the
    // answer is given once per batch.
    bool take_result_shown() noexcept;

    // Runs `then` once the compile the tab has started has ended (at once when
    // none runs), or when DEFAULT_COMPILE_WAIT_MS have passed; with false when
    // the tab has closed meanwhile. In front the wait ends with the batch;
    // behind, once the tab has also assembled what it shows. No event loop
    // of its own: the controller's signal and a timer end it.
    void when_compiled(std::function<void(bool)> then);
    // How many of those waits have not ended yet.
    int pending_waits() const noexcept;

    // The tab has closed: every wait still pending ends with false at the
    // next event pass, and a later one at once.
    void close();
    bool closed() const noexcept { return closed_; }

  private:
    class Wait;

    void on_started() noexcept;
    void on_finished() noexcept;

    QPointer<controllers::ProjectController> controller_;
    std::function<bool()> in_front_;
    bool running_ = false;
    bool result_shown_ = false;
    bool closed_ = false;
};

}  // namespace kelvara_ide::ui::main_window
