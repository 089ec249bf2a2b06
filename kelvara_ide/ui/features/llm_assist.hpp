#pragma once
// The one-shot language-model assist of one editor field: the button of an
// editor calls run(), the request is built on the GUI thread, the provider's
// blocking complete() runs on a short-lived thread of its own, and the reply
// comes back through exactly one of succeeded, no_result or failed (always
// after started), for the proofreader to review; nothing is committed here.
//
// The assist lives on the GUI thread; only there are its state and thread
// read or written. What crosses threads is the worker's AssistOutcome, an
// immutable record carried by a queued signal, and the request's cancel
// flag. The owning dialog calls shutdown() when it closes: the outcome of a
// request in flight is then dropped and the request cancelled (the HTTP
// exchange stops within a few tens of milliseconds); its thread is waited
// for 3000 ms and, should a provider not stop by then, left to end on its
// own and delete itself. No thread is ever terminated.
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "kelvara_ide/domain/preferences.hpp"
#include "kelvara_ide/llm/llm.hpp"
#include "kelvara_ide/llm/secret.hpp"

class QThread;

namespace kelvara_ide::ui::features {

// What an assist fills into its editor.
struct AssistResult {
    // Dropped into the assisted field (a reading, a LaTeX source).
    std::string value;
    // The model's explanation, shown and never committed.
    std::string note = {};
    // More structure for a consumer that needs it (the review's findings);
    // the consumer knows its type, the assist never looks at it.
    std::shared_ptr<const void> data = nullptr;
};

// What the editor hands run(), unchanged to its request builder: nothing
// (an empty text), a text, or named texts (the formula editor passes
// "description" and "current_source").
using AssistInput = std::variant<std::string, std::map<std::string, std::string>>;

using BuildAssistRequest = std::function<llm::LLMRequest(const AssistInput& input)>;
// Absent: the reply held nothing usable.
using ParseAssistReply = std::function<std::optional<AssistResult>(const std::string& reply)>;

// The worker's hand-off: exactly one side carries the result.
struct AssistOutcome {
    std::optional<llm::LLMResponse> response = std::nullopt;
    // Empty when `response` is set.
    std::string error = {};
};

// Runs one provider call. Lives on the request's thread; has no parent.
class CompletionWorker : public QObject {
    Q_OBJECT

  public:
    // `cancel`, when set, stops the provider's HTTP exchange.
    CompletionWorker(llm::LLMProviderPtr provider, llm::LLMRequest request,
                     std::shared_ptr<const std::atomic<bool>> cancel = nullptr);

  public Q_SLOTS:
    // Never throws: every failure becomes the outcome's error text.
    void run();

  Q_SIGNALS:
    void finished(const kelvara_ide::ui::features::AssistOutcome& outcome);

  private:
    llm::LLMProviderPtr provider_;
    llm::LLMRequest request_;
    std::shared_ptr<const std::atomic<bool>> cancel_;
};

struct LLMAssistOptions {
    llm::LLMProviderPtr provider;
    BuildAssistRequest build_request;
    ParseAssistReply parse_reply;
    // Runs the call inline in run() instead of on a thread (tests).
    bool synchronous = false;
    QObject* parent = nullptr;
    // The host named in the disclosure announcement; empty: none is made.
    QString endpoint_host = {};
    // What the disclosure announcement is about.
    QObject* announce_source = nullptr;
    // Called by shutdown() as it starts waiting for a call still running,
    // so that a test can let the call end during that wait.
    std::function<void()> on_shutdown_wait = {};
};

class LLMAssist : public QObject {
    Q_OBJECT

  public:
    explicit LLMAssist(LLMAssistOptions options);
    // Stops a request still in flight (its dialog should have done so).
    ~LLMAssist() override;

    // From an accepted run() until that request is wholly over; in threaded
    // mode that is after its thread has finished, a little after the
    // outcome signal.
    bool busy() const noexcept { return busy_; }

    // Starts one request; ignored (no signal) while busy. Announces the
    // disclosure (when there is a host) before the request is built.
    void run(const AssistInput& input = std::string());

    // Drops the outcome of a request in flight, stops its thread and returns
    // to idle without a signal; a later run() works.
    void shutdown();

  Q_SIGNALS:
    void started();
    void succeeded(const kelvara_ide::ui::features::AssistResult& result);
    void no_result();
    void failed(const QString& error);

  private:
    void on_finished(const AssistOutcome& outcome);
    void cleanup_thread();

    llm::LLMProviderPtr provider_;
    BuildAssistRequest build_request_;
    ParseAssistReply parse_reply_;
    bool synchronous_;
    QString endpoint_host_;
    QPointer<QObject> announce_source_;
    std::function<void()> on_shutdown_wait_;
    bool busy_ = false;
    QPointer<QThread> thread_;
    // The worker is deleted on its own thread as that thread ends, so it is
    // never read from here: only its connection to this assist is kept.
    QMetaObject::Connection worker_link_;
    std::shared_ptr<std::atomic<bool>> cancel_;
};

struct MakeLLMAssistOptions {
    // The host window's current settings; absent: no assist.
    std::optional<domain::Preferences> preferences = std::nullopt;
    // Where the key is read; null: the user's key file at its default place.
    const llm::SecretStore* secret_store = nullptr;
    // Reaches the built-in provider only (tests); empty: its own transport.
    llm::HttpPost http_post = {};
    // The host window, named by the disclosure announcement.
    QObject* host = nullptr;
    BuildAssistRequest build_request = {};
    ParseAssistReply parse_reply = {};
    bool synchronous = false;
};

// The host named by the disclosure: the host part of `base_url`, lower-cased,
// without user, port or IPv6 brackets; the whole base URL when it has no host
// part (empty, or no "//" before it).
QString endpoint_host_of(const std::string& base_url);

// An assist for the host window's settings, or null (no AI control is then
// offered): without preferences, or when llm::resolve_llm_provider gives no
// provider (switched off, no endpoint, no stored key).
// The assist has no QObject parent: the dialog holding it owns it.
std::unique_ptr<LLMAssist> make_llm_assist(const MakeLLMAssistOptions& options);

}  // namespace kelvara_ide::ui::features

Q_DECLARE_METATYPE(kelvara_ide::ui::features::AssistOutcome)
Q_DECLARE_METATYPE(kelvara_ide::ui::features::AssistResult)
