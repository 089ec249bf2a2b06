#include "kelvara_ide/ui/features/llm_assist.hpp"

#include <cxxabi.h>

#include <QLoggingCategory>
#include <QThread>
#include <QUrl>
#include <cstdlib>
#include <exception>
#include <string>
#include <typeinfo>
#include <utility>

#include "kelvara_ide/core/http_client.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/llm/config.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"

Q_LOGGING_CATEGORY(llm_assist_log, "kelvara_ide.ui.features.llm_assist")

namespace kelvara_ide::ui::features {
namespace {

constexpr unsigned long QUIT_WAIT_MS = 3000;

// The error's own class name, without its namespace.
std::string type_name_of(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled != nullptr) ? demangled : type.name();
    std::free(demangled);
    if (const auto colon = name.rfind("::"); colon != std::string::npos) {
        name = name.substr(colon + 2);
    }
    return name;
}

// "<type name>: <message>" for the error being handled.
std::string typed_text_of_current() {
    try {
        throw;
    } catch (const std::exception& error) {
        return type_name_of(typeid(error)) + ": " + error.what();
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        return (type != nullptr ? type_name_of(*type) : std::string("unknown exception")) + ": ";
    }
}

void register_types() {
    static const bool registered = [] {
        qRegisterMetaType<AssistOutcome>();
        qRegisterMetaType<AssistResult>();
        return true;
    }();
    static_cast<void>(registered);
}

}  // namespace

CompletionWorker::CompletionWorker(llm::LLMProviderPtr provider, llm::LLMRequest request,
                                   std::shared_ptr<const std::atomic<bool>> cancel)
    : provider_(std::move(provider)), request_(std::move(request)), cancel_(std::move(cancel)) {}

void CompletionWorker::run() {
    AssistOutcome outcome;
    static const std::atomic<bool> never{false};
    const core::HttpCancelScope scope(cancel_ ? *cancel_ : never);
    try {
        outcome.response = provider_->complete(request_);
    } catch (const llm::LLMError& error) {
        outcome.error = error.what();
    } catch (...) {
        outcome.error = typed_text_of_current();
        qCCritical(llm_assist_log).noquote()
            << "LLM completion worker crashed:" << QString::fromStdString(outcome.error);
    }
    if (!outcome.error.empty() || !outcome.response) outcome.response.reset();
    Q_EMIT finished(outcome);
}

LLMAssist::LLMAssist(LLMAssistOptions options)
    : QObject(options.parent),
      provider_(std::move(options.provider)),
      build_request_(std::move(options.build_request)),
      parse_reply_(std::move(options.parse_reply)),
      synchronous_(options.synchronous),
      endpoint_host_(std::move(options.endpoint_host)),
      announce_source_(options.announce_source),
      on_shutdown_wait_(std::move(options.on_shutdown_wait)) {
    register_types();
}

LLMAssist::~LLMAssist() { shutdown(); }

void LLMAssist::run(const AssistInput& input) {
    if (busy_) return;
    busy_ = true;
    Q_EMIT started();
    if (!endpoint_host_.isEmpty()) {
        // Said before anything is built or leaves the machine.
        widgets::announce(
            i18n::qtr("status.llm.sending_to", {{"host", endpoint_host_.toStdString()}}),
            {.source = announce_source_.data()});
    }
    llm::LLMRequest request;
    try {
        request = build_request_(input);
    } catch (...) {
        busy_ = false;
        Q_EMIT failed(QString::fromStdString(typed_text_of_current()));
        return;
    }
    if (synchronous_) {
        CompletionWorker worker(provider_, std::move(request));
        connect(&worker, &CompletionWorker::finished, this, &LLMAssist::on_finished,
                Qt::DirectConnection);
        worker.run();
        return;
    }
    // No parent: a thread whose provider does not stop when cancelled may
    // outlive this assist, and deletes itself when it ends.
    auto* thread = new QThread();
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    auto* worker = new CompletionWorker(provider_, std::move(request), cancel_);
    worker->moveToThread(thread);
    thread_ = thread;
    connect(thread, &QThread::started, worker, &CompletionWorker::run);
    // The outcome is queued before the thread's quit, so it is delivered
    // before the teardown is reported.
    // An outcome already queued when the assist was shut down is dropped:
    // disconnecting does not take back a queued call.
    worker_link_ = connect(worker, &CompletionWorker::finished, this,
                           [this, cancel = cancel_](const AssistOutcome& outcome) {
                               if (!cancel->load()) on_finished(outcome);
                           });
    connect(worker, &CompletionWorker::finished, thread, &QThread::quit);
    // The worker goes on its own thread as that thread ends.
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, &LLMAssist::cleanup_thread);
    thread->start();
}

void LLMAssist::on_finished(const AssistOutcome& outcome) {
    if (!outcome.error.empty() || !outcome.response) {
        Q_EMIT failed(outcome.error.empty() ? QStringLiteral("unknown error")
                                            : QString::fromStdString(outcome.error));
    } else {
        std::optional<AssistResult> result;
        bool parsed = false;
        try {
            result = parse_reply_(outcome.response->text);
            parsed = true;
        } catch (...) {
            Q_EMIT failed(QString::fromStdString(typed_text_of_current()));
        }
        if (parsed) {
            if (result) {
                Q_EMIT succeeded(*result);
            } else {
                Q_EMIT no_result();
            }
        }
    }
    // Threaded mode: cleared once the thread has finished.
    if (synchronous_) busy_ = false;
}

void LLMAssist::cleanup_thread() {
    // The worker and the thread delete themselves as the thread finishes.
    worker_link_ = {};
    thread_ = nullptr;
    cancel_.reset();
    busy_ = false;
}

void LLMAssist::shutdown() {
    disconnect(worker_link_);
    if (cancel_) cancel_->store(true);
    if (thread_) {
        // The finished report of this thread is not wanted either: we clean
        // up here.
        disconnect(thread_.data(), &QThread::finished, this, nullptr);
        if (thread_->isRunning()) {
            thread_->quit();
            if (on_shutdown_wait_) on_shutdown_wait_();
            if (!thread_->wait(QUIT_WAIT_MS)) {
                qCWarning(llm_assist_log)
                    << "LLM request did not stop in time; its thread ends on its own";
            }
        }
    }
    cleanup_thread();
}

QString endpoint_host_of(const std::string& base_url) {
    const QString text = QString::fromStdString(base_url);
    const QUrl url(text);
    const QString host = url.host(QUrl::FullyDecoded).toLower();
    if (host.isEmpty() || !text.contains(QStringLiteral("//"))) return text;
    return host;
}

std::unique_ptr<LLMAssist> make_llm_assist(const MakeLLMAssistOptions& options) {
    if (!options.preferences) return nullptr;
    std::optional<llm::LLMSecretStore> own_store;
    const llm::SecretStore* store = options.secret_store;
    if (store == nullptr) store = &own_store.emplace();
    llm::LLMProviderPtr provider = llm::resolve_llm_provider(
        *options.preferences, {.secret_store = store, .http_post = options.http_post});
    if (!provider) return nullptr;
    return std::make_unique<LLMAssist>(LLMAssistOptions{
        .provider = std::move(provider),
        .build_request = options.build_request,
        .parse_reply = options.parse_reply,
        .synchronous = options.synchronous,
        .parent = nullptr,
        .endpoint_host = endpoint_host_of(options.preferences->llm_base_url),
        .announce_source = options.host,
    });
}

}  // namespace kelvara_ide::ui::features
