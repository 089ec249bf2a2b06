#pragma once
// Reads and parses one opened file on a short-lived thread of its own, so
// that a slow import (a Word package, a compressed score, a LibreOffice
// conversion) never freezes the window.
//
// One path in, one value or one error out. The worker is constructed on the
// GUI thread without a parent, moved to a fresh QThread whose `started` is
// connected to `run`; the receiver's affinity is what makes the load run on
// that thread. Exactly one of `loaded` and `failed` fires, so a caller that
// waits on both knows its wait ends. An error is never thrown across the
// thread: `run` catches every kind (an adapter may come from a plug-in) and
// hands the captured exception over in `failed`; the caller rethrows it on
// the GUI thread and so sees the adapter's own error, kind and message.
// The window holds the caller's side: it goes on when a signal arrives and
// hands a thread still busy to the thread reaper, never terminating it.
#include <QObject>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara_ide/input/registry.hpp"

namespace kelvara_ide::ui::workers {

// The last extension of the file name, dot included, in lower case; empty
// for a name without one (also for a leading-dot name such as ".notes" and
// a name ending in a dot).
std::string source_suffix(const std::filesystem::path& path);

class SourceLoadWorker : public QObject {
    Q_OBJECT

  public:
    // Built on the GUI thread; it has no parent so that it can be moved.
    explicit SourceLoadWorker(std::filesystem::path path);

    const std::filesystem::path& path() const noexcept { return path_; }

  public Q_SLOTS:
    // Loads the file through the adapter the input registry picks for its
    // suffix and emits exactly one of the two signals. Never throws.
    void run();

  Q_SIGNALS:
    // The document is handed over whole, never copied on the way: the text
    // of a long file is tens of megabytes, and the receiver takes it.
    void loaded(const std::filesystem::path& path,
                const std::shared_ptr<kelvara_ide::input::SourceDocument>& document);
    // `error` holds the very exception the lookup or the load raised.
    void failed(const std::filesystem::path& path, const std::exception_ptr& error);

  private:
    const std::filesystem::path path_;
};

// "loading <path> exceeded <N>s": the load did not end within the deadline.
class SourceLoadTimeoutError : public virtual kelvara::core::OSError {
  public:
    explicit SourceLoadTimeoutError(std::string message)
        : kelvara::core::Error(std::move(message)) {}
};

}  // namespace kelvara_ide::ui::workers
