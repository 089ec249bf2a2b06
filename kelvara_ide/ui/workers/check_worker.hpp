#pragma once
// Runs one update check on a thread of its own: asks the default provider of
// the update registry (a signed check makes up to four requests and two
// signature checks) and reports the answer once.
//
// One-shot: start_update_check makes a fresh QThread and worker, wires them
// so that the thread's end disposes of both, connects the caller's callback
// before the thread starts (a result can arrive before the function
// returns), and starts the thread. The answer crosses to the receiver's
// thread as a shared immutable record in a queued call. A failure of any
// kind is an answer with check_failed set, never a second path.
//
// An optional cancel event stops the check's HTTP exchanges within moments
// (the provider then answers with a failed check), so a closing window need
// not wait out a slow server.
#include <QObject>
#include <functional>
#include <memory>

#include "kelvara_ide/updates/download_types.hpp"
#include "kelvara_ide/updates/records.hpp"

class QThread;

namespace kelvara_ide::ui::workers {

using UpdateManifestPtr = std::shared_ptr<const updates::UpdateManifest>;

class UpdateCheckWorker : public QObject {
    Q_OBJECT

  public:
    // Created without a parent, so that it can be moved to its thread.
    explicit UpdateCheckWorker(std::shared_ptr<const updates::CancelEvent> cancel = nullptr);

  public Q_SLOTS:
    // Asks the default provider and emits `finished` exactly once. Never
    // throws.
    void run();

  Q_SIGNALS:
    void finished(kelvara_ide::ui::workers::UpdateManifestPtr manifest);

  private:
    std::shared_ptr<const updates::CancelEvent> cancel_;
};

struct UpdateCheckStartOptions {
    // Parent of the thread object (never of the worker); may be null.
    QObject* parent = nullptr;
    // The object on the GUI thread whose thread runs `on_finished`; needed
    // when `on_finished` is given.
    QObject* receiver = nullptr;
    std::function<void(UpdateManifestPtr)> on_finished = {};
    std::shared_ptr<const updates::CancelEvent> cancel = nullptr;
};

struct UpdateCheckStarted {
    QThread* thread;  // non-owning; invalid once the thread has ended
    UpdateCheckWorker* worker;
};

// ValueError when a callback is given without a receiver.
UpdateCheckStarted start_update_check(const UpdateCheckStartOptions& options = {});

}  // namespace kelvara_ide::ui::workers
