#pragma once
// BlockingWaits: the record of the blocking waits running in one window.
//
// A tab's compile wait runs a nested event loop, so anything may happen
// while it waits; the window reads this record to refuse what must not run
// then (a tab close) and to end the innermost wait when the window is asked
// to close. Each wait registers its loop for its whole life through a Scope;
// an inner wait puts the outer one back when it ends, on every way out.
//
// The record is a Qt child of the window, and the waits' loops and timers
// are its children, so they are the window's too. GUI thread only.
#include <QObject>
#include <QPointer>

class QEventLoop;

namespace kelvara_ide::ui::main_window {

class BlockingWaits final : public QObject {
  public:
    explicit BlockingWaits(QObject* parent = nullptr) : QObject(parent) {}

    // True while a wait's loop runs.
    bool active() const noexcept { return in_wait_; }
    // The innermost wait's loop; null outside any wait.
    QEventLoop* innermost() const noexcept;
    // Ends the innermost wait as though its time ran out; nothing outside a
    // wait.
    void end_innermost();

    // Marks a wait on `loop` as running until it is destroyed.
    class Scope {
      public:
        // `waits` may be null: a wait nobody records.
        Scope(BlockingWaits* waits, QEventLoop* loop);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        QPointer<BlockingWaits> waits_;
        bool saved_in_wait_ = false;
        QPointer<QEventLoop> saved_loop_;
    };

  private:
    bool in_wait_ = false;
    QPointer<QEventLoop> loop_;
};

}  // namespace kelvara_ide::ui::main_window
