#include "kelvara_ide/ui/workers/check_worker.hpp"

#include <QLoggingCategory>
#include <QThread>
#include <exception>
#include <optional>

#include "kelvara/core/repr.hpp"
#include "kelvara_ide/core/http_client.hpp"
#include "kelvara_ide/core/providers.hpp"
#include "kelvara_ide/updates/providers.hpp"

namespace kelvara_ide::ui::workers {
namespace {

Q_LOGGING_CATEGORY(check_log, "kelvara_ide.ui.workers.check_worker", QtInfoMsg)

UpdateManifestPtr failure_manifest() {
    return std::make_shared<const updates::UpdateManifest>(
        updates::UpdateManifest{.available = false, .check_failed = true});
}

}  // namespace

UpdateCheckWorker::UpdateCheckWorker(std::shared_ptr<const updates::CancelEvent> cancel)
    : QObject(nullptr), cancel_(std::move(cancel)) {}

void UpdateCheckWorker::run() {
    UpdateManifestPtr result;
    std::shared_ptr<updates::UpdateProvider> provider;
    try {
        provider = updates::update_provider_registry().default_item();
    } catch (const core::LookupError&) {
        qCDebug(check_log, "no update provider registered; reporting failed check");
        Q_EMIT finished(failure_manifest());
        return;
    }
    try {
        std::optional<core::HttpCancelScope> scope;
        if (cancel_) scope.emplace(cancel_->flag());
        result = std::make_shared<const updates::UpdateManifest>(provider->check());
    } catch (const std::exception& error) {
        qCCritical(check_log, "update provider %s raised in check(): %s",
                   kelvara::core::repr(provider->name()).c_str(),
                   kelvara::core::repr_error(error).c_str());
        result = failure_manifest();
    } catch (...) {
        qCCritical(check_log, "update provider %s raised in check()",
                   kelvara::core::repr(provider->name()).c_str());
        result = failure_manifest();
    }
    Q_EMIT finished(result);
}

UpdateCheckStarted start_update_check(const UpdateCheckStartOptions& options) {
    if (options.on_finished && options.receiver == nullptr) {
        throw kelvara::core::ValueError("an update check callback needs a receiver");
    }
    qRegisterMetaType<UpdateManifestPtr>();
    auto* thread = new QThread(options.parent);
    thread->setObjectName(QStringLiteral("update-check"));
    auto* worker = new UpdateCheckWorker(options.cancel);
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, worker, &UpdateCheckWorker::run);
    if (options.on_finished) {
        QObject::connect(worker, &UpdateCheckWorker::finished, options.receiver,
                         options.on_finished);
    }
    QObject::connect(worker, &UpdateCheckWorker::finished, thread, &QThread::quit);
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return {thread, worker};
}

}  // namespace kelvara_ide::ui::workers
